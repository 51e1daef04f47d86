// rle_avx512.cpp - the run-length encoder's copy steps in the AVX-512 kernel
// set. A step scans 64 places for the start of four equal bytes with three
// compares into lane masks, copies with one masked load and store (exactly
// the bytes asked for), and marks the copied values in use: once a block is
// under way nearly every value is already marked, so instead of one store
// per byte the marks are looked up at once (the 256-entry table in four
// 64-byte registers, two two-register byte permutes and a select by the top
// bit), and only the bytes whose entry is not yet 1 are marked, one by one.

#include "bzip2/rle_kernels.hpp"

#include "kernels/kernel_targets.hpp"

#include <immintrin.h>

namespace zq::bzip2 {

namespace {

// Entries of bytes[i] for the lanes of keep, whose bytes are in v.
ZQ_TARGET_AVX512 inline void mark_lanes(uint8_t* in_use, const uint8_t* bytes, __m512i v, __mmask64 keep) {
  const __m512i t0 = _mm512_loadu_si512(in_use), t1 = _mm512_loadu_si512(in_use + 64);
  const __m512i t2 = _mm512_loadu_si512(in_use + 128), t3 = _mm512_loadu_si512(in_use + 192);
  const __m512i marks = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), _mm512_permutex2var_epi8(t0, v, t1),
                                               _mm512_permutex2var_epi8(t2, v, t3));
  for (uint64_t unmarked = _mm512_mask_cmpneq_epi8_mask(keep, marks, _mm512_set1_epi8(1)); unmarked != 0;
       unmarked &= unmarked - 1)
    in_use[bytes[__builtin_ctzll(unmarked)]] = 1;
}

ZQ_TARGET_AVX512 inline __mmask64 first_lanes(size_t n) {
  return n >= 64 ? ~__mmask64{0} : _bzhi_u64(~uint64_t{0}, unsigned(n));
}

}  // namespace

ZQ_TARGET_AVX512 void mark_in_use_avx512(uint8_t* in_use, const uint8_t* bytes, size_t count) {
  if (count < size_t(kWideMarkFrom)) {
    for (size_t i = 0; i < count; ++i) in_use[bytes[i]] = 1;
    return;
  }
  const __mmask64 keep = first_lanes(count);
  mark_lanes(in_use, bytes, _mm512_maskz_loadu_epi8(keep, bytes), keep);
}

ZQ_TARGET_AVX512 WideCopy copy_window_avx512(const uint8_t* q, int32_t run_count, uint8_t* out, uint8_t* in_use) {
  const __m512i v = _mm512_loadu_si512(q);
  const __mmask64 starts = _mm512_cmpeq_epi8_mask(v, _mm512_loadu_si512(q + 1)) &
                           _mm512_cmpeq_epi8_mask(v, _mm512_loadu_si512(q + 2)) &
                           _mm512_cmpeq_epi8_mask(v, _mm512_loadu_si512(q + 3));
  WideCopy r{64 - run_count, false};
  if (starts != 0) {
    const int32_t j = int32_t(__builtin_ctzll(starts));
    if (j > kWideLastStart) return {0, false};
    r = {j + 4 - run_count, true};
  }
  const uint8_t* const from = q + run_count;
  const __mmask64 keep = first_lanes(size_t(r.count));
  const __m512i bytes = _mm512_maskz_loadu_epi8(keep, from);
  _mm512_mask_storeu_epi8(out, keep, bytes);
  if (r.count < kWideMarkFrom) {
    for (int32_t i = 0; i < r.count; ++i) in_use[from[i]] = 1;
  } else {
    mark_lanes(in_use, from, bytes, keep);
  }
  return r;
}

}  // namespace zq::bzip2
