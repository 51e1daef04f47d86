// rle_avx512.cpp - the run-length encoder's in-use marking in the AVX-512
// kernel set. Once a block is under way nearly every byte value it copies is
// already marked, so instead of one store per byte the marks of up to 64
// bytes are looked up at once (the 256-entry table in four 64-byte registers,
// two two-register byte permutes and a select by the top bit), and only the
// bytes whose entry is not yet 1 are marked, one by one.

#include "bzip2/rle_kernels.hpp"

#include "kernels/kernel_targets.hpp"

#include <immintrin.h>

namespace zq::bzip2 {

ZQ_TARGET_AVX512 void mark_in_use_avx512(uint8_t* in_use, const uint8_t* bytes, size_t count) {
  const __mmask64 keep = count >= 64 ? ~__mmask64{0} : _bzhi_u64(~uint64_t{0}, unsigned(count));
  const __m512i v = _mm512_maskz_loadu_epi8(keep, bytes);
  const __m512i t0 = _mm512_loadu_si512(in_use), t1 = _mm512_loadu_si512(in_use + 64);
  const __m512i t2 = _mm512_loadu_si512(in_use + 128), t3 = _mm512_loadu_si512(in_use + 192);
  const __m512i marks = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), _mm512_permutex2var_epi8(t0, v, t1),
                                               _mm512_permutex2var_epi8(t2, v, t3));
  for (uint64_t unmarked = _mm512_mask_cmpneq_epi8_mask(keep, marks, _mm512_set1_epi8(1)); unmarked != 0;
       unmarked &= unmarked - 1)
    in_use[bytes[__builtin_ctzll(unmarked)]] = 1;
}

}  // namespace zq::bzip2
