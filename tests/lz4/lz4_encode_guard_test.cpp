// lz4_encode_guard_test.cpp - the encoders write nothing past the room they
// are given and read nothing past the source: sources and destinations end
// at an inaccessible page, at the documented worst-case size and at every
// interesting capacity below it, and each block still decodes.

#include "support/corpus.hpp"
#include "support/guarded_buffer.hpp"
#include "zqdc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using zqtest::GuardedBuffer;

std::vector<std::pair<std::string, Bytes>> inputs() {
  std::vector<std::pair<std::string, Bytes>> out = {
      {"text", zqtest::compressible_bytes(70000, 4)},
      {"random", zqtest::random_bytes(20000, 5)},
      {"zeros", Bytes(30000, 0)},
      {"short", zqtest::compressible_bytes(60, 6)},
  };
  for (const auto& f : zqtest::corpus_files())
    if (f.name == "alice29.txt" || f.name == "kppkn.gtb")
      out.push_back({f.name, Bytes(f.bytes.begin(), f.bytes.begin() + std::min<size_t>(f.bytes.size(), 65536))});
  return out;
}

// The block decodes to the first `n` source bytes.
void expect_decodes(const uint8_t* block, int32_t block_len, const Bytes& src, int32_t n) {
  Bytes out(static_cast<size_t>(n) + 64);
  int32_t len = static_cast<int32_t>(out.size());
  ASSERT_EQ(zqsDecodeLZ4_8u(block, block_len, out.data(), &len), zqStsOk);
  ASSERT_EQ(len, n);
  EXPECT_EQ(std::memcmp(out.data(), src.data(), static_cast<size_t>(n)), 0);
}

TEST(Lz4EncodeGuard, FastAndSafeEncodersStayInsideTheirRoom) {
  std::vector<uint8_t> table(ZQ_LZ4_HASH_TABLE_BYTES);
  for (const auto& [name, bytes] : inputs()) {
    SCOPED_TRACE(name);
    const GuardedBuffer src(bytes);
    const auto n = static_cast<int32_t>(bytes.size());
    GuardedBuffer worst(static_cast<size_t>(n + n / 255 + 2));
    int32_t block_len = 0;
    ASSERT_EQ(zqsEncodeLZ4_8u(src.data(), n, worst.data(), &block_len, table.data()), zqStsOk);
    expect_decodes(worst.data(), block_len, bytes, n);

    std::vector<int32_t> capacities = {1, 2, 3, 9, 10, 17, 64, block_len / 3, block_len - 1, block_len};
    for (int32_t cap : capacities) {
      if (cap < 1) continue;
      SCOPED_TRACE(cap);
      GuardedBuffer dst(static_cast<size_t>(cap));
      int32_t src_len = n, dst_len = cap;
      const ZqStatus st = zqsEncodeLZ4Safe_8u(src.data(), &src_len, dst.data(), &dst_len, table.data());
      ASSERT_TRUE(st == zqStsOk || st == zqStsDstFull);
      ASSERT_LE(dst_len, cap);
      EXPECT_EQ(st == zqStsOk, src_len == n);
      expect_decodes(dst.data(), dst_len, bytes, src_len);
    }
  }
}

// Sources of random pieces and copies of earlier ones, so that matches
// follow each other with no literals between them and end on the last
// position a match may reach, at every length near the end of a block.
Bytes pieces_and_copies(size_t n, uint32_t seed) {
  const Bytes noise = zqtest::random_bytes(n, seed);
  Bytes out;
  uint32_t state = seed * 2654435761u + 1;
  const auto next = [&state](uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % bound;
  };
  while (out.size() < n) {
    const size_t len = 1 + next(24);
    if (out.size() >= 8 && next(3) != 0) {
      const size_t from = next(static_cast<uint32_t>(out.size() - 4));
      for (size_t i = 0; i < len && out.size() < n; ++i) out.push_back(out[from + i]);
    } else {
      for (size_t i = 0; i < len && out.size() < n; ++i) out.push_back(noise[out.size()]);
    }
  }
  return out;
}

// The plain encoder's wide writes land only on bytes that later output of
// the same block covers: nothing after the reported block length changes.
TEST(Lz4EncodeGuard, PlainEncoderWritesNothingPastItsBlock) {
  std::vector<uint8_t> table(ZQ_LZ4_HASH_TABLE_BYTES);
  std::vector<Bytes> sources;
  for (const auto& [name, bytes] : inputs()) sources.push_back(bytes);
  for (size_t n = 46; n < 400; n += 7)
    for (uint32_t seed = 1; seed <= 6; ++seed) sources.push_back(pieces_and_copies(n, seed));
  sources.push_back(pieces_and_copies(70000, 7));
  for (const Bytes& src : sources) {
    const auto n = static_cast<int32_t>(src.size());
    Bytes dst(static_cast<size_t>(n + n / 255 + 2) + 64, 0xA5);
    int32_t block_len = 0;
    ASSERT_EQ(zqsEncodeLZ4_8u(src.data(), n, dst.data(), &block_len, table.data()), zqStsOk);
    ASSERT_TRUE(std::all_of(dst.begin() + block_len, dst.end(), [](uint8_t b) { return b == 0xA5; }))
        << "source of " << n << " bytes";
    expect_decodes(dst.data(), block_len, src, n);
  }
}

TEST(Lz4EncodeGuard, HighCompressionEncoderStaysInsideItsRoom) {
  std::vector<int32_t> head(ZQ_LZ4HC_HEAD_TABLE_BYTES / 4), chain(ZQ_LZ4HC_CHAIN_TABLE_BYTES / 4);
  int32_t* tables[2] = {head.data(), chain.data()};
  for (const auto& [name, bytes] : inputs()) {
    SCOPED_TRACE(name);
    const GuardedBuffer src(bytes);
    const auto n = static_cast<int32_t>(bytes.size());
    for (int32_t level : {1, 9}) {
      SCOPED_TRACE(level);
      ASSERT_EQ(zqsEncodeLZ4HCHashTableInit_8u(tables), zqStsOk);
      GuardedBuffer worst(static_cast<size_t>(n + n / 255 + 2));
      int32_t src_len = n, block_len = static_cast<int32_t>(worst.size());
      ASSERT_EQ(zqsEncodeLZ4HC_8u(src.data(), 0, &src_len, worst.data(), &block_len, tables, nullptr, 0, level),
                zqStsOk);
      expect_decodes(worst.data(), block_len, bytes, n);
      for (int32_t cap : {block_len, block_len - 1, 1}) {
        if (cap < 1) continue;
        SCOPED_TRACE(cap);
        ASSERT_EQ(zqsEncodeLZ4HCHashTableInit_8u(tables), zqStsOk);
        GuardedBuffer dst(static_cast<size_t>(cap));
        int32_t len = n, dst_len = cap;
        const ZqStatus st = zqsEncodeLZ4HC_8u(src.data(), 0, &len, dst.data(), &dst_len, tables, nullptr, 0, level);
        EXPECT_EQ(st, cap == block_len ? zqStsOk : zqStsDstFull);
        if (st == zqStsOk) expect_decodes(dst.data(), dst_len, bytes, n);
      }
    }
  }
}

}  // namespace
