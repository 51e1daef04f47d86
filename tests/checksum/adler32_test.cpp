// adler32_test.cpp - Adler-32 against zlib and a slow reference: check value,
// restarting, pieces across the step, threshold and reduction boundaries, the
// largest sums, and the corpus.

#include "zqdc.h"

#include "support/corpus.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kBase = 65521;

using zqtest::adler32_by_definition;

uint32_t ours(uint32_t adler, const uint8_t* p, size_t n) {
  EXPECT_EQ(zqsAdler32_8u(p, static_cast<int32_t>(n), &adler), zqStsOk);
  return adler;
}

uint32_t zlib_adler(uint32_t adler, const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(adler32(adler, p, static_cast<uInt>(n)));
}

TEST(Adler32, CheckValue) {
  const char* digits = "123456789";
  EXPECT_EQ(ours(1, reinterpret_cast<const uint8_t*>(digits), 9), 0x091E01DEu);
}

TEST(Adler32, NullSourceStartsNewChecksum) {
  for (int32_t len : {0, -1, 1, 100}) {
    for (uint32_t previous : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
      uint32_t adler = previous;
      EXPECT_EQ(zqsAdler32_8u(nullptr, len, &adler), zqStsOk);
      EXPECT_EQ(adler, 1u) << "len " << len << " previous " << previous;
    }
  }
}

TEST(Adler32, NoBytesKeepsValueWithReducedHalves) {
  const uint8_t byte = 7;
  for (int32_t len : {0, -1, INT32_MIN}) {
    uint32_t adler = 0x0ABC1234;  // a value this function can produce
    EXPECT_EQ(zqsAdler32_8u(&byte, len, &adler), zqStsOk);
    EXPECT_EQ(adler, 0x0ABC1234u);
    adler = 0xFFF2FFF5;  // both halves above the modulus
    EXPECT_EQ(zqsAdler32_8u(&byte, len, &adler), zqStsOk);
    EXPECT_EQ(adler, (0xFFF2u - kBase) << 16 | (0xFFF5u - kBase));
  }
}

// Every length up to past two reduction groups, from every alignment.
TEST(Adler32, MatchesZlibAtEveryAlignmentAndLength) {
  const auto data = zqtest::random_bytes(12000, 11);
  for (size_t align = 0; align < 16; ++align) {
    for (size_t len = 0; len <= 400; ++len)
      ASSERT_EQ(ours(0x00370021, data.data() + align, len), zlib_adler(0x00370021, data.data() + align, len))
          << "align " << align << " len " << len;
    for (size_t len : {5535, 5536, 5537, 5551, 5552, 5553, 11072, 11087, 11999 - 15})
      ASSERT_EQ(ours(1, data.data() + align, len), zlib_adler(1, data.data() + align, len))
          << "align " << align << " len " << len;
  }
}

// The largest sums: all bytes 255 after a running value of 65520 in each
// half, over the longest run between two reductions at every alignment.
TEST(Adler32, LargestSumsDoNotOverflow) {
  std::vector<uint8_t> ones(5552 + 16 + 32, 0xFF);
  for (size_t align = 0; align < 16; ++align) {
    for (size_t len = 5536; len <= 5552 + 16; ++len) {
      const uint8_t* p = ones.data() + align;
      ASSERT_EQ(ours(0xFFF0FFF0, p, len), adler32_by_definition(0xFFF0FFF0, p, len)) << "align " << align << " len " << len;
    }
  }
  // Unreduced halves passed in by a caller are accepted too.
  ASSERT_EQ(ours(0xFFFFFFFF, ones.data() + 1, 5552), adler32_by_definition(0xFFFFFFFF, ones.data() + 1, 5552));
}

TEST(Adler32, PiecesGiveTheWholeValue) {
  const auto data = zqtest::compressible_bytes(40000, 5);
  const uint32_t whole = zlib_adler(1, data.data(), data.size());
  ASSERT_EQ(ours(1, data.data(), data.size()), whole);

  // Piece sizes around the 16-byte step, the 31-byte threshold and the
  // 5536-byte reduction group.
  const std::vector<size_t> sizes = {1, 15, 16, 17, 30, 31, 32, 47, 5535, 5536, 5537, 11073, 3};
  uint32_t adler = 1;
  for (size_t at = 0, i = 0; at < data.size(); ++i) {
    const size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
    adler = ours(adler, data.data() + at, n);
    at += n;
  }
  EXPECT_EQ(adler, whole);

  adler = 1;
  for (size_t at = 0; at < 3000; ++at) adler = ours(adler, data.data() + at, 1);
  EXPECT_EQ(adler, zlib_adler(1, data.data(), 3000));
}

TEST(Adler32, MatchesZlibOnCorpus) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& f : zqtest::corpus_files()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(ours(1, f.bytes.data(), f.bytes.size()), zlib_adler(1, f.bytes.data(), f.bytes.size()));
  }
}

}  // namespace
