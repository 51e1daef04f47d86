// huff_encode_test.cpp - bits written by zqsDeflateHuff_8u: pending bits,
// symbols and extra bits of the RFC 1951 codes, and the same bytes whether the
// items come in long runs (merged tables), short runs or one at a time.

#include "lz77_test_util.hpp"
#include "support/corpus.hpp"
#include "support/guarded_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using zqtest::FixedCodes;

struct Coded {
  std::vector<uint8_t> bytes;  // complete bytes written
  uint16_t bit_buf;
  uint32_t bit_count;
};

Coded encode(const std::vector<uint8_t>& lit_len, const std::vector<uint16_t>& dist, uint16_t bit_buf,
             uint32_t bit_count, const ZqDeflateHuffEntry* ll, const ZqDeflateHuffEntry* dc) {
  std::vector<uint8_t> out(6 * lit_len.size() + 16, 0xCC);
  uint32_t pos = 3;  // output starts at a byte position other than 0
  static const uint8_t kNoLitLen[1] = {};
  static const uint16_t kNoDist[1] = {};
  EXPECT_EQ(zqsDeflateHuff_8u(lit_len.empty() ? kNoLitLen : lit_len.data(), dist.empty() ? kNoDist : dist.data(), static_cast<uint32_t>(lit_len.size()), &bit_buf,
                              &bit_count, ll, dc, out.data(), &pos),
            zqStsOk);
  EXPECT_EQ(std::count(out.begin() + pos, out.end(), 0xCC), static_cast<ptrdiff_t>(out.size() - pos))
      << "a byte at or past the returned position was written";
  return {std::vector<uint8_t>(out.begin() + 3, out.begin() + pos), bit_buf, bit_count};
}

// Bits in the order they go out, as a string of 0s and 1s.
std::string bit_string(const Coded& c) {
  std::string s;
  for (uint8_t b : c.bytes)
    for (int i = 0; i < 8; ++i) s += static_cast<char>('0' + ((b >> i) & 1));
  for (uint32_t i = 0; i < c.bit_count; ++i) s += static_cast<char>('0' + ((c.bit_buf >> i) & 1));
  return s;
}

// A code as it is sent: the RFC's code most significant bit first.
std::string code_bits(uint32_t code, int length) {
  std::string s;
  for (int i = length - 1; i >= 0; --i) s += static_cast<char>('0' + ((code >> i) & 1));
  return s;
}
// Extra bits as they are sent: least significant first.
std::string extra_bits(uint32_t value, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>('0' + ((value >> i) & 1));
  return s;
}

TEST(DeflateHuffVectors, SymbolsAndExtraBits) {
  const FixedCodes fixed;
  struct Case {
    const char* name;
    std::vector<uint8_t> lit_len;
    std::vector<uint16_t> dist;
    uint16_t bit_buf;
    uint32_t bit_count;
    std::string expected;  // every bit sent, pending bits first
    size_t bytes;          // complete bytes written
  };
  const std::vector<Case> cases = {
      {"no items, 13 pending bits", {}, {}, 0x1ABC, 13, extra_bits(0x1ABC, 13), 1},
      {"16 pending bits and a match", {0}, {1}, 0xFFFF, 16, extra_bits(0xFFFF, 16) + code_bits(1, 7) +
                                                               code_bits(0, 5), 3},
      // Literal 'A' (0x41): fixed code 0x30 + 0x41 in 8 bits.
      {"literal", {0x41}, {0}, 0, 0, code_bits(0x71, 8), 1},
      // Literal 200: 9 bits, 0x190 + 56.
      {"9-bit literal", {200}, {0}, 0b101, 3, "101" + code_bits(0x190 + 56, 9), 1},
      // Length 3 is symbol 257 (7 bits, code 1) with no extra bits; distance 1 is code 0.
      {"length 3, distance 1", {0}, {1}, 0, 0, code_bits(1, 7) + code_bits(0, 5), 1},
      // Length 258 is symbol 285 (8 bits, 0xC5), no extra bits; distance 32768 is
      // code 29 with 13 extra bits 8191.
      {"length 258, distance 32768", {255}, {32768}, 0, 0, code_bits(0xC5, 8) + code_bits(29, 5) +
                                                             extra_bits(8191, 13), 3},
      // Length 13 is symbol 266 (code 10) with 1 extra bit 0; distance 5 is code
      // 4 with 1 extra bit 0; length 14 / distance 6 take extra bit 1.
      {"extra bits", {10, 11}, {5, 6}, 0, 0,
       code_bits(10, 7) + "0" + code_bits(4, 5) + "0" + code_bits(10, 7) + "1" + code_bits(4, 5) + "1", 3},
      // Length 227 (symbol 284, 5 extra bits 0) and 257 (symbol 284, extra 30).
      {"long lengths", {224, 254}, {300, 257}, 0, 0,
       code_bits(0xC4, 8) + extra_bits(0, 5) + code_bits(16, 5) + extra_bits(300 - 257, 7) + code_bits(0xC4, 8) +
           extra_bits(30, 5) + code_bits(16, 5) + extra_bits(0, 7),
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto coded = encode(c.lit_len, c.dist, c.bit_buf, c.bit_count, fixed.lit_len.data(), fixed.dist.data());
    EXPECT_EQ(coded.bytes.size(), c.bytes);
    EXPECT_LT(coded.bit_count, 8u);
    EXPECT_EQ(bit_string(coded), c.expected);
  }
}

TEST(DeflateHuffVectors, SixteenPendingBitsAndASevenBitLiteral) {
  FixedCodes codes;
  codes.lit_len['x'] = {0b0110101, 7};
  auto coded = encode({'x'}, {0}, 0x8001, 16, codes.lit_len.data(), codes.dist.data());
  ASSERT_EQ(coded.bytes.size(), 2u);
  EXPECT_EQ(coded.bytes[0], 0x01);
  EXPECT_EQ(coded.bytes[1], 0x80);
  EXPECT_EQ(coded.bit_count, 7u);
  EXPECT_EQ(coded.bit_buf, 0b0110101);
}

// Random valid items and codes of every length up to 15 (the codes need not
// be decodable for this test: only the bits sent are compared).
struct RandomItems {
  std::vector<uint8_t> lit_len;
  std::vector<uint16_t> dist;
  std::array<ZqDeflateHuffEntry, 286> ll;
  std::array<ZqDeflateHuffEntry, 30> dc;
  // One item in `literal_in` is a literal (runs of them when it is high).
  explicit RandomItems(size_t n, uint32_t seed, uint32_t literal_in = 4) {
    std::mt19937 rng(seed);
    for (auto& e : ll) {
      uint16_t len = static_cast<uint16_t>(1 + rng() % 15);
      e = {static_cast<uint16_t>(rng() & ((1u << len) - 1)), len};
    }
    for (auto& e : dc) {
      uint16_t len = static_cast<uint16_t>(1 + rng() % 15);
      e = {static_cast<uint16_t>(rng() & ((1u << len) - 1)), len};
    }
    for (size_t i = 0; i < n; ++i) {
      lit_len.push_back(static_cast<uint8_t>(rng()));
      uint32_t kind = literal_in == 4 ? rng() % 4 : rng() % literal_in == 0 ? 1 + rng() % 3 : 0;
      dist.push_back(kind == 0 ? 0 : kind == 1 ? static_cast<uint16_t>(1 + rng() % 256)
                                               : static_cast<uint16_t>(1 + rng() % 32768));
    }
  }
};

// One call for everything vs calls of `split` items carrying the bit buffer.
Coded encode_split(const RandomItems& r, size_t count, size_t split, uint16_t bit_buf, uint32_t bit_count) {
  Coded all{{}, bit_buf, bit_count};
  for (size_t at = 0; at < count; at += split) {
    size_t n = std::min(split, count - at);
    std::vector<uint8_t> ll(r.lit_len.begin() + static_cast<ptrdiff_t>(at), r.lit_len.begin() + static_cast<ptrdiff_t>(at + n));
    std::vector<uint16_t> d(r.dist.begin() + static_cast<ptrdiff_t>(at), r.dist.begin() + static_cast<ptrdiff_t>(at + n));
    auto part = encode(ll, d, all.bit_buf, all.bit_count, r.ll.data(), r.dc.data());
    all.bytes.insert(all.bytes.end(), part.bytes.begin(), part.bytes.end());
    all.bit_buf = part.bit_buf;
    all.bit_count = part.bit_count;
  }
  return all;
}

TEST(DeflateHuffPaths, MergedTablesGiveTheSameBytes) {
  RandomItems r(10000, 99);
  for (uint32_t pending : {0u, 5u, 16u}) {
    for (size_t count : {2047u, 2048u, 2049u, 10000u}) {
      SCOPED_TRACE(testing::Message() << count << " items, " << pending << " pending bits");
      const uint16_t bits = static_cast<uint16_t>(0xB5E3 & ((1u << pending) - 1));
      auto one_call = encode_split(r, count, count, bits, pending);
      auto plain = encode_split(r, count, 1000, bits, pending);  // below the merged threshold
      auto single = encode_split(r, count, 1, bits, pending);
      EXPECT_EQ(bit_string(one_call), bit_string(plain));
      EXPECT_EQ(bit_string(one_call), bit_string(single));
      // Merged run followed by a plain run.
      auto mixed = encode_split(r, count, 2048, bits, pending);
      EXPECT_EQ(bit_string(one_call), bit_string(mixed));
    }
  }
}

// Long literal runs (grouped in the long-run loop) and every distance and
// length next to a boundary of its code, the merged near distances and the
// far ones, in every mix with literals: one call and single items agree.
TEST(DeflateHuffPaths, RunsAndCodeBoundariesGiveTheSameBytes) {
  RandomItems r(6000, 7, 1000);  // mostly literals, 1 in 1000 not
  const uint16_t distances[] = {1,   2,   3,   4,   5,    6,    255,   256,   257,   258,   384,
                                385, 512, 513, 768, 8192, 8193, 24576, 24577, 32767, 32768};
  const uint8_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 223, 224, 253, 254, 255};
  size_t at = 3000;
  for (int run = 0; at < 6000; ++run) {
    for (int k = 0; k < run % 5 && at < 6000; ++k) r.dist[at++] = 0;  // literal runs of 0..4
    if (at == 6000) break;
    r.dist[at] = distances[run % std::size(distances)];
    r.lit_len[at++] = lengths[run % std::size(lengths)];
  }
  // Every literal code 15 bits long, then codes of up to 14 bits (runs then
  // go four codes a group).
  for (uint16_t longest : {15, 14}) {
    for (uint32_t s = 0; s < 286; ++s) {
      ZqDeflateHuffEntry& e = r.ll[s];
      const uint16_t len = longest == 15 && s < 256 ? 15 : std::min(e.codeLen, longest);
      e = {static_cast<uint16_t>((e.value | 0x4000u * (s & 1)) & ((1u << len) - 1)), len};
    }
    for (uint32_t pending : {0u, 7u, 16u}) {
      SCOPED_TRACE(testing::Message() << pending << " pending bits, literal codes up to " << longest << " bits");
      const uint16_t bits = static_cast<uint16_t>(0x6D2B & ((1u << pending) - 1));
      EXPECT_EQ(bit_string(encode_split(r, 6000, 6000, bits, pending)), bit_string(encode_split(r, 6000, 1, bits, pending)));
      EXPECT_EQ(bit_string(encode_split(r, 3000, 3000, bits, pending)), bit_string(encode_split(r, 3000, 1, bits, pending)));
    }
  }
}

// A long fixed-code block written in one call decodes with zlib.
TEST(DeflateHuffPaths, LongRunDecodesWithZlib) {
  ZQ_REQUIRE_CORPUS();
  const auto& file = zqtest::corpus_files().front().bytes;
  const uint32_t len = static_cast<uint32_t>(std::min<size_t>(file.size(), 100000));
  std::vector<uint8_t> data(file.begin(), file.begin() + len);
  zqtest::MatcherTables t(32768, 65536, len);
  auto r = zqtest::run_level(t, data.data(), len, 6, 2);
  ASSERT_EQ(r.consumed, len);
  ASSERT_GE(r.items.size(), 2048u);
  zqtest::BlockWriter w;
  w.fixed_block(t.lit_len.data(), t.dist.data(), static_cast<uint32_t>(r.items.size()), true);
  std::vector<uint8_t> restored;
  ASSERT_TRUE(zqtest::zlib_inflate_raw(w.finish(), len, restored));
  EXPECT_TRUE(restored == data);
}

// A long run ends exactly at the caller's room: the whole-accumulator stores
// of a long run stay below the returned position even when every item is one
// bit long, and the bytes match those of short calls.
TEST(DeflateHuffPaths, LongRunEndsAtTheRoom) {
  for (uint16_t len : {1, 2, 9}) {
    SCOPED_TRACE(testing::Message() << len << "-bit literal codes");
    std::array<ZqDeflateHuffEntry, 286> ll{};
    std::array<ZqDeflateHuffEntry, 30> dc{};
    for (auto& e : ll) e = {static_cast<uint16_t>(1u & ((1u << len) - 1)), len};
    const size_t count = 5000;
    const std::vector<uint8_t> lit_len(count, 'a');
    const std::vector<uint16_t> dist(count, 0);
    const size_t complete = (count * len + 3) / 8;  // 3 bits pending on entry
    zqtest::GuardedBuffer out(complete);
    uint16_t bit_buf = 0b101;
    uint32_t bit_count = 3;
    uint32_t pos = 0;
    ASSERT_EQ(zqsDeflateHuff_8u(lit_len.data(), dist.data(), static_cast<uint32_t>(count), &bit_buf, &bit_count,
                                ll.data(), dc.data(), out.data(), &pos),
              zqStsOk);
    ASSERT_EQ(pos, complete);
    Coded split{{}, 0b101, 3};
    for (size_t at = 0; at < count; at += 1000) {
      const std::vector<uint8_t> l(lit_len.begin() + static_cast<ptrdiff_t>(at), lit_len.begin() + static_cast<ptrdiff_t>(at + 1000));
      const std::vector<uint16_t> d(1000, 0);
      auto part = encode(l, d, split.bit_buf, split.bit_count, ll.data(), dc.data());
      split.bytes.insert(split.bytes.end(), part.bytes.begin(), part.bytes.end());
      split.bit_buf = part.bit_buf;
      split.bit_count = part.bit_count;
    }
    EXPECT_EQ(bit_string({std::vector<uint8_t>(out.data(), out.data() + pos), bit_buf, bit_count}), bit_string(split));
  }
}

// Tables and items outside the format (codes longer than 15 bits, distances
// above 32768, more than 16 pending bits) still write no more than 48 bits per
// item behind the pending bits.
TEST(DeflateHuffPaths, OutOfContractInputStaysInItsRoom) {
  for (size_t count : {100u, 3000u}) {
    SCOPED_TRACE(testing::Message() << count << " items");
    std::vector<ZqDeflateHuffEntry> codes(286 + 30, ZqDeflateHuffEntry{0xFFFF, 40});
    std::vector<uint8_t> lit_len(count, 250);
    std::vector<uint16_t> dist(count, 65535);
    for (size_t i = 0; i < count; i += 3) dist[i] = 0;
    const size_t room = 6 * count + 4;
    zqtest::GuardedBuffer out(room);
    uint16_t bit_buf = 0xFFFF;
    uint32_t bit_count = 1000;
    uint32_t pos = 0;
    ASSERT_EQ(zqsDeflateHuff_8u(lit_len.data(), dist.data(), static_cast<uint32_t>(count), &bit_buf, &bit_count,
                                codes.data(), codes.data() + 286, out.data(), &pos),
              zqStsOk);
    EXPECT_LE(pos, room);
    EXPECT_LT(bit_count, 8u);
  }
}

}  // namespace
