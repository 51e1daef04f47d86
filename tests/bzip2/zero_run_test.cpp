// zero_run_test.cpp - bzip2 zero-run coding: the digits of runs, the symbol
// counts, how runs are split when the output is short (checked against a
// literal model of the rules at every capacity), the no-progress refusal,
// round trips, and hostile symbols in guarded buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "bzip2/stages_reference.hpp"
#include "support/corpus.hpp"
#include "support/guarded_buffer.hpp"

namespace {

using stagestest::Bytes;
using stagestest::Symbols;

// Checks zero-run coding with fixed vectors, with literal models of the splitting rules and with
// round trips. encode_call and decode_call each make one library call on a marker-filled buffer,
// check the pointer and counts it leaves behind, and return the same struct as model_encode or
// model_decode, so the two compare field by field. In a run, digit d at position k is worth (d +
// 1) << k, so RUNA, RUNB is 1 + 4 = 5 zeros; a nonzero byte b becomes symbol b + 1. The generators
// have fixed seeds, so a round and capacity named in a trace come up again on the next run.
constexpr uint16_t RUNA = 0, RUNB = 1;

struct EncodeCall {
  ZqStatus status;
  int32_t consumed;
  Symbols out;
  // Indexed by symbol. encode_call starts it from zeros, so it holds the counts of one call and
  // can be compared with counts_of(out).
  std::vector<uint32_t> freq;
};

// The 16 extra symbols behind the stated capacity keep the 0xEEEE marker unless the encoder writes
// past its limit. The capacity must be at least what the caller wants tested, since it is passed
// on unchanged.
EncodeCall encode_call(const Bytes& src, int32_t capacity) {
  Symbols dst(size_t(capacity) + 16, 0xEEEE);
  std::vector<uint32_t> freq(258, 0);
  const uint8_t* p = src.data();
  int32_t len = int32_t(src.size());
  int32_t written = capacity;
  const ZqStatus st = zqsEncodeZ1Z2_BZ2_8u16u(&p, &len, dst.data(), &written, freq.data());
  // The pointer and the remaining length have to move together: the bytes p has passed equal the
  // bytes gone from len.
  EXPECT_EQ(p - src.data(), int32_t(src.size()) - len);
  EXPECT_TRUE(std::all_of(dst.begin() + written, dst.end(), [](uint16_t s) { return s == 0xEEEE; }));
  // The largest symbol a byte can give is 255 + 1 = 256, so the last of the 258 counters must stay
  // zero.
  EXPECT_EQ(freq[257], 0u);
  // A refusal leaves the capacity in `written` instead of a count, so it is set to 0 here to give
  // an empty output, as the model does.
  if (st == zqStsBadSize) {
    EXPECT_EQ(written, capacity);
    written = 0;
  }
  dst.resize(size_t(written));
  return {st, int32_t(src.size()) - len, dst, freq};
}

struct DecodeCall {
  ZqStatus status;
  int32_t consumed;
  Bytes out;
};

// The source may hold arbitrary symbols, and the 64 extra bytes show a write beyond the capacity.
// `written` is zeroed on a refusal before the marker check, so in that case the whole buffer must
// be untouched.
DecodeCall decode_call(const Symbols& src, int32_t capacity) {
  Bytes dst(size_t(capacity) + 64, 0xEE);
  const uint16_t* p = src.data();
  int32_t len = int32_t(src.size());
  int32_t written = capacity;
  const ZqStatus st = zqsDecodeZ1Z2_BZ2_16u8u(&p, &len, dst.data(), &written);
  EXPECT_EQ(p - src.data(), int32_t(src.size()) - len);
  if (st == zqStsBadSize) {
    EXPECT_EQ(written, capacity);
    written = 0;
  }
  EXPECT_TRUE(std::all_of(dst.begin() + written, dst.end(), [](uint8_t b) { return b == 0xEE; }));
  dst.resize(size_t(written));
  return {st, int32_t(src.size()) - len, dst};
}

// Symbols must be below 258, as they index the table directly.
std::vector<uint32_t> counts_of(const Symbols& symbols) {
  std::vector<uint32_t> freq(258, 0);
  for (uint16_t s : symbols) ++freq[s];
  return freq;
}

// The short-output cases follow from keeping one symbol free for the value behind a run. With {0,
// 0, 0, 9} and capacity 2, one digit is left for the run, which covers at most 2 zeros, so RUNB is
// written and 2 bytes are consumed. A run that ends the source needs no such place: 8 symbols of
// RUNB hold 2 + 4 + ... + 256 = 510 zeros.
TEST(ZeroRunEncode, Vectors) {
  struct Case {
    const char* name;
    Bytes in;
    int32_t capacity;
    Symbols out;
    ZqStatus status;
    int32_t consumed;
  } cases[] = {
      {"runs around a value", {0, 0, 0, 5, 0}, 100, {RUNA, RUNA, 6, RUNA}, zqStsOk, 5},
      {"six zeros and 1 into 2 symbols", {0, 0, 0, 0, 0, 0, 1}, 2, {RUNB}, zqStsDstFull, 2},
      {"1000 zeros", Bytes(1000, 0), 100, {RUNB, RUNA, RUNA, RUNB, RUNA, RUNB, RUNB, RUNB, RUNB}, zqStsOk, 1000},
      {"1000 zeros into 8 symbols", Bytes(1000, 0), 8, Symbols(8, RUNB), zqStsDstFull, 510},
      {"run of 1 to 5", {0, 7, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0}, 100,
       {RUNA, 8, RUNB, 8, RUNA, RUNA, 8, RUNB, RUNA, 8, RUNA, RUNB}, zqStsOk, 19},
      {"values fill the output", {1, 2, 3, 4}, 3, {2, 3, 4}, zqStsDstFull, 3},
      {"byte 255", {255, 0}, 2, {256, RUNA}, zqStsOk, 2},
      {"run, then the value does not fit", {0, 0, 0, 9}, 2, {RUNB}, zqStsDstFull, 2},
      {"run and value exactly fill", {0, 0, 9, 9}, 2, {RUNB, 10}, zqStsDstFull, 3},
      {"capacity 1, zeros only", {0, 0, 0}, 1, {RUNB}, zqStsDstFull, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EncodeCall r = encode_call(c.in, c.capacity);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(r.out, c.out);
    // The counts must cover just the symbols written, also when a run was cut.
    EXPECT_EQ(r.freq, counts_of(c.out));
  }
}

// The encoder adds to the caller's table and does not clear it. Each call writes RUNA, RUNA, 6,
// RUNA, so two calls give 6 of RUNA, raise the 10 preset at symbol 6 to 12, and bring the sum to
// 10 + 8 = 18.
TEST(ZeroRunEncode, FrequenciesAccumulateAcrossCalls) {
  std::vector<uint32_t> freq(258, 0);
  freq[6] = 10;
  const Bytes in = {0, 0, 0, 5, 0};
  Symbols out(10);
  for (int call = 0; call < 2; ++call) {
    const uint8_t* p = in.data();
    int32_t len = 5, cap = 10;
    ASSERT_EQ(zqsEncodeZ1Z2_BZ2_8u16u(&p, &len, out.data(), &cap, freq.data()), zqStsOk);
  }
  EXPECT_EQ(freq[RUNA], 6u);
  EXPECT_EQ(freq[6], 12u);
  EXPECT_EQ(std::accumulate(freq.begin(), freq.end(), 0u), 18u);
}

// A capacity of one symbol cannot hold a run that a value follows: such a call
// consumes nothing, writes nothing and says so with zqStsBadSize, so that a
// caller does not call again forever.
TEST(ZeroRunEncode, NoProgressIsRefused) {
  for (const Bytes& in : {Bytes{0, 5}, Bytes{0, 0, 0, 0, 0, 5, 0}}) {
    Bytes src = in;
    const uint8_t* p = src.data();
    int32_t len = int32_t(src.size()), cap = 1;
    uint16_t out = 0xEEEE;
    // Starting from 3 instead of 0 shows both a cleared table and an added count.
    std::vector<uint32_t> freq(258, 3);
    EXPECT_EQ(zqsEncodeZ1Z2_BZ2_8u16u(&p, &len, &out, &cap, freq.data()), zqStsBadSize);
    EXPECT_EQ(p, src.data());
    EXPECT_EQ(len, int32_t(src.size()));
    EXPECT_EQ(cap, 1);
    EXPECT_EQ(out, 0xEEEE);
    EXPECT_TRUE(std::all_of(freq.begin(), freq.end(), [](uint32_t f) { return f == 3; }));
  }
  // Two symbols always make progress.
  const EncodeCall r = encode_call({0, 0, 0, 0, 0, 5}, 2);
  // With capacity 2 one digit remains beside the place kept for the value, so RUNB takes 2 of the
  // 5 zeros.
  EXPECT_EQ(r.out, Symbols({RUNB}));
}

// The splitting rules written out literally, for one call.
EncodeCall model_encode(const Bytes& in, int32_t m) {
  // The most zeros r digits can hold, all of them RUNB: 2^(r + 1) - 2, so 0 for r = 0, 2 for r = 1
  // and 14 for r = 3. From 40 digits on, a fixed 2^41 stands in, which is above any int32_t length
  // and keeps the shift in range.
  auto longest = [](int64_t r) { return r >= 40 ? int64_t{1} << 41 : (int64_t{1} << (r + 1)) - 2; };
  Symbols out;
  int64_t z = 0, s = 0;
  const int64_t n = int64_t(in.size());
  bool stopped = false;
  while (s < n && !stopped) {
    // Stopping as soon as the output is full keeps r below from becoming -1. It also means that no
    // zeros are counted that could not be coded.
    if (int64_t(out.size()) == m) break;
    const uint8_t b = in[size_t(s)];
    if (b == 0) {
      ++z, ++s;
      continue;
    }
    // Digits available to the pending run once a place for the value b is set aside.
    const int64_t r = m - int64_t(out.size()) - 1;
    if (z > longest(r)) {
      stagestest::put_zero_run(longest(r), out);
      // s already stands behind the whole run, so the zeros that were not coded are given back.
      // For 6 zeros, a value and m = 2, longest(1) is 2 and s goes from 6 back to 2.
      s -= z - longest(r);
      z = 0;
      stopped = true;
    } else {
      // With z = 0 this writes nothing, so a value that follows another value takes one symbol.
      stagestest::put_zero_run(z, out);
      out.push_back(uint16_t(b + 1));
      z = 0;
      ++s;
    }
  }
  // Zeros are pending here only if the source ended in a run, as a cut run has reset z. No value
  // follows, so all the remaining symbols may be digits.
  if (z > 0) {
    const int64_t r = m - int64_t(out.size());
    const int64_t put = std::min(z, longest(r));
    stagestest::put_zero_run(put, out);
    s -= z - put;
  }
  // Nothing written means nothing consumed. The empty counts match the untouched table that
  // encode_call returns on a refusal.
  if (out.empty()) return {zqStsBadSize, 0, {}, counts_of({})};
  return {s == n ? zqStsOk : zqStsDstFull, int32_t(s), out, counts_of(out)};
}

// Unlike the encoder's model, this one does not cut a run: its digits are consumed together or not
// at all. Only the value behind a run may be left for the next call.
DecodeCall model_decode(const Symbols& in, int32_t m) {
  Bytes out;
  size_t s = 0;
  while (s < in.size()) {
    size_t t = s;
    int64_t R = 0;
    // Digits from position 40 on add 2^41 each, which avoids an overlong shift and still makes the
    // run larger than any int32_t room.
    for (int k = 0; t < in.size() && in[t] <= 1; ++t, ++k) R += k < 40 ? int64_t(in[t] + 1) << k : int64_t{1} << 41;
    const int64_t room = m - int64_t(out.size());
    if (t == in.size()) {
      // A run at the end of the source is written only if it fits whole; otherwise its digits stay
      // unread.
      if (R <= room) out.insert(out.end(), size_t(R), 0), s = t;
      break;
    }
    if (R + 1 <= room) {
      out.insert(out.end(), size_t(R), 0);
      out.push_back(uint8_t(in[t] - 1));
      s = t + 1;
    } else {
      // The zeros fill the output exactly, so they are written and s stops at the value. RUNB,
      // RUNB, 2 into 6 bytes gives six zeros and consumes 2 symbols; into 5 bytes it gives
      // nothing.
      if (R == room) out.insert(out.end(), size_t(R), 0), s = t;
      break;
    }
  }
  if (s == 0) return {zqStsBadSize, 0, {}};
  return {s == in.size() ? zqStsOk : zqStsDstFull, int32_t(s), out};
}

// Of 16 draws 9 give a zero, 4 a value from 1 to 3, and 3 any byte, so short runs and small values
// prevail.
Bytes mtf_like(size_t n, std::mt19937& rng) {
  Bytes out(n);
  for (auto& b : out) {
    const uint32_t r = rng() % 16;
    b = r < 9 ? 0 : r < 13 ? uint8_t(1 + rng() % 3) : uint8_t(rng());
  }
  // A few long runs.
  for (int i = 0; i < 3 && n > 100; ++i) {
    // The length is limited by n - at, so the fill cannot pass the end; the n > 100 condition
    // keeps n - 50 positive.
    const size_t at = rng() % (n - 50), len = std::min(n - at, size_t(rng() % 70));
    std::fill(out.begin() + long(at), out.begin() + long(at + len), 0);
  }
  return out;
}

TEST(ZeroRunEncode, SplitsRunsAsTheRulesSayAtEveryCapacity) {
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    const Bytes in = mtf_like(1 + rng() % 120, rng);
    // A run of z zeros never needs more than z digits, so a capacity equal to the source size is
    // already ample and the last two go beyond it.
    for (int32_t cap = 1; cap <= int32_t(in.size()) + 2; ++cap) {
      SCOPED_TRACE(testing::Message() << "round " << round << " capacity " << cap);
      const EncodeCall want = model_encode(in, cap), got = encode_call(in, cap);
      ASSERT_EQ(got.status, want.status);
      ASSERT_EQ(got.consumed, want.consumed);
      ASSERT_EQ(got.out, want.out);
      ASSERT_EQ(got.freq, want.freq);
    }
  }
  // Longer sources at sampled capacities, where whole stretches go the fast
  // way before the rules cut a run.
  for (int round = 0; round < 20; ++round) {
    Bytes in = mtf_like(200 + rng() % 3000, rng);
    // Every fourth round gets an extra run of 100 to 2099 zeros, longer than mtf_like fills in.
    if (round % 4 == 0) in.insert(in.begin() + long(rng() % in.size()), 100 + rng() % 2000, 0);
    for (int i = 0; i < 40; ++i) {
      const int32_t cap = int32_t(1 + rng() % (in.size() + 10));
      SCOPED_TRACE(testing::Message() << "long round " << round << " capacity " << cap);
      const EncodeCall want = model_encode(in, cap), got = encode_call(in, cap);
      ASSERT_EQ(got.status, want.status);
      ASSERT_EQ(got.consumed, want.consumed);
      ASSERT_EQ(got.out, want.out);
      ASSERT_EQ(got.freq, want.freq);
    }
  }
}

// A value symbol gives the low eight bits of symbol - 1: 258 becomes 1, 0xFFFF becomes 0xFE, and
// 257 and 513 become 0. For {5, RUNB, RUNB} and capacity 6, the value 4 leaves 5 bytes, too few
// for 6 zeros, so just one symbol is consumed.
TEST(ZeroRunDecode, Vectors) {
  struct Case {
    const char* name;
    Symbols in;
    int32_t capacity;
    Bytes out;
    ZqStatus status;
    int32_t consumed;
  } cases[] = {
      {"runs around a value", {RUNA, RUNA, 6, RUNA}, 100, {0, 0, 0, 5, 0}, zqStsOk, 4},
      {"six zeros fill the output before the value", {RUNB, RUNB, 2}, 6, Bytes(6, 0), zqStsDstFull, 2},
      {"symbol 257", {257}, 10, {0}, zqStsOk, 1},
      {"symbols above 257 keep their low bits minus 1", {258, 0xFFFF, 513}, 10, {1, 0xFE, 0}, zqStsOk, 3},
      {"1000 zeros", {RUNB, RUNA, RUNA, RUNB, RUNA, RUNB, RUNB, RUNB, RUNB}, 1000, Bytes(1000, 0), zqStsOk, 9},
      {"digits at the end that fit", {5, RUNB, RUNB}, 7, {4, 0, 0, 0, 0, 0, 0}, zqStsOk, 3},
      {"digits at the end that do not fit", {5, RUNB, RUNB}, 6, {4}, zqStsDstFull, 1},
      {"values fill the output", {2, 3, 4, 5}, 2, {1, 2}, zqStsDstFull, 2},
      {"run and value exactly fill", {RUNB, 3, 4}, 3, {0, 0, 2}, zqStsDstFull, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodeCall r = decode_call(c.in, c.capacity);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(r.out, c.out);
  }
}

// A call that cannot write the next run (and, when a value follows, the value
// too) consumes nothing and returns zqStsBadSize instead of a warning.
TEST(ZeroRunDecode, NoProgressIsRefused) {
  struct Case {
    const char* name;
    Symbols in;
    int32_t capacity;
  } cases[] = {
      {"six zeros and a value into 5", {RUNB, RUNB, 2}, 5},
      {"run at the end longer than the output", {RUNB, RUNB}, 5},
      {"32 digits", Symbols(32, RUNA), INT32_MAX},
      {"40 digits then a value", [] { Symbols s(40, RUNB); s.push_back(9); return s; }(), 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Symbols src = c.in;
    const uint16_t* p = src.data();
    int32_t len = int32_t(src.size()), cap = c.capacity;
    // Smaller than some of the capacities passed, which works only because each case must be
    // refused before a byte is written.
    uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(zqsDecodeZ1Z2_BZ2_16u8u(&p, &len, out, &cap), zqStsBadSize);
    EXPECT_EQ(p, src.data());
    EXPECT_EQ(len, int32_t(src.size()));
    EXPECT_EQ(cap, c.capacity);
    EXPECT_TRUE(std::all_of(out, out + 8, [](uint8_t b) { return b == 0xEE; }));
  }
}

TEST(ZeroRunDecode, FollowsTheRulesAtEveryCapacity) {
  std::mt19937 rng(8);
  for (int round = 0; round < 60; ++round) {
    Symbols in = stagestest::zero_run_reference_encode(mtf_like(1 + rng() % 150, rng));
    if (round % 3 == 0) {
      for (auto& s : in) s = rng() % 4 == 0 ? uint16_t(rng() % 300) : s;  // symbols of any value
    }
    // Measured after the symbols were altered, so the largest capacities have room for the whole
    // decoded output.
    const int32_t most = int32_t(stagestest::zero_run_reference_decode(in).size()) + 2;
    for (int32_t cap = 1; cap <= most; ++cap) {
      SCOPED_TRACE(testing::Message() << "round " << round << " capacity " << cap);
      const DecodeCall want = model_decode(in, cap), got = decode_call(in, cap);
      ASSERT_EQ(got.status, want.status);
      ASSERT_EQ(got.consumed, want.consumed);
      ASSERT_EQ(got.out, want.out);
    }
  }
  for (int round = 0; round < 20; ++round) {
    Bytes data = mtf_like(200 + rng() % 3000, rng);
    if (round % 4 == 0) data.insert(data.begin() + long(rng() % data.size()), 100 + rng() % 2000, 0);
    const Symbols in = stagestest::zero_run_reference_encode(data);
    for (int i = 0; i < 40; ++i) {
      const int32_t cap = int32_t(1 + rng() % (data.size() + 10));
      SCOPED_TRACE(testing::Message() << "long round " << round << " capacity " << cap);
      const DecodeCall want = model_decode(in, cap), got = decode_call(in, cap);
      ASSERT_EQ(got.status, want.status);
      ASSERT_EQ(got.consumed, want.consumed);
      ASSERT_EQ(got.out, want.out);
    }
  }
}

// Encoding in calls of random capacity gives outputs that each decode on
// their own; together they give the source back.
void expect_round_trip(const Bytes& data, std::mt19937& rng, bool small_capacities) {
  const Symbols whole = stagestest::zero_run_reference_encode(data);
  // The source size is enough capacity, since coding never yields more symbols than there are
  // bytes.
  const EncodeCall one = encode_call(data, int32_t(data.size()));
  ASSERT_EQ(one.out, whole);
  ASSERT_EQ(one.status, zqStsOk);
  Bytes back;
  for (size_t pos = 0; pos < data.size();) {
    // At least 2, the smallest capacity with which the encoder always makes progress; with 1 the
    // loop could meet a refusal.
    const int32_t cap = int32_t(2 + rng() % (small_capacities ? 6 : 5000));
    const EncodeCall r = encode_call(Bytes(data.begin() + long(pos), data.end()), cap);
    ASSERT_TRUE(r.status == zqStsOk || r.status == zqStsDstFull);
    ASSERT_GT(r.consumed, 0);
    pos += size_t(r.consumed);
    // Decode this piece's symbols at random capacities, each at least the
    // next run plus its value.
    size_t used = 0;
    // Each piece is decoded apart from the next, because digits of a cut run must not be joined:
    // RUNB and RUNB in two pieces are 2 + 2 = 4 zeros, but read as one run they are 6.
    while (used < r.out.size()) {
      const Symbols rest(r.out.begin() + long(used), r.out.end());
      const int32_t cap2 = int32_t(1 + rng() % (small_capacities ? 8 : 6000));
      const DecodeCall d = decode_call(rest, cap2);
      if (d.status == zqStsBadSize) {
        // A piece decodes to no more than data.size() bytes, so this room takes everything left of
        // it and the refusal cannot repeat.
        const DecodeCall big = decode_call(rest, int32_t(data.size()) + 1);
        ASSERT_GT(big.consumed, 0);
        used += size_t(big.consumed);
        back.insert(back.end(), big.out.begin(), big.out.end());
        continue;
      }
      used += size_t(d.consumed);
      back.insert(back.end(), d.out.begin(), d.out.end());
    }
  }
  ASSERT_EQ(back, data);
}

TEST(ZeroRunRoundTrip, GeneratedData) {
  std::mt19937 rng(12);
  expect_round_trip(mtf_like(20000, rng), rng, true);
  expect_round_trip(mtf_like(200000, rng), rng, false);
  expect_round_trip(zqtest::random_bytes(20000, 1), rng, false);
  // All 300000 zeros fit into 18 digits, so a piece that holds them whole is refused at the random
  // decode capacities, at most 6000, and takes the retry with the larger output.
  expect_round_trip(Bytes(300000, 0), rng, false);
  Bytes runs;
  for (int i = 0; i < 2000; ++i) runs.insert(runs.end(), rng() % 300, 0), runs.push_back(uint8_t(1 + rng() % 255));
  expect_round_trip(runs, rng, false);
}

TEST(ZeroRunRoundTrip, Corpus) {
  ZQ_REQUIRE_CORPUS();
  std::mt19937 rng(13);
  for (const auto& f : zqtest::corpus_files()) {
    // An empty file would lead to a call with no input and a capacity of 0.
    if (f.bytes.empty()) continue;
    SCOPED_TRACE(f.name);
    const Bytes data = stagestest::corpus_sample(f.bytes);
    expect_round_trip(data, rng, false);
  }
}

TEST(ZeroRunDecode, HostileSymbolsStayInsideGuardedBuffers) {
  std::mt19937 rng(31);
  for (int round = 0; round < 300; ++round) {
    const size_t n = 1 + rng() % 2000;
    Symbols symbols(n);
    for (auto& s : symbols) {
      const uint32_t r = rng() % 8;
      // Five draws in eight give a digit, so long digit strings and thus huge runs are common; one
      // in eight gives any 16-bit symbol.
      s = r < 5 ? uint16_t(r % 2) : r < 7 ? uint16_t(2 + rng() % 255) : uint16_t(rng());
    }
    // The model with room for everything but absurd runs.
    const Bytes expected = model_decode(symbols, 1 << 30).out;
    // The size is in bytes, two for each symbol.
    zqtest::GuardedBuffer src(reinterpret_cast<const uint8_t*>(symbols.data()), n * 2);
    const uint16_t* p = reinterpret_cast<const uint16_t*>(src.data());
    int32_t len = int32_t(n);
    size_t total = 0;
    bool refused = false;
    while (len > 0) {
      // After a refusal, room for any run the model could write.
      const int32_t cap = refused ? 70000 : int32_t(1 + rng() % (round % 3 ? 6 : 70000));
      // A new buffer of exactly cap bytes for each call, so the guard lies at the limit the
      // decoder was given.
      zqtest::GuardedBuffer dst(static_cast<size_t>(cap));
      int32_t written = cap;
      const ZqStatus st = zqsDecodeZ1Z2_BZ2_16u8u(&p, &len, dst.data(), &written);
      if (st == zqStsBadSize) {
        ASSERT_EQ(written, cap);
        if (refused) break;  // a run longer than any output here: corrupt
        // A refusal consumed nothing, so the next pass offers the same symbols with the larger
        // output.
        refused = true;
        continue;
      }
      refused = false;
      ASSERT_TRUE(st == zqStsOk || st == zqStsDstFull);
      // Checked before the comparison below, which would otherwise read past the end of
      // `expected`.
      ASSERT_LE(total + size_t(written), expected.size());
      ASSERT_TRUE(std::equal(dst.data(), dst.data() + written, expected.begin() + long(total)));
      total += size_t(written);
    }
  }
}

}  // namespace
