// bzip2_scan_test.cpp - the bzip2 reader's bit access: the block-magic
// scanner against a bit-by-bit search (magics planted at every bit offset,
// overlapping, at the ends, inside the search bounds), and the header reader.

#include "formats/bzip2_format.hpp"
#include "formats/bzip2_scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using zqtool::bzip2_format::BitReader;
using zqtool::bzip2_format::find_magic;
using zqtool::bzip2_format::kBlockMagic;
using zqtool::bzip2_format::kEndMagic;

int bit_at(const std::vector<uint8_t>& data, uint64_t bit) { return (data[bit / 8] >> (7 - bit % 8)) & 1; }

void put_bits(std::vector<uint8_t>& data, uint64_t bit, uint64_t value, int count) {
  for (int i = 0; i < count; ++i, ++bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
    if ((value >> (count - 1 - i)) & 1) data[bit / 8] |= mask;
    else data[bit / 8] &= static_cast<uint8_t>(~mask);
  }
}

std::vector<uint64_t> slow_find(const std::vector<uint8_t>& data, uint64_t from, uint64_t to, uint64_t magic) {
  std::vector<uint64_t> found;
  for (uint64_t p = from; p < to && p + 48 <= data.size() * 8; ++p) {
    uint64_t v = 0;
    for (int i = 0; i < 48; ++i) v = (v << 1) | static_cast<uint64_t>(bit_at(data, p + i));
    if (v == magic) found.push_back(p);
  }
  return found;
}

std::vector<uint64_t> fast_find(const std::vector<uint8_t>& data, uint64_t from, uint64_t to, uint64_t magic) {
  std::vector<uint64_t> found;
  find_magic(data.data(), data.size(), from, to, magic, found);
  return found;
}

TEST(Bzip2Scan, FindsMagicsAtEveryBitOffsetLikeABitByBitSearch) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> data(64 + rng() % 300);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const uint64_t bits = data.size() * 8;
    // Plant magics at random places, at the very start and flush with the end.
    std::vector<uint64_t> planted = {0, bits - 48};
    for (int i = 0; i < 6; ++i) planted.push_back(rng() % (bits - 47));
    for (uint64_t p : planted) put_bits(data, p, round % 2 ? kBlockMagic : kEndMagic, 48);
    const uint64_t magic = round % 2 ? kBlockMagic : kEndMagic;
    EXPECT_EQ(fast_find(data, 0, bits, magic), slow_find(data, 0, bits, magic));
    const uint64_t from = rng() % bits, to = from + rng() % (bits - from + 1);
    SCOPED_TRACE(testing::Message() << "round " << round << " bits [" << from << ", " << to << ")");
    EXPECT_EQ(fast_find(data, from, to, magic), slow_find(data, from, to, magic));
  }
}

TEST(Bzip2Scan, EachOffsetOfOneByteAndTheBounds) {
  for (int offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    std::vector<uint8_t> data(16, 0);
    put_bits(data, 24 + offset, kBlockMagic, 48);
    EXPECT_EQ(fast_find(data, 0, 128, kBlockMagic), std::vector<uint64_t>{uint64_t(24 + offset)});
    // The start bit decides: bounds just past it or just before it exclude it.
    EXPECT_TRUE(fast_find(data, 25 + offset, 128, kBlockMagic).empty());
    EXPECT_TRUE(fast_find(data, 0, 24 + offset, kBlockMagic).empty());
    EXPECT_EQ(fast_find(data, 24 + offset, 25 + offset, kBlockMagic).size(), 1u);
    // A magic cut by the end of the data is not reported.
    std::vector<uint8_t> cut(data.begin(), data.begin() + (24 + offset + 47) / 8);
    EXPECT_TRUE(fast_find(cut, 0, 1000, kBlockMagic).empty());
  }
  EXPECT_TRUE(fast_find({}, 0, 100, kBlockMagic).empty());
}

TEST(Bzip2Scan, BitReaderReadsMostSignificantFirstAndFlagsOverrun) {
  const std::vector<uint8_t> data = {0x42, 0x5A, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  BitReader bits(data.data(), data.size(), 0);
  EXPECT_EQ(bits.get(8), 0x42u);
  EXPECT_EQ(bits.get(4), 0x5u);
  EXPECT_EQ(bits.get(12), 0xA68u);
  EXPECT_EQ(bits.get(8), 0x39u);
  EXPECT_EQ(bits.peek48(), kBlockMagic);
  bits.skip(45);
  EXPECT_EQ(bits.get(3), 1u);  // the last three bits of 0x59
  EXPECT_FALSE(bits.overrun());
  EXPECT_EQ(bits.bits_left(), 0u);
  EXPECT_EQ(bits.get(5), 0u);  // past the end: zeros
  EXPECT_TRUE(bits.overrun());
  BitReader odd(data.data(), data.size(), 3);
  EXPECT_EQ(odd.get(32), 0x12D341C9u);  // bits 3..34
}

}  // namespace
