// match_length.hpp - the length of the common prefix (or suffix) of two byte
// runs: what the LZ encoders measure a match with. One 8-byte step settles
// most matches; longer ones go on 32 bytes at a time, then 8, then a byte.
#pragma once

#include "kernels/byte_access.hpp"

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace zq::kernels {

// Advances len over equal 32-byte blocks at a and b while len + 32 <= limit,
// and stops at the first unequal byte of a block, so nothing at or past
// limit is read. Returns the new len.
inline size_t extend_equal_32(const uint8_t* a, const uint8_t* b, size_t len, size_t limit) {
  for (; len + 32 <= limit; len += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + len));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + len));
    const uint32_t equal = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
    if (equal != 0xFFFFFFFFu) return len + static_cast<size_t>(std::countr_one(equal));
  }
  return len;
}

// Number of leading bytes on which a and b agree, at most max_len. Reads
// nothing at or after a + max_len or b + max_len.
inline size_t match_length(const uint8_t* a, const uint8_t* b, size_t max_len) {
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

// The same for formats whose matches are short (Deflate's 258 bytes, LZSS's
// few): 8-byte steps only. Measured on the Deflate matchers and LZSS, the
// 32-byte steps above cost more instructions than they save there.
inline uint32_t match_length_short(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n + 8 <= limit) {
    const uint64_t diff = load_le64(a + n) ^ load_le64(b + n);
    if (diff != 0) return n + (static_cast<uint32_t>(std::countr_zero(diff)) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Number of bytes on which the runs ending just before a and b agree, at most
// max_len: a[-1] == b[-1], a[-2] == b[-2], ...
inline size_t match_length_backward(const uint8_t* a, const uint8_t* b, size_t max_len) {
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

}  // namespace zq::kernels
