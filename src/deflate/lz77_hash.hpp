// lz77_hash.hpp - the position hashes of the Deflate matchers: one CRC-32C
// step over the little-endian word at a position (the processor's CRC-32C
// instruction; the tests hold it to a bitwise CRC), and the rolling 3-byte
// hash of the single-probe mode.
#pragma once

#include <nmmintrin.h>

#include <cstdint>
#include <cstring>

namespace zq::deflate {

inline uint32_t load32(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// CRC-32C update of the four bytes at p from 0, no inversion: the hash value
// before masking.
inline uint32_t crc_hash4(const uint8_t* p) { return _mm_crc32_u32(0, load32(p)); }

// The rolling 3-byte hash: start() from the first two bytes at the starting
// position, then next() with the byte two ahead of each position in turn.
constexpr uint32_t rolling_hash_start(const uint8_t* p, uint32_t available) {
  return available < 3 ? 0 : (static_cast<uint32_t>(p[0]) << 5) ^ p[1];
}
constexpr uint32_t rolling_hash_next(uint32_t hash, uint8_t byte_two_ahead, uint32_t mask) {
  return ((hash << 5) ^ byte_two_ahead) & mask;
}

}  // namespace zq::deflate
