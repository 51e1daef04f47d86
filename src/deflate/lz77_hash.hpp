// lz77_hash.hpp - the position hashes of the Deflate matchers: the shared
// CRC-32C position hash from 0, and the rolling 3-byte hash of the
// single-probe mode.
#pragma once

#include "kernels/position_hash.hpp"

#include <cstdint>

namespace zq::deflate {

// The 4-byte hash is the shared position hash from 0; loads are little-endian.
using kernels::load_le32;
using kernels::load_le64;
using kernels::position_hash_at;

// The rolling 3-byte hash: start() from the first two bytes at the starting
// position, then next() with the byte two ahead of each position in turn.
constexpr uint32_t rolling_hash_start(const uint8_t* p, uint32_t available) {
  return available < 3 ? 0 : (static_cast<uint32_t>(p[0]) << 5) ^ p[1];
}
constexpr uint32_t rolling_hash_next(uint32_t hash, uint8_t byte_two_ahead, uint32_t mask) {
  return ((hash << 5) ^ byte_two_ahead) & mask;
}

}  // namespace zq::deflate
