// huff_encode_test.cpp - the bzip2 Huffman encoder: table and selector
// counts, the context's exact bits, the code lengths it builds (limited to
// 17 bits, a complete code, the equal-weights case), the bit accumulator
// shared with the caller, and a too-small output.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "bzip2/huff_test_util.hpp"

namespace {

using huff::Bits;

std::vector<uint16_t> random_symbols(size_t n, int alpha_size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> s(n);
  for (auto& x : s) x = uint16_t(rng() % uint32_t(alpha_size - 1));  // never the end-of-block symbol
  return s;
}

huff::Context context_of(const huff::Block& b) { return huff::parse_context(huff::as_bits(b.bytes), b.alpha_size); }

TEST(HuffEncode, TableAndSelectorCounts) {
  struct Case {
    int symbols, groups, selectors;  // symbols with the end-of-block symbol
  };
  for (const Case c : {Case{1, 2, 1}, Case{120, 2, 3}, Case{199, 2, 4}, Case{200, 3, 4}, Case{599, 3, 12},
                       Case{600, 4, 12}, Case{1199, 4, 24}, Case{1200, 5, 24}, Case{2399, 5, 48},
                       Case{2400, 6, 48}, Case{5001, 6, 101}}) {
    const huff::Block b = huff::encode_block(random_symbols(size_t(c.symbols - 1), 20, 1), 20);
    const huff::Context ctx = context_of(b);
    EXPECT_EQ(ctx.groups, c.groups) << c.symbols;
    EXPECT_EQ(ctx.selector_count, c.selectors) << c.symbols;
    int32_t size = 0;
    ASSERT_EQ(zqsEncodeHuffGetSize_BZ2_16u8u(c.symbols, &size), zqStsOk);
    EXPECT_EQ(size, 7780 + 2 * c.selectors);
  }
}

TEST(HuffEncode, ContextBitsForTwoTablesAndSelectorsOneOneZero) {
  // 100 symbols 0, then 19 symbols 2 and the end-of-block symbol 3: the first
  // two groups take table 1, the last table 0.
  std::vector<uint16_t> s(100, 0);
  s.insert(s.end(), 19, 2);
  const huff::Block b = huff::encode_block(s, 4);
  const Bits bits = huff::as_bits(b.bytes);
  EXPECT_EQ(bits.get(0, 3), 2u);     // 010
  EXPECT_EQ(bits.get(3, 15), 3u);    // three selectors
  EXPECT_EQ(bits.get(18, 5), 0x12u);  // 10, 0, 10: move-to-front values 1, 0, 1
  const huff::Context ctx = context_of(b);
  EXPECT_EQ(ctx.selectors, (std::vector<int>{1, 1, 0}));
}

// Code lengths read back from the context: at most 17 bits and a complete
// prefix code (every table of a Huffman tree fills the code space).
TEST(HuffEncode, LengthsAreLimitedAndComplete) {
  std::mt19937 rng(5);
  for (int alpha_size : {3, 4, 10, 60, 257, 258}) {
    for (int shape = 0; shape < 3; ++shape) {
      std::vector<uint16_t> s;
      if (shape == 0) s = random_symbols(3000, alpha_size, uint32_t(alpha_size));
      if (shape == 1) {  // Fibonacci-like counts force deep trees
        uint64_t a = 1, c = 1;
        for (int v = 0; v < alpha_size - 1 && s.size() < 200000; ++v) {
          s.insert(s.end(), size_t(a), uint16_t(v));
          const uint64_t next = a + c;
          a = c;
          c = next;
        }
        std::shuffle(s.begin(), s.end(), rng);
      }
      if (shape == 2) {
        std::geometric_distribution<int> g(0.3);
        for (int k = 0; k < 4000; ++k) s.push_back(uint16_t(std::min(alpha_size - 2, g(rng))));
      }
      const huff::Block b = huff::encode_block(s, alpha_size);
      const huff::Context ctx = context_of(b);
      for (const auto& lens : ctx.lengths) {
        uint64_t kraft = 0;
        for (int len : lens) {
          ASSERT_GE(len, 1);
          ASSERT_LE(len, 17);
          kraft += uint64_t{1} << (17 - len);
        }
        if (alpha_size > 1) {
          EXPECT_EQ(kraft, uint64_t{1} << 17) << alpha_size << " shape " << shape;
        }
      }
    }
  }
}

// A table that no group picks has weight 1 everywhere: the lengths are those
// of a Huffman tree over equal weights. From 10 symbols on, the partition
// leaves equal weights in symbol order; below, the selection sort moves the
// earliest of the largest to the end at every step.
TEST(HuffEncode, UnusedTableHasEqualWeightLengths) {
  for (int alpha_size : {3, 7, 9, 10, 64, 200, 258}) {
    // Every group picks the table of symbol 0 alone.
    const huff::Block b = huff::encode_block(std::vector<uint16_t>(149, 0), alpha_size);
    const huff::Context ctx = context_of(b);
    ASSERT_EQ(ctx.groups, 2);
    std::vector<int> selectors = ctx.selectors;
    const int used = selectors[0];
    for (int s : selectors) ASSERT_EQ(s, used);
    // The expected depths: the list-insertion tree over equal weights.
    struct Node {
      int64_t w;
      std::vector<int> leaves;
    };
    std::vector<int> order;
    for (int v = 0; v < alpha_size; ++v) order.push_back(v);
    if (alpha_size < 10)
      for (int end = alpha_size - 1; end > 0; --end) std::swap(order[0], order[size_t(end)]);
    std::vector<Node> list;
    for (int v : order) list.push_back({1, {v}});
    std::vector<int> depth(size_t(alpha_size), 0);
    while (list.size() > 1) {
      Node joined{list[0].w + list[1].w, list[0].leaves};
      joined.leaves.insert(joined.leaves.end(), list[1].leaves.begin(), list[1].leaves.end());
      for (int v : joined.leaves) ++depth[size_t(v)];
      list.erase(list.begin(), list.begin() + 2);
      size_t at = 0;
      while (at < list.size() && list[at].w <= joined.w) ++at;
      list.insert(list.begin() + long(at), joined);
    }
    EXPECT_EQ(ctx.lengths[size_t(1 - used)], depth) << alpha_size;
  }
}

TEST(HuffEncode, AccumulatorCarriesPendingBits) {
  // Three pending bits 101 in front of the context: they come out first, the
  // context follows them directly.
  std::vector<uint16_t> s = random_symbols(500, 30, 9);
  const huff::Block plain = huff::encode_block(s, 30);
  s.push_back(29);
  std::vector<uint32_t> freq(30, 0);
  for (auto x : s) ++freq[x];
  int32_t size = 0;
  ASSERT_EQ(zqsEncodeHuffGetSize_BZ2_16u8u(int32_t(s.size()), &size), zqStsOk);
  std::vector<uint8_t> state(static_cast<size_t>(size), 0);
  auto* st = reinterpret_cast<ZqHuffEncState_BZ2*>(state.data());
  ASSERT_EQ(zqsEncodeHuffInit_BZ2_16u8u(30, freq.data(), s.data(), int32_t(s.size()), st), zqStsOk);
  std::vector<uint8_t> out(4000);
  uint32_t code = 0xA0000000u | 0x0FFFFFFFu;  // bits below the pending ones are ignored
  int32_t bits = 3;
  int32_t cap = int32_t(out.size());
  ASSERT_EQ(zqsPackHuffContext_BZ2_16u8u(&code, &bits, out.data(), &cap, st), zqStsOk);
  std::vector<uint8_t> got(out.begin(), out.begin() + cap);
  const uint16_t* p = s.data();
  int32_t left = int32_t(s.size());
  cap = int32_t(out.size());
  ASSERT_EQ(zqsEncodeHuff_BZ2_16u8u(&code, &bits, &p, &left, out.data(), &cap, st), zqStsOk);
  EXPECT_LT(bits, 8 + 17);
  got.insert(got.end(), out.begin(), out.begin() + cap);
  huff::flush_accumulator(got, code, bits);
  Bits expect;
  expect.put(5, 3);
  const Bits body = huff::as_bits(plain.bytes);
  const int64_t body_bits = int64_t(plain.bytes.size() - 4) * 8;
  for (int64_t i = 0; i < body_bits; ++i) expect.put(uint32_t(body.bit(i)), 1);
  // The same bits, up to the padding of the last byte.
  ASSERT_GE(got.size() * 8, size_t(body_bits - 7 + 3));
  const Bits g = huff::as_bits(got);
  for (int64_t i = 0; i < std::min<int64_t>(expect.count, int64_t(got.size()) * 8); ++i)
    ASSERT_EQ(g.bit(i), expect.bit(i)) << i;
}

TEST(HuffEncode, TooSmallOutputIsReported) {
  std::vector<uint16_t> s = random_symbols(2000, 50, 2);
  s.push_back(49);
  std::vector<uint32_t> freq(50, 0);
  for (auto x : s) ++freq[x];
  int32_t size = 0;
  ASSERT_EQ(zqsEncodeHuffGetSize_BZ2_16u8u(int32_t(s.size()), &size), zqStsOk);
  std::vector<uint8_t> state(static_cast<size_t>(size), 0);
  auto* st = reinterpret_cast<ZqHuffEncState_BZ2*>(state.data());
  ASSERT_EQ(zqsEncodeHuffInit_BZ2_16u8u(50, freq.data(), s.data(), int32_t(s.size()), st), zqStsOk);
  std::vector<uint8_t> out(10);
  uint32_t code = 0;
  int32_t bits = 0, cap = 10;
  EXPECT_EQ(zqsPackHuffContext_BZ2_16u8u(&code, &bits, out.data(), &cap, st), zqStsDstFull);
  EXPECT_EQ(cap, 10);
  EXPECT_GT(bits, 32);
  // The code writer consumes every symbol even so.
  code = 0, bits = 0, cap = 10;
  const uint16_t* p = s.data();
  int32_t left = int32_t(s.size());
  EXPECT_EQ(zqsEncodeHuff_BZ2_16u8u(&code, &bits, &p, &left, out.data(), &cap, st), zqStsDstFull);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(p, s.data() + s.size());
  EXPECT_EQ(cap, 10);
}

// --- the lengths of every table, recomputed plainly ------------------------
// From the final selectors (read back from the context) the test counts each
// table's symbols and rebuilds the lengths with the stated steps, written
// here in their most direct form: a recursive quicksort, a tree built by
// inserting into a list, and the limiting by counts.

struct Entry {
  int32_t w;
  int sym;
};

void plain_sort(std::vector<Entry>& e, int f, int l) {
  const int size = l - f + 1;
  if (size < 10) {
    for (int end = l; end > f; --end) {
      int big = f;
      for (int i = f + 1; i <= end; ++i)
        if (e[size_t(i)].w > e[size_t(big)].w) big = i;
      std::swap(e[size_t(big)], e[size_t(end)]);
    }
    return;
  }
  auto w = [&](int i) { return e[size_t(i)].w; };
  const int m = f + (size >> 1);
  if (w(f) > w(m)) std::swap(e[size_t(f)], e[size_t(m)]);
  if (w(f) > w(l)) std::swap(e[size_t(f)], e[size_t(l)]);
  if (w(m) > w(l)) std::swap(e[size_t(m)], e[size_t(l)]);
  const int32_t pivot = w(m);
  int i = f + 1, j = l;
  while (true) {
    if (i < j) {
      if (w(i) <= pivot) {
        int steps = j - i;
        while (steps-- > 0 && w(i) <= pivot) ++i;
      }
      if (i < j && w(j) > pivot) {
        int steps = j - i;
        while (steps-- > 0 && w(j) > pivot) --j;
      }
    }
    if (i == j) break;
    std::swap(e[size_t(i)], e[size_t(j)]);
  }
  int end = i - 1;
  if (w(end) == pivot) {
    int k = i - 1;
    while (k >= f && w(k) == pivot) --k;
    end = k >= f ? k : f;
  }
  plain_sort(e, f, end);
  plain_sort(e, i, l);
}

std::vector<int> plain_lengths(const std::vector<uint32_t>& counts, bool& limited) {
  const int n = int(counts.size());
  std::vector<Entry> e;
  for (int v = 0; v < n; ++v) e.push_back({counts[size_t(v)] ? int32_t(counts[size_t(v)]) : 1, v});
  plain_sort(e, 0, n - 1);
  struct Node {
    int64_t w;
    std::vector<int> leaves;  // positions in sorted order
  };
  std::vector<Node> list;
  for (int k = 0; k < n; ++k) list.push_back({e[size_t(k)].w, {k}});
  std::vector<int> depth(size_t(n), 0);
  while (list.size() > 1) {
    Node joined{list[0].w + list[1].w, list[0].leaves};
    joined.leaves.insert(joined.leaves.end(), list[1].leaves.begin(), list[1].leaves.end());
    for (int k : joined.leaves) ++depth[size_t(k)];
    list.erase(list.begin(), list.begin() + 2);
    size_t at = 0;
    while (at < list.size() && list[at].w <= joined.w) ++at;
    list.insert(list.begin() + long(at), joined);
  }
  for (auto& d : depth) d = std::max(d, 1);
  const int deepest = *std::max_element(depth.begin(), depth.end());
  limited = deepest > 17;
  if (deepest > 17) {
    std::vector<int> count(size_t(deepest) + 1, 0);
    for (int d : depth) ++count[size_t(d)];
    int b_min = 17;
    for (int d = deepest; d >= 18; --d) {
      for (int r = count[size_t(d)] / 2; r > 0; --r) {
        int b = 16;
        while (count[size_t(b)] == 0) --b;
        --count[size_t(b)];
        count[size_t(b) + 1] += 2;
        count[size_t(d) - 1] += 1;
        b_min = std::min(b_min, b);
      }
    }
    int k = 0;
    for (int len = 17; len >= b_min; --len)
      for (int c = 0; c < count[size_t(len)]; ++c) depth[size_t(k++)] = len;
  }
  std::vector<int> lengths(static_cast<size_t>(n), 0);
  for (int k = 0; k < n; ++k) lengths[size_t(e[size_t(k)].sym)] = depth[size_t(k)];
  return lengths;
}

TEST(HuffEncode, LengthsFollowTheStatedSortTreeAndLimit) {
  std::mt19937 rng(21);
  int limited = 0;
  for (int round = 0; round < 40; ++round) {
    const int shape = round % 4;
    const int alpha_size = shape == 2 ? 40 + int(rng() % 219) : 3 + int(rng() % 256);
    std::vector<uint16_t> s;
    const size_t n = 1 + rng() % 6000;
    if (shape == 0) s = random_symbols(n, alpha_size, rng());
    if (shape == 1) {  // few distinct weights: many ties
      for (size_t k = 0; k < n; ++k) s.push_back(uint16_t(rng() % 4 == 0 ? rng() % uint32_t(alpha_size - 1) : rng() % 3));
    }
    if (shape == 2) {  // Fibonacci-like counts: deep trees, limited to 17
      uint64_t a = 1, c = 1;
      for (int v = 0; v < alpha_size - 1 && s.size() < 300000; ++v) {
        s.insert(s.end(), size_t(a), uint16_t(v));
        const uint64_t next = a + c;
        a = c, c = next;
      }
      std::shuffle(s.begin(), s.end(), rng);
    }
    if (shape == 3) {
      std::geometric_distribution<int> g(0.2);
      for (size_t k = 0; k < n; ++k) s.push_back(uint16_t(std::min(alpha_size - 2, g(rng))));
    }
    const huff::Block b = huff::encode_block(s, alpha_size);
    const huff::Context ctx = context_of(b);
    std::vector<uint16_t> all = s;
    all.push_back(uint16_t(alpha_size - 1));
    std::vector<std::vector<uint32_t>> counts(size_t(ctx.groups), std::vector<uint32_t>(size_t(alpha_size), 0));
    for (size_t k = 0; k < all.size(); ++k) ++counts[size_t(ctx.selectors[k / 50])][all[k]];
    for (int t = 0; t < ctx.groups; ++t) {
      bool deep = false;
      const std::vector<int> expect = plain_lengths(counts[size_t(t)], deep);
      limited += deep;
      ASSERT_EQ(ctx.lengths[size_t(t)], expect) << "round " << round << " table " << t;
    }
  }
  // On these inputs the final pass seldom builds a tree deeper than 17 (the
  // earlier passes do), so the limiting steps are cross-checked here only
  // when it does; the limit test above checks the bound on every table.
  RecordProperty("limited_tables", limited);
}

}  // namespace
