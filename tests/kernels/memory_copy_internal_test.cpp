// memory_copy_internal_test.cpp - copy_bytes and copy_words32: exact copies
// that write nothing outside the destination, over the counts where the
// strategy changes, destination alignments and source/destination page
// offsets; buffers that end at guard pages; the 32-bit word copy.

#include "kernels/memory.hpp"
#include "kernels/memory_paths.hpp"
#include "kernels/memory_test_util.hpp"
#include "support/corpus.hpp"
#include "support/guarded_buffer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using zq::kernels::CopyPath;
using zqtest::kPage;
using zqtest::PageArea;

// How far the destination lies further into its page than the source: 0 and
// 159 alias (backward copy), 160 does not; 161, 162 and 164 give string moves
// in 1-, 2- and 4-byte units, 160 and 2048 in 8-byte units.
constexpr uint32_t kPageDeltas[] = {0, 159, 160, 161, 162, 164, 2048};

using Copier = void (*)(const uint8_t* src, uint8_t* dst, size_t count);

// Copies `count` bytes to a destination at page offset `dst_offset` from a
// source whose page offset is `delta` less (modulo the page), and checks the
// destination area holds exactly the source bytes and nothing else changed.
class CopyRig {
 public:
  explicit CopyRig(size_t max_count) : src_(max_count + 2 * kPage), dst_(max_count + 3 * kPage) {
    const std::vector<uint8_t> bytes = zqtest::random_bytes(src_.size(), 7);
    std::memcpy(src_.data(), bytes.data(), bytes.size());
  }

  // Returns the strategy copy_bytes picks for these addresses.
  CopyPath copy(Copier copier, size_t count, size_t dst_offset, uint32_t delta) {
    const size_t src_offset = kPage + (dst_offset + kPage - delta) % kPage;
    const uint8_t* src = src_.data() + src_offset;
    uint8_t* dst = dst_.data() + kPage + dst_offset;
    const CopyPath path = zq::kernels::choose_copy_path(src, dst, count);
    copier(src, dst, count);
    EXPECT_TRUE(zqtest::holds_exactly(dst_, kPage + dst_offset, src, count))
        << "count " << count << ", destination offset " << dst_offset << ", page delta " << delta;
    dst_.reset_around(kPage + dst_offset, count);
    return path;
  }

 private:
  PageArea src_, dst_;
};

void copy_bytes(const uint8_t* src, uint8_t* dst, size_t count) { zq::kernels::copy_bytes(src, dst, int32_t(count)); }

#ifdef ZQ_SANITIZE_BUILD
const std::vector<size_t> kLargeAlignments = {0, 33};
#else
const std::vector<size_t> kLargeAlignments = {0, 1, 31, 33, 63};
#endif

TEST(CopyBytes, ExactAtEveryThresholdAlignmentAndPageOffset) {
  std::set<CopyPath> paths;
  CopyRig rig(4194305);
  for (size_t count : {1, 255, 256, 16383, 16384, 32767, 32768, 32769}) {
    for (uint32_t delta : kPageDeltas) {
      for (size_t alignment = 0; alignment < 64; ++alignment)
        paths.insert(rig.copy(copy_bytes, count, 320 + alignment, delta));
    }
  }
  // Whether these stream depends on this machine's largest cache.
  for (size_t count : {4194304, 4194305}) {
    for (uint32_t delta : kPageDeltas) {
      for (size_t alignment : kLargeAlignments) paths.insert(rig.copy(copy_bytes, count, 320 + alignment, delta));
    }
  }
  EXPECT_TRUE(paths.count(CopyPath::Vector) && paths.count(CopyPath::Backward) && paths.count(CopyPath::String));
}

// Each large-copy strategy on its own, also at counts where its head, body
// and tail are short, whatever addresses copy_bytes would send to it.
TEST(CopyStrategies, ExactAtEveryAlignmentAndPageOffset) {
  struct Strategy {
    const char* name;
    Copier copy;
  };
  const Strategy strategies[] = {{"streaming", zq::kernels::streaming_copy},
                                 {"backward blocks", zq::kernels::backward_block_copy},
                                 {"string move", zq::kernels::string_copy}};
  CopyRig rig(4194305);
  for (const Strategy& strategy : strategies) {
    SCOPED_TRACE(strategy.name);
    for (size_t count : {64, 65, 127, 128, 200, 4096 + 17, 32768}) {
      for (uint32_t delta : kPageDeltas) {
        for (size_t alignment = 0; alignment < 64; ++alignment) rig.copy(strategy.copy, count, 320 + alignment, delta);
      }
    }
    for (uint32_t delta : kPageDeltas) {
      for (size_t alignment : kLargeAlignments) rig.copy(strategy.copy, 4194305, 320 + alignment, delta);
    }
  }
}

// Source and destination each start right after or end right before an
// inaccessible page, so any read or write outside the count faults.
TEST(CopyBytes, StaysInsideBuffersBetweenGuardPages) {
  using Guard = zqtest::GuardedBuffer::Guard;
  std::vector<size_t> counts;
  for (size_t n = 1; n <= 600; ++n) counts.push_back(n);
  for (size_t n : {16383, 16384, 32768, 32768 + 200, 65536 + 37}) counts.push_back(n);
  for (Guard src_guard : {Guard::After, Guard::Before}) {
    for (Guard dst_guard : {Guard::After, Guard::Before}) {
      for (size_t count : counts) {
        SCOPED_TRACE(testing::Message() << count << " bytes, guards " << int(src_guard) << int(dst_guard));
        const std::vector<uint8_t> bytes = zqtest::random_bytes(count, uint32_t(count));
        const zqtest::GuardedBuffer src(bytes, src_guard);
        zqtest::GuardedBuffer dst(count, dst_guard);
        zq::kernels::copy_bytes(src.data(), dst.data(), int32_t(count));
        ASSERT_EQ(std::memcmp(dst.data(), bytes.data(), count), 0);
      }
    }
  }
}

TEST(CopyWords32, CopiesEveryElementAndNothingMore) {
  for (int32_t count : {1, 7, 8, 63, 64, 65, 8191, 8192, 100003}) {
    SCOPED_TRACE(count);
    const size_t bytes = size_t(count) * 4;
    const std::vector<uint8_t> words = zqtest::random_bytes(bytes, 3);
    PageArea src(bytes), dst(bytes + 2 * kPage);
    std::memcpy(src.data(), words.data(), bytes);
    EXPECT_EQ(zq::kernels::CopyWords32(reinterpret_cast<const uint32_t*>(src.data()),
                                       reinterpret_cast<uint32_t*>(dst.data() + kPage + 4), count),
              zqStsOk);
    EXPECT_TRUE(zqtest::holds_exactly(dst, kPage + 4, words.data(), bytes));
  }
}

}  // namespace

namespace {

constexpr uint64_t kDirectionFlag = uint64_t{1} << 10;

uint64_t flags_then_clear_direction() {
  uint64_t flags;
  asm volatile("lea -128(%%rsp), %%rsp\n\tpushfq\n\tpopq %0\n\tlea 128(%%rsp), %%rsp\n\tcld"
               : "=r"(flags)
               :
               : "memory", "cc");
  return flags;
}

// Entered with the direction flag set (which the calling convention forbids,
// but the string move must not depend on), it still works forwards and hands
// the flag back as it found it.
TEST(StringCopy, WorksForwardsAndRestoresTheDirectionFlag) {
  const std::vector<uint8_t> bytes = zqtest::random_bytes(40000, 11);
  for (bool set : {false, true}) {
    SCOPED_TRACE(set ? "flag set" : "flag clear");
    PageArea src(40000), dst(40000 + 2 * kPage);
    std::memcpy(src.data(), bytes.data(), bytes.size());
    if (set) asm volatile("std" ::: "cc");
    zq::kernels::string_copy(src.data() + 3, dst.data() + kPage + 3, 39990);
    EXPECT_EQ(flags_then_clear_direction() & kDirectionFlag, set ? kDirectionFlag : 0);
    EXPECT_TRUE(zqtest::holds_exactly(dst, kPage + 3, src.data() + 3, 39990));
  }
}

}  // namespace
