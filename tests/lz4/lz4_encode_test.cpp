// lz4_encode_test.cpp - the fast and safe LZ4 encoders: exact blocks for the
// known vectors, the slot widths, the capacity rule of the safe encoder.

#include "lz4_test_util.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using lz4test::Bytes;

// Builds an expected block that holds a single run of literals. The caller must make the token and
// extension agree with the literal count, as nothing is checked here: 45 literals need token 0xF0
// and extension 30, since 15 + 30 = 45.
Bytes with_literals(uint8_t token, const Bytes& ext, const Bytes& lits) {
  Bytes b{token};
  b.insert(b.end(), ext.begin(), ext.end());
  b.insert(b.end(), lits.begin(), lits.end());
  return b;
}

TEST(Lz4Encode, KnownBlocks) {
  const Bytes repeating45 = lz4test::Bytes(45, 'r');
  Bytes ten(10), fifteen(15);
  for (size_t i = 0; i < ten.size(); ++i) ten[i] = static_cast<uint8_t>('0' + i);
  for (size_t i = 0; i < fifteen.size(); ++i) fifteen[i] = static_cast<uint8_t>('A' + i);
  // One literal zero, then a match at offset 1 of length 4 + 15 + 68 = 87 (0x44 is 68), then token
  // 0xC0 for 12 literals: 1 + 87 + 12 = 100. The resize to 18 appends those 12 zeros to the six
  // bytes listed.
  Bytes zeros_block = {0x1F, 0x00, 0x01, 0x00, 0x44, 0xC0};
  zeros_block.resize(18, 0x00);
  struct Case {
    const char* name;
    Bytes src;
    Bytes block;
  } cases[] = {
      {"100 zeros", Bytes(100, 0), zeros_block},
      {"10 bytes", ten, with_literals(0xA0, {}, ten)},
      {"15 bytes", fifteen, with_literals(0xF0, {0x00}, fifteen)},
      {"45 repeating bytes stay literals", repeating45, with_literals(0xF0, {30}, repeating45)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lz4test::encode_fast(c.src), c.block);
  }
}

TEST(Lz4Encode, FortySixBytesSearchOnlyPositionOne) {
  // 46 equal bytes: position 1 matches position 0 and runs to n - 12.
  const Bytes src(46, 'z');
  const Bytes block = lz4test::encode_fast(src);
  std::vector<lz4test::Sequence> seqs;
  ASSERT_TRUE(lz4test::parse_block(block, seqs));
  ASSERT_EQ(seqs.size(), 2u);
  EXPECT_EQ(seqs[0].lit_len, 1u);
  EXPECT_EQ(seqs[0].offset, 1u);
  // The match covers positions 1 to 33 and stops at 46 - 12 = 34, so 1 + 33 + 12 adds up to the 46
  // source bytes.
  EXPECT_EQ(seqs[0].match_len, 33u);
  EXPECT_EQ(seqs[1].lit_len, 12u);
  // With one byte changed at position 1 nothing else is searched.
  Bytes other = src;
  other[1] = 'y';
  // All 46 bytes become literals: token 0xF0 and one extension byte of 31 make the two extra
  // bytes.
  EXPECT_EQ(lz4test::encode_fast(other).size(), 46u + 2);
}

TEST(Lz4Encode, SlotWidthFollowsTheSourceLength) {
  // Below 65536 bytes only the first 8192 table bytes are used.
  for (int32_t n : {65535, 65536}) {
    SCOPED_TRACE(n);
    const Bytes src = zqtest::compressible_bytes(static_cast<size_t>(n), 3);
    // The 0xAB fill makes any write to the upper half visible. The table needs no other setup,
    // because the encoder clears the part it uses.
    Bytes table(16384, 0xAB), out(lz4test::worst_block_size(src.size()));
    int32_t len = 0;
    ASSERT_EQ(zqsEncodeLZ4_8u(src.data(), n, out.data(), &len, table.data()), zqStsOk);
    const bool upper_untouched =
        std::all_of(table.begin() + 8192, table.end(), [](uint8_t b) { return b == 0xAB; });
    EXPECT_EQ(upper_untouched, n < 65536);
    out.resize(static_cast<size_t>(len));
    Bytes back;
    ASSERT_TRUE(lz4test::peer_decode(out, src.size(), back));
    EXPECT_EQ(back, src);
  }
}

TEST(Lz4Encode, AcceleratedAdvanceOnlyWithWideSlots) {
  // Random data with a late repeat of a 40-byte piece 1000 bytes back: after the first
  // sequence's many literals the wide-slot encoder steps faster and can
  // step over the repeat that the 16-bit-slot encoder finds. Both decode.
  Bytes src = zqtest::random_bytes(65536, 11);
  std::memcpy(src.data() + 60000, src.data() + 59000, 40);
  std::memcpy(src.data() + 200, src.data() + 100, 8);  // a first match early on
  Bytes narrow = lz4test::encode_fast(std::span(src).first(65535));
  Bytes wide_table(16384), wide(lz4test::worst_block_size(src.size()));
  int32_t wide_len = 0;
  // The dictionary form, called at position 0 with no dictionary, uses wide slots even for 65535
  // bytes. Both encoders can therefore be compared on the same source, which the plain encoder
  // would handle with narrow slots at this length.
  ASSERT_EQ(zqsEncodeLZ4Dict_8u(src.data(), 0, 65535, wide.data(), &wide_len, wide_table.data(), nullptr, 0),
            zqStsOk);
  wide.resize(static_cast<size_t>(wide_len));
  for (const Bytes* block : {&narrow, &wide}) {
    Bytes back;
    ASSERT_TRUE(lz4test::peer_decode(*block, 65535, back));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), src.begin()));
  }
  std::vector<lz4test::Sequence> ns, ws;
  ASSERT_TRUE(lz4test::parse_block(narrow, ns));
  ASSERT_TRUE(lz4test::parse_block(wide, ws));
  EXPECT_GT(ns.size(), ws.size()) << "the narrow encoder finds the late repeat, the accelerated one skips it";
}

TEST(Lz4EncodeSafe, EnoughRoomGivesThePlainBlock) {
  const Bytes src = zqtest::compressible_bytes(20000, 5);
  const Bytes plain = lz4test::encode_fast(src);
  for (int32_t extra : {0, 1, 100}) {
    ZqStatus st;
    int32_t consumed;
    EXPECT_EQ(lz4test::encode_safe(src, static_cast<int32_t>(plain.size()) + extra, st, consumed), plain);
    EXPECT_EQ(st, zqStsOk);
    EXPECT_EQ(consumed, 20000);
  }
}

TEST(Lz4EncodeSafe, ShrinkingCapacitiesGiveValidShorterBlocks) {
  const Bytes src = zqtest::compressible_bytes(6000, 9);
  const int32_t full = static_cast<int32_t>(lz4test::encode_fast(src).size());
  // Large capacities are sampled in steps of 37. From 300 down each one is tried, because there a
  // single byte decides whether a token, an offset or an extension still fits.
  for (int32_t cap = full - 1; cap >= 1; cap -= (cap > 300 ? 37 : 1)) {
    SCOPED_TRACE(cap);
    Bytes table(16384), out(static_cast<size_t>(cap) + 64, 0xCD);
    int32_t src_len = 6000, len = cap;
    ASSERT_EQ(zqsEncodeLZ4Safe_8u(src.data(), &src_len, out.data(), &len, table.data()), zqStsDstFull);
    ASSERT_LE(len, cap);
    ASSERT_LT(src_len, 6000);
    EXPECT_TRUE(std::all_of(out.begin() + len, out.end(), [](uint8_t b) { return b == 0xCD; }))
        << "nothing past the reported block";
    out.resize(static_cast<size_t>(len));
    Bytes back;
    ASSERT_TRUE(lz4test::peer_decode(out, static_cast<size_t>(src_len), back));
    ASSERT_EQ(back, Bytes(src.begin(), src.begin() + src_len));
    // One byte has room only for a zero token, which is a valid block that decodes to nothing, so
    // no source byte counts as consumed.
    if (cap == 1) {
      EXPECT_EQ(out, Bytes{0x00});
      EXPECT_EQ(src_len, 0);
    }
  }
}

// The clearing comes before the size check, so table contents do not survive this failure. Length
// 0 counts as a short source, hence only the first 8192 bytes are cleared, and the reported length
// keeps its old value of 5.
TEST(Lz4Encode, ZeroLengthClearsTheTableThenFails) {
  Bytes table(16384, 0x77), out(16);
  const uint8_t src[1] = {0};
  int32_t len = 5;
  EXPECT_EQ(zqsEncodeLZ4_8u(src, 0, out.data(), &len, table.data()), zqStsBadSize);
  EXPECT_EQ(len, 5);
  EXPECT_TRUE(std::all_of(table.begin(), table.begin() + 8192, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(table.begin() + 8192, table.end(), [](uint8_t b) { return b == 0x77; }));
}

}  // namespace
