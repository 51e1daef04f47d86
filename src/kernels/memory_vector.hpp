// memory_vector.hpp - AVX2 building blocks of the memory kernels: 32-byte
// loads and stores, and the short runs done as one piece per set bit of the
// count. Included only by the memory_*.cpp files.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq::kernels::vec {

inline constexpr size_t kVector = 32;
// The kernels do counts below this as pieces only.
inline constexpr size_t kPiecesBelow = 256;
// The unit of streaming and backward passes: one cache line.
inline constexpr size_t kBlock = 64;
// The kernels' forward blocks.
inline constexpr size_t kForwardBlock = 256;

inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void store_aligned(uint8_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

// Bytes from p up to the next multiple of `alignment` (0 when p is on one).
inline size_t bytes_to_boundary(const void* p, size_t alignment) {
  return (alignment - (reinterpret_cast<uintptr_t>(p) & (alignment - 1))) & (alignment - 1);
}

// Copies `Bytes` (a power of two up to 128) from src to dst; all loads come
// before any store, so a piece is correct even when the two ranges overlap.
template <size_t Bytes>
inline void copy_piece(const uint8_t* src, uint8_t* dst) {
  if constexpr (Bytes >= kVector) {
    __m256i v[Bytes / kVector];
    for (size_t i = 0; i < Bytes / kVector; ++i) v[i] = load(src + i * kVector);
    for (size_t i = 0; i < Bytes / kVector; ++i) store(dst + i * kVector, v[i]);
  } else {
    uint8_t v[Bytes];  // a fixed-size memcpy is one register move
    std::memcpy(v, src, Bytes);
    std::memcpy(dst, v, Bytes);
  }
}

// The piece of `Bytes` at src/dst when that bit of count is set, stepping
// past it.
template <size_t Bytes>
inline void copy_piece_up(const uint8_t*& src, uint8_t*& dst, size_t count) {
  if (count & Bytes) {
    copy_piece<Bytes>(src, dst);
    src += Bytes;
    dst += Bytes;
  }
}

// Copies count (below 256) bytes as one piece per set bit, largest first,
// from the start upwards.
inline void copy_pieces_forward(const uint8_t* src, uint8_t* dst, size_t count) {
  copy_piece_up<128>(src, dst, count);
  copy_piece_up<64>(src, dst, count);
  copy_piece_up<32>(src, dst, count);
  copy_piece_up<16>(src, dst, count);
  copy_piece_up<8>(src, dst, count);
  copy_piece_up<4>(src, dst, count);
  copy_piece_up<2>(src, dst, count);
  copy_piece_up<1>(src, dst, count);
}

// When that bit of `left` is set, the piece of `Bytes` that ends `left`
// bytes after src/dst, and `left` shrinks by it.
template <size_t Bytes>
inline void copy_piece_down(const uint8_t* src, uint8_t* dst, size_t& left) {
  if (left & Bytes) {
    left -= Bytes;
    copy_piece<Bytes>(src + left, dst + left);
  }
}

// The same pieces in the same places, taken from the end downwards: the
// last piece first, as an overlapping move with the source below needs.
inline void copy_pieces_backward(const uint8_t* src, uint8_t* dst, size_t count) {
  copy_piece_down<1>(src, dst, count);
  copy_piece_down<2>(src, dst, count);
  copy_piece_down<4>(src, dst, count);
  copy_piece_down<8>(src, dst, count);
  copy_piece_down<16>(src, dst, count);
  copy_piece_down<32>(src, dst, count);
  copy_piece_down<64>(src, dst, count);
  copy_piece_down<128>(src, dst, count);
}

// Stores count (below 256) bytes of the repeated pattern as one piece per set
// bit, largest first. Each piece starts with the pattern's first byte, which
// is right when every piece but the 2- and 1-byte ones starts a 4-byte group
// (always for byte fills; 32-bit fills never have those two pieces).
inline void fill_pieces(uint8_t* dst, size_t count, __m256i pattern) {
  const uint32_t word = uint32_t(_mm256_cvtsi256_si32(pattern));
  if (count & 128) {
    for (size_t i = 0; i < 4; ++i) store(dst + i * kVector, pattern);
    dst += 128;
  }
  if (count & 64) {
    store(dst, pattern);
    store(dst + kVector, pattern);
    dst += 64;
  }
  if (count & 32) {
    store(dst, pattern);
    dst += 32;
  }
  if (count & 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(pattern));
    dst += 16;
  }
  if (count & 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(pattern));
    dst += 8;
  }
  if (count & 4) {
    std::memcpy(dst, &word, 4);
    dst += 4;
  }
  if (count & 2) {
    std::memcpy(dst, &word, 2);
    dst += 2;
  }
  if (count & 1) *dst = uint8_t(word);
}

}  // namespace zq::kernels::vec
