// block_decode_test.cpp - the fused block decoder: the known vectors, every
// check (in-use count, capacity, index, move-to-front position), blocks made
// by the reference coder decoding back to themselves, and hostile symbols
// compared with the step-by-step model in guarded buffers of exactly the
// reported work size.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "bzip2/corpus_blocks.hpp"
#include "bzip2/decode_reference.hpp"
#include "support/corpus.hpp"
#include "support/guarded_buffer.hpp"

namespace {

using zqtest::GuardedBuffer;
namespace ref = zqtest::bzip2;

using ref::kLargeBlock;

constexpr uint16_t kRunA = 0, kRunB = 1;

struct InUse {
  uint8_t table[256] = {};
  uint32_t count = 0;
  InUse(std::initializer_list<int> values) {
    for (int v : values) table[v] = 1, ++count;
  }
  InUse() = default;
};

// One call in guarded memory: symbols, output (the capacity) and work buffer
// (its reported size) each end at a guard page.
ref::Decoded decode(const std::vector<uint16_t>& symbols, int32_t capacity, int32_t index, uint32_t n_in_use,
                    const uint8_t* in_use) {
  int32_t size = -1;
  EXPECT_EQ(zqsDecodeBlockGetSize_BZ2_8u(capacity, &size), zqStsOk);
  EXPECT_EQ(size, 4 * capacity);
  GuardedBuffer src(reinterpret_cast<const uint8_t*>(symbols.data()), symbols.size() * 2);
  GuardedBuffer dst{size_t(capacity)};
  GuardedBuffer work{size_t(size)};
  GuardedBuffer table(in_use, 256);
  std::memset(dst.data(), 0xEE, dst.size());
  ref::Decoded d;
  d.length = capacity;
  d.status = zqsDecodeBlock_BZ2_16u8u(reinterpret_cast<const uint16_t*>(src.data()), int32_t(symbols.size()),
                                      dst.data(), &d.length, index, n_in_use, table.data(), work.data());
  if (d.status == zqStsOk) d.bytes.assign(dst.data(), dst.data() + d.length);
  return d;
}

ref::Decoded decode(const std::vector<uint16_t>& symbols, int32_t capacity, int32_t index, const InUse& in_use) {
  return decode(symbols, capacity, index, in_use.count, in_use.table);
}

TEST(BlockDecode, KnownVectors) {
  const InUse ab{0x41, 0x42};
  ref::Decoded d = decode({2, 2}, 16, 0, ab);
  EXPECT_EQ(d.status, zqStsOk);
  EXPECT_EQ(d.length, 2);
  EXPECT_EQ(d.bytes, (std::vector<uint8_t>{0x41, 0x42}));
  // Five 0x41 then 0x42 as the transformed block; no rotation order ends in
  // them, so every index walks a shorter cycle, each as the model walks it.
  for (int32_t index = 0; index < 6; ++index) {
    d = decode({kRunA, kRunB, 2}, 16, index, ab);
    EXPECT_EQ(d.status, zqStsOk);
    EXPECT_EQ(d.length, 6);
    EXPECT_EQ(d.bytes, ref::inverse_bwt({0x41, 0x41, 0x41, 0x41, 0x41, 0x42}, index));
  }
  EXPECT_EQ(d.bytes, std::vector<uint8_t>(6, 0x42));
}

TEST(BlockDecode, CapacityAndIndex) {
  const InUse ab{0x41, 0x42};
  const std::vector<uint16_t> six = {kRunA, kRunB, 2};  // six bytes
  EXPECT_EQ(decode(six, 6, 5, ab).status, zqStsOk);
  ref::Decoded d = decode(six, 5, 0, ab);  // the run of five fits, the sixth byte does not
  EXPECT_EQ(d.status, zqStsError);
  EXPECT_EQ(d.length, 5);
  d = decode(six, 4, 0, ab);  // the run itself is too long
  EXPECT_EQ(d.status, zqStsError);
  EXPECT_EQ(d.length, 0);
  // The index is checked against the capacity first, then the block.
  EXPECT_EQ(decode(six, 6, 6, ab).status, zqStsBadSize);
  d = decode(six, 10, 6, ab);
  EXPECT_EQ(d.status, zqStsError);
  EXPECT_EQ(d.length, 6);
  d = decode(six, 10, 9, ab);
  EXPECT_EQ(d.status, zqStsError);
  EXPECT_EQ(d.length, 6);
}

TEST(BlockDecode, InUseTable) {
  const InUse ab{0x41, 0x42};
  uint8_t out[8];
  int32_t cap = 8;
  uint8_t work[32];
  const uint16_t sym[2] = {2, 2};
  EXPECT_EQ(zqsDecodeBlock_BZ2_16u8u(sym, 2, out, &cap, 0, 257, ab.table, work), zqStsBadSize);
  for (uint32_t wrong : {0u, 1u, 3u, 256u}) {
    cap = 8;
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(zqsDecodeBlock_BZ2_16u8u(sym, 2, out, &cap, 0, wrong, ab.table, work), zqStsError) << wrong;
    EXPECT_EQ(cap, 8);
    EXPECT_EQ(out[0], 0xEE);
  }
  InUse all;
  for (int v = 0; v < 256; ++v) all.table[v] = 1;
  all.count = 256;
  ref::Decoded d = decode({256, 256}, 8, 0, all);  // position 255 twice: 0xFF, then 0xFE
  EXPECT_EQ(d.status, zqStsOk);
  EXPECT_EQ(d.bytes, ref::inverse_bwt({0xFF, 0xFE}, 0));
}

// A move-to-front position at or beyond the alphabet, or a symbol of none.
TEST(BlockDecode, PositionOutsideTheAlphabet) {
  const InUse ab{0x41, 0x42};
  for (uint16_t bad : {3, 4, 257, 258, 0xFFFF}) {
    const ref::Decoded d = decode({2, kRunA, bad, 2}, 64, 0, ab);
    EXPECT_EQ(d.status, zqStsError) << bad;
    EXPECT_EQ(d.length, 64) << bad;
  }
  const InUse none{};
  EXPECT_EQ(decode({kRunA}, 64, 0, none).status, zqStsError);
  EXPECT_EQ(decode({2}, 64, 0, none).status, zqStsError);
  const InUse one{0x30};
  const ref::Decoded d = decode({kRunB, kRunA}, 64, 3, one);
  EXPECT_EQ(d.status, zqStsOk);
  EXPECT_EQ(d.bytes, std::vector<uint8_t>(4, 0x30));
  EXPECT_EQ(decode({kRunA, 2}, 64, 0, one).status, zqStsError);
}

// Runs far beyond any capacity: the length never wraps into something that
// seems to fit.
TEST(BlockDecode, HugeRuns) {
  const InUse ab{0x41, 0x42};
  for (size_t digits : {19, 20, 23, 24, 25, 31, 32, 33, 63, 64, 65, 1000}) {
    for (uint16_t digit : {kRunA, kRunB}) {
      std::vector<uint16_t> s(digits, digit);
      s.push_back(2);
      // The largest capacity where a run can just fit, a smaller one elsewhere.
      const int32_t capacity = digits >= 23 && digits <= 24 ? (1 << 24) - 1 : (1 << 21) + 3;
#ifdef ZQ_SANITIZE_BUILD
      if (digit == kRunA && capacity > (1 << 22)) continue;
#endif
      const ref::Decoded d = decode(s, capacity, 0, ab);
      const ref::Decoded want = ref::decode_block(s, capacity, 0, ab.count, ab.table);
      EXPECT_EQ(d.status, want.status) << digits;
      EXPECT_EQ(d.length, want.length) << digits;
      EXPECT_EQ(d.bytes, want.bytes) << digits;
    }
  }
  // Digits that wrap a 32-bit length to a small number.
  std::vector<uint16_t> wrap(32, kRunA);  // 2^32 - 1
  wrap.push_back(kRunA);
  EXPECT_EQ(decode(wrap, 100, 0, ab).status, zqStsError);
}

void expect_block(const std::vector<uint8_t>& block, const std::string& what) {
  SCOPED_TRACE(what);
  const ref::ReferenceBwt t = ref::reference_bwt(block);
  const ref::Symbols s = ref::symbols_of(t);
  const ref::Decoded d = decode(s.symbols, int32_t(block.size()), s.index, s.n_in_use, s.in_use);
  ASSERT_EQ(d.status, zqStsOk);
  EXPECT_EQ(d.length, int32_t(block.size()));
  EXPECT_TRUE(d.bytes == block);
  // More capacity changes nothing.
  const ref::Decoded roomy = decode(s.symbols, int32_t(block.size()) + 100, s.index, s.n_in_use, s.in_use);
  EXPECT_TRUE(roomy.bytes == block);
}

TEST(BlockDecode, BlocksFromTheReferenceCoder) {
  for (size_t n : {1, 2, 3, 100, 4096, 70000}) {
    expect_block(zqtest::random_bytes(n, uint32_t(n)), "random " + std::to_string(n));
    expect_block(zqtest::compressible_bytes(n, uint32_t(n)), "compressible " + std::to_string(n));
    expect_block(std::vector<uint8_t>(n, 0x00), "zeros " + std::to_string(n));
  }
  expect_block(zqtest::random_bytes(kLargeBlock, 9), "large random");
  expect_block(std::vector<uint8_t>(kLargeBlock, 0xFF), "large constant");
}

TEST(BlockDecode, CorpusBlocks) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& f : zqtest::corpus_files()) {
    if (f.bytes.empty() || f.bytes.size() > kLargeBlock) continue;
#ifdef ZQ_SANITIZE_BUILD
    if (f.bytes.size() > 12000) continue;
#endif
    expect_block(f.bytes, f.name);
  }
  ref::check_joined_corpus_blocks(4 * kLargeBlock, expect_block);
}

// Random symbols, indexes, capacities and in-use tables: the same status,
// length and bytes as the model, nothing touched outside the buffers.
TEST(BlockDecode, HostileSymbols) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    InUse in_use;
    const int kind = round % 4;
    for (int v = 0; v < 256; ++v) {
      in_use.table[v] = kind == 0 ? 1 : (rng() % (kind == 1 ? 2 : 40) == 0);
      in_use.count += in_use.table[v] != 0;
    }
    if (round % 7 == 0) in_use.table[rng() % 256] = uint8_t(1 + rng() % 255);  // a set entry other than 1
    uint32_t n_in_use = in_use.count;
    for (int v = 0; v < 256; ++v) n_in_use += (in_use.table[v] > 1) * 0;
    if (round % 11 == 0) n_in_use = rng() % 257;
    const size_t count = 1 + rng() % (round % 5 == 0 ? 20000 : 200);
    std::vector<uint16_t> symbols(count);
    const uint32_t top = std::max<uint32_t>(n_in_use, 1) + (round % 3 == 0 ? 1 : 0);
    for (auto& s : symbols) {
      const uint32_t r = rng();
      s = uint16_t(r % 3 == 0 ? r % 2 : 2 + (r >> 4) % top);
      if (r % 1000 == 0) s = uint16_t(r >> 16);
    }
    const int32_t capacity = 1 + int32_t(rng() % (count * (round % 2 ? 2 : 8)));
    const int32_t index = int32_t(rng() % uint32_t(capacity));
    const ref::Decoded d = decode(symbols, capacity, index, n_in_use, in_use.table);
    const ref::Decoded want = ref::decode_block(symbols, capacity, index, n_in_use, in_use.table);
    ASSERT_EQ(d.status, want.status);
    ASSERT_EQ(d.length, want.length);
    ASSERT_TRUE(d.bytes == want.bytes);
  }
}

TEST(BlockDecode, WorkSizeLimits) {
  int32_t size = 7;
  EXPECT_EQ(zqsDecodeBlockGetSize_BZ2_8u(0, &size), zqStsOk);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(zqsDecodeBlockGetSize_BZ2_8u((1 << 24) - 1, &size), zqStsOk);
  EXPECT_EQ(size, 4 * ((1 << 24) - 1));
  size = 7;
  EXPECT_EQ(zqsDecodeBlockGetSize_BZ2_8u(1 << 24, &size), zqStsBadSize);
  EXPECT_EQ(zqsDecodeBlockGetSize_BZ2_8u(-1, &size), zqStsBadSize);
  EXPECT_EQ(size, 7);
}

}  // namespace
