// crc_tables.hpp - the lookup tables of CRC-32, the bzip2 CRC and CRC-32C,
// computed from their polynomials, and the table steps every path shares.
// Registers here are bare: callers apply the complements their checksum needs.
#pragma once

#include "checksum/crc_math.hpp"
#include "kernels/position_hash.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq::checksum {

// CRC-32, reflected: eight tables for eight bytes per step (table 0 is the byte table).
inline constexpr CrcTables<8> kCrc32Tables = low_end_tables<8>(reflected_byte_table(kCrc32Poly));
// bzip2: the most-significant-bit-first byte table, and four tables for the
// byte-reversed register, four bytes per step.
inline constexpr std::array<uint32_t, 256> kBz2Table = msb_first_byte_table(kCrc32Poly);
inline constexpr CrcTables<4> kBz2ReversedTables = low_end_tables<4>(byte_reversed_table(kBz2Table));
// CRC-32C, reflected: four tables for four bytes per step.
inline constexpr CrcTables<4> kCrc32cTables = low_end_tables<4>(reflected_byte_table(kCrc32cPoly));

static_assert(reflect32(kCrc32Poly) == 0xEDB88320u && reflect32(kCrc32cPoly) == 0x82F63B78u);
static_assert(kCrc32Tables[0][1] == 0x77073096u && kCrc32Tables[0][255] == 0x2D02EF8Du);
static_assert(kCrc32cTables[0][1] == 0xF26B8303u && kCrc32cTables[0][255] == 0xAD7D5351u);
static_assert(kBz2Table[1] == 0x04C11DB7u && kBz2Table[255] == 0xB1F740B4u);
static_assert(kBz2ReversedTables[0][1] == 0xB71DC104u);

using kernels::load_le32;

// One byte at a time through a reflected byte table (CRC-32, CRC-32C and the
// byte-reversed bzip2 register), two bytes per loop turn.
constexpr uint32_t low_end_bytes(const std::array<uint32_t, 256>& table, uint32_t reg, const uint8_t* p,
                                 size_t n) {
  for (; n >= 2; n -= 2, p += 2) {
    reg = (reg >> 8) ^ table[(reg ^ p[0]) & 0xFF];
    reg = (reg >> 8) ^ table[(reg ^ p[1]) & 0xFF];
  }
  if (n) reg = (reg >> 8) ^ table[(reg ^ p[0]) & 0xFF];
  return reg;
}

// One byte at a time through the most-significant-bit-first bzip2 table.
constexpr uint32_t msb_first_bytes(uint32_t reg, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) reg = (reg << 8) ^ kBz2Table[(reg >> 24) ^ p[i]];
  return reg;
}

// Four bytes per step through four low-end tables: the register meets the
// little-endian word, then one lookup per byte.
inline uint32_t low_end_words4(const CrcTables<4>& t, uint32_t reg, const uint8_t* p, size_t n_words) {
  for (size_t i = 0; i < n_words; ++i, p += 4) {
    reg ^= load_le32(p);
    reg = t[3][reg & 0xFF] ^ t[2][(reg >> 8) & 0xFF] ^ t[1][(reg >> 16) & 0xFF] ^ t[0][reg >> 24];
  }
  return reg;
}

// Eight bytes per step through the eight CRC-32 tables.
inline uint32_t crc32_words8(uint32_t reg, const uint8_t* p, size_t n_words) {
  const CrcTables<8>& t = kCrc32Tables;
  for (size_t i = 0; i < n_words; ++i, p += 8) {
    reg ^= load_le32(p);
    reg = t[7][reg & 0xFF] ^ t[6][(reg >> 8) & 0xFF] ^ t[5][(reg >> 16) & 0xFF] ^ t[4][reg >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  return reg;
}

// The check value over "123456789" pins the byte tables end to end.
namespace check {
inline constexpr uint8_t kDigits[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(~low_end_bytes(kCrc32Tables[0], ~0u, kDigits, 9) == 0xCBF43926u);
static_assert(~msb_first_bytes(~0u, kDigits, 9) == 0xFC891918u);
static_assert(low_end_bytes(kCrc32cTables[0], ~0u, kDigits, 9) == 0x1CF96D7Cu);
}  // namespace check

}  // namespace zq::checksum
