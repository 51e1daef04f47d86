// memory_fill_internal_test.cpp - zeroing and fills write exactly their
// range, at the sizes where the strategy changes (forward and backward vector
// blocks, streaming stores) and at every destination alignment; the byte fill
// takes only the value's low 8 bits, the 32-bit fill keeps its element phase.

#include "kernels/memory.hpp"
#include "kernels/memory_paths.hpp"
#include "kernels/memory_test_util.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zqtest::kPage;
using zqtest::PageArea;

std::vector<uint8_t> repeated_word(uint32_t value, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(value >> (8 * (i % 4)));
  return out;
}

// Runs `write(dst, count)` at byte offset `offset` in a fresh area and checks
// that exactly `expected` landed there.
template <typename Write>
void expect_writes(const std::vector<uint8_t>& expected, size_t offset, Write write) {
  PageArea area(expected.size() + offset + kPage);
  write(area.data() + offset);
  EXPECT_TRUE(zqtest::holds_exactly(area, offset, expected.data(), expected.size()))
      << expected.size() << " bytes at offset " << offset;
}

std::vector<size_t> all_alignments() {
  std::vector<size_t> offsets;
  for (size_t a = 0; a < 64; ++a) offsets.push_back(kPage + a);
  return offsets;
}

// Only a few alignments for the multi-megabyte cases.
const std::vector<size_t> kFewAlignments = {kPage, kPage + 1, kPage + 33, kPage + 63};

TEST(FillBytes, TakesOnlyTheLowEightBitsOfTheValue) {
  struct Case {
    int32_t value;
    uint8_t byte;
  };
  for (const Case& c : {Case{0x1FF, 0xFF}, Case{-1, 0xFF}, Case{0x100, 0x00}, Case{0x12345678, 0x78},
                        Case{INT32_MIN, 0x00}}) {
    SCOPED_TRACE(c.value);
    expect_writes(std::vector<uint8_t>(300, c.byte), kPage + 3,
                  [&](uint8_t* dst) { zq::kernels::fill_bytes(c.value, dst, 300); });
  }
}

TEST(FillBytes, ExactAtThresholdsAndAlignments) {
  // 256: blocks begin; 32800: the aligned part reaches 32768 (backward blocks).
  for (size_t count : {1, 31, 255, 256, 257, 32767, 32800, 65536 + 33}) {
    const std::vector<uint8_t> expected(count, 0x3C);
    for (size_t offset : all_alignments())
      expect_writes(expected, offset, [&](uint8_t* dst) { zq::kernels::fill_bytes(0x3C, dst, int32_t(count)); });
  }
  // Whether these stream depends on this machine's largest cache.
  for (size_t count : {2097152, 2097153, 2097153 + 100}) {
    const std::vector<uint8_t> expected(count, 0xE1);
    for (size_t offset : kFewAlignments)
      expect_writes(expected, offset, [&](uint8_t* dst) { zq::kernels::fill_bytes(0xE1, dst, int32_t(count)); });
  }
}

// The streaming fill on its own, also where its head, blocks and tail are
// short: byte patterns at any alignment, element patterns at 4-byte ones.
TEST(StreamingFill, ExactAtEveryAlignment) {
  constexpr uint32_t kBytePattern = 0x5A5A5A5A;
  constexpr uint32_t kWordPattern = 0x11223344;
  for (size_t count : {64, 65, 100, 127, 128, 191, 4096 + 60, 2097153}) {
    const std::vector<uint8_t> bytes(count, 0x5A);
    const std::vector<uint8_t> words = repeated_word(kWordPattern, count / 4 * 4);
    const std::vector<size_t> offsets = count > 65536 ? kFewAlignments : all_alignments();
    for (size_t offset : offsets) {
      expect_writes(bytes, offset, [&](uint8_t* dst) { zq::kernels::streaming_fill(dst, count, kBytePattern); });
      if (offset % 4 == 0 && words.size() >= 64) {
        expect_writes(words, offset,
                      [&](uint8_t* dst) { zq::kernels::streaming_fill(dst, words.size(), kWordPattern); });
      }
    }
  }
}

TEST(FillWords32, ExactElementsAtThresholdsAndAlignments) {
  constexpr uint32_t kValue = 0x11223344;  // distinct bytes show a shifted phase
  // Every 4-byte-aligned offset within 64 bytes, and misaligned ones.
  std::vector<size_t> offsets = {kPage + 1, kPage + 2, kPage + 3, kPage + 33};
  for (size_t a = 0; a < 64; a += 4) offsets.push_back(kPage + a);
  for (size_t count : {1, 2, 7, 8, 63, 64, 65, 8191, 8200, 16384 + 5}) {
    const std::vector<uint8_t> expected = repeated_word(kValue, count * 4);
    for (size_t offset : offsets) {
      expect_writes(expected, offset, [&](uint8_t* dst) {
        EXPECT_EQ(zq::kernels::FillWords32(kValue, reinterpret_cast<uint32_t*>(dst), int32_t(count)), zqStsOk);
      });
    }
  }
  for (size_t count : {524288, 524289, 524300}) {
    const std::vector<uint8_t> expected = repeated_word(kValue, count * 4);
    for (size_t offset : {kPage, kPage + 4, kPage + 60, kPage + 2}) {
      expect_writes(expected, offset, [&](uint8_t* dst) {
        zq::kernels::fill_words32(kValue, reinterpret_cast<uint32_t*>(dst), int32_t(count));
      });
    }
  }
}

TEST(ZeroBytes, ExactAtEveryAlignment) {
  for (size_t count : {1, 100, 255, 256, 32768, 32769, 100001}) {
    const std::vector<uint8_t> zeros(count, 0);
    for (size_t offset : all_alignments())
      expect_writes(zeros, offset, [&](uint8_t* dst) { zq::kernels::zero_bytes(dst, int32_t(count)); });
  }
}

TEST(ZeroWords, ClearExactlyTheirByteSize) {
  for (int32_t count : {1, 3, 1000, 16417}) {  // 16417 words: backward blocks
    const std::vector<uint8_t> zeros(size_t(count) * 2, 0);
    for (size_t offset : {kPage, kPage + 2, kPage + 34, kPage + 62}) {
      expect_writes(zeros, offset, [&](uint8_t* dst) {
        EXPECT_EQ(zq::kernels::ZeroWords16(reinterpret_cast<uint16_t*>(dst), count), zqStsOk);
      });
    }
  }
  for (int32_t count : {1, 5, 1000, 65537}) {  // 65537: a bzip2 bucket table
    const std::vector<uint8_t> zeros(size_t(count) * 4, 0);
    for (size_t offset : {kPage, kPage + 4, kPage + 36}) {
      expect_writes(zeros, offset, [&](uint8_t* dst) {
        EXPECT_EQ(zq::kernels::ZeroWords32(reinterpret_cast<uint32_t*>(dst), count), zqStsOk);
      });
    }
  }
}

}  // namespace
