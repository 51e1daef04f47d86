// lz4_wide_avx2.hpp - the wide operations of the LZ4 codecs: unaligned loads and
// stores, 16/32-byte copies and equal-byte counting with 32-byte compares. The
// position hash and the 32/64-bit loads are the encoders' shared kernels.
#pragma once

#include "kernels/position_hash.hpp"

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq::lz4 {

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
using kernels::load_le32;
using kernels::load_le64;
using kernels::position_hash;
inline void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

inline void copy8(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 8); }
inline void copy16(uint8_t* dst, const uint8_t* src) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
}
inline void copy32(uint8_t* dst, const uint8_t* src) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)));
}

// Copies exactly n bytes (no byte outside [dst, dst + n) is written, none
// outside [src, src + n) read); src and dst must not overlap.
inline void copy_exact(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n >= 32) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) copy32(dst + i, src + i);
    if (i < n) copy32(dst + n - 32, src + n - 32);
  } else if (n >= 16) {
    copy16(dst, src);
    copy16(dst + n - 16, src + n - 16);
  } else if (n >= 8) {
    copy8(dst, src);
    copy8(dst + n - 8, src + n - 8);
  } else if (n >= 4) {
    store32(dst, load_le32(src));
    store32(dst + n - 4, load_le32(src + n - 4));
  } else {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// Number of leading bytes on which a and b agree, at most max_len. Reads
// nothing at or after a + max_len or b + max_len.
inline size_t count_equal(const uint8_t* a, const uint8_t* b, size_t max_len) {
  size_t n = 0;
  if (max_len >= 8) {
    const uint64_t diff = load_le64(a) ^ load_le64(b);
    if (diff) return static_cast<size_t>(std::countr_zero(diff)) >> 3;
    n = 8;
  }
  while (n + 32 <= max_len) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + n));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + n));
    const uint32_t equal = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
    if (equal != 0xFFFFFFFFu) return n + static_cast<size_t>(std::countr_one(equal));
    n += 32;
  }
  while (n + 8 <= max_len) {
    const uint64_t diff = load_le64(a + n) ^ load_le64(b + n);
    if (diff) return n + (static_cast<size_t>(std::countr_zero(diff)) >> 3);
    n += 8;
  }
  while (n < max_len && a[n] == b[n]) ++n;
  return n;
}

// Number of bytes on which the runs ending just before a and b agree, at most
// max_len: a[-1] == b[-1], a[-2] == b[-2], ...
inline size_t count_equal_backward(const uint8_t* a, const uint8_t* b, size_t max_len) {
  if (max_len == 0 || a[-1] != b[-1]) return 0;  // the usual answer
  size_t n = 0;
  while (n + 16 <= max_len) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a - n - 16));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b - n - 16));
    const uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    if (equal != 0xFFFFu) return n + static_cast<size_t>(std::countl_one(equal << 16));
    n += 16;
  }
  if (n + 8 <= max_len) {
    const uint64_t diff = load_le64(a - n - 8) ^ load_le64(b - n - 8);
    if (diff) return n + (static_cast<size_t>(std::countl_zero(diff)) >> 3);
    n += 8;
  }
  while (n < max_len && a[-1 - static_cast<ptrdiff_t>(n)] == b[-1 - static_cast<ptrdiff_t>(n)]) ++n;
  return n;
}

}  // namespace zq::lz4
