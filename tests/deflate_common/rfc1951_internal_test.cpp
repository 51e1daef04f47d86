// rfc1951_internal_test.cpp - every entry of the RFC 1951 length and
// distance code tables, in both their code and symbol forms, against the
// format's lists of bases and extra bits; the fixed codes against their
// ranges.

#include "deflate_common/rfc1951.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zq::deflate_common;
using namespace zqtest;

// Checks the Deflate code tables and their helper functions entry by entry against independent
// reference lists and range formulas. The first test covers lengths and distances, by code and by
// symbol, and the second the fixed codes and the bit reversal.
TEST(DeflateCodeTables, LengthsAndDistancesMatchTheFormat) {
  for (int code = 0; code < 29; ++code) {
    EXPECT_EQ(kLengthBaseMinus3[code], kRfcLengthBase[code] - 3) << code;
    EXPECT_EQ(length_extra_bits(code), kRfcLengthExtra[code]) << code;
    // The symbol forms take the literal/length symbol, where length code 0 is symbol 257.
    EXPECT_EQ(length_symbol_base(257 + code), kRfcLengthBase[code]) << code;
    EXPECT_EQ(length_symbol_extra_bits(257 + code), kRfcLengthExtra[code]) << code;
  }
  for (int length = 3; length <= 258; ++length)
    EXPECT_EQ(kLengthCode[length - 3], rfc_length_code(length)) << "length " << length;
  for (int code = 0; code < 30; ++code) {
    EXPECT_EQ(kDistanceBaseMinus1[code], kRfcDistBase[code] - 1) << code;
    EXPECT_EQ(distance_code_base(code), kRfcDistBase[code]) << code;
    EXPECT_EQ(distance_extra_bits(code), kRfcDistExtra[code]) << code;
  }
  // An ASSERT stops at the first wrong distance instead of reporting up to 32768 of them.
  for (uint32_t distance = 1; distance <= 32768; ++distance)
    ASSERT_EQ(distance_code(distance), rfc_distance_code(static_cast<int>(distance))) << "distance " << distance;
}

// RFC 1951, 3.2.6: 0..143 are 00110000.., 144..255 110010000.., 256..279
// 0000000.., 280..287 11000000..
TEST(DeflateCodeTables, FixedCodesFollowTheFormatsRanges) {
  for (uint32_t s = 0; s < 288; ++s) {
    const uint32_t want = s < 144 ? 0x30 + s : s < 256 ? 0x190 + (s - 144) : s < 280 ? s - 256 : 0xC0 + (s - 280);
    const uint32_t bits = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    // The table is compared with codes in plain numeric form, not bit-reversed.
    EXPECT_EQ(kFixedLitLenCodes[s], want) << s;
    EXPECT_EQ(fixed_lit_len_bits(s), bits) << s;
  }
  // Steps of 7 sample the 15-bit values, each tried at every length. For v = 14 and n = 3 the
  // masked input is 110 and the expected result 011.
  for (uint32_t v = 0; v < 1u << 15; v += 7)
    for (uint32_t n = 1; n <= 15; ++n) {
      uint32_t r = 0;
      for (uint32_t i = 0; i < n; ++i) r |= ((v >> i) & 1) << (n - 1 - i);
      ASSERT_EQ(reverse_bits(v & ((1u << n) - 1), n), r) << v << " " << n;
    }
}

}  // namespace
