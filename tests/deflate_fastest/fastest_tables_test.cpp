// fastest_tables_test.cpp - code tables from counts and the dynamic block
// headers that describe them: length limits and Kraft sums under hostile
// counts, fixed tie order, run-length coding of the lengths, and headers that
// zlib's inflate accepts.

#include "deflate_fastest/fastest_test_util.hpp"
#include "support/corpus.hpp"
#include "zqdc.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace fastest_test;

namespace {

struct Tables {
  std::array<ZqDeflateHuffEntry, kLitLen> lit{};
  std::array<ZqDeflateHuffEntry, kDist> dist{};
};

ZqStatus build(const std::vector<uint32_t>& lit_counts, const std::vector<uint32_t>& dist_counts, Tables& t) {
  return zqsDeflateLZ77FastestGenHuffTable_8u(lit_counts.data(), dist_counts.data(), t.lit.data(), t.dist.data());
}

int count_of_length(const ZqDeflateHuffEntry* codes, int n, int len) {
  int c = 0;
  for (int i = 0; i < n; ++i) c += codes[i].codeLen == len;
  return c;
}

// Canonical codes: within the table, codes of one length increase with the
// symbol and every shorter code is numerically below (prefix-free, as RFC 1951).
void expect_canonical(const ZqDeflateHuffEntry* codes, int n) {
  auto msb_first = [](const ZqDeflateHuffEntry& e) {
    uint32_t c = 0;
    for (int b = 0; b < e.codeLen; ++b) c = (c << 1) | ((e.value >> b) & 1u);
    return c;
  };
  for (int a = 0; a < n; ++a) {
    EXPECT_EQ(codes[a].value >> codes[a].codeLen, 0u) << "stray bits above the code of " << a;
    for (int b = a + 1; b < n; ++b) {
      const int la = codes[a].codeLen, lb = codes[b].codeLen;
      if (la == 0 || lb == 0) continue;
      if (la == lb) {
        EXPECT_LT(msb_first(codes[a]), msb_first(codes[b])) << a << " " << b;
      } else {
        // The shorter code, extended with zeros, lies before the longer's prefix range.
        const auto& s = la < lb ? codes[a] : codes[b];
        const auto& l = la < lb ? codes[b] : codes[a];
        EXPECT_NE(msb_first(l) >> (l.codeLen - s.codeLen), msb_first(s)) << "prefix " << a << " " << b;
      }
    }
  }
}

void expect_valid(const Tables& t) {
  EXPECT_LE(longest(t.lit.data(), kLitLen), 15);
  EXPECT_LE(longest(t.dist.data(), kDist), 9);
  // Every symbol gets a code and the trees are full.
  EXPECT_EQ(count_of_length(t.lit.data(), kLitLen, 0), 0);
  EXPECT_EQ(count_of_length(t.dist.data(), kDist, 0), 0);
  EXPECT_EQ(kraft_sum(t.lit.data(), kLitLen), uint64_t{1} << 24);
  EXPECT_EQ(kraft_sum(t.dist.data(), kDist), uint64_t{1} << 24);
}

std::vector<uint8_t> header_of(const Tables& t, uint32_t* bits_out = nullptr) {
  std::vector<uint8_t> h(ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES);
  uint32_t bytes = 0, bits = 0;
  EXPECT_EQ(zqsDeflateLZ77FastestGenHeader_8u(t.lit.data(), t.dist.data(), h.data(), &bytes, &bits), zqStsOk);
  EXPECT_EQ(bytes, (bits + 7) / 8);
  h.resize(bytes);
  if (bits_out) *bits_out = bits;
  return h;
}

// A whole final block: the header, `data` as literals, end-of-block.
std::vector<uint8_t> literal_block(const Tables& t, const std::vector<uint8_t>& data) {
  uint32_t bits = 0;
  std::vector<uint8_t> header = header_of(t, &bits);
  BitWriter w;
  for (uint32_t i = 0; i < bits; ++i) w.put((header[i / 8] >> (i % 8)) & 1u, 1);
  for (uint8_t b : data) w.put_code(t.lit[b]);
  w.put_code(t.lit[256]);
  return w.finish();
}

std::vector<uint32_t> fibonacci(int n, int start) {
  std::vector<uint32_t> f(n);
  uint64_t a = 1, b = 1;
  for (int i = 0; i < n; ++i) {
    f[i] = i < start ? 0u : static_cast<uint32_t>(a);
    if (i >= start) {
      uint64_t c = a + b;
      a = b;
      b = c > 0x7FFFFFFFu ? 0x7FFFFFFFu : c;
    }
  }
  return f;
}

}  // namespace

TEST(FastestHuffTable, AllZeroCountsGiveEveryoneACode) {
  Tables t;
  ASSERT_EQ(build(std::vector<uint32_t>(kLitLen, 0), std::vector<uint32_t>(kDist, 0), t), zqStsOk);
  expect_valid(t);
  // 286 equal weights: 226 codes of 8 bits and 60 of 9; 30: 2 of 4 bits, 28 of 5.
  EXPECT_EQ(count_of_length(t.lit.data(), kLitLen, 8), 226);
  EXPECT_EQ(count_of_length(t.lit.data(), kLitLen, 9), 60);
  EXPECT_EQ(count_of_length(t.dist.data(), kDist, 4), 2);
  EXPECT_EQ(count_of_length(t.dist.data(), kDist, 5), 28);
  expect_canonical(t.lit.data(), kLitLen);
  expect_canonical(t.dist.data(), kDist);
}

TEST(FastestHuffTable, HostileCountsStayWithinTheLimits) {
  struct Case {
    std::string name;
    std::vector<uint32_t> lit, dist;
  };
  std::vector<uint32_t> one_lit(kLitLen, 0), one_dist(kDist, 0);
  one_lit['e'] = 1000000;
  one_dist[3] = 77;
  std::vector<uint32_t> ramp_lit(kLitLen), ramp_dist(kDist);
  for (int i = 0; i < kLitLen; ++i) ramp_lit[i] = static_cast<uint32_t>(i * i);
  for (int i = 0; i < kDist; ++i) ramp_dist[i] = static_cast<uint32_t>(1u << (i / 2));
  std::vector<uint32_t> huge_lit(kLitLen, 0x7FFFFFFFu), huge_dist(kDist, 0xFFFFFFFFu);
  const std::vector<Case> cases = {
      // Fibonacci counts need codes as long as the sequence; retries flatten them.
      {"fibonacci", fibonacci(kLitLen, 250), fibonacci(kDist, 0)},
      {"forty fibonacci counts", fibonacci(kLitLen, kLitLen - 40), fibonacci(kDist, 8)},
      {"single symbol", one_lit, one_dist},
      {"steep ramps", ramp_lit, ramp_dist},
      // Weights saturate; counts above 2^31 read as negative weights.
      {"saturated and negative", huge_lit, huge_dist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tables t;
    ASSERT_EQ(build(c.lit, c.dist, t), zqStsOk);
    expect_valid(t);
    // The headers of these tables parse, and zlib decodes a block made with them.
    std::vector<uint8_t> data = zqtest::compressible_bytes(3000, 7);
    std::vector<uint8_t> out;
    ASSERT_TRUE(raw_inflate(literal_block(t, data), out, data.size()));
    EXPECT_EQ(out, data);
  }
}

TEST(FastestHuffTable, SingleFrequentSymbolTakesOneBit) {
  std::vector<uint32_t> lit(kLitLen, 0), dist(kDist, 0);
  lit[0] = 1000;  // heavier than all other 285 symbols together
  Tables t;
  ASSERT_EQ(build(lit, dist, t), zqStsOk);
  EXPECT_EQ(t.lit[0].codeLen, 1);
  EXPECT_EQ(t.lit[0].value, 0);
  expect_valid(t);
}

TEST(FastestHuffTable, ExponentialCountsReportOverflowButFillTheTables) {
  // Doubling counts up to 2^29 need 29-bit codes; k = 4095 cannot flatten them.
  std::vector<uint32_t> lit(kLitLen, 1), dist(kDist);
  for (int i = 0; i < kDist; ++i) dist[i] = 1u << i;
  Tables t;
  for (auto& e : t.dist) e = {0xAAAA, 0xAAAA};
  EXPECT_EQ(build(lit, dist, t), zqStsHuffLenOverflow);
  EXPECT_GT(longest(t.dist.data(), kDist), 9);
  double kraft = 0;  // exact in a double for lengths this short
  for (const auto& e : t.dist) kraft += std::ldexp(1.0, -e.codeLen);
  EXPECT_EQ(kraft, 1.0);
  EXPECT_LE(longest(t.lit.data(), kLitLen), 15);
}

TEST(FastestHuffTable, SameCountsSameTables) {
  // Many ties among unequal weights exercise the sort's order of equal weights.
  std::vector<uint32_t> lit(kLitLen), dist(kDist);
  for (int i = 0; i < kLitLen; ++i) lit[i] = static_cast<uint32_t>((i * 37) % 11);
  for (int i = 0; i < kDist; ++i) dist[i] = static_cast<uint32_t>((i * 7) % 5);
  Tables a, b;
  ASSERT_EQ(build(lit, dist, a), zqStsOk);
  // An unrelated call in between must not matter.
  Tables other;
  ASSERT_EQ(build(std::vector<uint32_t>(kLitLen, 5), std::vector<uint32_t>(kDist, 9), other), zqStsOk);
  ASSERT_EQ(build(lit, dist, b), zqStsOk);
  EXPECT_EQ(std::memcmp(a.lit.data(), b.lit.data(), sizeof a.lit), 0);
  EXPECT_EQ(std::memcmp(a.dist.data(), b.dist.data(), sizeof a.dist), 0);
  expect_valid(a);
  expect_canonical(a.lit.data(), kLitLen);
}

TEST(FastestHuffTable, EqualWeightsKeepSymbolOrder) {
  // With all weights equal the sort moves nothing, and each merged entry goes
  // before the merged entries of equal weight: the pair merged first, symbols
  // 0 and 1, ends up nearest the root.
  Tables t;
  ASSERT_EQ(build(std::vector<uint32_t>(kLitLen, 3), std::vector<uint32_t>(kDist, 3), t), zqStsOk);
  for (int s = 0; s < kDist; ++s) EXPECT_EQ(t.dist[s].codeLen, s < 2 ? 4 : 5) << s;
  // Canonical, bit-reversed: 0000 and 0001, then 5-bit codes from 00100 to 11111.
  EXPECT_EQ(t.dist[0].value, 0b0000);
  EXPECT_EQ(t.dist[1].value, 0b1000);
  EXPECT_EQ(t.dist[2].value, 0b00100);
  EXPECT_EQ(t.dist[3].value, 0b10100);
  EXPECT_EQ(t.dist[29].value, 0b11111);
}

TEST(FastestHeader, StartsWithFinalDynamicAndAllLengths) {
  Tables t;
  ASSERT_EQ(build(std::vector<uint32_t>(kLitLen, 0), std::vector<uint32_t>(kDist, 0), t), zqStsOk);
  std::vector<uint8_t> h = header_of(t);
  // Bits 1, 0, 1, then HLIT 29 and HDIST 29.
  EXPECT_EQ((h[0] | h[1] << 8) & 0x1FFF, 1u | 2u << 1 | 29u << 3 | 29u << 8);
  ParsedHeader p = parse_header(h);
  ASSERT_TRUE(p.ok);
  for (int s = 0; s < kLitLen; ++s) EXPECT_EQ(p.lengths[s], t.lit[s].codeLen) << s;
  for (int s = 0; s < kDist; ++s) EXPECT_EQ(p.lengths[kLitLen + s], t.dist[s].codeLen) << s;
  // The header by itself plus end-of-block is a valid empty stream.
  std::vector<uint8_t> out;
  EXPECT_TRUE(raw_inflate(literal_block(t, {}), out, 0));
  EXPECT_TRUE(out.empty());
}

TEST(FastestHeader, RunLengthCodesEachSequence) {
  struct Case {
    std::string name;
    std::vector<int> lit;   // first lengths of the literal/length table; the rest are 0
    std::vector<int> dist;  // all 30 distance lengths
    std::vector<int> lit_symbols;   // expected code-length symbols, 16/17/18 with their run
    std::vector<int> dist_symbols;
  };
  const std::vector<int> d5(30, 5);
  const std::vector<int> d5_symbols = {5, 16, 6, 16, 6, 16, 6, 16, 6, 16, 5};
  auto zeros_after = [](int used) {
    std::vector<int> s;
    for (int left = kLitLen - used; left > 0;) {
      int run = left > 138 ? 138 : left;
      if (run < 3) {
        s.insert(s.end(), run, 0);
      } else {
        s.push_back(run <= 10 ? 17 : 18);
        s.push_back(run);
      }
      left -= run;
    }
    return s;
  };
  auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      // Equal distance lengths: one length, then runs of 16 of at most 6.
      {"equal distances", {}, d5, zeros_after(0), d5_symbols},
      // Runs of the previous length: 2 stay literal, 3..6 become 16, 7 = 6 + 1.
      {"repeats", {7, 7, 7, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4}, d5,
       join({7, 7, 7, 3, 16, 3, 4, 16, 6, 4}, zeros_after(15)), d5_symbols},
      // Zero runs: 1 and 2 stay literal, 3 takes 17, 11 takes 18; a zero run
      // forgets the previous length.
      {"zero runs",
       {6, 0, 6, 0, 0, 6, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 6, 6},
       d5,
       join({6, 0, 6, 0, 0, 6, 17, 3, 6, 18, 11, 6, 16, 3}, zeros_after(25)), d5_symbols},
      // 138 zeros at most per symbol 18; runs stop at the end of the sequence.
      {"long zero runs", {}, std::vector<int>(30, 0), zeros_after(0), {18, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tables t;
    for (size_t i = 0; i < c.lit.size(); ++i) t.lit[i].codeLen = static_cast<uint16_t>(c.lit[i]);
    for (size_t i = 0; i < c.dist.size(); ++i) t.dist[i].codeLen = static_cast<uint16_t>(c.dist[i]);
    ParsedHeader p = parse_header(header_of(t));
    ASSERT_TRUE(p.ok);
    // The symbols of the two sequences, split where the literal/length lengths end.
    std::vector<int> lit_part, dist_part;
    size_t described = 0;
    for (size_t i = 0; i < p.symbols.size(); ++i) {
      auto& part = described < static_cast<size_t>(kLitLen) ? lit_part : dist_part;
      int sym = p.symbols[i];
      part.push_back(sym);
      if (sym >= 16) {
        int run = p.symbols[++i];
        part.push_back(run);
        described += run;
      } else {
        described += 1;
      }
    }
    EXPECT_EQ(lit_part, c.lit_symbols);
    EXPECT_EQ(dist_part, c.dist_symbols);
  }
}

TEST(FastestHeader, AllZeroTablesSendFourCodeLengthLengths) {
  Tables t;  // every codeLen 0: only symbols 17 and 18 occur
  ParsedHeader p = parse_header(header_of(t));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.hclen, 0u);
  EXPECT_EQ(p.code_len_lengths[17], 1);
  EXPECT_EQ(p.code_len_lengths[18], 1);
  EXPECT_EQ(p.code_len_lengths[0], 0);
}

TEST(FastestHeader, RefusesLengthsNoHeaderCanDescribe) {
  Tables t;
  ASSERT_EQ(build(std::vector<uint32_t>(kLitLen, 0), std::vector<uint32_t>(kDist, 0), t), zqStsOk);
  t.lit[100].codeLen = 16;
  std::vector<uint8_t> h(ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES, 0xEE);
  uint32_t bytes = 123, bits = 456;
  EXPECT_EQ(zqsDeflateLZ77FastestGenHeader_8u(t.lit.data(), t.dist.data(), h.data(), &bytes, &bits), zqStsBadSize);
  EXPECT_EQ(bytes, 123u);
  EXPECT_EQ(bits, 456u);
  EXPECT_EQ(h, std::vector<uint8_t>(ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES, 0xEE));
}

TEST(FastestHeader, WritesOnlyItsOwnBytesAndFitsTheLargestBound) {
  // Lengths chosen so that every zero run is 11..138 long (7 extra bits) and
  // the code-length code is as long as it gets.
  Tables t;
  for (int i = 0; i < kLitLen; ++i) t.lit[i].codeLen = static_cast<uint16_t>(i % 2 ? 0 : 1 + (i / 2) % 15);
  for (int i = 0; i < kDist; ++i) t.dist[i].codeLen = static_cast<uint16_t>(1 + i % 15);
  std::vector<uint8_t> h(ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES + 16, 0xEE);
  uint32_t bytes = 0, bits = 0;
  ASSERT_EQ(zqsDeflateLZ77FastestGenHeader_8u(t.lit.data(), t.dist.data(), h.data() + 1, &bytes, &bits), zqStsOk);
  EXPECT_LE(bytes, static_cast<uint32_t>(ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES));
  EXPECT_EQ(h[0], 0xEE);
  for (size_t i = bytes + 1; i < h.size(); ++i) ASSERT_EQ(h[i], 0xEE) << i;
  // The unused bits of the last byte are zero.
  if (bits % 8) {
    EXPECT_EQ(h[bytes] >> (bits % 8), 0);
  }
  std::vector<uint8_t> own(h.begin() + 1, h.begin() + 1 + bytes);
  ParsedHeader p = parse_header(own);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.bits, bits);
}

TEST(FastestHeader, CorpusStatisticsGiveHeadersZlibAccepts) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& f : zqtest::corpus_files()) {
    SCOPED_TRACE(f.name);
    std::vector<uint32_t> lit(kLitLen, 0), dist(kDist, 0);
    for (uint8_t b : f.bytes) ++lit[b];
    Tables t;
    ASSERT_EQ(build(lit, dist, t), zqStsOk);
    expect_valid(t);
    std::vector<uint8_t> out;
    ASSERT_TRUE(raw_inflate(literal_block(t, f.bytes), out, f.bytes.size()));
    EXPECT_TRUE(out == f.bytes);
  }
}
