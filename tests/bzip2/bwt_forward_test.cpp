// bwt_forward_test.cpp - the forward Burrows-Wheeler transform in every mode
// and through zqsBWTFwd_8u: the known vectors, agreement with a transform
// that sorts every rotation, the budgets, periodic blocks, and work buffers
// of exactly the reported size with a guard page behind them.

#include <gtest/gtest.h>

#include "bzip2/bwt_reference.hpp"
#include "support/corpus.hpp"
#include "support/guarded_buffer.hpp"
#include "zqdc.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zqtest::GuardedBuffer;

// Mode -1 stands for zqsBWTFwd_8u.
constexpr int kDefault = -1;
constexpr int kModes[] = {0, 1, 2, 3, kDefault};

std::string mode_name(int mode) { return mode == kDefault ? "zqsBWTFwd_8u" : "mode " + std::to_string(mode); }

int32_t buffer_size(int32_t n, int mode) {
  int32_t size = -1;
  const ZqStatus st =
      mode == kDefault ? zqsBWTFwdGetSize_8u(n, &size) : zqsBWTFwdGetBufSize_SelectSort_8u(n, &size, mode);
  EXPECT_EQ(st, zqStsOk);
  return size;
}

struct Result {
  ZqStatus status = zqStsOk;
  std::vector<uint8_t> bytes;
  int32_t index = -1;
};

constexpr uint8_t kUntouched = 0xA5;
constexpr int32_t kUntouchedIndex = -12345;

// Runs one transform. The work buffer has exactly the reported size and ends
// at a guard page (so its alignment follows from its size), or, given a
// misalignment, starts that many bytes past a 64-byte boundary. The source
// and the output end at guard pages too.
Result run(const std::vector<uint8_t>& block, int mode, int misalign = -1) {
  const int32_t n = int32_t(block.size());
  const size_t size = size_t(buffer_size(n, mode));
  GuardedBuffer work(size + (misalign < 0 ? 0 : 64));
  uint8_t* buf = work.data();
  if (misalign >= 0) buf += (size_t(misalign) - reinterpret_cast<uintptr_t>(buf)) % 64;
  GuardedBuffer src(block);
  GuardedBuffer dst(block.size());
  std::memset(dst.data(), kUntouched, block.size());
  Result r;
  r.index = kUntouchedIndex;
  r.status = mode == kDefault ? zqsBWTFwd_8u(src.data(), dst.data(), n, &r.index, buf)
                              : zqsBWTFwd_SelectSort_8u(src.data(), dst.data(), n, &r.index, buf, mode);
  r.bytes.assign(dst.data(), dst.data() + block.size());
  return r;
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> repeat(const std::string& unit, size_t times, const std::string& tail = "") {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += unit;
  return bytes_of(s + tail);
}

// The transform of `block` is right: the bytes are the reference's and the
// index points at a rotation identical to rotation 0.
void expect_transform(const std::vector<uint8_t>& block, const Result& r, const std::string& what) {
  const zqtest::ReferenceBwt ref = zqtest::reference_bwt(block);
  ASSERT_EQ(r.status, zqStsOk) << what;
  ASSERT_EQ(r.bytes, ref.bytes) << what;
  EXPECT_TRUE(zqtest::valid_primary_index(block, ref, r.index)) << what << ": index " << r.index;
}

// For blocks too long for the reference: the inverse rebuilds the block from
// the bytes and the index only if both are right.
void expect_inverts(const std::vector<uint8_t>& block, const Result& r, const std::string& what) {
  ASSERT_EQ(r.status, zqStsOk) << what;
  ASSERT_EQ(r.bytes.size(), block.size());
  EXPECT_TRUE(zqtest::inverse_bwt(r.bytes, r.index) == block) << what << ": index " << r.index;
}

TEST(BwtForward, OneByte) {
  for (int mode : kModes) {
    const Result r = run({0x7E}, mode);
    EXPECT_EQ(r.status, zqStsOk) << mode_name(mode);
    EXPECT_EQ(r.bytes, std::vector<uint8_t>{0x7E}) << mode_name(mode);
    EXPECT_EQ(r.index, 0) << mode_name(mode);
  }
}

TEST(BwtForward, Abracadabra) {
  for (int mode : kModes) {
    for (int misalign : {-1, 0, 1, 13, 63}) {
      const Result r = run(bytes_of("abracadabra"), mode, misalign);
      EXPECT_EQ(r.status, zqStsOk) << mode_name(mode);
      EXPECT_EQ(r.bytes, bytes_of("rdarcaaaabb")) << mode_name(mode);
      EXPECT_EQ(r.index, 2) << mode_name(mode);
    }
  }
}

TEST(BwtForward, ShortBlocksOfEveryLength) {
  // Every length below the main method and a little past it, two-valued and
  // text-like, in every mode (1 to 3 bytes in mode 2 included).
  for (int32_t n = 1; n <= 130; ++n) {
    std::vector<uint8_t> two(n), text = zqtest::compressible_bytes(n, uint32_t(n));
    for (int32_t i = 0; i < n; ++i) two[i] = uint8_t('a' + ((i * 7 + i / 3) % 5 == 0));
    for (int mode : kModes) {
      expect_transform(two, run(two, mode), mode_name(mode) + " two-valued n=" + std::to_string(n));
      expect_transform(text, run(text, mode), mode_name(mode) + " text n=" + std::to_string(n));
    }
  }
}

TEST(BwtForward, EqualBytesComeBackUnchanged) {
  for (int32_t n : {2, 3, 50, 99, 100, 150, 4097}) {
    const std::vector<uint8_t> block(n, 'q');
    for (int mode : kModes) {
      const Result r = run(block, mode);
      EXPECT_EQ(r.status, zqStsOk) << mode_name(mode) << " n=" << n;
      EXPECT_EQ(r.bytes, block) << mode_name(mode) << " n=" << n;
      EXPECT_EQ(r.index, 0) << mode_name(mode) << " n=" << n;
    }
  }
}

TEST(BwtForward, PeriodicBlocks) {
  // 63 repetitions of a 10-byte pattern, and other periods; the unlimited
  // main method sorts them to the full depth.
  const std::vector<std::vector<uint8_t>> blocks = {
      repeat("0123456789", 63), repeat("ab", 300), repeat("abcab", 41), repeat("zyxwvutsrqponmlk", 17),
      repeat("mississippi", 20)};
  for (const auto& block : blocks) {
    for (int mode : kModes) {
      const Result r = run(block, mode);
      // Identical rotations cost the limited sort their full length.
      if (mode == 0 && r.status == zqStsSortLimit) {
        EXPECT_EQ(r.index, kUntouchedIndex);
        continue;
      }
      expect_transform(block, r, mode_name(mode) + " n=" + std::to_string(block.size()));
    }
  }
}

TEST(BwtForward, DirectBudgetRunsOut) {
  // 98 equal bytes then a greater one: 9,900 bytes of comparisons are not
  // enough, the fallback gives the result in every mode.
  std::vector<uint8_t> block(98, 'a');
  block.push_back('b');
  for (int mode : kModes) expect_transform(block, run(block, mode), mode_name(mode));
}

TEST(BwtForward, MainBudgetRunsOut) {
  // 499 times "ab", then "ac": 1,000 bytes, more than 100,000 bytes of
  // comparisons.
  const std::vector<uint8_t> block = repeat("ab", 499, "ac");
  const Result limited = run(block, 0);
  EXPECT_EQ(limited.status, zqStsSortLimit);
  EXPECT_EQ(limited.index, kUntouchedIndex);
  EXPECT_EQ(limited.bytes, std::vector<uint8_t>(block.size(), kUntouched));
  for (int mode : {1, 2, 3, kDefault}) expect_transform(block, run(block, mode), mode_name(mode));
}

TEST(BwtForward, LongBlockBudget) {
  // From 99,900 bytes on the budget is 25 bytes per block byte. A block of
  // long repeats runs out at once; the other modes give the transform.
  std::vector<uint8_t> block = zqtest::random_bytes(120000, 7);
  for (size_t i = 20000; i < block.size(); ++i) block[i] = block[i % 20000];
  block.back() ^= 1;
  EXPECT_EQ(run(block, 0).status, zqStsSortLimit);
  for (int mode : {2, 3, kDefault}) expect_inverts(block, run(block, mode), mode_name(mode));

  // A block of random bytes holding one 5,500-byte repeat costs between 25
  // and 100 bytes per block byte: within the limit at 99,899 bytes, beyond
  // it at 99,900.
  std::vector<uint8_t> edge = zqtest::random_bytes(99900, 5);
  std::copy(edge.begin(), edge.begin() + 5500, edge.begin() + 50000);
  const Result over = run(edge, 0);
  EXPECT_EQ(over.status, zqStsSortLimit);
  EXPECT_EQ(over.index, kUntouchedIndex);
  expect_inverts(edge, run(edge, 3), "99,900 bytes, mode 3");
  edge.pop_back();
  expect_inverts(edge, run(edge, 0), "99,899 bytes, mode 0");
}

TEST(BwtForward, InvalidModeWritesNothing) {
  const std::vector<uint8_t> block = zqtest::compressible_bytes(300, 3);
  for (int mode : {4, -1, 100, INT32_MIN, INT32_MAX}) {
    const Result r = run(block, 3);  // reference call for the size
    ASSERT_EQ(r.status, zqStsOk);
    std::vector<uint8_t> work(size_t(buffer_size(300, 3)), 0x5A), dst(300, kUntouched);
    int32_t index = kUntouchedIndex;
    EXPECT_EQ(zqsBWTFwd_SelectSort_8u(block.data(), dst.data(), 300, &index, work.data(), mode), zqStsOk);
    EXPECT_EQ(dst, std::vector<uint8_t>(300, kUntouched)) << mode;
    EXPECT_EQ(index, kUntouchedIndex) << mode;
    EXPECT_EQ(work, std::vector<uint8_t>(work.size(), 0x5A)) << mode;
  }
  // Shorter blocks are transformed whatever the mode.
  std::vector<uint8_t> work(size_t(buffer_size(11, 0))), dst(11);
  int32_t index = -1;
  EXPECT_EQ(zqsBWTFwd_SelectSort_8u(bytes_of("abracadabra").data(), dst.data(), 11, &index, work.data(), 9), zqStsOk);
  EXPECT_EQ(dst, bytes_of("rdarcaaaabb"));
  EXPECT_EQ(index, 2);
}

TEST(BwtForward, Sizes) {
  struct Row {
    int32_t n, main, fallback, both;
  };
  for (const Row& row : {Row{100, 525084, 1880, 525084}, Row{50000, 824484, 900080, 900080},
                         Row{1, 524490, 98, 524490}, Row{43700, 786684, 786680, 786684},
                         Row{43701, 786690, 786698, 786698}, Row{900000, 5924484, 16200080, 16200080}}) {
    int32_t size = 0;
    for (int mode : {0, 1}) {
      ASSERT_EQ(zqsBWTFwdGetBufSize_SelectSort_8u(row.n, &size, mode), zqStsOk);
      EXPECT_EQ(size, row.main) << row.n;
    }
    ASSERT_EQ(zqsBWTFwdGetBufSize_SelectSort_8u(row.n, &size, 2), zqStsOk);
    EXPECT_EQ(size, row.fallback) << row.n;
    ASSERT_EQ(zqsBWTFwdGetBufSize_SelectSort_8u(row.n, &size, 3), zqStsOk);
    EXPECT_EQ(size, row.both) << row.n;
    ASSERT_EQ(zqsBWTFwdGetSize_8u(row.n, &size), zqStsOk);
    EXPECT_EQ(size, row.both) << row.n;
  }
  // Sizes that do not fit a signed 32-bit value are refused, never cut.
  struct Limit {
    int mode;
    int32_t last_fitting;
  };
  for (const Limit& l : {Limit{0, 357826527}, Limit{1, 357826527}, Limit{2, 119304642}, Limit{3, 119304642},
                         Limit{kDefault, 119304642}}) {
    int32_t size = -1;
    auto query = [&](int32_t n) {
      return l.mode == kDefault ? zqsBWTFwdGetSize_8u(n, &size) : zqsBWTFwdGetBufSize_SelectSort_8u(n, &size, l.mode);
    };
    ASSERT_EQ(query(l.last_fitting), zqStsOk) << mode_name(l.mode);
    EXPECT_GE(size, INT32_MAX - 17) << mode_name(l.mode);
    size = -1;
    EXPECT_EQ(query(l.last_fitting + 1), zqStsBadSize) << mode_name(l.mode);
    EXPECT_EQ(query(INT32_MAX), zqStsBadSize) << mode_name(l.mode);
    EXPECT_EQ(size, -1) << mode_name(l.mode);
  }
  // No size for a mode that does not exist: nothing written.
  int32_t size = -7;
  EXPECT_EQ(zqsBWTFwdGetBufSize_SelectSort_8u(100, &size, 4), zqStsOk);
  EXPECT_EQ(zqsBWTFwdGetBufSize_SelectSort_8u(100, &size, -1), zqStsOk);
  EXPECT_EQ(size, -7);
}

TEST(BwtForward, TransformRefusesSizesThatDoNotFit) {
  // Checked before the buffer is touched, so tiny buffers do.
  uint8_t src[4] = {}, dst[4] = {}, work[64] = {};
  int32_t index = kUntouchedIndex;
  EXPECT_EQ(zqsBWTFwd_8u(src, dst, 119304643, &index, work), zqStsBadSize);
  EXPECT_EQ(zqsBWTFwd_SelectSort_8u(src, dst, 119304643, &index, work, 2), zqStsBadSize);
  EXPECT_EQ(zqsBWTFwd_SelectSort_8u(src, dst, 119304643, &index, work, 3), zqStsBadSize);
  EXPECT_EQ(zqsBWTFwd_SelectSort_8u(src, dst, 357826528, &index, work, 0), zqStsBadSize);
  EXPECT_EQ(zqsBWTFwd_SelectSort_8u(src, dst, INT32_MAX, &index, work, 1), zqStsBadSize);
  EXPECT_EQ(index, kUntouchedIndex);
}

// Generated blocks of the kinds that stress a sort, in every mode.
TEST(BwtForward, GeneratedBlocksMatchTheReference) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> blocks;
  for (int32_t n : {100, 101, 257, 1000, 3000}) {
    const std::string len = " n=" + std::to_string(n);
    blocks.push_back({"random" + len, zqtest::random_bytes(n, uint32_t(n))});
    blocks.push_back({"text" + len, zqtest::compressible_bytes(n, uint32_t(n) + 1)});
    std::vector<uint8_t> two = zqtest::random_bytes(n, uint32_t(n) + 2);
    for (auto& b : two) b = (b & 1) ? 'x' : 'y';
    blocks.push_back({"two-valued" + len, two});
    std::vector<uint8_t> runs(n);
    for (int32_t i = 0; i < n; ++i) runs[i] = uint8_t((i / 37) % 3);
    blocks.push_back({"runs" + len, runs});
    std::vector<uint8_t> nearly(n, 200);
    nearly[size_t(n) / 3] = 7;
    blocks.push_back({"one odd byte" + len, nearly});
    std::vector<uint8_t> ramp(n);
    for (int32_t i = 0; i < n; ++i) ramp[i] = uint8_t(i);
    blocks.push_back({"ramp" + len, ramp});
    std::vector<uint8_t> down(n);
    for (int32_t i = 0; i < n; ++i) down[i] = uint8_t(255 - i % 256);
    blocks.push_back({"descending" + len, down});
  }
  for (const auto& [name, block] : blocks) {
    const zqtest::ReferenceBwt ref = zqtest::reference_bwt(block);
    for (int mode : kModes) {
      const Result r = run(block, mode);
      if (mode == 0 && r.status == zqStsSortLimit) {
        EXPECT_EQ(r.index, kUntouchedIndex) << name;
        continue;
      }
      ASSERT_EQ(r.status, zqStsOk) << name << " " << mode_name(mode);
      ASSERT_EQ(r.bytes, ref.bytes) << name << " " << mode_name(mode);
      EXPECT_TRUE(zqtest::valid_primary_index(block, ref, r.index)) << name << " " << mode_name(mode);
    }
  }
}

TEST(BwtForward, CorpusBlocksMatchTheReference) {
  ZQ_REQUIRE_CORPUS();
#ifdef ZQ_SANITIZE_BUILD
  constexpr size_t kBlock = 1500, kPerFile = 1;
#else
  constexpr size_t kBlock = 4000, kPerFile = 3;
#endif
  for (const auto& f : zqtest::corpus_files()) {
    if (f.bytes.empty()) continue;
    for (size_t i = 0; i < kPerFile; ++i) {
      const size_t len = std::min(kBlock, f.bytes.size());
      const size_t at = (f.bytes.size() - len) * i / kPerFile;
      const std::vector<uint8_t> block(f.bytes.begin() + at, f.bytes.begin() + at + len);
      const zqtest::ReferenceBwt ref = zqtest::reference_bwt(block);
      for (int mode : kModes) {
        const Result r = run(block, mode);
        const std::string what = f.name + " @" + std::to_string(at) + " " + mode_name(mode);
        if (mode == 0 && r.status == zqStsSortLimit) continue;
        ASSERT_EQ(r.status, zqStsOk) << what;
        ASSERT_EQ(r.bytes, ref.bytes) << what;
        EXPECT_TRUE(zqtest::valid_primary_index(block, ref, r.index)) << what;
      }
    }
  }
}

TEST(BwtForward, WholeCorpusFilesInvert) {
  // Whole files (cut to a bzip2 block) through every method, checked by the
  // inverse; the main method and the fallback also agree with each other.
  ZQ_REQUIRE_CORPUS();
#ifdef ZQ_SANITIZE_BUILD
  constexpr size_t kMax = 32768;
#else
  constexpr size_t kMax = 900000;
#endif
  for (const auto& f : zqtest::corpus_files()) {
    if (f.bytes.empty()) continue;
    const std::vector<uint8_t> block(f.bytes.begin(), f.bytes.begin() + std::min(kMax, f.bytes.size()));
    const Result fallback = run(block, 2);
    expect_inverts(block, fallback, f.name + " mode 2");
    for (int mode : {0, 1, 3, kDefault}) {
      // Unlimited, long repeats cost the sort their length squared: mode 1
      // sees the first 16 KiB.
      if (mode == 1 && block.size() > 16384) {
        const std::vector<uint8_t> head(block.begin(), block.begin() + 16384);
        expect_inverts(head, run(head, 1), f.name + " mode 1 (head)");
        continue;
      }
      const Result r = run(block, mode);
      if (mode == 0 && r.status == zqStsSortLimit) continue;
      ASSERT_EQ(r.status, zqStsOk) << f.name << " " << mode_name(mode);
      EXPECT_EQ(r.bytes, fallback.bytes) << f.name << " " << mode_name(mode);
      expect_inverts(block, r, f.name + " " + mode_name(mode));
    }
  }
}

TEST(BwtForward, Periodic65536) {
  // n = 65,536: past depth 5 the depth grows by 4 and steps over n. Two
  // copies of a random half: every rotation equals exactly one other, and
  // the unlimited sort compares them in full.
  std::vector<uint8_t> half = zqtest::random_bytes(32768, 11);
  std::vector<uint8_t> block(half);
  block.insert(block.end(), half.begin(), half.end());
  const zqtest::ReferenceBwt base = zqtest::reference_bwt(half);
  std::vector<uint8_t> expected;
  for (uint8_t b : base.bytes) expected.insert(expected.end(), 2, b);
  for (int mode : kModes) {
    const Result r = run(block, mode);
    if (mode == 0 && r.status == zqStsSortLimit) continue;
    ASSERT_EQ(r.status, zqStsOk) << mode_name(mode);
    EXPECT_EQ(r.bytes, expected) << mode_name(mode);
    // Rotations 0 and 32,768 are the two in places 2i and 2i + 1.
    EXPECT_EQ(r.index / 2, base.index) << mode_name(mode);
  }
  // A short period: 16,384 copies of "abcd" (the limited modes give up on
  // it, the fallback is quick).
  const std::vector<uint8_t> abcd = repeat("abcd", 16384);
  std::vector<uint8_t> abcd_bwt;
  for (char c : std::string("dabc")) abcd_bwt.insert(abcd_bwt.end(), 16384, uint8_t(c));
  for (int mode : {0, 2, 3, kDefault}) {
    const Result r = run(abcd, mode);
    if (mode == 0) {
      EXPECT_EQ(r.status, zqStsSortLimit);
      continue;
    }
    ASSERT_EQ(r.status, zqStsOk) << mode_name(mode);
    EXPECT_EQ(r.bytes, abcd_bwt) << mode_name(mode);
    EXPECT_LT(r.index, 16384) << mode_name(mode);  // a rotation starting with "abcd"
  }
}

}  // namespace
