// match_length_avx2.hpp - extends a long match 32 bytes per step; the 8-byte
// loop in lzo_encode.cpp finishes it and the tests hold the encoder to a byte
// by byte model.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace zq::lzo {

// Advances len over equal 32-byte blocks at a and b while len + 32 <= limit,
// and stops at the first unequal byte of a block, so nothing past
// limit is read. Returns the new len.
inline size_t extend_match_avx2(const uint8_t* a, const uint8_t* b, size_t len, size_t limit) {
  for (; len + 32 <= limit; len += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + len));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + len));
    const uint32_t equal = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
    if (equal != 0xFFFFFFFFu) return len + static_cast<size_t>(std::countr_one(equal));
  }
  return len;
}

}  // namespace zq::lzo
