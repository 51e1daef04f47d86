// memory_move_internal_test.cpp - overlapping and disjoint moves in both
// directions, compared byte for byte (the whole area, so also what lies
// around the destination) with memmove on a copy.

#include "kernels/memory.hpp"
#include "support/corpus.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr ptrdiff_t kMargin = 512;

// Moves `count` bytes from the middle of an area to `shift` bytes away with
// `move` and with memmove, and compares the two areas.
template <typename Move>
void expect_move_like_memmove(size_t count, ptrdiff_t shift, Move move) {
  SCOPED_TRACE(testing::Message() << count << " bytes, shift " << shift);
  const size_t span = count + 2 * size_t(kMargin) + size_t(shift < 0 ? -shift : shift);
  std::vector<uint8_t> area = zqtest::random_bytes(span, uint32_t(count + shift));
  std::vector<uint8_t> expected = area;
  const ptrdiff_t src_at = kMargin + (shift < 0 ? -shift : 0);
  std::memmove(expected.data() + src_at + shift, expected.data() + src_at, count);
  move(area.data() + src_at, area.data() + src_at + shift, count);
  ASSERT_EQ(area, expected);
}

TEST(MoveBytes, MatchesMemmoveForOverlapsInBothDirections) {
  const size_t counts[] = {1, 2, 31, 32, 127, 128, 129, 255, 256, 257, 1000, 16383, 16384, 32767, 32768, 100000};
  for (size_t count : counts) {
    const ptrdiff_t n = ptrdiff_t(count);
    // Shifts past 256 down give the copy kernel below 16384 bytes; small ones
    // the forward loop; 32768 bytes and more down the string move; any shift
    // up the backward loop; +-count and beyond do not overlap.
    const ptrdiff_t shifts[] = {-n - 5, -n, -300, -257, -256, -255, -129, -128, -33, -32, -31, -17, -8, -7, -1, 0,
                                1,      7,  8,    32,   33,   128,  255,  256,  257,  300, n,  n + 5};
    for (ptrdiff_t shift : shifts) {
      expect_move_like_memmove(count, shift, [](const uint8_t* src, uint8_t* dst, size_t bytes) {
        zq::kernels::move_bytes(src, dst, int32_t(bytes));
      });
    }
  }
}

TEST(MoveBytes, ValidatingFormMovesFourBytesPerCount) {
  for (size_t words : {1, 3, 9000}) {
    for (ptrdiff_t shift : {-5, -4, 3, 4, 40}) {
      expect_move_like_memmove(words * 4, shift, [](const uint8_t* src, uint8_t* dst, size_t bytes) {
        EXPECT_EQ(zq::kernels::MoveBytes(src, dst, int32_t(bytes / 4)), zqStsOk);
      });
    }
  }
}

}  // namespace
