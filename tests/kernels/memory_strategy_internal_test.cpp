// memory_strategy_internal_test.cpp - the rules that pick a strategy: page
// offsets choose between the backward copy and the string move, the
// largest-cache answer decides when copies and fills stream, and the question
// is asked on every call past the size threshold and never below it.

#include "kernels/memory_paths.hpp"

#include <gtest/gtest.h>

namespace {

using zq::kernels::CopyPath;

// A stand-in for the core library's answer, counting the questions.
struct FakeCache {
  enum Reply { Size, Failure, SuccessWithoutSize } reply = Size;
  int32_t size = 0;
  int calls = 0;
};
FakeCache g_cache;

bool ask_fake_cache(int32_t* size_bytes) {
  ++g_cache.calls;
  if (g_cache.reply == FakeCache::Size) *size_bytes = g_cache.size;
  return g_cache.reply != FakeCache::Failure;
}

void answer(FakeCache::Reply reply, int32_t size = 0) { g_cache = FakeCache{reply, size, 0}; }

// The choice looks only at addresses, so these need not point at memory.
const uint8_t* at(uintptr_t address) { return reinterpret_cast<const uint8_t*>(address); }

constexpr uintptr_t kSrcPage = 0x7f0000100000;
constexpr uintptr_t kDstPage = 0x7f0000900000;

TEST(CopyPathChoice, PageOffsetsSelectBackwardOrStringMoves) {
  struct Case {
    uint32_t src_offset, dst_offset;
    CopyPath expected;
  };
  const Case cases[] = {
      {0, 0, CopyPath::Backward},        // equal offsets
      {1000, 1159, CopyPath::Backward},  // destination 159 further into its page
      {1000, 1160, CopyPath::String},    // 160 further: out of the aliasing window
      {1000, 999, CopyPath::String},     // destination behind: the difference wraps
      {4000, 4095, CopyPath::Backward},
      {4000, 64, CopyPath::String},  // further on in memory, but not in page offset
  };
  answer(FakeCache::Failure);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src_offset << " -> " << c.dst_offset);
    const uint8_t* src = at(kSrcPage + c.src_offset);
    const uint8_t* dst = at(kDstPage + c.dst_offset);
    for (size_t count : {size_t{32768}, size_t{4194304}, size_t{4194305}, size_t{1} << 31})
      EXPECT_EQ(zq::kernels::choose_copy_path(src, dst, count, ask_fake_cache), c.expected);
    EXPECT_EQ(zq::kernels::choose_copy_path(src, dst, 32767, ask_fake_cache), CopyPath::Vector);
  }
}

TEST(CopyPathChoice, StreamsAbove4MiBWhenAtLeastHalfTheLargestCache) {
  struct Case {
    size_t count;
    FakeCache::Reply reply;
    int32_t size;
    bool streams;
    int calls;
  };
  const Case cases[] = {
      {32768, FakeCache::Size, 2, false, 0},
      {4194304, FakeCache::Size, 2, false, 0},         // not above 4 MiB: nothing asked
      {4194305, FakeCache::Size, 8388610, true, 1},    // exactly half
      {4194305, FakeCache::Size, 8388611, true, 1},    // the shift rounds the half down
      {4194305, FakeCache::Size, 8388612, false, 1},   // one byte short of half
      {4194305, FakeCache::Size, 1, true, 1},          // 1 or less: every such copy streams
      {4194305, FakeCache::Size, 0, true, 1},
      {4194305, FakeCache::Size, -100, true, 1},
      {4194305, FakeCache::SuccessWithoutSize, 0, true, 1},  // the size starts at 0
      {4194305, FakeCache::Failure, 0, false, 1},
      {size_t{1} << 31, FakeCache::Size, INT32_MAX, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " bytes, cache " << c.size << ", reply " << int(c.reply));
    answer(c.reply, c.size);
    // Equal page offsets: the backward copy unless the copy streams.
    EXPECT_EQ(zq::kernels::choose_copy_path(at(kSrcPage), at(kDstPage), c.count, ask_fake_cache),
              c.streams ? CopyPath::Streaming : CopyPath::Backward);
    EXPECT_EQ(g_cache.calls, c.calls);
    // Asked again on the next call, never remembered.
    zq::kernels::choose_copy_path(at(kSrcPage), at(kDstPage), c.count, ask_fake_cache);
    EXPECT_EQ(g_cache.calls, 2 * c.calls);
  }
}

TEST(FillStreamChoice, StreamsAbove2MiBWhenLargerThanTheLargestCache) {
  struct Case {
    size_t bytes;
    FakeCache::Reply reply;
    int32_t size;
    bool streams;
    int calls;
  };
  const Case cases[] = {
      {2097152, FakeCache::Size, 1, false, 0},  // not above 2 MiB: nothing asked
      {2097153, FakeCache::Size, 2097152, true, 1},
      {2097153, FakeCache::Size, 2097153, false, 1},  // not larger than the cache
      {2097153, FakeCache::Size, 0, false, 1},        // 0 or below is no answer
      {2097153, FakeCache::Size, -1, false, 1},
      {2097153, FakeCache::SuccessWithoutSize, 0, false, 1},  // the size starts at 0
      {2097153, FakeCache::Failure, 0, false, 1},
      {size_t{1} << 33, FakeCache::Size, INT32_MAX, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes, cache " << c.size << ", reply " << int(c.reply));
    answer(c.reply, c.size);
    EXPECT_EQ(zq::kernels::fill_should_stream(c.bytes, ask_fake_cache), c.streams);
    EXPECT_EQ(zq::kernels::fill_should_stream(c.bytes, ask_fake_cache), c.streams);
    EXPECT_EQ(g_cache.calls, 2 * c.calls);
  }
}

}  // namespace
