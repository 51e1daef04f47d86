// memory_test_util.hpp - helpers for the memory-primitive tests: page-aligned
// areas filled with a sentinel, and a check that a call wrote exactly the
// expected bytes and nothing around them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace zqtest {

inline constexpr uint8_t kSentinel = 0xA5;
inline constexpr size_t kPage = 4096;

// A page-aligned area of `size` bytes, every byte kSentinel.
class PageArea {
 public:
  explicit PageArea(size_t size)
      : size_(size), bytes_(static_cast<uint8_t*>(std::aligned_alloc(kPage, round_up(size)))) {
    std::memset(bytes_.get(), kSentinel, size);
  }
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  // Restores the sentinel over [offset, offset + count) and the checked
  // margins around it.
  void reset_around(size_t offset, size_t count);

 private:
  static size_t round_up(size_t size) { return (size + kPage - 1) / kPage * kPage; }
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  size_t size_;
  std::unique_ptr<uint8_t, Free> bytes_;
};

// How far around a written range the checks look for stray writes.
inline constexpr size_t kCheckedMargin = kPage;

// The area holds `expected` at [offset, offset + count) and kSentinel in the
// kCheckedMargin bytes on either side; names the first wrong byte otherwise.
inline ::testing::AssertionResult holds_exactly(const PageArea& area, size_t offset, const uint8_t* expected,
                                                size_t count) {
  const uint8_t* bytes = area.data();
  if (std::memcmp(bytes + offset, expected, count) != 0) {
    size_t i = 0;
    while (bytes[offset + i] == expected[i]) ++i;
    return ::testing::AssertionFailure() << "byte " << i << " of " << count << " is " << int(bytes[offset + i])
                                         << ", expected " << int(expected[i]);
  }
  const size_t first = offset > kCheckedMargin ? offset - kCheckedMargin : 0;
  const size_t end = std::min(area.size(), offset + count + kCheckedMargin);
  for (size_t i = first; i < end; ++i) {
    if (i == offset) i += count;
    if (i < end && bytes[i] != kSentinel) {
      return ::testing::AssertionFailure() << "byte written outside the range, at " << (ptrdiff_t(i) - ptrdiff_t(offset))
                                           << " from its start (count " << count << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

inline void PageArea::reset_around(size_t offset, size_t count) {
  const size_t first = offset > kCheckedMargin ? offset - kCheckedMargin : 0;
  const size_t end = std::min(size_, offset + count + kCheckedMargin);
  std::memset(bytes_.get() + first, kSentinel, end - first);
}

}  // namespace zqtest
