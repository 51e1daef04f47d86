// lz4_decode_test.cpp - the LZ4 block decoders on hand-built blocks: lengths,
// short-offset patterns, capacity and source-end warnings, corrupt blocks,
// and the dictionary addressing.

#include "lz4_test_util.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace {

using lz4test::Bytes;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Bytes repeat(uint8_t value, size_t n) { return Bytes(n, value); }
Bytes iota_bytes(size_t n, uint8_t first = 'a') {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}
Bytes cyclic(const Bytes& pattern, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = pattern[i % pattern.size()];
  return b;
}

struct DecodeCase {
  const char* name;
  Bytes block;
  int32_t capacity;
  ZqStatus status;
  Bytes expected;  // output on success
};

std::vector<DecodeCase> decode_cases() {
  const Bytes abc = {'a', 'b', 'c'};
  std::vector<DecodeCase> cases = {
      {"single zero token", {0x00}, 16, zqStsOk, {}},
      {"literals only", concat({{0x30}, abc}), 3, zqStsOk, abc},
      // Token 0x3? : 3 literals, then offset 3 and match length 4 + 6.
      {"offset 3 repeats abc cut after ten", concat({{0x36}, abc, {3, 0}}), 13, zqStsOk,
       cyclic(abc, 13)},
      {"block may end after a match", concat({{0x10}, {'x'}, {1, 0}}), 5, zqStsOk, repeat('x', 5)},
      {"15 literals: nibble 15 and extension 0", concat({{0xF0, 0x00}, iota_bytes(15)}), 15, zqStsOk,
       iota_bytes(15)},
      {"270 literals: 15, 255, 0", concat({{0xF0, 0xFF, 0x00}, repeat('q', 270)}), 270, zqStsOk,
       repeat('q', 270)},
      {"capacity exactly the output", concat({{0x36}, abc, {3, 0}}), 13, zqStsOk, cyclic(abc, 13)},
      {"capacity one byte short of a match", concat({{0x36}, abc, {3, 0}}), 12, zqStsDstFull, {}},
      {"capacity one byte short of literals", concat({{0x30}, abc}), 2, zqStsDstFull, {}},
      {"source cut inside the final literals", concat({{0x50}, abc}), 16, zqStsSrcEnded, {}},
      {"source cut inside literals after 40 bytes",
       concat({{0xF0, 0x20}, repeat('z', 40)}), 100, zqStsSrcEnded, {}},
      {"source ends inside a literal extension", {0xF0, 0xFF}, 600, zqStsBadStream, {}},
      {"source ends inside an offset", concat({{0x1F}, {'x'}, {1}}), 100, zqStsBadStream, {}},
      {"source ends inside a match extension", concat({{0x1F}, {'x'}, {1, 0}, {0xFF}}), 600, zqStsBadStream,
       {}},
      {"offset reaching before the output", concat({{0x30}, abc, {4, 0}}), 100, zqStsBadStream, {}},
      {"offset reaching before the output from a wide start",
       concat({{0xF0, 0x41}, repeat('w', 80), {81, 0}, {0x00}}), 200, zqStsBadStream, {}},
  };
  // Offsets 1 to 8 with long matches, in the wide phase (long source and
  // capacity) and the exact phase (capacity just the output).
  for (size_t offset = 1; offset <= 8; ++offset) {
    const Bytes pattern = iota_bytes(offset, 'A');
    const size_t match_len = 4 + 15 + 200;
    Bytes block = concat({{static_cast<uint8_t>(offset << 4 | 15)}, pattern, {static_cast<uint8_t>(offset), 0},
                          {200}, {0x90}, repeat('.', 9)});
    Bytes expected = concat({cyclic(pattern, offset + match_len), repeat('.', 9)});
    static std::vector<std::string> names;
    names.push_back("offset " + std::to_string(offset) + " pattern");
    const auto cap = static_cast<int32_t>(expected.size());
    cases.push_back({names.back().c_str(), block, cap, zqStsOk, expected});
    cases.push_back({names.back().c_str(), block, cap + 1000, zqStsOk, expected});
  }
  return cases;
}

TEST(Lz4Decode, HandBuiltBlocks) {
  for (const auto& c : decode_cases()) {
    SCOPED_TRACE(c.name);
    Bytes out(static_cast<size_t>(c.capacity), 0xEE);
    int32_t len = c.capacity;
    ASSERT_EQ(zqsDecodeLZ4_8u(c.block.data(), static_cast<int32_t>(c.block.size()), out.data(), &len), c.status);
    if (c.status == zqStsOk) {
      ASSERT_EQ(len, static_cast<int32_t>(c.expected.size()));
      EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), out.begin()));
    } else if (c.status > 0) {
      EXPECT_EQ(len, -1);
    } else {
      EXPECT_EQ(len, c.capacity) << "errors leave the length alone";
    }
  }
}

TEST(Lz4Decode, OffsetZeroKeepsTheBytesItSkips) {
  const Bytes block = {0x10, 'x', 0, 0, 0x20, 'y', 'z'};
  Bytes out(16, 0xEE);
  int32_t len = 16;
  ASSERT_EQ(zqsDecodeLZ4_8u(block.data(), 7, out.data(), &len), zqStsOk);
  ASSERT_EQ(len, 7);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), (Bytes{'x', 0xEE, 0xEE, 0xEE, 0xEE, 'y', 'z'}));
}

TEST(Lz4Decode, DstFullKeepsEarlierSequencesAndTheFailingLiterals) {
  // 3 literals + match of 10 (fits), then 2 literals + match of 40 (does not).
  const Bytes block = {0x36, 'a', 'b', 'c', 3, 0, 0x2F, 'd', 'e', 1, 0, 21, 0x00};
  Bytes out(30, 0xEE);
  int32_t len = 30;
  ASSERT_EQ(zqsDecodeLZ4_8u(block.data(), static_cast<int32_t>(block.size()), out.data(), &len), zqStsDstFull);
  EXPECT_EQ(len, -1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 15), concat({cyclic({'a', 'b', 'c'}, 13), {'d', 'e'}}));
}

// A block of 300 bytes (wide phase) that ends with the peer's last-literals rule.
Bytes long_block_and_text(Bytes& text) {
  text = zqtest::compressible_bytes(3000, 7);
  return lz4test::encode_fast(text);
}

TEST(Lz4Decode, WideAndExactPhasesAgree) {
  Bytes text;
  const Bytes block = long_block_and_text(text);
  // Capacities from exact to generous: the exact phase starts at different
  // sequences, the result must not change.
  for (int32_t extra : {0, 1, 31, 32, 63, 64, 65, 200}) {
    SCOPED_TRACE(extra);
    ZqStatus st;
    EXPECT_EQ(lz4test::decode(block, static_cast<int32_t>(text.size()) + extra, st), text);
    EXPECT_EQ(st, zqStsOk);
  }
}

// --- dictionary form ---------------------------------------------------------

TEST(Lz4DecodeDict, WithoutDictionaryDecodesAfterThePrefixAndReportsSourceCount) {
  // Matches reach back into the 4 prefix bytes "PQRS" before dstPos.
  const Bytes block = {0x00, 4, 0, 0x10, '!'};
  Bytes buf = {'P', 'Q', 'R', 'S', 0, 0, 0, 0, 0, 0};
  for (const uint8_t* dict : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(buf.data())}) {
    int32_t src_len = 5, dst_len = 6;
    const int32_t dict_len = dict ? 0 : 7;  // null dictionary with a length, or an empty one
    ASSERT_EQ(zqsDecodeLZ4Dict_8u(block.data(), &src_len, buf.data(), 4, &dst_len, dict, dict_len), zqStsOk);
    EXPECT_EQ(dst_len, 5);
    EXPECT_EQ(src_len, 5);
    EXPECT_EQ(Bytes(buf.begin() + 4, buf.begin() + 9), (Bytes{'P', 'Q', 'R', 'S', '!'}));
  }
  // A warning reports how far the source was read: past the token.
  int32_t src_len = 3, dst_len = 6;
  const Bytes cut = {0x50, 'a', 'b'};
  ASSERT_EQ(zqsDecodeLZ4Dict_8u(cut.data(), &src_len, buf.data(), 4, &dst_len, nullptr, 0), zqStsSrcEnded);
  EXPECT_EQ(src_len, 1);
  EXPECT_EQ(dst_len, -1);
  // Reaching before pDst is corrupt, not a read outside the buffer.
  const Bytes before = {0x00, 5, 0};
  src_len = 3;
  dst_len = 6;
  EXPECT_EQ(zqsDecodeLZ4Dict_8u(before.data(), &src_len, buf.data(), 4, &dst_len, nullptr, 0), zqStsBadStream);
}

TEST(Lz4DecodeDict, MatchRunsFromTheDictionaryIntoTheBuffer) {
  const Bytes dict = {'d', 'i', 'c', 't', 'X', 'Y'};
  // dstPos = dictLen = 6. Two literals "ab", then a match of 6 starting 2
  // bytes before the dictionary's end: offset 2 + 2 = 4 from position 8.
  const Bytes block = {0x22, 'a', 'b', 4, 0, 0x00};
  Bytes buf(32, 0xEE);
  int32_t src_len = static_cast<int32_t>(block.size()), dst_len = 20;
  ASSERT_EQ(zqsDecodeLZ4Dict_8u(block.data(), &src_len, buf.data(), 6, &dst_len, dict.data(), 6), zqStsOk);
  EXPECT_EQ(dst_len, 8);
  EXPECT_EQ(src_len, static_cast<int32_t>(block.size())) << "with a dictionary pSrcLen is only read";
  // X Y from the dictionary, then a b X Y from pDst + 6 on.
  EXPECT_EQ(Bytes(buf.begin() + 6, buf.begin() + 14), (Bytes{'a', 'b', 'X', 'Y', 'a', 'b', 'X', 'Y'}));
  EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 6, [](uint8_t b) { return b == 0xEE; }))
      << "the positions the dictionary stands for are never touched";
}

TEST(Lz4DecodeDict, DictionaryAddressingAndErrors) {
  const Bytes dict = iota_bytes(100, 0);
  Bytes buf(300, 0);
  // Long match wholly inside the dictionary at a wide-phase start, then literals.
  const Bytes block = concat({{0x0F}, {100, 0}, {40}, {0xF0, 0x30}, repeat('.', 63)});
  int32_t src_len = static_cast<int32_t>(block.size()), dst_len = 200;
  ASSERT_EQ(zqsDecodeLZ4Dict_8u(block.data(), &src_len, buf.data(), 100, &dst_len, dict.data(), 100), zqStsOk);
  ASSERT_EQ(dst_len, 59 + 63);
  EXPECT_TRUE(std::equal(dict.begin(), dict.begin() + 59, buf.begin() + 100));
  // A warning leaves pSrcLen alone with a dictionary.
  dst_len = 50;
  EXPECT_EQ(zqsDecodeLZ4Dict_8u(block.data(), &src_len, buf.data(), 100, &dst_len, dict.data(), 100), zqStsDstFull);
  EXPECT_EQ(src_len, static_cast<int32_t>(block.size()));
  EXPECT_EQ(dst_len, -1);
  // An offset that reaches before position 0 (before the dictionary).
  const Bytes before = {0x00, 101, 0};
  src_len = 3;
  dst_len = 200;
  EXPECT_EQ(zqsDecodeLZ4Dict_8u(before.data(), &src_len, buf.data(), 100, &dst_len, dict.data(), 100),
            zqStsBadStream);
  // Negative dictionary length with a dictionary.
  EXPECT_EQ(zqsDecodeLZ4Dict_8u(before.data(), &src_len, buf.data(), 100, &dst_len, dict.data(), -1), zqStsBadSize);
}

}  // namespace
