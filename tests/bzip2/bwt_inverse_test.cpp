// bwt_inverse_test.cpp - the Burrows-Wheeler inverse: the known vector, round
// trips of forward transforms made by a rotation sort (random, periodic,
// constant and corpus blocks), and every in-range index, right or wrong, in
// guarded buffers of exactly the reported work size.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bzip2/corpus_blocks.hpp"
#include "bzip2/decode_reference.hpp"
#include "support/corpus.hpp"
#include "support/guarded_buffer.hpp"

namespace {

using zqtest::GuardedBuffer;
namespace ref = zqtest::bzip2;

using ref::kLargeBlock;
using ref::kSanitized;

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Runs the inverse with the source, output and work buffer each ending at a
// guard page; the work buffer is exactly the reported size and starts at
// `misalign` bytes past a page boundary's neighbour.
std::vector<uint8_t> inverse(const std::vector<uint8_t>& last, int32_t index, ZqStatus expected = zqStsOk) {
  const int32_t n = int32_t(last.size());
  int32_t size = 0;
  EXPECT_EQ(zqsBWTInvGetSize_8u(n, &size), zqStsOk);
  EXPECT_EQ(size, 4 * n + 1024);
  GuardedBuffer src(last);
  GuardedBuffer dst(last.size());
  GuardedBuffer work{size_t(size)};
  EXPECT_EQ(zqsBWTInv_8u(src.data(), dst.data(), n, index, work.data()), expected);
  return {dst.data(), dst.data() + dst.size()};
}

TEST(BwtInverse, KnownVector) {
  EXPECT_EQ(inverse(bytes_of("rdarcaaaabb"), 2), bytes_of("abracadabra"));
  const ref::ReferenceBwt t = ref::reference_bwt(bytes_of("abracadabra"));
  EXPECT_EQ(t.bytes, bytes_of("rdarcaaaabb"));
  EXPECT_EQ(t.index, 2);
}

TEST(BwtInverse, OneByteAndIndexRange) {
  EXPECT_EQ(inverse({0x7F}, 0), std::vector<uint8_t>{0x7F});
  uint8_t src[4] = {1, 2, 3, 4}, dst[4] = {9, 9, 9, 9}, work[1040];
  EXPECT_EQ(zqsBWTInv_8u(src, dst, 1, 1, work), zqStsBadSize);
  EXPECT_EQ(zqsBWTInv_8u(src, dst, 4, -1, work), zqStsBadSize);
  EXPECT_EQ(zqsBWTInv_8u(src, dst, 4, 4, work), zqStsBadSize);
  EXPECT_EQ(dst[0], 9);
}

TEST(BwtInverse, WorkSizeLimits) {
  int32_t size = 0;
  EXPECT_EQ(zqsBWTInvGetSize_8u(1, &size), zqStsOk);
  EXPECT_EQ(size, 1028);
  constexpr int32_t kLargest = (INT32_MAX - 1024) / 4;
  EXPECT_EQ(zqsBWTInvGetSize_8u(kLargest, &size), zqStsOk);
  EXPECT_EQ(size, 4 * kLargest + 1024);
  size = 7;
  EXPECT_EQ(zqsBWTInvGetSize_8u(kLargest + 1, &size), zqStsBadSize);
  EXPECT_EQ(zqsBWTInvGetSize_8u(INT32_MAX, &size), zqStsBadSize);
  EXPECT_EQ(size, 7);
}

void expect_round_trip(const std::vector<uint8_t>& block, const std::string& what) {
  SCOPED_TRACE(what);
  const ref::ReferenceBwt t = ref::reference_bwt(block);
  EXPECT_TRUE(inverse(t.bytes, t.index) == block);
}

TEST(BwtInverse, RoundTripsGenerated) {
  for (size_t n : {2, 3, 17, 255, 4096, 65537}) {
    expect_round_trip(zqtest::random_bytes(n, uint32_t(n)), "random " + std::to_string(n));
    expect_round_trip(zqtest::compressible_bytes(n, uint32_t(n)), "compressible " + std::to_string(n));
    expect_round_trip(std::vector<uint8_t>(n, 0xA5), "constant " + std::to_string(n));
  }
  expect_round_trip(zqtest::random_bytes(kLargeBlock, 5), "large random");
  expect_round_trip(std::vector<uint8_t>(kLargeBlock, 0), "large constant");
  std::vector<uint8_t> two(kLargeBlock);
  for (size_t i = 0; i < two.size(); ++i) two[i] = uint8_t(i & 1 ? 'b' : 'a');
  expect_round_trip(two, "large period 2");
}

// Every row whose rotation equals the block rebuilds it, and every other row
// gives the rotation the walk starts from.
TEST(BwtInverse, PeriodicBlocksEveryIndex) {
  for (const std::string period : {"ab", "abc", "aab", "xyzzy", "q"}) {
    std::vector<uint8_t> block;
    for (int k = 0; k < 7; ++k) block.insert(block.end(), period.begin(), period.end());
    const ref::ReferenceBwt t = ref::reference_bwt(block);
    EXPECT_EQ(t.equal_rows.size(), 7u) << period;
    for (int32_t row = 0; row < int32_t(block.size()); ++row) {
      SCOPED_TRACE(period + " row " + std::to_string(row));
      const std::vector<uint8_t> out = inverse(t.bytes, row);
      EXPECT_EQ(out, ref::inverse_bwt(t.bytes, row));
      if (std::find(t.equal_rows.begin(), t.equal_rows.end(), row) != t.equal_rows.end()) {
        EXPECT_EQ(out, block);
      }
    }
  }
}

// A wrong index, or a source that no transform wrote: the walk still gives the
// reference's bytes (a rotation, or a shorter cycle repeated).
TEST(BwtInverse, AnySourceAnyIndexMatchesReference) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    const size_t n = 1 + (seed * 7919u) % (seed % 3 ? 300 : 20000);
    std::vector<uint8_t> last = zqtest::random_bytes(n, seed);
    if (seed % 4 == 0)
      for (auto& b : last) b &= 3;  // few values, many short cycles
    for (int32_t index : {0, int32_t(n / 2), int32_t(n - 1), int32_t((seed * 31u) % n)}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " index " + std::to_string(index));
      EXPECT_TRUE(inverse(last, index) == ref::inverse_bwt(last, index));
    }
  }
}

TEST(BwtInverse, RoundTripsCorpus) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& f : zqtest::corpus_files()) {
    if (f.bytes.empty()) continue;
#ifdef ZQ_SANITIZE_BUILD
    if (f.bytes.size() > kLargeBlock) continue;
#endif
    expect_round_trip(f.bytes, f.name);
  }
  ref::check_joined_corpus_blocks(3 * kLargeBlock, expect_round_trip);
}

// Blocks too long for 24-bit links take plain links; the bytes are still
// those of the reference walk. Also blocks on both sides of the many-chain
// walk's limits.
TEST(BwtInverse, LongBlocksMatchReference) {
  std::vector<size_t> sizes = {4095, 4096, 70001};
  if (!kSanitized) sizes.insert(sizes.end(), {size_t(1) << 22, (size_t(1) << 22) + 1});
  if (!kSanitized) sizes.push_back((size_t(1) << 24) + 5);
  for (size_t n : sizes) {
    // Random bytes up to 2^22 + 1; beyond, zeros and one 1, whose links run
    // through memory in order and keep the test fast.
    std::vector<uint8_t> last = n < (size_t(1) << 23) ? zqtest::random_bytes(n, uint32_t(n)) : std::vector<uint8_t>(n);
    if (n < (size_t(1) << 23)) {
      for (auto& b : last) b &= 0x0F;
    } else {
      last[n / 2] = 1;
    }
    const int32_t index = int32_t(n / 3);
    std::vector<uint8_t> out(n), work(4 * n + 1024);
    ASSERT_EQ(zqsBWTInv_8u(last.data(), out.data(), int32_t(n), index, work.data()), zqStsOk);
    EXPECT_TRUE(out == ref::inverse_bwt(last, index)) << n;
  }
}

// The work buffer carries no alignment promise.
TEST(BwtInverse, UnalignedWorkBuffer) {
  const std::vector<uint8_t> block = zqtest::compressible_bytes(5000, 3);
  const ref::ReferenceBwt t = ref::reference_bwt(block);
  std::vector<uint8_t> work(4 * block.size() + 1024 + 8);
  for (size_t misalign = 0; misalign < 4; ++misalign) {
    std::vector<uint8_t> out(block.size());
    ASSERT_EQ(zqsBWTInv_8u(t.bytes.data(), out.data(), int32_t(block.size()), t.index, work.data() + misalign), zqStsOk);
    EXPECT_EQ(out, block);
  }
}

}  // namespace
