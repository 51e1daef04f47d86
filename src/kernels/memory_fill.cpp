// memory_fill.cpp - zeroing and fills: the AVX2 fill kernel, which does all
// the zeroing, and the streaming fill for work larger than the largest cache.

#include "kernels/memory.hpp"
#include "kernels/memory_paths.hpp"
#include "kernels/memory_vector.hpp"

#include <cstring>

namespace zq::kernels {
namespace {

using vec::kBlock;
using vec::kForwardBlock;
using vec::kPiecesBelow;
using vec::kVector;

// Once the aligned part reaches this size it is stored in 64-byte blocks
// from the end backwards, leaving the start, read next, freshest in cache.
constexpr size_t kBackwardBlocksFrom = 32768;

inline __m256i broadcast(uint32_t pattern) { return _mm256_set1_epi32(int32_t(pattern)); }

// Byte size of `count` elements, computed without overflow.
template <typename Element>
constexpr size_t byte_size(int32_t count) {
  return size_t(count) * sizeof(Element);
}

template <typename Element>
void zero_elements(Element* dst, int32_t count) {
  vector_fill(reinterpret_cast<uint8_t*>(dst), byte_size<Element>(count), 0);
}

// Fills above 2 MiB, kept out of line so that smaller ones reach the kernel
// without this path's stack frame.
[[gnu::noinline]] void fill_large(uint8_t* dst, size_t count, uint32_t pattern) {
  if (fill_should_stream(count)) {
    streaming_fill(dst, count, pattern);
  } else {
    vector_fill(dst, count, pattern);
  }
}

void fill_sized(uint8_t* dst, size_t count, uint32_t pattern) {
  if (count <= kFillStreamAbove) return vector_fill(dst, count, pattern);
  fill_large(dst, count, pattern);
}

}  // namespace

void vector_fill(uint8_t* dst, size_t count, uint32_t pattern) {
  const __m256i v = broadcast(pattern);
  if (count < kPiecesBelow) {
    vec::fill_pieces(dst, count, v);
    return;
  }
  if (kernel_set() == KernelSet::Avx512) return vector_fill_avx512(dst, count, pattern);
  // One unaligned vector covers the bytes skipped to align the destination;
  // the skip is a multiple of 4 whenever dst is, so the pattern stays in step.
  vec::store(dst, v);
  const size_t skip = kVector - (reinterpret_cast<uintptr_t>(dst) & (kVector - 1));
  dst += skip;
  count -= skip;
  if (count >= kBackwardBlocksFrom) {
    const size_t blocks = count / kBlock;
    for (size_t i = blocks; i-- > 0;) {
      vec::store_aligned(dst + i * kBlock, v);
      vec::store_aligned(dst + i * kBlock + kVector, v);
    }
    dst += blocks * kBlock;
    count %= kBlock;
  } else {
    for (; count >= kForwardBlock; count -= kForwardBlock, dst += kForwardBlock) {
      for (size_t i = 0; i < kForwardBlock / kVector; ++i) vec::store_aligned(dst + i * kVector, v);
    }
  }
  vec::fill_pieces(dst, count, v);
}

void streaming_fill(uint8_t* dst, size_t count, uint32_t pattern) {
  const __m256i v = broadcast(pattern);
  // 64 bytes at the start, then non-temporal blocks from the next 64-byte
  // boundary (a multiple of 4 bytes on, so the pattern stays in step).
  vec::store(dst, v);
  vec::store(dst + kVector, v);
  uint8_t* const end = dst + count;
  uint8_t* at = dst + kBlock - (reinterpret_cast<uintptr_t>(dst) & (kBlock - 1));
  for (; size_t(end - at) >= kBlock; at += kBlock) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(at), v);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(at + kVector), v);
  }
  vec::fill_pieces(at, size_t(end - at), v);
  // Orders the non-temporal stores before every later store of the caller.
  _mm_sfence();
}

bool fill_should_stream(size_t bytes, CacheQuery ask) {
  if (bytes <= kFillStreamAbove) return false;
  int32_t cache_bytes = 0;  // an answer that leaves it 0 counts as none
  return ask(&cache_bytes) && cache_bytes > 0 && bytes > size_t(cache_bytes);
}

void zero_bytes(uint8_t* dst, int32_t count) { vector_fill(dst, size_t(count), 0); }

void zero_words16(uint16_t* dst, int32_t count) { zero_elements(dst, count); }
void zero_words32(uint32_t* dst, int32_t count) { zero_elements(dst, count); }

void fill_bytes(int32_t value, uint8_t* dst, int32_t count) {
  fill_sized(dst, size_t(count), uint32_t(value & 0xFF) * 0x01010101u);
}

void fill_words32(uint32_t value, uint32_t* dst, int32_t count) {
  const size_t bytes = byte_size<uint32_t>(count);
  uint8_t* const out = reinterpret_cast<uint8_t*>(dst);
  if (reinterpret_cast<uintptr_t>(dst) % alignof(uint32_t) != 0) {
    // A misaligned destination would put the vectors out of step with the
    // elements: store element by element.
    for (size_t i = 0; i < bytes; i += sizeof value) std::memcpy(out + i, &value, sizeof value);
    return;
  }
  fill_sized(out, bytes, value);
}

}  // namespace zq::kernels
