// position_hash_scalar.hpp - the LZO encoder's position hash in portable code:
// one CRC-32C step (reflected Castagnoli polynomial, no inversion) over a
// little-endian 32-bit word. The reference the instruction form is tested against.
#pragma once

#include <array>
#include <cstdint>

namespace zq::lzo {

inline constexpr uint32_t kCastagnoliReflected = 0x82F63B78u;

constexpr std::array<uint32_t, 256> make_crc32c_byte_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1u) ? kCastagnoliReflected : 0u);
    table[i] = r;
  }
  return table;
}

inline constexpr std::array<uint32_t, 256> kCrc32cByteTable = make_crc32c_byte_table();
static_assert(kCrc32cByteTable[1] == 0xF26B8303u);
static_assert(kCrc32cByteTable[128] == kCastagnoliReflected);
static_assert(kCrc32cByteTable[255] == 0xAD7D5351u);

// The CRC-32C register after feeding the four bytes of `word`, low byte first,
// starting from `crc`: what the processor's 32-bit CRC-32C instruction returns.
constexpr uint32_t crc32c_word_scalar(uint32_t crc, uint32_t word) {
  for (int i = 0; i < 4; ++i) {
    crc = (crc >> 8) ^ kCrc32cByteTable[(crc ^ word) & 0xFFu];
    word >>= 8;
  }
  return crc;
}

}  // namespace zq::lzo
