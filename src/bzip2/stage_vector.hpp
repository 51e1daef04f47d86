// stage_vector.hpp - short exact copies and byte fills for the bzip2 stage
// coders (run-length and zero-run decoding): overlapping 4/8/16/32-byte stores
// that write exactly the bytes asked for and never one past them; long fills
// go to the shared fill kernel.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels/memory.hpp"

namespace zq::bzip2 {

inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Copies count (0 to 64) bytes from src to dst; the ranges do not overlap.
inline void copy_upto64(uint8_t* dst, const uint8_t* src, uint32_t count) {
  if (count >= 32) {
    const __m256i a = load32(src), b = load32(src + count - 32);
    store32(dst, a);
    store32(dst + count - 32, b);
  } else if (count >= 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + count - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + count - 16), b);
  } else if (count >= 8) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + count - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + count - 8, &b, 8);
  } else if (count >= 4) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + count - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + count - 4, &b, 4);
  } else {
    for (uint32_t i = 0; i < count; ++i) dst[i] = src[i];
  }
}

// Fills below this go to the shared kernel, whose entry costs more than
// a few stores but which streams past the caches for huge fills.
inline constexpr int64_t kKernelFillFrom = 4096;

// Writes count (0 or more) copies of value at dst.
inline void fill_run(uint8_t* dst, uint8_t value, int64_t count) {
  if (count >= 32) {
    if (count >= kKernelFillFrom) {
      // The kernel takes signed 32-bit counts.
      while (count > 0) {
        const int32_t piece = count > (int64_t{1} << 30) ? int32_t{1} << 30 : int32_t(count);
        zq::kernels::fill_bytes(value, dst, piece);
        dst += piece;
        count -= piece;
      }
      return;
    }
    const __m256i v = _mm256_set1_epi8(char(value));
    uint8_t* const last = dst + count - 32;
    store32(dst, v);
    // Aligned stores after the first, the last one overlapping the end.
    uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(dst) + 32) & ~uintptr_t{31});
    for (; p < last; p += 32) _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
    store32(last, v);
  } else if (count >= 16) {
    const __m128i v = _mm_set1_epi8(char(value));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + count - 16), v);
  } else if (count >= 8) {
    const uint64_t v = 0x0101010101010101ull * value;
    std::memcpy(dst, &v, 8);
    std::memcpy(dst + count - 8, &v, 8);
  } else if (count >= 4) {
    const uint32_t v = 0x01010101u * value;
    std::memcpy(dst, &v, 4);
    std::memcpy(dst + count - 4, &v, 4);
  } else {
    for (int64_t i = 0; i < count; ++i) dst[i] = value;
  }
}

}  // namespace zq::bzip2
