// period_copy.hpp - expands a back-reference whose distance is below 8 (the
// match overlaps itself) by repeating its period across 16-byte stores: the
// short-distance copy of the LZ4 and LZO decoders.
#pragma once

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

namespace zq::kernels {

// Shuffle masks that repeat the first d bytes of a 16-byte load: entry d
// holds i % d for i = 0..15.
struct PeriodMasks {
  alignas(16) uint8_t mask[8][16];
};
constexpr PeriodMasks make_period_masks() {
  PeriodMasks m{};
  for (int d = 1; d < 8; ++d)
    for (int i = 0; i < 16; ++i) m.mask[d][i] = static_cast<uint8_t>(i % d);
  return m;
}
inline constexpr PeriodMasks kPeriodMasks = make_period_masks();
static_assert(kPeriodMasks.mask[3][15] == 0 && kPeriodMasks.mask[7][8] == 1 && kPeriodMasks.mask[3][4] == 1);

// Repeats the `period` bytes before out (period 1..7) over [out, out + len)
// in 16-byte stores, writing fewer than 16 bytes past the end (nothing for
// len 0). Reads 16 bytes from out - period: the caller keeps them inside its
// buffer.
inline void repeat_period(uint8_t* out, size_t period, size_t len) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out - period));
  const __m128i v =
      _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(kPeriodMasks.mask[period])));
  // The largest whole number of periods that fits one 16-byte store keeps
  // the pattern in phase.
  const size_t step = 16 / period * period;
  for (size_t done = 0; done < len; done += step) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), v);
}

}  // namespace zq::kernels
