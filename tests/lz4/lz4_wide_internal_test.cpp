// lz4_wide_internal_test.cpp - the LZ4 codecs' wide helpers against obvious
// byte loops: equal-byte counting both ways, exact copies, and the CRC-32C
// position hash step against a bitwise CRC-32C.

#include "lz4/lz4_wide_avx2.hpp"

#include "support/corpus.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>

namespace {

using zqtest::crc32c_word_bitwise;

TEST(Lz4Wide, CrcStepMatchesBitwiseCrc32c) {
  uint32_t x = 12345;
  for (int i = 0; i < 10000; ++i) {
    x = x * 2654435761u + 97;
    const uint32_t start = i % 2 ? x >> 24 : 0;  // a fifth byte, or 0 for the high-compression hash
    ASSERT_EQ(zq::lz4::position_hash(start, x), crc32c_word_bitwise(start, x)) << x;
  }
}

TEST(Lz4Wide, CountsAndCopiesMatchByteLoops) {
  // Two buffers equal up to a chosen point, at every alignment and length.
  const auto base = zqtest::random_bytes(300, 5);
  for (size_t len = 0; len <= 100; ++len) {
    for (size_t diff_at = 0; diff_at <= len; diff_at += (len > 40 ? 7 : 1)) {
      for (size_t align = 0; align < 3; ++align) {
        std::vector<uint8_t> a(base.begin(), base.end()), b = a;
        if (diff_at < len) b[100 + align + diff_at] ^= 0x10;
        EXPECT_EQ(zq::lz4::count_equal(a.data() + 100 + align, b.data() + 100 + align, len), diff_at);
        // Backward: the difference sits diff_at bytes before the end.
        std::vector<uint8_t> c = a;
        if (diff_at < len) c[200 + align - 1 - diff_at] ^= 0x10;
        EXPECT_EQ(zq::lz4::count_equal_backward(a.data() + 200 + align, c.data() + 200 + align, len), diff_at);
      }
    }
    std::vector<uint8_t> dst(len + 64, 0xEE);
    zq::lz4::copy_exact(dst.data() + 32, base.data(), len);
    EXPECT_TRUE(std::equal(base.begin(), base.begin() + static_cast<ptrdiff_t>(len), dst.begin() + 32));
    EXPECT_TRUE(std::all_of(dst.begin(), dst.begin() + 32, [](uint8_t v) { return v == 0xEE; }));
    EXPECT_TRUE(std::all_of(dst.begin() + 32 + static_cast<ptrdiff_t>(len), dst.end(), [](uint8_t v) { return v == 0xEE; }));
  }
}

}  // namespace
