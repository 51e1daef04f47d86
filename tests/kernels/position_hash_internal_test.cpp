// position_hash_internal_test.cpp - the encoders' position hash against the
// checksum family's CRC-32C table form and a bit-at-a-time CRC.

#include "checksum/crc_tables.hpp"
#include "kernels/position_hash.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

uint32_t crc32c_bitwise(uint32_t crc, uint32_t word) {
  for (int i = 0; i < 32; ++i) {
    const uint32_t bit = (crc ^ (word >> i)) & 1;
    crc = (crc >> 1) ^ (bit ? 0x82F63B78u : 0u);
  }
  return crc;
}

TEST(PositionHash, InstructionMatchesTableAndBitwiseForms) {
  std::mt19937 rng(1);
  std::vector<uint32_t> words = {0, 1, 0x80000000u, 0xFFFFFFFFu, 0x64636261u};
  for (int i = 0; i < 200000; ++i) words.push_back(static_cast<uint32_t>(rng()));
  for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
    for (uint32_t w : words) {
      uint8_t bytes[4];
      std::memcpy(bytes, &w, 4);
      const uint32_t table = zq::checksum::low_end_bytes(zq::checksum::kCrc32cTables[0], start, bytes, 4);
      ASSERT_EQ(zq::kernels::position_hash(start, w), table) << w;
      ASSERT_EQ(zq::kernels::position_hash_at(bytes, start), table) << w;
      ASSERT_EQ(table, crc32c_bitwise(start, w)) << w;
    }
  }
}

}  // namespace
