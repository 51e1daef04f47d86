// mtf_test.cpp - move-to-front in both directions: the known vectors, state
// carried across calls, in-place use, and agreement with the byte-at-a-time
// rules over generated and corpus data (the rank-table forward direction also
// from states that are not permutations).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/corpus.hpp"
#include "support/feature_override.hpp"
#include "zqcore.h"
#include "zqdc.h"

namespace {

using Bytes = std::vector<uint8_t>;

ZqMTFState fresh() {
  ZqMTFState s;
  EXPECT_EQ(zqsMTFInit_8u(&s), zqStsOk);
  return s;
}

// The rules, one byte at a time.
Bytes forward_rules(const Bytes& in, ZqMTFState& s) {
  Bytes out(in.size());
  for (size_t k = 0; k < in.size(); ++k) {
    const uint8_t r = s.table[in[k]];
    for (auto& rank : s.table)
      if (rank < r) ++rank;
    s.table[in[k]] = 0;
    out[k] = r;
  }
  return out;
}

Bytes inverse_rules(const Bytes& in, ZqMTFState& s) {
  Bytes out(in.size());
  for (size_t k = 0; k < in.size(); ++k) {
    const uint8_t v = s.table[in[k]];
    std::memmove(s.table + 1, s.table, in[k]);
    s.table[0] = v;
    out[k] = v;
  }
  return out;
}

Bytes forward(const Bytes& in, ZqMTFState& s) {
  Bytes out(in.size());
  EXPECT_EQ(zqsMTFFwd_8u(in.data(), out.data(), int32_t(in.size()), &s), zqStsOk);
  return out;
}

Bytes inverse(const Bytes& in, ZqMTFState& s) {
  Bytes out(in.size());
  EXPECT_EQ(zqsMTFInv_8u(in.data(), out.data(), int32_t(in.size()), &s), zqStsOk);
  return out;
}

TEST(MoveToFront, SizeAndIdentity) {
  int32_t size = 0;
  EXPECT_EQ(zqsMTFGetSize_8u(&size), zqStsOk);
  EXPECT_EQ(size, 256);
  ZqMTFState s;
  std::memset(&s, 0xEE, sizeof s);
  ASSERT_EQ(zqsMTFInit_8u(&s), zqStsOk);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(s.table[i], i);
}

TEST(MoveToFront, KnownVectors) {
  struct Case {
    Bytes values, ranks;
  };
  const Case cases[] = {
      {{1, 1, 0}, {1, 0, 1}},
      {{7, 7, 7, 7}, {7, 0, 0, 0}},  // a run yields its rank once, then zeros
      {{255, 0, 255}, {255, 1, 1}},
      {{3, 2, 1, 0}, {3, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    ZqMTFState f = fresh(), i = fresh();
    EXPECT_EQ(forward(c.values, f), c.ranks);
    EXPECT_EQ(inverse(c.ranks, i), c.values);
  }
  ZqMTFState s = fresh();
  forward({2}, s);
  EXPECT_EQ(s.table[0], 1);
  EXPECT_EQ(s.table[1], 2);
  EXPECT_EQ(s.table[2], 0);
  for (int v = 3; v < 256; ++v) EXPECT_EQ(s.table[v], v);
  ZqMTFState l = fresh();
  inverse({2}, l);
  EXPECT_EQ(l.table[0], 2);
  EXPECT_EQ(l.table[1], 0);
  EXPECT_EQ(l.table[2], 1);
}

// Streams that reach every rank class: small alphabets (ranks stay low),
// skewed and uniform bytes, and long runs.
std::vector<Bytes> generated() {
  std::vector<Bytes> out;
  std::mt19937 rng(7);
  for (int alphabet : {2, 5, 17, 40, 100, 256}) {
    Bytes b(3000);
    for (auto& x : b) x = uint8_t(rng() % alphabet);
    out.push_back(b);
  }
  Bytes skew(5000);
  std::geometric_distribution<int> g(0.05);
  for (auto& x : skew) x = uint8_t(std::min(255, g(rng)));
  out.push_back(skew);
  out.push_back(zqtest::compressible_bytes(20000, 3));
  out.push_back(Bytes(1000, 200));
  return out;
}

TEST(MoveToFront, MatchesTheRules) {
  for (const Bytes& in : generated()) {
    ZqMTFState a = fresh(), b = fresh();
    const Bytes ranks = forward(in, a);
    EXPECT_EQ(ranks, forward_rules(in, b));
    EXPECT_EQ(std::memcmp(a.table, b.table, 256), 0);
    ZqMTFState c = fresh(), d = fresh();
    EXPECT_EQ(inverse(ranks, c), in);
    inverse_rules(ranks, d);
    EXPECT_EQ(std::memcmp(c.table, d.table, 256), 0);
    // Ranks as input to the inverse of arbitrary bytes, too.
    ZqMTFState e = fresh(), f = fresh();
    EXPECT_EQ(inverse(in, e), inverse_rules(in, f));
    EXPECT_EQ(std::memcmp(e.table, f.table, 256), 0);
  }
}

TEST(MoveToFront, StatesThatAreNotPermutations) {
  std::mt19937 rng(11);
  const Bytes in = generated()[3];
  for (int round = 0; round < 8; ++round) {
    ZqMTFState a, b;
    for (auto& x : a.table) x = uint8_t(rng() % (round < 4 ? 256 : 8));
    b = a;
    EXPECT_EQ(forward(in, a), forward_rules(in, b));
    EXPECT_EQ(std::memcmp(a.table, b.table, 256), 0);
    for (auto& x : a.table) x = uint8_t(rng());
    b = a;
    EXPECT_EQ(inverse(in, a), inverse_rules(in, b));
    EXPECT_EQ(std::memcmp(a.table, b.table, 256), 0);
  }
}

TEST(MoveToFront, SplitCallsAndInPlace) {
  const Bytes in = generated()[2];
  ZqMTFState whole = fresh();
  const Bytes ranks = forward(in, whole);
  for (size_t cut : {size_t(1), size_t(2), size_t(15), size_t(16), size_t(33), in.size() / 2, in.size() - 1}) {
    ZqMTFState s = fresh();
    Bytes buf = in;
    ASSERT_EQ(zqsMTFFwd_8u(buf.data(), buf.data(), int32_t(cut), &s), zqStsOk);
    ASSERT_EQ(zqsMTFFwd_8u(buf.data() + cut, buf.data() + cut, int32_t(in.size() - cut), &s), zqStsOk);
    EXPECT_EQ(buf, ranks) << cut;
    EXPECT_EQ(std::memcmp(s.table, whole.table, 256), 0);
    ZqMTFState t = fresh();
    ASSERT_EQ(zqsMTFInv_8u(buf.data(), buf.data(), int32_t(cut), &t), zqStsOk);
    ASSERT_EQ(zqsMTFInv_8u(buf.data() + cut, buf.data() + cut, int32_t(in.size() - cut), &t), zqStsOk);
    EXPECT_EQ(buf, in) << cut;
  }
}

TEST(MoveToFront, CorpusRoundTrip) {
  ZQ_REQUIRE_CORPUS();
#ifdef ZQ_SANITIZE_BUILD
  constexpr size_t kSample = 20000;  // the rules are 256 steps a byte
#else
  constexpr size_t kSample = 200000;
#endif
  for (const auto& f : zqtest::corpus_files()) {
    if (f.bytes.empty()) continue;
    const Bytes in(f.bytes.begin(), f.bytes.begin() + std::min(f.bytes.size(), kSample));
    ZqMTFState a = fresh(), b = fresh(), c = fresh();
    const Bytes ranks = forward(in, a);
    EXPECT_EQ(ranks, forward_rules(in, b)) << f.name;
    EXPECT_EQ(inverse(ranks, c), in) << f.name;
  }
}

// Every kernel set this machine runs gives the rules' bytes and tables in
// both directions: generated data, arbitrary lists and rank tables (so that
// every position of the list moves, across every register boundary), and
// in-place calls. A set the machine (or ZQ_CPU) does not have is named as
// skipped.
class MoveToFrontSets : public ::testing::TestWithParam<int32_t> {};

TEST_P(MoveToFrontSets, EveryPathMatchesTheRules) {
  ZQ_SKIP_UNLESS_KERNEL_SET(GetParam());
  zqtest::CapKernelSet cap(GetParam());
  std::mt19937 rng(11);
  std::vector<Bytes> inputs = generated();
  Bytes every_position(256 * 3);
  for (size_t i = 0; i < every_position.size(); ++i) every_position[i] = uint8_t(255 - i % 256);
  inputs.push_back(every_position);
  for (const Bytes& in : inputs) {
    for (int round = 0; round < 3; ++round) {
      ZqMTFState a = fresh();
      if (round > 0)
        for (auto& x : a.table) x = uint8_t(rng() % (round == 1 ? 256 : 64));
      ZqMTFState b = a;
      Bytes in_place = in;
      ASSERT_EQ(zqsMTFInv_8u(in_place.data(), in_place.data(), int32_t(in.size()), &a), zqStsOk);
      EXPECT_EQ(in_place, inverse_rules(in, b));
      EXPECT_EQ(std::memcmp(a.table, b.table, 256), 0);
      ZqMTFState c = fresh(), d = fresh();
      in_place = in;
      ASSERT_EQ(zqsMTFFwd_8u(in_place.data(), in_place.data(), int32_t(in.size()), &c), zqStsOk);
      EXPECT_EQ(in_place, forward_rules(in, d));
      EXPECT_EQ(std::memcmp(c.table, d.table, 256), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EverySet, MoveToFrontSets,
                         ::testing::ValuesIn(zqtest::kEveryKernelSet),
                         [](const auto& param_info) { return zqtest::kernel_set_test_name(param_info.param); });

}  // namespace
