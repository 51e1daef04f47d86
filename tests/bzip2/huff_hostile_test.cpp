// huff_hostile_test.cpp - the bzip2 Huffman decoder on input that no encoder
// writes: unlisted codes, more symbols than the selectors cover, random and
// bit-flipped contexts and codes, each in memory with a guard page behind it
// (the decoder record too, at exactly the reported size).

#include <gtest/gtest.h>

#include <random>

#include "bzip2/huff_test_util.hpp"
#include "support/guarded_buffer.hpp"

namespace {

using huff::Bits;
using zqtest::GuardedBuffer;

// A context of one table set: `groups` tables with the given lengths, one
// selector per entry of `selectors` (move-to-front values).
Bits context(int groups, const std::vector<int>& mtf, const std::vector<int>& lengths) {
  huff::ContextSpec c;
  c.groups = groups;
  c.selector_count = int(mtf.size());
  c.mtf = mtf;
  c.lengths.assign(size_t(groups), lengths);
  return huff::write_context(c);
}

struct Outcome {
  ZqStatus context, symbols;
  std::vector<uint16_t> out;
};

// Everything in guarded memory: the stream, the record (exact size) and the
// output (exact capacity).
Outcome run_guarded(const std::vector<uint8_t>& stream, int32_t alpha_size, int32_t capacity, size_t piece,
                GuardedBuffer::Guard guard = GuardedBuffer::Guard::After) {
  int32_t size = 0;
  EXPECT_EQ(zqsDecodeHuffGetSize_BZ2_8u16u(1, &size), zqStsOk);
  GuardedBuffer state(size_t(size), guard);
  auto* st = reinterpret_cast<ZqHuffDecState_BZ2*>(state.data());
  EXPECT_EQ(zqsDecodeHuffInit_BZ2_8u16u(alpha_size, st), zqStsOk);
  Outcome r{zqStsSrcEnded, zqStsSrcEnded, {}};
  uint32_t code = 0;
  int32_t bits = 0;
  size_t pos = 0;
  bool in_context = true;
  while (pos < stream.size()) {
    const size_t n = std::min(piece, stream.size() - pos);
    GuardedBuffer in(stream.data() + pos, n, guard);
    pos += n;
    const uint8_t* p = in.data();
    int32_t left = int32_t(n);
    while (left > 0 || !in_context) {
      if (in_context) {
        r.context = zqsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &left, st);
        EXPECT_TRUE(bits >= 0 && bits <= 32);
        if (r.context == zqStsSrcEnded) {
          EXPECT_EQ(left, 0);
          break;
        }
        if (r.context != zqStsOk) return r;
        in_context = false;
        continue;
      }
      GuardedBuffer out(sizeof(uint16_t) * size_t(capacity), guard);
      int32_t cap = capacity;
      const int32_t before = left;
      r.symbols = zqsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &left, reinterpret_cast<uint16_t*>(out.data()), &cap, st);
      EXPECT_TRUE(bits >= 0 && bits <= 32);
      EXPECT_TRUE(left >= 0 && left <= before);
      EXPECT_TRUE(cap >= 0 && cap <= capacity);
      const auto* o = reinterpret_cast<const uint16_t*>(out.data());
      r.out.insert(r.out.end(), o, o + cap);
      if (r.symbols == zqStsOk || r.symbols == zqStsError) return r;
      EXPECT_TRUE(r.symbols == zqStsDstFull || r.symbols == zqStsSrcEnded) << r.symbols;
      if (r.symbols == zqStsSrcEnded && cap < capacity) break;
      if (r.out.size() > 100000) return r;
    }
  }
  return r;
}

TEST(HuffHostile, UnlistedCodeIsAnError) {
  // Lengths 2, 2, 3, 5: codes 00, 01, 100, 10100; everything from 10101 on
  // is unlisted. Ones never decode.
  Bits b = context(2, {0}, {2, 2, 3, 5});
  b.put(0, 2);  // symbol 0
  b.put(0xFFFFFFFF, 32);
  const Outcome r = run_guarded(b.bytes, 4, 10, b.bytes.size());
  EXPECT_EQ(r.context, zqStsOk);
  EXPECT_EQ(r.symbols, zqStsError);
  EXPECT_EQ(r.out, std::vector<uint16_t>{0});
}

TEST(HuffHostile, MoreSymbolsThanTheSelectorsCover) {
  for (int selectors : {1, 2}) {
    Bits b = context(2, std::vector<int>(size_t(selectors), 0), {1, 2, 3, 3});
    b.put(0, 32), b.put(0, 32), b.put(0, 32), b.put(0, 32);  // symbol 0 over and over
    const Outcome r = run_guarded(b.bytes, 4, 1000, 3);
    EXPECT_EQ(r.symbols, zqStsError);
    EXPECT_EQ(r.out.size(), size_t(50 * selectors));
  }
}

TEST(HuffHostile, DecodingWithoutAContextIsAnError) {
  int32_t size = 0;
  ASSERT_EQ(zqsDecodeHuffGetSize_BZ2_8u16u(100, &size), zqStsOk);
  GuardedBuffer state(static_cast<size_t>(size), GuardedBuffer::Guard::After);
  auto* st = reinterpret_cast<ZqHuffDecState_BZ2*>(state.data());
  ASSERT_EQ(zqsDecodeHuffInit_BZ2_8u16u(10, st), zqStsOk);
  std::vector<uint8_t> in(16, 0);
  std::vector<uint16_t> out(16);
  const uint8_t* p = in.data();
  int32_t left = 16, cap = 16, bits = 0;
  uint32_t code = 0;
  EXPECT_EQ(zqsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &left, out.data(), &cap, st), zqStsError);
  EXPECT_EQ(cap, 0);
}

TEST(HuffHostile, LargestSelectorCountFitsTheSmallestRecord) {
  Bits b = context(6, std::vector<int>(32767, 5), std::vector<int>(258, 20));
  b.put(0, 32);
  for (auto guard : {GuardedBuffer::Guard::After, GuardedBuffer::Guard::Before}) {
    const Outcome r = run_guarded(b.bytes, 258, 64, 1000, guard);
    EXPECT_EQ(r.context, zqStsOk);
  }
}

// Bit flips in sound blocks and plain noise: any status of the set, never a
// byte outside the buffers.
TEST(HuffHostile, FlippedAndRandomStreams) {
  std::mt19937 rng(99);
#ifdef ZQ_SANITIZE_BUILD
  const int rounds = 60;
#else
  const int rounds = 400;
#endif
  for (int round = 0; round < rounds; ++round) {
    const int alpha_size = 3 + int(rng() % 256);
    std::vector<uint16_t> s(rng() % 600);
    for (auto& x : s) x = uint16_t(rng() % uint32_t(alpha_size - 1));
    std::vector<uint8_t> stream = huff::encode_block(s, alpha_size).bytes;
    if (round % 4 == 3) {
      for (auto& x : stream) x = uint8_t(rng());
    } else {
      for (int flips = 1 + int(rng() % 4); flips > 0; --flips) stream[rng() % stream.size()] ^= uint8_t(1u << (rng() % 8));
    }
    const Outcome r = run_guarded(stream, alpha_size, 1 + int32_t(rng() % 300), 1 + rng() % 40,
                              round % 2 ? GuardedBuffer::Guard::After : GuardedBuffer::Guard::Before);
    EXPECT_TRUE(r.context == zqStsOk || r.context == zqStsSrcEnded || r.context == zqStsBadStream) << r.context;
    for (uint16_t x : r.out) EXPECT_LT(x, alpha_size);
  }
}

}  // namespace
