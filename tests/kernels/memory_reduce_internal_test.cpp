// memory_reduce_internal_test.cpp - the signed clamp and maximum against plain
// loops, over counts that cover every vector step and remainder, element
// offsets that cover every alignment step, and values around the sign bit.

#include "kernels/memory.hpp"
#include "support/guarded_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Values spread over the whole signed range, with the extremes and the
// neighbours of 0 over-represented.
std::vector<int32_t> signed_values(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const int32_t special[] = {INT32_MIN, INT32_MIN + 1, -7, -1, 0, 1, 5, INT32_MAX - 1, INT32_MAX};
  std::vector<int32_t> values(n);
  for (int32_t& v : values) v = rng() % 4 == 0 ? special[rng() % std::size(special)] : int32_t(rng());
  return values;
}

TEST(ClampWords32, BoundMinusOneTakesZeroAndFiveButNotMinusSeven) {
  int32_t values[] = {0, 5, -7};
  EXPECT_EQ(zq::kernels::ClampWords32(values, 3, -1), zqStsOk);
  EXPECT_EQ(std::vector<int32_t>(std::begin(values), std::end(values)), (std::vector<int32_t>{-1, -1, -7}));
}

TEST(ClampWords32, MatchesPlainLoopAtEveryCountAndOffset) {
  constexpr size_t kGuard = 16;
  // INT32_MAX around the range: any bound but INT32_MAX would change a
  // guard element that the clamp touched.
  for (int32_t bound : {INT32_MIN, -1, 0, 12345, INT32_MAX}) {
    for (size_t count = 1; count <= 80; ++count) {
      for (size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(testing::Message() << "bound " << bound << ", count " << count << ", offset " << offset);
        alignas(32) int32_t area[kGuard + 8 + 80 + kGuard];
        std::fill(std::begin(area), std::end(area), INT32_MAX);
        const std::vector<int32_t> values = signed_values(count, uint32_t(count * 8 + offset));
        int32_t* const dst = area + kGuard + offset;
        std::copy(values.begin(), values.end(), dst);
        std::vector<int32_t> expected(std::begin(area), std::end(area));
        for (size_t i = 0; i < count; ++i) expected[kGuard + offset + i] = std::min(values[i], bound);
        zq::kernels::clamp_words32(dst, int32_t(count), bound);
        ASSERT_EQ(std::vector<int32_t>(std::begin(area), std::end(area)), expected);
      }
    }
  }
}

TEST(MaxWords32, SignedMaximumAnywhereInTheRange) {
  struct Case {
    std::vector<int32_t> values;
    int32_t max;
  };
  const Case cases[] = {
      {{INT32_MIN}, INT32_MIN},
      {{-5, -3, -9}, -3},
      {{-1, INT32_MIN, 0}, 0},                   // unsigned would pick INT32_MIN or -1
      {{3, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 3},       // the first element, before any vector
      {{-9, -9, -9, -9, -9, -9, -9, -9, -2}, -2},  // the last, in the overlapping vector
  };
  for (const Case& c : cases) {
    int32_t result = 0;
    EXPECT_EQ(zq::kernels::MaxWords32(c.values.data(), int32_t(c.values.size()), &result), zqStsOk);
    EXPECT_EQ(result, c.max);
  }
}

// The source ends at a guard page, so reading past the count faults.
TEST(MaxWords32, MatchesPlainLoopAtEveryCountAndPosition) {
  for (size_t count = 1; count <= 100; ++count) {
    std::vector<int32_t> values = signed_values(count, uint32_t(count));
    for (int32_t& v : values) v = std::min(v, int32_t{1000});  // negatives stay: unsigned would pick them
    for (size_t peak : {size_t{0}, count / 2, count - 1}) {
      SCOPED_TRACE(testing::Message() << "count " << count << ", peak at " << peak);
      std::vector<int32_t> with_peak = values;
      with_peak[peak] = 1001;
      const zqtest::GuardedBuffer src(reinterpret_cast<const uint8_t*>(with_peak.data()), count * 4);
      ASSERT_EQ(zq::kernels::max_words32(reinterpret_cast<const int32_t*>(src.data()), int32_t(count)), 1001);
    }
  }
}

}  // namespace
