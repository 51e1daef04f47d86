// lz4_wide_avx2.hpp - the wide operations of the LZ4 codecs: unaligned loads and
// stores, 16/32-byte copies and equal-byte counting with 32-byte compares. The
// position hash and the 32/64-bit loads are the encoders' shared kernels.
#pragma once

#include "kernels/match_length.hpp"
#include "kernels/position_hash.hpp"

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq::lz4 {

inline uint16_t load16(const uint8_t* p) { return kernels::load_le16(p); }
using kernels::load_le32;
using kernels::load_le64;
using kernels::position_hash;
inline void store16(uint8_t* p, uint16_t v) { kernels::store_le16(p, v); }
inline void store32(uint8_t* p, uint32_t v) { kernels::store_le32(p, v); }
inline void store64(uint8_t* p, uint64_t v) { kernels::store_le64(p, v); }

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

// Equal-byte counting is the encoders' shared kernel.
using kernels::match_length;
using kernels::match_length_backward;
inline size_t count_equal(const uint8_t* a, const uint8_t* b, size_t max_len) { return match_length(a, b, max_len); }
inline size_t count_equal_backward(const uint8_t* a, const uint8_t* b, size_t max_len) {
  return match_length_backward(a, b, max_len);
}

// count_equal_backward for callers that may read `readable` bytes before both
// a and b (at least max_len): the common answers, 0 to 7, come from one
// 8-byte compare with no branch on the data.
inline size_t count_equal_backward_8(const uint8_t* a, const uint8_t* b, size_t max_len, size_t readable) {
  if (readable < 8) [[unlikely]]
    return match_length_backward(a, b, max_len);
  const uint64_t diff = load_le64(a - 8) ^ load_le64(b - 8);
  const auto n = static_cast<size_t>(_lzcnt_u64(diff)) >> 3;  // 8 when all eight agree (no test for 0)
  if (n < 8 || max_len <= 8) [[likely]]
    return n < max_len ? n : max_len;
  return 8 + match_length_backward(a - 8, b - 8, max_len - 8);
}

}  // namespace zq::lz4
