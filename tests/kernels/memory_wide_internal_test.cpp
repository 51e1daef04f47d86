// memory_wide_internal_test.cpp - the AVX-512 kernel set's memory kernels,
// called directly, against their plain results: every destination alignment
// from 0 to 63 (and several source alignments) with every count from each
// kernel's least to 1,000 and around its block sizes, nothing written outside
// the count, overlapping moves in both directions against memmove, and
// buffers against an inaccessible page (so no byte outside the source or
// destination is read). Skipped by name where the machine (or ZQ_CPU) does
// not run the AVX-512 set; the dispatching primitives are covered by the
// other memory tests under each ZQ_CPU cap.

#include "kernels/memory_paths.hpp"
#include "kernels/memory_test_util.hpp"
#include "support/corpus.hpp"
#include "support/feature_override.hpp"
#include "support/guarded_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using zqtest::kPage;
using zqtest::PageArea;

class WideMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (zqtest::machine_kernel_set() < ZQ_KERNELS_AVX512)
      GTEST_SKIP() << "kernel set avx512 is not available on this machine (or ZQ_CPU)";
  }
};

#ifdef ZQ_SANITIZE_BUILD
constexpr size_t kCountStride = 13;  // sampled: sanitized runs are slow
#else
constexpr size_t kCountStride = 1;
#endif

std::vector<size_t> counts_from(size_t least) {
  std::vector<size_t> counts;
  for (size_t n = least; n <= 1000; n += (n < 300 ? 1 : kCountStride)) counts.push_back(n);
  for (size_t base : {1024, 4096, 16384, 32768})
    for (size_t delta : {0, 1, 63, 64, 65, 255, 256, 257}) counts.insert(counts.end(), {base - delta, base + delta});
  return counts;
}

TEST_F(WideMemory, CopyIsExactAndWritesNothingOutside) {
  const size_t largest = 32768 + 257;
  PageArea dst(largest + 3 * kPage);
  const std::vector<uint8_t> src = zqtest::random_bytes(largest + 64, 41);
  for (size_t dst_align = 0; dst_align < 64; ++dst_align) {
    const size_t src_align = (dst_align * 7) % 64;
    for (size_t count : counts_from(0)) {
      if (count > 1000 && dst_align % 16 != 0) continue;
      zq::kernels::vector_copy_avx512(src.data() + src_align, dst.data() + kPage + dst_align, count);
      ASSERT_TRUE(zqtest::holds_exactly(dst, kPage + dst_align, src.data() + src_align, count))
          << "alignment " << dst_align << " count " << count;
      dst.reset_around(kPage + dst_align, count);
    }
  }
}

TEST_F(WideMemory, FillIsExactAndWritesNothingOutside) {
  const size_t largest = 32768 + 257;
  PageArea dst(largest + 3 * kPage);
  std::vector<uint8_t> expected(largest);
  for (uint32_t pattern : {0x5A5A5A5Au, 0x00000000u, 0x04030201u}) {
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = uint8_t(pattern >> (8 * (i % 4)));
    for (size_t dst_align = 0; dst_align < 64; dst_align += (pattern == 0x04030201u ? 4 : 1)) {
      for (size_t count : counts_from(0)) {
        if (pattern == 0x04030201u) count &= ~size_t{3};  // 32-bit fills: whole elements
        if (count > 1000 && dst_align % 16 != 0) continue;
        zq::kernels::vector_fill_avx512(dst.data() + kPage + dst_align, count, pattern);
        ASSERT_TRUE(zqtest::holds_exactly(dst, kPage + dst_align, expected.data(), count))
            << "alignment " << dst_align << " count " << count;
        dst.reset_around(kPage + dst_align, count);
      }
    }
  }
}

// Both directions, overlapping by a few bytes up to almost all, and apart.
TEST_F(WideMemory, MovesMatchMemmoveInBothDirections) {
  const size_t margin = 128;
  for (size_t count : counts_from(128)) {
    if (count > 1000 && count % 64 > 1) continue;
    for (size_t shift : {1, 7, 8, 63, 64, 65, 200, 4096}) {
      for (size_t align : {0, 1, 33}) {
        std::vector<uint8_t> area = zqtest::random_bytes(count + shift + 2 * margin + 64, uint32_t(count + shift));
        for (bool down : {true, false}) {
          std::vector<uint8_t> ours = area, expected = area;
          const size_t from = down ? 0 : shift, to = down ? shift : 0;
          std::memmove(expected.data() + margin + align + to, expected.data() + margin + align + from, count);
          uint8_t* base = ours.data() + margin + align;
          if (down) {
            zq::kernels::move_down_avx512(base + from, base + to, count);
          } else {
            zq::kernels::move_up_avx512(base + from, base + to, count);
          }
          ASSERT_EQ(ours, expected) << (down ? "down" : "up") << " count " << count << " shift " << shift
                                    << " align " << align;
        }
      }
    }
  }
}

// A fault here is a read or write outside the given ranges.
TEST_F(WideMemory, TouchesNothingPastGuardPages) {
  const std::vector<uint8_t> data = zqtest::random_bytes(1300, 42);
  for (auto guard : {zqtest::GuardedBuffer::Guard::After, zqtest::GuardedBuffer::Guard::Before}) {
    for (size_t count = 0; count <= 1300; count += (count < 300 ? 1 : 37)) {
      zqtest::GuardedBuffer src(data.data(), count, guard), dst(count, guard);
      zq::kernels::vector_copy_avx512(src.data(), dst.data(), count);
      ASSERT_EQ(std::memcmp(dst.data(), data.data(), count), 0) << count;
      zq::kernels::vector_fill_avx512(dst.data(), count, 0x77777777u);
      ASSERT_TRUE(std::all_of(dst.data(), dst.data() + count, [](uint8_t b) { return b == 0x77; })) << count;
      if (count >= 128 + 5) {
        zqtest::GuardedBuffer area(data.data(), count, guard);
        std::vector<uint8_t> expected(data.begin(), data.begin() + count);
        std::memmove(expected.data() + 5, expected.data(), count - 5);
        zq::kernels::move_down_avx512(area.data(), area.data() + 5, count - 5);
        ASSERT_EQ(std::memcmp(area.data(), expected.data(), count), 0) << count;
        std::memmove(expected.data(), expected.data() + 5, count - 5);
        zq::kernels::move_up_avx512(area.data() + 5, area.data(), count - 5);
        ASSERT_EQ(std::memcmp(area.data(), expected.data(), count), 0) << count;
      }
    }
  }
}

}  // namespace
