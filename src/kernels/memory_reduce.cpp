// memory_reduce.cpp - signed 32-bit clamp (elements above a bound become the
// bound) and maximum, with AVX2 signed minimum and maximum instructions.

#include "kernels/memory.hpp"

#include <immintrin.h>

#include <cstddef>

namespace zq::kernels {
namespace {

constexpr size_t kLanes = 8;  // 32-bit elements per 32-byte vector

inline __m256i load8(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store8(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

inline int32_t horizontal_max(__m256i v) {
  __m128i m = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(m);
}

}  // namespace

void clamp_words32(int32_t* dst, int32_t count, int32_t bound) {
  size_t left = size_t(count);
  // Elements one at a time up to a 32-byte boundary (reachable only from a
  // 4-byte-aligned destination), then whole vectors, then the rest.
  if (reinterpret_cast<uintptr_t>(dst) % sizeof(int32_t) == 0) {
    for (; left > 0 && reinterpret_cast<uintptr_t>(dst) % 32 != 0; --left, ++dst) {
      if (*dst > bound) *dst = bound;
    }
  }
  const __m256i limit = _mm256_set1_epi32(bound);
  for (; left >= 2 * kLanes; left -= 2 * kLanes, dst += 2 * kLanes) {
    store8(dst, _mm256_min_epi32(load8(dst), limit));
    store8(dst + kLanes, _mm256_min_epi32(load8(dst + kLanes), limit));
  }
  if (left >= kLanes) {
    store8(dst, _mm256_min_epi32(load8(dst), limit));
    left -= kLanes;
    dst += kLanes;
  }
  const __m128i limit4 = _mm256_castsi256_si128(limit);
  if (left >= 4) {
    __m128i* const p = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(p, _mm_min_epi32(_mm_loadu_si128(p), limit4));
    left -= 4;
    dst += 4;
  }
  if (left >= 2) {
    __m128i* const p = reinterpret_cast<__m128i*>(dst);
    _mm_storel_epi64(p, _mm_min_epi32(_mm_loadl_epi64(p), limit4));
    left -= 2;
    dst += 2;
  }
  if (left == 1 && *dst > bound) *dst = bound;
}

int32_t max_words32(const int32_t* src, int32_t count) {
  const size_t n = size_t(count);
  if (n < kLanes) {
    int32_t best = src[0];
    for (size_t i = 1; i < n; ++i) best = src[i] > best ? src[i] : best;
    return best;
  }
  // Four running maxima, all started from the first element.
  __m256i m0 = _mm256_set1_epi32(src[0]);
  __m256i m1 = m0, m2 = m0, m3 = m0;
  size_t i = 0;
  for (; i + 4 * kLanes <= n; i += 4 * kLanes) {
    m0 = _mm256_max_epi32(m0, load8(src + i));
    m1 = _mm256_max_epi32(m1, load8(src + i + kLanes));
    m2 = _mm256_max_epi32(m2, load8(src + i + 2 * kLanes));
    m3 = _mm256_max_epi32(m3, load8(src + i + 3 * kLanes));
  }
  for (; i + kLanes <= n; i += kLanes) m0 = _mm256_max_epi32(m0, load8(src + i));
  // The last vector may overlap ones already seen; a maximum does not mind.
  if (i < n) m1 = _mm256_max_epi32(m1, load8(src + n - kLanes));
  return horizontal_max(_mm256_max_epi32(_mm256_max_epi32(m0, m1), _mm256_max_epi32(m2, m3)));
}

}  // namespace zq::kernels
