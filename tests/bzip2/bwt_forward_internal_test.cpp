// bwt_forward_internal_test.cpp - the sorts behind the forward transform:
// what the limited sort charges, that the direct method's budget runs out
// where it should, that no sort reads past the rotations (the doubled block
// ends at a guard page one byte early), and that ranges which would overflow
// the sorts' stacks are still sorted.

#include <gtest/gtest.h>

#include "bzip2/bwt_forward.hpp"
#include "bzip2/bwt_reference.hpp"
#include "support/corpus.hpp"
#include "support/guarded_buffer.hpp"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

namespace fwd = zq::bzip2::bwtfwd;
using zqtest::GuardedBuffer;

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The doubled block without its last byte, which no sort may read, ending at
// a guard page.
struct Doubled {
  explicit Doubled(const std::vector<uint8_t>& block) : buf(2 * block.size() - 1) {
    std::copy(block.begin(), block.end(), buf.data());
    std::copy(block.begin(), block.end() - 1, buf.data() + block.size());
  }
  GuardedBuffer buf;
};

// Sorts every rotation by hybrid sort from depth 0 (as the direct method
// does); returns whether it finished.
bool sort_all(const std::vector<uint8_t>& block, std::vector<int32_t>& order, fwd::Budget* budget,
              int stack_capacity = fwd::kPartitionStack) {
  const Doubled d(block);
  order.resize(block.size());
  std::iota(order.begin(), order.end(), 0);
  return fwd::hybrid_sort(d.buf.data(), int32_t(block.size()), order.data(), 0, int32_t(block.size()) - 1, 0,
                          budget, stack_capacity);
}

// Sorted by rotation, identical rotations in any order.
void expect_sorted(const std::vector<uint8_t>& block, const std::vector<int32_t>& order, const std::string& what) {
  const zqtest::ReferenceBwt ref = zqtest::reference_bwt(block);
  std::vector<int32_t> sorted(order);
  std::sort(sorted.begin(), sorted.end());
  std::vector<int32_t> all(block.size());
  std::iota(all.begin(), all.end(), 0);
  ASSERT_EQ(sorted, all) << what << ": not a permutation";
  const size_t n = block.size();
  for (size_t k = 0; k < n; ++k) {
    for (size_t t = 0; t < n; ++t) {
      if (block[(size_t(order[k]) + t) % n] != block[(size_t(ref.order[k]) + t) % n]) {
        FAIL() << what << ": place " << k << " holds rotation " << order[k] << ", expected " << ref.order[k];
      }
    }
  }
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> sample_blocks() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> blocks;
  for (int32_t n : {2, 3, 5, 11, 12, 13, 17, 40, 99, 500, 2000}) {
    const std::string len = " n=" + std::to_string(n);
    blocks.push_back({"random" + len, zqtest::random_bytes(n, uint32_t(n))});
    blocks.push_back({"text" + len, zqtest::compressible_bytes(n, uint32_t(n) + 5)});
    std::vector<uint8_t> two = zqtest::random_bytes(n, uint32_t(n) + 9);
    for (auto& b : two) b = uint8_t('a' + (b % 3 == 0));
    blocks.push_back({"two-valued" + len, two});
    std::string p;
    while (int32_t(p.size()) < n) p += "abcab";
    blocks.push_back({"periodic" + len, bytes_of(p.substr(0, size_t(n)))});
    blocks.push_back({"equal" + len, std::vector<uint8_t>(size_t(n), 'e')});
  }
  return blocks;
}

TEST(BwtForwardInternal, HybridSortOrdersEveryRotation) {
  for (const auto& [name, block] : sample_blocks()) {
    std::vector<int32_t> order;
    ASSERT_TRUE(sort_all(block, order, nullptr)) << name;
    expect_sorted(block, order, name + " unlimited");
    fwd::Budget budget{int64_t(1) << 40};
    ASSERT_TRUE(sort_all(block, order, &budget)) << name;
    expect_sorted(block, order, name + " limited");
  }
}

TEST(BwtForwardInternal, StacksThatWouldOverflowStillSort) {
  // With room for fewer pending ranges than the sorts want, the ranges that
  // do not fit are sorted another way; the order is the same.
  for (const auto& [name, block] : sample_blocks()) {
    if (block.size() > 500) continue;
    for (int cap : {1, 3, 4, 6}) {
      std::vector<int32_t> order;
      ASSERT_TRUE(sort_all(block, order, nullptr, cap)) << name;
      expect_sorted(block, order, name + " unlimited, stack " + std::to_string(cap));
      fwd::Budget budget{int64_t(1) << 40};
      ASSERT_TRUE(sort_all(block, order, &budget, cap)) << name;
      expect_sorted(block, order, name + " limited, stack " + std::to_string(cap));
    }
    if (block.size() < 2 || std::all_of(block.begin(), block.end(), [&](uint8_t b) { return b == block[0]; }))
      continue;
    for (int cap : {1, 2, 3}) {
      const int32_t n = int32_t(block.size());
      std::vector<int32_t> order(n), group_len(n), rank(n), key(n);
      fwd::fallback_order(block.data(), n, order.data(), group_len.data(), rank.data(), key.data(), cap);
      expect_sorted(block, order, name + " fallback, group stack " + std::to_string(cap));
    }
  }
}

TEST(BwtForwardInternal, GroupSortWithAndWithoutRoom) {
  for (int cap : {fwd::kGroupStack, 2, 1}) {
    for (int32_t n : {1, 2, 9, 10, 11, 100, 5000}) {
      std::vector<int32_t> key(n), pos(n);
      const std::vector<uint8_t> r = zqtest::random_bytes(size_t(n) * 4, uint32_t(n));
      for (int32_t i = 0; i < n; ++i) {
        key[i] = int32_t(uint32_t(r[4 * i]) << 24 | uint32_t(r[4 * i + 1]) << 16) >> (i % 3 == 0 ? 20 : 0);
        pos[i] = i;
      }
      std::vector<int32_t> original = key;
      fwd::group_sort(key.data(), pos.data(), 0, n - 1, cap);
      EXPECT_TRUE(std::is_sorted(key.begin(), key.end())) << n << " cap " << cap;
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(original[pos[i]], key[i]) << "pairs kept together";
    }
  }
}

TEST(BwtForwardInternal, LimitedComparisonCharges) {
  // Two rotations that agree on 9 bytes from depth 0: the first two 4-byte
  // groups are equal and charged, the third decides. One comparison.
  const std::vector<uint8_t> block = bytes_of("abcdefghiXabcdefghiYzz");
  const int32_t n = int32_t(block.size());
  const Doubled d(block);
  for (int64_t start : {8, 7}) {
    std::vector<int32_t> order = {10, 0};
    fwd::Budget budget{start};
    const bool done = fwd::hybrid_sort(d.buf.data(), n, order.data(), 0, 1, 0, &budget);
    EXPECT_EQ(done, start == 8) << start;
    EXPECT_EQ(budget.left, start - 8);
    if (done) {
      EXPECT_EQ(order, (std::vector<int32_t>{0, 10}));
    }
  }
  // Identical rotations cost every whole group past the depth: from depth 2
  // of a 13-byte period-1 block, 11 bytes remain, 8 of them in whole groups.
  const std::vector<uint8_t> same(13, 'k');
  const Doubled ds(same);
  std::vector<int32_t> order = {4, 9};
  fwd::Budget budget{100};
  EXPECT_TRUE(fwd::hybrid_sort(ds.buf.data(), 13, order.data(), 0, 1, 2, &budget));
  EXPECT_EQ(budget.left, 92);
  EXPECT_EQ(order, (std::vector<int32_t>{4, 9}));  // equal is not smaller
}

TEST(BwtForwardInternal, BudgetRunsOutBelowZero) {
  // A sort that costs C bytes finishes with a budget of C and gives up with
  // C - 1.
  for (const auto& [name, block] : sample_blocks()) {
    std::vector<int32_t> order;
    fwd::Budget big{int64_t(1) << 40};
    ASSERT_TRUE(sort_all(block, order, &big));
    const int64_t cost = (int64_t(1) << 40) - big.left;
    fwd::Budget exact{cost};
    EXPECT_TRUE(sort_all(block, order, &exact)) << name;
    EXPECT_EQ(exact.left, 0) << name;
    if (cost == 0) continue;
    fwd::Budget short_by_one{cost - 1};
    EXPECT_FALSE(sort_all(block, order, &short_by_one)) << name;
  }
}

TEST(BwtForwardInternal, DirectBudgetRunsOut) {
  // 98 equal bytes then a greater one exceed 9,900 bytes; abracadabra does not.
  std::vector<uint8_t> block(98, 'a');
  block.push_back('b');
  std::vector<uint8_t> work(fwd::any_size(99)), dst(99, 0xEE);
  int32_t index = -7;
  EXPECT_EQ(fwd::direct_transform(block.data(), dst.data(), 99, &index, work.data(), false),
            fwd::SortResult::LimitExceeded);
  EXPECT_EQ(index, -7);
  EXPECT_EQ(dst, std::vector<uint8_t>(99, 0xEE));
  // Random bytes are told apart within a few bytes.
  block = zqtest::random_bytes(99, 1);
  EXPECT_EQ(fwd::direct_transform(block.data(), dst.data(), 99, &index, work.data(), false), fwd::SortResult::Done);
  EXPECT_EQ(dst, zqtest::reference_bwt(block).bytes);
  const std::vector<uint8_t> abra = bytes_of("abracadabra");
  EXPECT_EQ(fwd::direct_transform(abra.data(), dst.data(), 11, &index, work.data(), false), fwd::SortResult::Done);
  EXPECT_EQ(index, 2);
}

// The main method run directly (the entry points may take a faster route to
// the same bytes), limited and not, in a buffer of exactly its size ending at
// a guard page; an exceeded limit writes nothing, and the fallback then
// finishes from the same buffer.
void check_main(const std::vector<uint8_t>& block, const std::string& name) {
  const int32_t n = int32_t(block.size());
  const zqtest::ReferenceBwt ref = zqtest::reference_bwt(block);
  for (bool limited : {false, true}) {
    const std::string what = name + (limited ? " limited" : " unlimited");
    GuardedBuffer work(size_t(limited ? fwd::any_size(n) : fwd::main_size(n)));
    std::vector<uint8_t> dst(block.size(), 0xEE);
    int32_t index = -7;
    const fwd::SortResult r = fwd::main_transform(block.data(), dst.data(), n, &index, work.data(), limited);
    if (r == fwd::SortResult::LimitExceeded) {
      ASSERT_TRUE(limited) << what;
      EXPECT_EQ(index, -7) << what;
      ASSERT_EQ(dst, std::vector<uint8_t>(block.size(), 0xEE)) << what;
      fwd::fallback_transform(block.data(), dst.data(), n, &index, work.data(), false);
    }
    ASSERT_EQ(dst, ref.bytes) << what;
    EXPECT_TRUE(zqtest::valid_primary_index(block, ref, index)) << what << ": index " << index;
  }
}

TEST(BwtForwardInternal, MainMethodMatchesTheReference) {
  for (int32_t n : {100, 101, 255, 256, 257, 1000, 4000}) {
    const std::string len = " n=" + std::to_string(n);
    check_main(zqtest::random_bytes(n, uint32_t(n) + 1), "random" + len);
    check_main(zqtest::compressible_bytes(n, uint32_t(n) + 2), "text" + len);
    std::vector<uint8_t> two = zqtest::random_bytes(n, uint32_t(n) + 3);
    for (auto& b : two) b = uint8_t(b & 1 ? 0xFF : 0x00);
    check_main(two, "two extreme values" + len);
    std::vector<uint8_t> runs(n);
    for (int32_t i = 0; i < n; ++i) runs[i] = uint8_t(255 - (i / 29) % 4);
    check_main(runs, "runs" + len);
    std::string p;
    while (int32_t(p.size()) < n) p += "0123456789";
    check_main(bytes_of(p.substr(0, size_t(n))), "periodic" + len);
    std::string q;
    while (int32_t(q.size()) < n - 2) q += "ab";
    check_main(bytes_of(q.substr(0, size_t(n) - 2) + "ac"), "ab..ac" + len);
  }
  if (zqtest::corpus_files().empty()) return;
#ifdef ZQ_SANITIZE_BUILD
  constexpr size_t kBlock = 1500;
#else
  constexpr size_t kBlock = 4000;
#endif
  for (const auto& f : zqtest::corpus_files()) {
    if (f.bytes.size() < 100) continue;
    const size_t len = std::min(kBlock, f.bytes.size());
    const size_t at = (f.bytes.size() - len) / 2;
    check_main({f.bytes.begin() + long(at), f.bytes.begin() + long(at + len)}, f.name);
  }
}

TEST(BwtForwardInternal, MainMethodOnWholeFiles) {
  // Longer blocks, checked by the inverse: the unlimited main method on the
  // files without long repeats, and the limited one with its hand-over.
  if (zqtest::corpus_files().empty()) GTEST_SKIP() << "no corpus";
#ifdef ZQ_SANITIZE_BUILD
  constexpr size_t kMax = 32768;
#else
  constexpr size_t kMax = 400000;
#endif
  for (const auto& f : zqtest::corpus_files()) {
    if (f.bytes.size() < 100) continue;
    const std::vector<uint8_t> block(f.bytes.begin(), f.bytes.begin() + long(std::min(kMax, f.bytes.size())));
    const int32_t n = int32_t(block.size());
    std::vector<uint8_t> work(size_t(fwd::any_size(n))), dst(block.size());
    int32_t index = -1;
    if (fwd::main_transform(block.data(), dst.data(), n, &index, work.data(), true) ==
        fwd::SortResult::LimitExceeded) {
      fwd::fallback_transform(block.data(), dst.data(), n, &index, work.data(), false);
    } else {
      // It finished within the limit, so the unlimited form is quick too.
      std::vector<uint8_t> unlimited(block.size());
      int32_t unlimited_index = -1;
      fwd::main_transform(block.data(), unlimited.data(), n, &unlimited_index, work.data(), false);
      EXPECT_EQ(unlimited, dst) << f.name;
      EXPECT_TRUE(zqtest::inverse_bwt(unlimited, unlimited_index) == block) << f.name << " unlimited";
    }
    EXPECT_TRUE(zqtest::inverse_bwt(dst, index) == block) << f.name;
  }
}

TEST(BwtForwardInternal, DepthStepsOverTheBlockLength) {
  // n = 65,536, period 2: past depth 5 the depth grows by 4 (6, 10, ...,
  // 65,534, 65,538) and steps over n. Sixteen identical rotations, sorted
  // unlimited and limited, end at the block's end without reading past it.
  const int32_t n = 65536;
  std::vector<uint8_t> block(n);
  for (int32_t i = 0; i < n; ++i) block[i] = uint8_t("ab"[i % 2]);
  const Doubled d(block);
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < 16; ++i) expected.push_back(2 * i);
  for (int32_t depth : {0, 2}) {
    std::vector<int32_t> order = expected;
    EXPECT_TRUE(fwd::hybrid_sort(d.buf.data(), n, order.data(), 0, 15, depth, nullptr));
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, expected);
    order = expected;
    fwd::Budget budget{int64_t(100) * n};
    EXPECT_TRUE(fwd::hybrid_sort(d.buf.data(), n, order.data(), 0, 15, depth, &budget));
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, expected);
  }
  // Rotations that differ only in the last byte before the end of the block.
  std::vector<uint8_t> tail(n, 'z');
  tail[n - 1] = 'a';
  const Doubled dt(tail);
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Rotations 0..15 of z...za: rotation p has its 'a' at offset n - 1 - p.
  std::vector<int32_t> few(order.begin(), order.begin() + 16);
  EXPECT_TRUE(fwd::hybrid_sort(dt.buf.data(), n, few.data(), 0, 15, 0, nullptr));
  for (int32_t k = 0; k < 16; ++k) EXPECT_EQ(few[k], 15 - k);
}

}  // namespace
