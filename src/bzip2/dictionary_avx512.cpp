// dictionary_avx512.cpp - the byte map of the alphabet reduction in the
// AVX-512 kernel set: the 256-entry map sits in four 64-byte registers and
// each 64 input bytes are looked up with two two-register byte permutes (the
// low seven bits of each byte pick one of 128 entries) and a select by the
// top bit. The last 1 to 63 bytes are loaded and stored masked, so no byte
// outside the buffer is read or written.

#include "bzip2/dictionary_kernels.hpp"

#include "kernels/kernel_targets.hpp"

#include <immintrin.h>

namespace zq::bzip2 {
namespace {

ZQ_TARGET_AVX512 inline __m512i mapped(__m512i v, __m512i m0, __m512i m1, __m512i m2, __m512i m3) {
  const __m512i low = _mm512_permutex2var_epi8(m0, v, m1);   // values 0 to 127
  const __m512i high = _mm512_permutex2var_epi8(m2, v, m3);  // values 128 to 255
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

}  // namespace

ZQ_TARGET_AVX512 void apply_map_avx512(const uint8_t* map, uint8_t* bytes, size_t len) {
  const __m512i m0 = _mm512_loadu_si512(map), m1 = _mm512_loadu_si512(map + 64);
  const __m512i m2 = _mm512_loadu_si512(map + 128), m3 = _mm512_loadu_si512(map + 192);
  size_t i = 0;
  for (; len - i >= 128; i += 128) {
    const __m512i a = _mm512_loadu_si512(bytes + i), b = _mm512_loadu_si512(bytes + i + 64);
    _mm512_storeu_si512(bytes + i, mapped(a, m0, m1, m2, m3));
    _mm512_storeu_si512(bytes + i + 64, mapped(b, m0, m1, m2, m3));
  }
  for (; len - i >= 64; i += 64) _mm512_storeu_si512(bytes + i, mapped(_mm512_loadu_si512(bytes + i), m0, m1, m2, m3));
  if (i < len) {
    const __mmask64 keep = _bzhi_u64(~uint64_t{0}, unsigned(len - i));
    _mm512_mask_storeu_epi8(bytes + i, keep, mapped(_mm512_maskz_loadu_epi8(keep, bytes + i), m0, m1, m2, m3));
  }
}

}  // namespace zq::bzip2
