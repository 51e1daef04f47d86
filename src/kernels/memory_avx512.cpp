// memory_avx512.cpp - the memory kernels of the AVX-512 kernel set: 64-byte
// loads and stores, stores aligned to the destination's cache lines, and
// masked loads and stores for the ragged ends, so that no byte outside the
// count is read or written. Each keeps the contract of its AVX2 twin (same
// bytes, same direction rules for moves); the AVX2 kernels hand over to
// these for counts of 256 bytes and more when the kernel set allows it.

#include "kernels/kernel_targets.hpp"
#include "kernels/memory_paths.hpp"

#include <immintrin.h>

namespace zq::kernels {
namespace {

constexpr size_t kVector = 64;
constexpr size_t kBlock = 4 * kVector;

ZQ_TARGET_AVX512 inline __m512i load(const uint8_t* p) { return _mm512_loadu_si512(p); }
ZQ_TARGET_AVX512 inline void store(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
ZQ_TARGET_AVX512 inline void store_aligned(uint8_t* p, __m512i v) { _mm512_store_si512(p, v); }
ZQ_TARGET_AVX512 inline __mmask64 first_bytes(size_t n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }

}  // namespace

// Forwards: the first vector unaligned, then 256-byte blocks and vectors to
// the destination's cache lines, the last up to 63 bytes masked.
ZQ_TARGET_AVX512 void vector_copy_avx512(const uint8_t* src, uint8_t* dst, size_t count) {
  if (count < kVector) {
    const __mmask64 m = first_bytes(count);
    _mm512_mask_storeu_epi8(dst, m, _mm512_maskz_loadu_epi8(m, src));
    return;
  }
  store(dst, load(src));
  const size_t skip = kVector - reinterpret_cast<uintptr_t>(dst) % kVector;  // 1 to 64
  src += skip;
  dst += skip;
  count -= skip;
  for (; count >= kBlock; count -= kBlock, src += kBlock, dst += kBlock) {
    const __m512i a = load(src), b = load(src + kVector), c = load(src + 2 * kVector), d = load(src + 3 * kVector);
    store_aligned(dst, a);
    store_aligned(dst + kVector, b);
    store_aligned(dst + 2 * kVector, c);
    store_aligned(dst + 3 * kVector, d);
  }
  for (; count >= kVector; count -= kVector, src += kVector, dst += kVector) store_aligned(dst, load(src));
  if (count > 0) {
    const __mmask64 m = first_bytes(count);
    _mm512_mask_storeu_epi8(dst, m, _mm512_maskz_loadu_epi8(m, src));
  }
}

// An overlapping move with the source below the destination (count of at
// least 128): the first and the last vector are loaded before anything is
// stored and stored last; between them, lines aligned to the destination are
// moved from the end downwards, each loaded before it is stored. A line's
// source lies below every line stored before it, so nothing is read after
// being overwritten; the two end vectors rewrite bytes with the values the
// lines gave them.
ZQ_TARGET_AVX512 void move_down_avx512(const uint8_t* src, uint8_t* dst, size_t count) {
  const __m512i first = load(src), last = load(src + count - kVector);
  const size_t low = kVector - reinterpret_cast<uintptr_t>(dst) % kVector;  // 1 to 64
  size_t end = count - (reinterpret_cast<uintptr_t>(dst) + count) % kVector;
  for (; end >= low + kBlock; end -= kBlock) {
    const __m512i d = load(src + end - kVector), c = load(src + end - 2 * kVector);
    const __m512i b = load(src + end - 3 * kVector), a = load(src + end - 4 * kVector);
    store_aligned(dst + end - kVector, d);
    store_aligned(dst + end - 2 * kVector, c);
    store_aligned(dst + end - 3 * kVector, b);
    store_aligned(dst + end - 4 * kVector, a);
  }
  for (; end >= low + kVector; end -= kVector) store_aligned(dst + end - kVector, load(src + end - kVector));
  store(dst + count - kVector, last);
  store(dst, first);
}

// An overlapping move with the source above the destination (count of at
// least 128): the mirror image of move_down_avx512, lines moved from the
// start upwards. A line's source lies above every line stored before it.
ZQ_TARGET_AVX512 void move_up_avx512(const uint8_t* src, uint8_t* dst, size_t count) {
  const __m512i first = load(src), last = load(src + count - kVector);
  const size_t high = count - (reinterpret_cast<uintptr_t>(dst) + count) % kVector;  // the last line's end
  size_t at = kVector - reinterpret_cast<uintptr_t>(dst) % kVector;                // the first line's start
  if (at == kVector) at = 0;
  for (; at + kBlock <= high; at += kBlock) {
    const __m512i a = load(src + at), b = load(src + at + kVector);
    const __m512i c = load(src + at + 2 * kVector), d = load(src + at + 3 * kVector);
    store_aligned(dst + at, a);
    store_aligned(dst + at + kVector, b);
    store_aligned(dst + at + 2 * kVector, c);
    store_aligned(dst + at + 3 * kVector, d);
  }
  for (; at + kVector <= high; at += kVector) store_aligned(dst + at, load(src + at));
  store(dst, first);
  store(dst + count - kVector, last);
}

// Stores `count` (at least 64) bytes of the repeated 4-byte pattern: the
// first vector unaligned, then whole lines from the next boundary (a
// multiple of 4 bytes on whenever dst is 4-byte aligned, so a 32-bit
// pattern stays in step), the last up to 63 bytes masked.
ZQ_TARGET_AVX512 void vector_fill_avx512(uint8_t* dst, size_t count, uint32_t pattern) {
  const __m512i v = _mm512_set1_epi32(int(pattern));
  if (count < kVector) {
    _mm512_mask_storeu_epi8(dst, first_bytes(count), v);
    return;
  }
  store(dst, v);
  const size_t skip = kVector - reinterpret_cast<uintptr_t>(dst) % kVector;
  uint8_t* at = dst + skip;
  uint8_t* const end = dst + count;
  for (; size_t(end - at) >= kBlock; at += kBlock) {
    store_aligned(at, v);
    store_aligned(at + kVector, v);
    store_aligned(at + 2 * kVector, v);
    store_aligned(at + 3 * kVector, v);
  }
  for (; size_t(end - at) >= kVector; at += kVector) store_aligned(at, v);
  if (at < end) {
    // The pattern's phase at `at` is that at dst: skip is a multiple of 4
    // for 32-bit fills, and byte fills repeat one byte.
    _mm512_mask_storeu_epi8(at, first_bytes(size_t(end - at)), v);
  }
}

}  // namespace zq::kernels
