// match_copy_ssse3.hpp - expands a back-reference whose distance is below 8 by
// repeating its period across 16-byte stores; the byte loop in lzo_decode.cpp
// is the reference it must agree with.
#pragma once

#include <tmmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace zq::lzo {

// kRepeatIndex[d][k] = k mod d: the shuffle that repeats a period of d bytes.
constexpr std::array<std::array<uint8_t, 16>, 8> make_repeat_index() {
  std::array<std::array<uint8_t, 16>, 8> index{};
  for (size_t d = 1; d < 8; ++d)
    for (size_t k = 0; k < 16; ++k) index[d][k] = static_cast<uint8_t>(k % d);
  return index;
}
inline constexpr auto kRepeatIndex = make_repeat_index();
static_assert(kRepeatIndex[3][4] == 1 && kRepeatIndex[7][15] == 1);

// Writes `len` bytes at out that repeat the `dist` bytes before it (1 <= dist < 8).
// Reads out[-dist, 16 - dist) and writes up to out[len + 15]: the caller leaves
// that much room.
inline void repeat_period_ssse3(uint8_t* out, size_t dist, size_t len) {
  const __m128i period = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out - dist));
  const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRepeatIndex[dist].data()));
  const __m128i pattern = _mm_shuffle_epi8(period, index);
  // A step that is a whole number of periods keeps the pattern in phase.
  const size_t step = 16 - 16 % dist;
  size_t i = 0;
  do {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pattern);
    i += step;
  } while (i < len);
}

}  // namespace zq::lzo
