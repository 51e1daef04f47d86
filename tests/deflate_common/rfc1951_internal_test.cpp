// rfc1951_internal_test.cpp - every entry of the RFC 1951 length and
// distance code tables against the format's lists of bases and extra bits.

#include "deflate_common/rfc1951.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zq::deflate_common;

// RFC 1951, 3.2.5: the first length and distance of each code, and its extra bits.
constexpr int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

TEST(DeflateCodeTables, LengthsAndDistancesMatchTheFormat) {
  for (int code = 0; code < 29; ++code) {
    EXPECT_EQ(kLengthBaseMinus3[code], kLengthBase[code] - 3) << code;
    EXPECT_EQ(length_extra_bits(code), kLengthExtra[code]) << code;
  }
  for (int length = 3; length <= 258; ++length) {
    int code = 28;
    while (kLengthBase[code] > length) --code;
    EXPECT_EQ(kLengthCode[length - 3], code) << "length " << length;
  }
  for (int code = 0; code < 30; ++code) {
    EXPECT_EQ(kDistanceBaseMinus1[code], kDistBase[code] - 1) << code;
    EXPECT_EQ(distance_extra_bits(code), kDistExtra[code]) << code;
  }
  for (uint32_t distance = 1; distance <= 32768; ++distance) {
    int code = 29;
    while (kDistBase[code] > static_cast<int>(distance)) --code;
    ASSERT_EQ(distance_code(distance), code) << "distance " << distance;
  }
}

}  // namespace
