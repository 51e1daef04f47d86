// position_hash_internal_test.cpp - the encoders' position hash against the
// checksum family's CRC-32C table form and a bit-at-a-time CRC.

#include "checksum/crc_tables.hpp"
#include "kernels/position_hash.hpp"

#include "support/reference.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using zqtest::crc32c_word_bitwise;

TEST(PositionHash, InstructionMatchesTableAndBitwiseForms) {
  std::mt19937 rng(1);
  // In little-endian memory 0x64636261 becomes the bytes 61 62 63 64, so a form that took them in
  // reverse would differ.
  std::vector<uint32_t> words = {0, 1, 0x80000000u, 0xFFFFFFFFu, 0x64636261u};
  for (int i = 0; i < 200000; ++i) words.push_back(static_cast<uint32_t>(rng()));
  // With a start of 0 alone, a form that ignored the incoming state would still pass.
  for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
    for (uint32_t w : words) {
      uint8_t bytes[4];
      std::memcpy(bytes, &w, 4);
      const uint32_t table = zq::checksum::low_end_bytes(zq::checksum::kCrc32cTables[0], start, bytes, 4);
      ASSERT_EQ(zq::kernels::position_hash(start, w), table) << w;
      ASSERT_EQ(zq::kernels::position_hash_at(bytes, start), table) << w;
      // The table value served as the expected result above, so it needs its own check against the
      // bitwise form.
      ASSERT_EQ(table, crc32c_word_bitwise(start, w)) << w;
    }
  }
}

}  // namespace
