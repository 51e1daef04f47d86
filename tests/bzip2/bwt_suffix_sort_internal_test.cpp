// bwt_suffix_sort_internal_test.cpp - the suffix-sort route of the forward
// Burrows-Wheeler transform against a slow sort of all rotations (small and
// periodic blocks) and against inversion (large blocks): random, two-valued,
// all-equal, periodic, Fibonacci and Thue-Morse blocks and the corpus, in work
// buffers of exactly the size the transform reports, guarded on both sides.

#include "bzip2/bwt_suffix_sort.hpp"
#include "support/corpus.hpp"
#include "support/guarded_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The work size the transform reports: max(6n + 524,484, 18n + 80).
size_t reported_work_bytes(int32_t n) {
  return size_t(std::max<int64_t>(6 * int64_t(n) + 524484, 18 * int64_t(n) + 80));
}

struct Transform {
  Bytes bytes;
  int32_t index = -1;
};

// Runs the route with the work buffer ending (or starting) at a guard page.
Transform run_route(const Bytes& block, zqtest::GuardedBuffer::Guard guard = zqtest::GuardedBuffer::Guard::After) {
  const int32_t n = int32_t(block.size());
  zqtest::GuardedBuffer work(reported_work_bytes(n), guard);
  zqtest::GuardedBuffer src(block);
  zqtest::GuardedBuffer dst(block.size());
  Transform t;
  zq::bzip2::bwt_by_suffix_sort(src.data(), dst.data(), n, &t.index, work.data());
  t.bytes.assign(dst.data(), dst.data() + n);
  return t;
}

// The same on the heap, with the work buffer at an odd address: cheaper for
// the many small blocks (the sanitizer build still sees any overrun).
Transform run_route_on_heap(const Bytes& block) {
  const int32_t n = int32_t(block.size());
  std::vector<uint8_t> work(reported_work_bytes(n) + 1);
  Transform t;
  t.bytes.resize(block.size());
  zq::bzip2::bwt_by_suffix_sort(block.data(), t.bytes.data(), n, &t.index, work.data() + 1);
  return t;
}

// Sorts every rotation by plain comparison. The bytes are the transform; the
// primary index may be any place in [first_index, last_index], the group of
// rotations identical to rotation 0.
struct Reference {
  Bytes bytes;
  int32_t first_index = 0;
  int32_t last_index = 0;
};

Reference reference_transform(const Bytes& s) {
  const int32_t n = int32_t(s.size());
  auto less = [&](int32_t a, int32_t b) {
    for (int32_t k = 0; k < n; ++k) {
      const uint8_t x = s[size_t((a + k) % n)];
      const uint8_t y = s[size_t((b + k) % n)];
      if (x != y) return x < y;
    }
    return false;
  };
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) order[size_t(i)] = i;
  std::stable_sort(order.begin(), order.end(), less);
  Reference r;
  r.bytes.resize(size_t(n));
  for (int32_t k = 0; k < n; ++k) r.bytes[size_t(k)] = s[size_t((order[size_t(k)] + n - 1) % n)];
  r.first_index = n;
  for (int32_t k = 0; k < n; ++k) {
    if (!less(order[size_t(k)], 0) && !less(0, order[size_t(k)])) {
      r.first_index = std::min(r.first_index, k);
      r.last_index = k;
    }
  }
  return r;
}

void expect_matches_reference(const Bytes& block, const std::string& what) {
  const Reference want = reference_transform(block);
  const Transform got = run_route_on_heap(block);
  EXPECT_EQ(got.bytes, want.bytes) << what << ", " << block.size() << " bytes";
  EXPECT_GE(got.index, want.first_index) << what << ", " << block.size() << " bytes";
  EXPECT_LE(got.index, want.last_index) << what << ", " << block.size() << " bytes";
}

// Rebuilds the block from a transform by following the last-to-first mapping
// from the primary index. For a block whose rotations are all distinct, a
// transform that inverts to the block is its transform.
Bytes invert(const Transform& t) {
  const size_t n = t.bytes.size();
  std::vector<uint32_t> count(257, 0);
  for (uint8_t c : t.bytes) ++count[size_t(c) + 1];
  for (size_t c = 1; c <= 256; ++c) count[c] += count[c - 1];
  std::vector<uint32_t> next(n);
  for (size_t k = 0; k < n; ++k) next[count[t.bytes[k]]++] = uint32_t(k);
  Bytes out(n);
  uint32_t k = next[size_t(t.index)];
  for (size_t i = 0; i < n; ++i) {
    out[i] = t.bytes[k];
    k = next[k];
  }
  return out;
}

// The length of the shortest u with block = u^k (the failure function of the
// block's prefix matcher gives its shortest period).
size_t primitive_root_length(const Bytes& s) {
  const size_t n = s.size();
  std::vector<size_t> fail(n + 1, 0);
  for (size_t i = 1, k = 0; i < n; ++i) {
    while (k > 0 && s[i] != s[k]) k = fail[k];
    if (s[i] == s[k]) ++k;
    fail[i + 1] = k;
  }
  const size_t period = n - fail[n];
  return n % period == 0 ? period : n;
}

// Checks a large block: its primitive root u must invert, and the block u^k
// must give each byte of u's transform k times, indexed inside the group of
// rotation 0.
void expect_inverts(const Bytes& block, const std::string& what) {
  const size_t root_len = primitive_root_length(block);
  const Bytes root(block.begin(), block.begin() + ptrdiff_t(root_len));
  const Transform root_t = run_route(root);
  ASSERT_GE(root_t.index, 0) << what;
  ASSERT_LT(root_t.index, int32_t(root_len)) << what;
  EXPECT_TRUE(invert(root_t) == root) << what << ", " << root_len << " bytes";
  if (root_len == block.size()) return;
  const size_t k = block.size() / root_len;
  const Transform got = run_route(block);
  Bytes want;
  for (uint8_t c : root_t.bytes) want.insert(want.end(), k, c);
  EXPECT_TRUE(got.bytes == want) << what << ", " << block.size() << " bytes";
  EXPECT_EQ(got.index / int32_t(k), root_t.index) << what;
}

Bytes repeat(const Bytes& unit, size_t times) {
  Bytes out;
  for (size_t t = 0; t < times; ++t) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

Bytes fibonacci_word(size_t n) {
  std::string a = "a", b = "ab";
  while (b.size() < n) {
    std::string c = b + a;
    a = std::move(b);
    b = std::move(c);
  }
  return Bytes(b.begin(), b.begin() + ptrdiff_t(n));
}

Bytes thue_morse(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t('a' + __builtin_popcountll(i) % 2);
  return out;
}

TEST(BwtSuffixSort, FitsTheReportedWorkSize) {
  for (int32_t n = 1; n < 200000; n += (n < 1000 ? 1 : 997)) {
    ASSERT_LE(zq::bzip2::bwt_suffix_sort_work_bytes(n), reported_work_bytes(n)) << n;
  }
  for (int32_t n : {16 << 20, 100 << 20, 0x7fffffff / 18}) {
    EXPECT_LE(zq::bzip2::bwt_suffix_sort_work_bytes(n), reported_work_bytes(n)) << n;
  }
}

// Mode 1 takes the route where its buffer (6n + 524,484 bytes) holds the
// route's work; the public header names the last such length.
TEST(BwtSuffixSort, FitsTheMainMethodBufferUpTo45322Bytes) {
  auto main_bytes = [](int32_t n) { return size_t(6 * int64_t(n) + 524484); };
  EXPECT_LE(zq::bzip2::bwt_suffix_sort_work_bytes(45322), main_bytes(45322));
  EXPECT_GT(zq::bzip2::bwt_suffix_sort_work_bytes(45323), main_bytes(45323));
}

TEST(BwtSuffixSort, KnownTransform) {
  const Bytes block = {'a', 'b', 'r', 'a', 'c', 'a', 'd', 'a', 'b', 'r', 'a'};
  const Transform got = run_route(block);
  EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), "rdarcaaaabb");
  EXPECT_EQ(got.index, 2);
}

TEST(BwtSuffixSort, RandomSmallBlocks) {
  std::mt19937 rng(11);
#ifdef ZQ_SANITIZE_BUILD
  const int rounds = 600;
#else
  const int rounds = 4000;
#endif
  // Alphabets of 2, 3, 4, 16 and 256 values.
  const uint32_t alphabets[] = {2, 3, 4, 16, 256};
  for (int r = 0; r < rounds; ++r) {
    const size_t n = 1 + rng() % 300;
    const uint32_t sigma = alphabets[size_t(r) % std::size(alphabets)];
    Bytes block(n);
    for (auto& b : block) b = uint8_t(sigma == 256 ? rng() : 'a' + rng() % sigma);
    expect_matches_reference(block, "random, alphabet " + std::to_string(sigma));
  }
}

TEST(BwtSuffixSort, AllEqualBlocksComeBackUnchanged) {
  for (size_t n : {1, 2, 3, 99, 100, 150, 4096, 100000}) {
    const Bytes block(n, 0x5a);
    const Transform got = run_route(block);
    EXPECT_EQ(got.bytes, block) << n;
    EXPECT_EQ(got.index, 0) << n;
  }
}

// u^k for varied u and k (k = 1 included), each also turned to every
// rotation's start, so the least rotation lies anywhere.
TEST(BwtSuffixSort, PeriodicBlocks) {
  std::mt19937 rng(12);
  const Bytes units[] = {{'a', 'b'}, {'b', 'a'}, {'a', 'a', 'b'}, {'a', 'b', 'a', 'b', 'b'}, {'z'},
                         {'a', 'b', 'r', 'a', 'c', 'a', 'd', 'a', 'b', 'r', 'a'}};
  for (const Bytes& unit : units) {
    for (size_t k : {1, 2, 3, 7, 20}) {
      const Bytes block = repeat(unit, k);
      for (size_t shift = 0; shift < block.size(); shift += 1 + block.size() / 9) {
        Bytes turned = block;
        std::rotate(turned.begin(), turned.begin() + ptrdiff_t(shift), turned.end());
        expect_matches_reference(turned, "periodic");
      }
    }
  }
  for (int r = 0; r < 300; ++r) {
    Bytes unit(1 + rng() % 12);
    for (auto& b : unit) b = uint8_t('a' + rng() % 3);
    Bytes block = repeat(unit, 1 + rng() % 25);
    std::rotate(block.begin(), block.begin() + ptrdiff_t(rng() % block.size()), block.end());
    expect_matches_reference(block, "random periodic");
  }
}

// A large power u^k: every byte of u's transform stands k times.
TEST(BwtSuffixSort, LargePowerRepeatsTheRootTransform) {
  const Bytes unit = {'a', 'b', 'r', 'a', 'c', 'a', 'd', 'a', 'b', 'r', 'a', 'x'};
  const Reference root = reference_transform(unit);
  for (size_t k : {1000, 90000}) {
    const Transform got = run_route(repeat(unit, k));
    Bytes want;
    for (uint8_t c : root.bytes) want.insert(want.end(), k, c);
    EXPECT_EQ(got.bytes, want) << k;
    EXPECT_GE(got.index, root.first_index * int32_t(k));
    EXPECT_LT(got.index, (root.last_index + 1) * int32_t(k));
  }
}

TEST(BwtSuffixSort, HardBlocks) {
  for (size_t n : {5, 34, 55, 89, 100, 233, 300}) {
    expect_matches_reference(fibonacci_word(n), "Fibonacci");
    expect_matches_reference(thue_morse(n), "Thue-Morse");
  }
  Bytes runs(299, 'a');
  runs.push_back('b');
  expect_matches_reference(runs, "one run");
  Bytes abac;
  for (int i = 0; i < 149; ++i) abac.insert(abac.end(), {'a', 'b'});
  abac.insert(abac.end(), {'a', 'c'});
  expect_matches_reference(abac, "ab...ac");
#ifdef ZQ_SANITIZE_BUILD
  const size_t large = 1 << 16;
#else
  const size_t large = 1 << 20;
#endif
  expect_inverts(fibonacci_word(large), "Fibonacci");
  expect_inverts(fibonacci_word(large - 1), "Fibonacci");
  expect_inverts(thue_morse(large), "Thue-Morse");
  Bytes tail(large, 'a');
  tail.back() = 'b';
  expect_inverts(tail, "one run");
}

TEST(BwtSuffixSort, CorpusBlocks) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& file : zqtest::corpus_files()) {
    if (file.bytes.empty()) continue;
#ifdef ZQ_SANITIZE_BUILD
    const size_t block = 60000;
#else
    const size_t block = 900000;
#endif
    for (size_t at = 0; at < file.bytes.size(); at += block) {
      const size_t len = std::min(block, file.bytes.size() - at);
      const Bytes part(file.bytes.begin() + ptrdiff_t(at), file.bytes.begin() + ptrdiff_t(at + len));
      expect_inverts(part, file.name);
    }
  }
}

// The route stays inside its own size (not only the larger reported one):
// work buffers of exactly bwt_suffix_sort_work_bytes(n), ending at a guard
// page, for blocks that go several levels deep and at varied alignments.
TEST(BwtSuffixSort, StaysInsideItsOwnWorkSize) {
  std::vector<Bytes> blocks = {fibonacci_word(5000), fibonacci_word(4999), thue_morse(4096),
                               zqtest::random_bytes(3001, 4), zqtest::compressible_bytes(20000, 5)};
  Bytes abac;
  for (int i = 0; i < 1000; ++i) abac.insert(abac.end(), {'a', 'b'});
  abac.insert(abac.end(), {'a', 'c'});
  blocks.push_back(abac);
  for (int32_t n : {2, 3, 17, 100}) blocks.push_back(zqtest::random_bytes(size_t(n), uint32_t(n)));
  for (const Bytes& block : blocks) {
    const int32_t n = int32_t(block.size());
    zqtest::GuardedBuffer work(zq::bzip2::bwt_suffix_sort_work_bytes(n));
    Transform got;
    got.bytes.resize(block.size());
    zq::bzip2::bwt_by_suffix_sort(block.data(), got.bytes.data(), n, &got.index, work.data());
    EXPECT_TRUE(got.bytes == run_route_on_heap(block).bytes) << n;
    EXPECT_TRUE(invert(got) == block) << n;
  }
}

TEST(BwtSuffixSort, WorkBufferGuardedOnBothSides) {
  const Bytes block = zqtest::compressible_bytes(50000, 3);
  const Transform after = run_route(block, zqtest::GuardedBuffer::Guard::After);
  const Transform before = run_route(block, zqtest::GuardedBuffer::Guard::Before);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.index, before.index);
  EXPECT_TRUE(invert(after) == block);
}

}  // namespace
