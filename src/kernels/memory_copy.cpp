// memory_copy.cpp - non-overlapping copies: the AVX2 copy kernel, the
// streaming and backward large-copy passes, and the rule that picks one.

#include "kernels/memory.hpp"
#include "kernels/memory_paths.hpp"
#include "kernels/memory_vector.hpp"

namespace zq::kernels {
namespace {

using vec::kBlock;
using vec::kForwardBlock;
using vec::kPiecesBelow;
using vec::kVector;

// From this count on the kernel's aligned part runs in 64-byte blocks from
// the end backwards, so the start, which callers tend to read next, is the
// most recently written.
constexpr size_t kBackwardBlocksFrom = 16384;

// One 64-byte block to a 32-byte-aligned destination.
inline void copy_block_aligned(const uint8_t* src, uint8_t* dst) {
  const __m256i a = vec::load(src);
  const __m256i b = vec::load(src + kVector);
  vec::store_aligned(dst, a);
  vec::store_aligned(dst + kVector, b);
}

// Whole 64-byte blocks, the last one first; dst is 32-byte aligned.
inline void copy_blocks_backward(const uint8_t* src, uint8_t* dst, size_t blocks) {
  for (size_t i = blocks; i-- > 0;) copy_block_aligned(src + i * kBlock, dst + i * kBlock);
}

}  // namespace

void vector_copy(const uint8_t* src, uint8_t* dst, size_t count) {
  if (count < kPiecesBelow) {
    vec::copy_pieces_forward(src, dst, count);
    return;
  }
  if (kernel_set() == KernelSet::Avx512) return vector_copy_avx512(src, dst, count);
  // One unaligned vector covers the bytes skipped to align the destination.
  vec::store(dst, vec::load(src));
  const size_t skip = kVector - (reinterpret_cast<uintptr_t>(dst) & (kVector - 1));
  const size_t rest = count - skip;
  src += skip;
  dst += skip;
  if (count < kBackwardBlocksFrom) {
    size_t left = rest;
    for (; left >= kForwardBlock; left -= kForwardBlock, src += kForwardBlock, dst += kForwardBlock) {
      __m256i v[kForwardBlock / kVector];
      for (size_t i = 0; i < kForwardBlock / kVector; ++i) v[i] = vec::load(src + i * kVector);
      for (size_t i = 0; i < kForwardBlock / kVector; ++i) vec::store_aligned(dst + i * kVector, v[i]);
    }
    vec::copy_pieces_forward(src, dst, left);
  } else {
    const size_t blocks = rest / kBlock;
    copy_blocks_backward(src, dst, blocks);
    vec::copy_pieces_forward(src + blocks * kBlock, dst + blocks * kBlock, rest % kBlock);
  }
}

void streaming_copy(const uint8_t* src, uint8_t* dst, size_t count) {
  const size_t head = vec::bytes_to_boundary(dst, kBlock);
  vector_copy(src, dst, head);
  src += head;
  dst += head;
  count -= head;
  for (; count >= kBlock; count -= kBlock, src += kBlock, dst += kBlock) {
    const __m256i a = vec::load(src);
    const __m256i b = vec::load(src + kVector);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(dst), a);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + kVector), b);
  }
  vector_copy(src, dst, count);
  // Orders the non-temporal stores before every later store of the caller.
  _mm_sfence();
}

void backward_block_copy(const uint8_t* src, uint8_t* dst, size_t count) {
  // With 64-byte stores aligned to the destination's lines, a forward copy no
  // longer stalls on page-aliased pairs, and it outruns the backward pass
  // (256 KiB: 105 to 114 GB/s against 60).
  if (count >= kWideFrom && kernel_set() == KernelSet::Avx512) return vector_copy_avx512(src, dst, count);
  // The tail past the destination's last 64-byte boundary, then the blocks
  // before it (their destinations end on 64-byte boundaries), then the head.
  const size_t tail = (reinterpret_cast<uintptr_t>(dst) + count) % kBlock;
  const size_t body = count - tail;
  vector_copy(src + body, dst + body, tail);
  const size_t head = body % kBlock;
  copy_blocks_backward(src + head, dst + head, body / kBlock);
  vector_copy(src, dst, head);
}

CopyPath choose_copy_path(const uint8_t* src, const uint8_t* dst, size_t count, CacheQuery ask) {
  if (count < kCopyLargeFrom) return CopyPath::Vector;
  if (count > kCopyStreamAbove) {
    int32_t cache_bytes = 0;
    // An answer of 1 byte or less halves to 0 or below: every such copy streams.
    if (ask(&cache_bytes) && int64_t(count) >= int64_t(cache_bytes >> 1)) return CopyPath::Streaming;
  }
  const uint32_t src_offset = uint32_t(reinterpret_cast<uintptr_t>(src) % kPageBytes);
  const uint32_t dst_offset = uint32_t(reinterpret_cast<uintptr_t>(dst) % kPageBytes);
  if (dst_offset - src_offset < kPageAliasWindow) return CopyPath::Backward;
  return CopyPath::String;
}

namespace {

// Kept out of line so that short copies, the common case, reach the kernel
// without this path's stack frame.
[[gnu::noinline]] void copy_large(const uint8_t* src, uint8_t* dst, size_t count) {
  switch (choose_copy_path(src, dst, count)) {
    case CopyPath::Vector: return vector_copy(src, dst, count);
    case CopyPath::Streaming: return streaming_copy(src, dst, count);
    case CopyPath::Backward: return backward_block_copy(src, dst, count);
    case CopyPath::String: return string_copy(src, dst, count);
  }
}

}  // namespace

void copy_bytes(const uint8_t* src, uint8_t* dst, int32_t count) {
  if (size_t(count) < kCopyLargeFrom) return vector_copy(src, dst, size_t(count));
  copy_large(src, dst, size_t(count));
}

void copy_words32(const uint32_t* src, uint32_t* dst, int32_t count) {
  copy_bytes(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), count * 4);
}

}  // namespace zq::kernels
