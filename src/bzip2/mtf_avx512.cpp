// mtf_avx512.cpp - the inverse move-to-front in the AVX-512 kernel set, with
// the whole 256-entry list (position -> value) in four 64-byte registers and
// no memory traffic per byte. Moving position p to the front is one permute
// per register that p reaches: every lane up to p takes the lane below it,
// the first lane of a register the top lane of the register before, and the
// front lane the value at p; the permute indices follow from p alone, so a
// step waits for the previous one only through its permutes. (The forward
// direction measured slower this way than the AVX2 rank kernel, whose
// lookups come from memory, and stays with it.)

#include "bzip2/mtf.hpp"

#include "kernels/kernel_targets.hpp"

#include <immintrin.h>

namespace zq::bzip2 {
namespace {

struct Table {
  __m512i r[4];
};

ZQ_TARGET_AVX512 inline Table load_table(const uint8_t* t) {
  return {{_mm512_loadu_si512(t), _mm512_loadu_si512(t + 64), _mm512_loadu_si512(t + 128),
           _mm512_loadu_si512(t + 192)}};
}
ZQ_TARGET_AVX512 inline void store_table(uint8_t* t, const Table& x) {
  for (int i = 0; i < 4; ++i) _mm512_storeu_si512(t + 64 * i, x.r[i]);
}

ZQ_TARGET_AVX512 inline uint8_t low_byte(__m512i v) { return uint8_t(_mm_cvtsi128_si32(_mm512_castsi512_si128(v))); }

// The first n lanes of a register (none for n of 0 or below, all from 64 on).
inline __mmask64 first_lanes(int n) {
  return n <= 0 ? 0 : n >= 64 ? ~__mmask64{0} : _bzhi_u64(~uint64_t{0}, unsigned(n));
}

}  // namespace

ZQ_TARGET_AVX512 void mtf_inverse_avx512(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* list) {
  Table x = load_table(list);
  // Lane j takes lane j - 1 of the same register; lane 0 the top lane of the
  // second source (the register below).
  alignas(64) static constexpr uint8_t kShiftUp[64] = {
      127, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
      21,  22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
      43,  44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62};
  alignas(64) static constexpr uint8_t kIota[64] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
      44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  const __m512i shift_up = _mm512_load_si512(kShiftUp), iota = _mm512_load_si512(kIota);
  for (size_t k = 0; k < len; ++k) {
    const int p = src[k];
    // The first register's new lanes in one permute: lane 0 takes position
    // p (of the register that holds it, as the permute's second source),
    // lanes 1 to p the lane below, the others stay. The index depends on p
    // alone, so only the permute waits for the previous step.
    __m512i index = _mm512_mask_blend_epi8(first_lanes(p + 1), iota, shift_up);
    if (p < 64) {
      index = _mm512_mask_set1_epi8(index, 1, char(p));
      x.r[0] = _mm512_permutexvar_epi8(index, x.r[0]);
    } else {
      index = _mm512_mask_set1_epi8(index, 1, char(64 | (p & 63)));
      const __mmask64 above128 = __mmask64{0} - __mmask64(p >> 7), above192 = __mmask64{0} - __mmask64(p >= 192);
      const __m512i holder = _mm512_mask_blend_epi8(above128, x.r[1], _mm512_mask_blend_epi8(above192, x.r[2], x.r[3]));
      Table moved;
      moved.r[0] = _mm512_permutex2var_epi8(x.r[0], index, holder);
      for (int i = 1; i < 4; ++i)
        moved.r[i] = _mm512_mask_permutex2var_epi8(x.r[i], first_lanes(p + 1 - 64 * i), shift_up, x.r[i - 1]);
      x = moved;
    }
    dst[k] = low_byte(x.r[0]);
  }
  store_table(list, x);
}

}  // namespace zq::bzip2
