// rle_test.cpp - bzip2 initial run-length coding: the coded form of runs at
// their limits, runs cut by the ends of source and destination, the decoder's
// pending and merged runs, its fast literal scan against a byte-by-byte
// decoder, round trips, and hostile input in guarded buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>

#include "bzip2/stages_reference.hpp"
#include "support/corpus.hpp"
#include "support/feature_override.hpp"
#include "support/guarded_buffer.hpp"
#include "zqcore.h"

namespace {

using stagestest::Bytes;

// Parentheses pick the constructor that takes a count and a value; braces would build a list of
// two elements instead. With n = 0 the result is empty.
Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
constexpr uint8_t A = 'A', B = 'B';

// Runs of every length near the coder's limits in a small alphabet, so that
// equal neighbours, four-byte groups and count bytes are all common.
Bytes near_runs(size_t n, uint32_t seed) {
  // A fixed seed makes the data repeatable, so a failing input can be rebuilt from its n and seed
  // alone.
  std::mt19937 rng(seed);
  Bytes out;
  // 259 is four literals plus the largest count byte, 255, so 258, 259 and 260 sit around a full
  // run, 263 is a full run and a fresh group of four, and 518 is two full runs. The lengths 3 and
  // 4 are listed twice to be drawn more often.
  static const size_t kLengths[] = {1, 2, 3, 3, 4, 4, 5, 6, 8, 31, 32, 33, 258, 259, 260, 263, 518, 1000};
  while (out.size() < n) {
    // With only four values, one draw in four on average repeats the previous value. The two
    // pieces then join, so real runs can be longer than the lengths drawn here.
    const uint8_t b = uint8_t(rng() % 4);
    const size_t len = (rng() % 3 == 0) ? kLengths[rng() % std::size(kLengths)] : 1 + rng() % 5;
    out.insert(out.end(), len, b);
  }
  // The last run may overshoot n; cutting it back gives the exact size and can leave the data
  // ending inside a run.
  out.resize(n);
  return out;
}

// Result of one encoder call: its status, how many source bytes it took, and exactly the bytes it
// wrote.
struct EncodeCall {
  ZqStatus status;
  int32_t consumed;
  Bytes out;
};

// Runs the encoder once over src with the given capacity. The state belongs to the caller, so a
// run left open here goes on in the next call. The checks use EXPECT because gtest's ASSERT macros
// can only return from void functions.
EncodeCall encode_call(const Bytes& src, int32_t capacity, ZqRLEState_BZ2& state) {
  // The 64 extra bytes lie beyond the capacity the encoder is told about, so an overrun changes
  // the 0xEE fill instead of damaging other memory.
  Bytes dst(size_t(capacity) + 64, 0xEE);
  const uint8_t* p = src.data();
  int32_t len = int32_t(src.size());
  // Goes in as the capacity and comes back as the number of bytes written.
  int32_t written = capacity;
  const ZqStatus st = zqsEncodeRLE_BZ2_8u(&p, &len, dst.data(), &written, &state);
  // The source pointer must advance by as much as the remaining length shrinks.
  EXPECT_EQ(p - src.data(), int32_t(src.size()) - len);
  // The check starts at the reported end, not at the capacity, so stray writes into the unused
  // part of the destination are caught too.
  EXPECT_TRUE(std::all_of(dst.begin() + written, dst.end(), [](uint8_t b) { return b == 0xEE; }));
  dst.resize(size_t(written));
  return {st, int32_t(src.size()) - len, dst};
}

// Ends the stream and returns the count byte the encoder still owes, or nothing. A count is owed
// when the open run has four bytes or more: a run of 41 gives 37, a run of 3 gives an empty
// result.
Bytes flush(ZqRLEState_BZ2& state) {
  uint8_t b = 0xEE;
  int32_t len = 1;
  EXPECT_EQ(zqsEncodeRLEFlush_BZ2_8u(&b, &len, &state), zqStsOk);
  return len ? Bytes{b} : Bytes{};
}

// Splits the expected code into what the call writes and what the flush adds. 300 equal bytes are
// a full run of 259 (AAAA 255) and 41 more: the call writes the next AAAA and leaves runCount at
// 41, then the flush adds 41 - 4 = 37. At exactly 259 the count 255 is held back until another
// byte or the flush arrives, while at 260 it is out and the new run counts 1.
TEST(RleEncode, CodedFormOfRunsAtTheLimits) {
  struct Case {
    const char* name;
    Bytes in, call_out, flush_out;
    int32_t run_count;
  } cases[] = {
      {"4 equal", repeat(A, 4), repeat(A, 4), {0}, 4},
      {"300 equal", repeat(A, 300), cat({repeat(A, 4), {255}, repeat(A, 4)}), {37}, 41},
      {"260 equal", repeat(A, 260), cat({repeat(A, 4), {255}, {A}}), {}, 1},
      {"263 equal", repeat(A, 263), cat({repeat(A, 4), {255}, repeat(A, 4)}), {0}, 4},
      {"259 equal: the full run stays owed", repeat(A, 259), repeat(A, 4), {255}, 259},
      {"3 equal", repeat(A, 3), repeat(A, 3), {}, 3},
      {"AAAAB", {A, A, A, A, B}, {A, A, A, A, 0, B}, {}, 1},
      {"run after a full run", cat({repeat(A, 259), repeat(B, 5)}), cat({repeat(A, 4), {255}, repeat(B, 4)}), {1}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqRLEState_BZ2 state;
    ASSERT_EQ(zqsEncodeRLEInit_BZ2_8u(&state), zqStsOk);
    // A capacity of 1000 is far above the longest expected code, so the destination cannot
    // influence these results.
    const EncodeCall r = encode_call(c.in, 1000, state);
    EXPECT_EQ(r.status, zqStsOk);
    EXPECT_EQ(r.consumed, int32_t(c.in.size()));
    EXPECT_EQ(r.out, c.call_out);
    EXPECT_EQ(state.runCount, c.run_count);
    EXPECT_EQ(state.runValue, c.in.back());
    const int32_t value_before = state.runValue;
    EXPECT_EQ(flush(state), c.flush_out);
    EXPECT_EQ(state.runValue, value_before);  // the flush never resets it
    // The two parts joined must equal the reference code, which guards the hand-written table
    // against its own mistakes.
    EXPECT_EQ(cat({r.out, c.flush_out}), stagestest::rle_reference_encode(c.in));
  }
}

// The state carries three As into the second call, so its single A is the fourth of the run and a
// count byte must follow. B then ends the run with nothing extra to count, which gives A, 0, B.
TEST(RleEncode, RunCrossingTwoCallsCodesAsOnePiece) {
  ZqRLEState_BZ2 state;
  zqsEncodeRLEInit_BZ2_8u(&state);
  const EncodeCall first = encode_call({A, A, A}, 100, state);
  EXPECT_EQ(first.out, Bytes({A, A, A}));
  const EncodeCall second = encode_call({A, B}, 100, state);
  EXPECT_EQ(second.out, Bytes({A, 0, B}));
  EXPECT_EQ(second.status, zqStsOk);
  EXPECT_EQ(flush(state), Bytes{});
}

TEST(RleEncode, FullOutputLeavesTheCountByteOwed) {
  ZqRLEState_BZ2 state;
  zqsEncodeRLEInit_BZ2_8u(&state);
  const Bytes src = {A, A, A, A, A, B};
  // Four bytes of space take the four literals. The encoder then stops before the fifth A, so four
  // source bytes are consumed and the open run stays in the state.
  const EncodeCall first = encode_call(src, 4, state);
  EXPECT_EQ(first.status, zqStsDstFull);
  EXPECT_EQ(first.consumed, 4);
  EXPECT_EQ(first.out, Bytes({A, A, A, A}));
  // Resuming at the fifth A brings the run to five. When B arrives the count 5 - 4 = 1 is written
  // before B itself.
  const EncodeCall second = encode_call(Bytes(src.begin() + 4, src.end()), 4, state);
  EXPECT_EQ(second.status, zqStsOk);
  EXPECT_EQ(second.out, Bytes({1, B}));

  // A capacity of 1 makes progress on every call.
  zqsEncodeRLEInit_BZ2_8u(&state);
  Bytes in = cat({repeat(A, 300), {B, B}, repeat(A, 7)}), out;
  for (size_t pos = 0; pos < in.size();) {
    const EncodeCall r = encode_call(Bytes(in.begin() + long(pos), in.end()), 1, state);
    // A call may write an owed count without consuming input, or consume input without writing.
    // Doing neither would keep this loop running forever.
    ASSERT_GT(r.out.size() + size_t(r.consumed), 0u);
    pos += size_t(r.consumed);
    out.insert(out.end(), r.out.begin(), r.out.end());
  }
  out = cat({out, flush(state)});
  EXPECT_EQ(out, stagestest::rle_reference_encode(in));
}

TEST(RleEncode, InUseTableHoldsLiteralsAndCountBytes) {
  ZqRLEState_BZ2 state;
  // The data holds no zero byte and the run of ten has count 6, so entry 0 can only be set by the
  // count that closes the run of four 7s at the very end.
  const Bytes in = cat({repeat(A, 10), {B}, repeat(7, 4)});
  stagestest::rle_encode_whole(in, &state);  // AAAA 6 B 7777 0
  uint8_t table[256];
  ASSERT_EQ(zqsRLEGetInUseTable_8u(table, &state), zqStsOk);
  for (int v = 0; v < 256; ++v) {
    const bool used = v == A || v == B || v == 6 || v == 7 || v == 0;
    EXPECT_EQ(table[v], used ? 1 : 0) << v;
  }
  // Init clears it again.
  zqsEncodeRLEInit_BZ2_8u(&state);
  zqsRLEGetInUseTable_8u(table, &state);
  EXPECT_TRUE(std::all_of(table, table + 256, [](uint8_t f) { return f == 0; }));
}

// Any division of the source into pieces and any capacities give the bytes of
// a one-piece encoding.
TEST(RleEncode, PiecesAndCapacitiesDoNotChangeTheCode) {
  std::mt19937 rng(7);
  std::vector<Bytes> inputs = {near_runs(20000, 1), near_runs(3000, 2), zqtest::random_bytes(5000, 3),
                               zqtest::compressible_bytes(20000, 4), repeat(0, 2000)};
  // These lengths give no count byte (3), count 0 (4), count 1 (5), the largest count 255 (259),
  // and a full run followed by a single byte (260).
  for (size_t len : {3u, 4u, 5u, 259u, 260u}) {
    Bytes runs;
    // Odd positions hold 9 and even ones 200 to 202, so neighbours differ and each run keeps
    // exactly the length chosen.
    for (int i = 0; i < 40; ++i) runs.insert(runs.end(), len, uint8_t(i & 1 ? 9 : 200 + i % 3));
    inputs.push_back(runs);
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& in = inputs[i];
    const Bytes expected = stagestest::rle_reference_encode(in);
    // The one-piece encoding is checked first, so a later mismatch points to the splitting and not
    // to the coding rules.
    ASSERT_EQ(stagestest::rle_encode_whole(in), expected);
    for (int round = 0; round < 4; ++round) {
      ZqRLEState_BZ2 state;
      zqsEncodeRLEInit_BZ2_8u(&state);
      Bytes out;
      for (size_t pos = 0; pos < in.size();) {
        // Rounds 0 and 1 use pieces of at most 8 bytes, rounds 2 and 3 of at most 700. The
        // capacity below alternates between at most 100 and at most 3, so the four rounds cover
        // the four combinations.
        const size_t piece = std::min(in.size() - pos, size_t(1 + rng() % (round < 2 ? 8 : 700)));
        const Bytes src(in.begin() + long(pos), in.begin() + long(pos + piece));
        size_t used = 0;
        while (used < piece) {
          const int32_t cap = int32_t(1 + rng() % (round % 2 ? 3 : 100));
          const EncodeCall r = encode_call(Bytes(src.begin() + long(used), src.end()), cap, state);
          // Ok means the whole piece was taken; if source bytes remain, the call must report a
          // full destination.
          ASSERT_EQ(r.status, used + size_t(r.consumed) == piece ? zqStsOk : zqStsDstFull);
          used += size_t(r.consumed);
          out.insert(out.end(), r.out.begin(), r.out.end());
        }
        pos += piece;
      }
      // One flush after the last piece is enough, because the state carries the open run and its
      // owed count from piece to piece.
      out = cat({out, flush(state)});
      ASSERT_EQ(out, expected) << "round " << round;
    }
  }
}

// Every kernel set this machine runs codes alike and leaves the same in-use
// table: every coded byte's entry becomes 1 and every other entry keeps what
// the state held, whatever that was. A set the machine (or ZQ_CPU) does not
// have is named as skipped.
class RleEncodeSets : public ::testing::TestWithParam<int32_t> {};

TEST_P(RleEncodeSets, CodeAndInUseTableMatchTheRules) {
  ZQ_SKIP_UNLESS_KERNEL_SET(GetParam());
  // The object needs a name: a temporary would be destroyed at the end of this statement, before
  // any encoding is done.
  zqtest::CapKernelSet cap(GetParam());
  // Literal stretches of every length from 1 to 150 between short runs, so
  // that a run starts at every place of a copy step's window.
  Bytes stretches;
  for (size_t len = 1; len <= 150; ++len) {
    // Stepping by 7 makes adjacent bytes differ, so a stretch contains no run of its own. The runs
    // added after the stretches are 4 to 9 bytes long.
    for (size_t i = 0; i < len; ++i) stretches.push_back(uint8_t(len * 31 + i * 7));
    stretches.insert(stretches.end(), 4 + len % 6, uint8_t(len));
  }
  const std::vector<Bytes> inputs = {near_runs(20000, 5), zqtest::random_bytes(20000, 6),
                                     zqtest::compressible_bytes(20000, 7), repeat(3, 100), stretches};
  std::mt19937 rng(8);
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    for (int round = 0; round < 2; ++round) {
      ZqRLEState_BZ2 state;
      zqsEncodeRLEInit_BZ2_8u(&state);
      // Round 0 keeps the table left by init. Round 1 presets it with 0, 1 and 7; the 7 reveals a
      // kernel that rewrites untouched entries as 0 or 1 instead of leaving them alone.
      if (round == 1)
        for (auto& entry : state.inUse) entry = uint8_t(rng() % 3 == 0 ? 7 : rng() % 2);
      uint8_t expected_table[256];
      std::copy(std::begin(state.inUse), std::end(state.inUse), expected_table);
      // The worst growth is five coded bytes for a run of four, so 5/4 of the input size plus a
      // small margin lets a single call finish.
      const EncodeCall r = encode_call(inputs[i], int32_t(inputs[i].size() * 5 / 4 + 16), state);
      ASSERT_EQ(r.status, zqStsOk);
      const Bytes coded = cat({r.out, flush(state)});
      ASSERT_EQ(coded, stagestest::rle_reference_encode(inputs[i]));
      // The coded bytes include the one from the flush, so the flush has to mark its count byte in
      // the table as well.
      for (uint8_t b : coded) expected_table[b] = 1;
      for (int v = 0; v < 256; ++v) ASSERT_EQ(state.inUse[v], expected_table[v]) << v;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EverySet, RleEncodeSets,
                         ::testing::ValuesIn(zqtest::kEveryKernelSet),
                         [](const auto& param_info) { return zqtest::kernel_set_test_name(param_info.param); });

// --- decoding -------------------------------------------------------------

struct DecodeCall {
  ZqStatus status;
  int32_t consumed;
  Bytes out;
};

// Decoder counterpart of encode_call. Here both pointers move and both lengths count down, so the
// bytes written are space - left. A run that did not fit stays in the caller's state.
DecodeCall decode_call(const Bytes& src, int32_t space, ZqRLEState_BZ2& state) {
  Bytes dst(size_t(space) + 64, 0xEE);
  const uint8_t* p = src.data();
  int32_t len = int32_t(src.size());
  uint8_t* q = dst.data();
  int32_t left = space;
  const ZqStatus st = zqsDecodeRLEState_BZ2_8u(&p, &len, &q, &left, &state);
  EXPECT_EQ(p - src.data(), int32_t(src.size()) - len);
  EXPECT_EQ(q - dst.data(), space - left);
  EXPECT_TRUE(std::all_of(q, dst.data() + dst.size(), [](uint8_t b) { return b == 0xEE; }))
      << "wrote past the bytes it reports";
  return {st, int32_t(src.size()) - len, Bytes(dst.data(), q)};
}

// Checks one decoder call from a fresh state. AAAA 200 stands for 204 bytes, so a space of 10
// leaves 194 pending with the group fully consumed. Two groups of AAAA 0 merge into 8 bytes, and a
// space of 5 leaves 3. Four equal bytes at the end of the source have no count byte and come out
// as they are. A run that exactly fills the space leaves nothing pending, yet the status is a full
// destination because B is still unread.
TEST(RleDecode, Vectors) {
  struct Case {
    const char* name;
    Bytes in;
    int32_t space;
    Bytes out;
    ZqStatus status;
    int32_t consumed, run_count;
  } cases[] = {
      {"one run", {A, A, A, A, 3}, 100, repeat(A, 7), zqStsOk, 5, 0},
      {"merged groups", {A, A, A, A, 0, A, A, A, A, 0}, 100, repeat(A, 8), zqStsOk, 10, 0},
      {"run larger than the space", {A, A, A, A, 200}, 10, repeat(A, 10), zqStsDstFull, 5, 194},
      {"merged run larger than the space", {A, A, A, A, 0, A, A, A, A, 0, B}, 5, repeat(A, 5), zqStsDstFull, 10, 3},
      {"four equal at the end", {B, A, A, A, A}, 100, {B, A, A, A, A}, zqStsOk, 5, 0},
      {"source of four", {A, A, A, A}, 100, {A, A, A, A}, zqStsOk, 4, 0},
      {"source of one", {A}, 100, {A}, zqStsOk, 1, 0},
      {"group of another byte ends a merge", {A, A, A, A, 1, B, B, B, B, 0, A}, 100,
       cat({repeat(A, 5), repeat(B, 4), {A}}), zqStsOk, 11, 0},
      {"literals fill the space", {A, B, A, B, A}, 3, {A, B, A}, zqStsDstFull, 3, 0},
      {"run exactly fills the space", {A, A, A, A, 1, B}, 5, repeat(A, 5), zqStsDstFull, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqRLEState_BZ2 state;
    ASSERT_EQ(zqsDecodeRLEStateInit_BZ2_8u(&state), zqStsOk);
    const DecodeCall r = decode_call(c.in, c.space, state);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(state.runCount, c.run_count);
    // A runValue of -1 marks that nothing is pending; the cases that leave a run pending use A for
    // it.
    EXPECT_EQ(state.runValue, c.run_count ? int32_t(A) : -1);
  }
}

TEST(RleDecode, PendingRunAcrossCallsAndFlushes) {
  ZqRLEState_BZ2 state;
  zqsDecodeRLEStateInit_BZ2_8u(&state);
  // The group stands for 4 + 200 = 204 bytes, of which 10 fit.
  const DecodeCall first = decode_call({A, A, A, A, 200}, 10, state);
  ASSERT_EQ(state.runCount, 194);
  // Flush in two pieces: 100 bytes of space, then plenty.
  Bytes buf(300, 0xEE);
  uint8_t* dst = buf.data();
  int32_t space = 100;
  EXPECT_EQ(zqsDecodeRLEStateFlush_BZ2_8u(&state, &dst, &space), zqStsDstFull);
  EXPECT_EQ(space, 0);
  EXPECT_EQ(state.runCount, 94);
  // The destination pointer is not reset, so the remaining 94 bytes must land right behind the
  // first 100. That leaves 200 - 94 = 106 bytes free.
  space = 200;
  EXPECT_EQ(zqsDecodeRLEStateFlush_BZ2_8u(&state, &dst, &space), zqStsOk);
  EXPECT_EQ(space, 106);
  EXPECT_EQ(dst - buf.data(), 194);
  EXPECT_TRUE(std::all_of(buf.data(), dst, [](uint8_t b) { return b == A; }));
  EXPECT_EQ(buf[194], 0xEE);
  EXPECT_EQ(state.runValue, -1);
  EXPECT_EQ(state.runCount, 0);

  // A pending run is written first by the next decoding call, even when it
  // takes all the space (the source is then left untouched).
  zqsDecodeRLEStateInit_BZ2_8u(&state);
  // The group stands for 24 bytes; 4 are written and 20 stay pending, exactly the space offered to
  // the next call.
  decode_call({A, A, A, A, 20}, 4, state);
  ASSERT_EQ(state.runCount, 20);
  DecodeCall r = decode_call({B, B}, 20, state);
  EXPECT_EQ(r.status, zqStsDstFull);
  EXPECT_EQ(r.consumed, 0);
  EXPECT_EQ(r.out, repeat(A, 20));
  EXPECT_EQ(state.runValue, -1);
  r = decode_call({B, B}, 7, state);
  EXPECT_EQ(r.status, zqStsOk);
  EXPECT_EQ(r.out, Bytes({B, B}));
}

TEST(RleDecode, FlushWithNothingPendingOrNoSpace) {
  ZqRLEState_BZ2 state;
  zqsDecodeRLEStateInit_BZ2_8u(&state);
  state.runValue = 65;  // runCount 0: nothing pending, whatever the value
  uint8_t byte = 0xEE;
  uint8_t* dst = &byte;
  // With nothing pending the flush succeeds for any space, even a negative one, and moves neither
  // pointer nor length. It still resets a leftover runValue to -1.
  for (int32_t space : {0, 5, -3}) {
    SCOPED_TRACE(space);
    int32_t left = space;
    EXPECT_EQ(zqsDecodeRLEStateFlush_BZ2_8u(&state, &dst, &left), zqStsOk);
    EXPECT_EQ(left, space);
    EXPECT_EQ(dst, &byte);
    EXPECT_EQ(state.runValue, -1);
  }
  // A negative free space is no space: a pending run stays pending.
  state.runValue = A;
  state.runCount = 9;
  for (int32_t space : {0, -1, INT32_MIN}) {
    int32_t left = space;
    EXPECT_EQ(zqsDecodeRLEStateFlush_BZ2_8u(&state, &dst, &left), zqStsDstFull);
    EXPECT_EQ(left, space);
    EXPECT_EQ(dst, &byte);
    EXPECT_EQ(state.runCount, 9);
    EXPECT_EQ(state.runValue, int32_t(A));
  }
  EXPECT_EQ(byte, 0xEE);
}

// The fast scan against the byte-by-byte decoder, call by call: output,
// status, bytes consumed and state, at random space sizes and source pieces.
TEST(RleDecode, FastScanMatchesByteByByteDecoder) {
  std::mt19937 rng(11);
  std::vector<Bytes> inputs;
  for (uint32_t seed = 0; seed < 6; ++seed) {
    Bytes data = near_runs(12000, seed);
    // Sprinkle random count bytes and groups of another byte.
    for (size_t i = 0; i < data.size(); i += 1 + rng() % 40) data[i] = uint8_t(rng());
    inputs.push_back(data);
    inputs.push_back(stagestest::rle_reference_encode(near_runs(12000, seed + 100)));
    // Long literal stretches with a few runs of 3 to 5 and groups in them.
    Bytes sparse = zqtest::random_bytes(12000, seed);
    for (int k = 0; k < 200; ++k) {
      // Keeping the start more than 8 bytes from the end leaves room for the longest run of 5. The
      // fill below takes its value from the first byte it overwrites, which therefore does not
      // change.
      const size_t at = rng() % (sparse.size() - 8), len = 3 + rng() % 3;
      std::fill(sparse.begin() + long(at), sparse.begin() + long(at + len), sparse[at]);
    }
    inputs.push_back(sparse);
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& in = inputs[i];
    ZqRLEState_BZ2 state;
    zqsDecodeRLEStateInit_BZ2_8u(&state);
    // These mirror runValue and runCount and start with the values the decoder's init sets, so
    // both decoders can be compared after each call.
    int32_t ref_value = -1, ref_count = 0;
    size_t pos = 0;
    while (pos < in.size()) {
      // Pieces end anywhere: the decoder does not join runs across calls,
      // and neither does the reference.
      const size_t piece = std::min(in.size() - pos, size_t(1 + rng() % 600));
      const Bytes src(in.begin() + long(pos), in.begin() + long(pos + piece));
      size_t used = 0;
      while (used < piece) {
        // Mixes spaces of at most 8 bytes, which often cut a run, with spaces of up to 2000, which
        // leave room for long scans.
        const int32_t space = int32_t(1 + rng() % (rng() % 2 ? 8 : 2000));
        const Bytes rest(src.begin() + long(used), src.end());
        Bytes expected;
        const auto ref = stagestest::rle_reference_decode(rest.data(), int32_t(rest.size()), space, ref_value,
                                                          ref_count, expected);
        const DecodeCall got = decode_call(rest, space, state);
        ASSERT_EQ(got.out, expected);
        ASSERT_EQ(got.status, ref.status);
        ASSERT_EQ(got.consumed, ref.consumed);
        ASSERT_EQ(state.runCount, ref_count);
        ASSERT_EQ(state.runValue, ref_value);
        // A call may consume nothing when a pending run fills the space, but it then shortens that
        // run, so the loop still ends. A run pending when the piece is used up is carried into the
        // next piece by both decoders.
        used += size_t(got.consumed);
      }
      pos += piece;
    }
  }
}

// Decodes the same code with a range of spaces, from one byte at a time up to one random large
// size. A failed ASSERT returns only from this helper; the calling test goes on with its next
// input.
void expect_round_trip(const Bytes& data, std::mt19937& rng) {
  const Bytes coded = stagestest::rle_encode_whole(data);
  for (int32_t room : {1, 2, 5, 31, 32, 33, 300, int32_t(1 + rng() % 70000)}) {
    ASSERT_EQ(stagestest::rle_decode_whole(coded, room), data) << "room " << room;
  }
}

TEST(RleRoundTrip, GeneratedData) {
  std::mt19937 rng(3);
  expect_round_trip(near_runs(50000, 9), rng);
  expect_round_trip(zqtest::random_bytes(30000, 5), rng);
  expect_round_trip(zqtest::compressible_bytes(30000, 6), rng);
  expect_round_trip(repeat(0, 100000), rng);
  for (size_t len : {3u, 4u, 5u, 259u, 260u}) {
    Bytes runs;
    // Neighbouring runs take different values modulo 3, so they do not join and keep the chosen
    // length.
    for (int i = 0; i < 60; ++i) runs.insert(runs.end(), len, uint8_t(i % 3));
    expect_round_trip(runs, rng);
  }
}

TEST(RleRoundTrip, Corpus) {
  ZQ_REQUIRE_CORPUS();
  std::mt19937 rng(4);
  for (const auto& f : zqtest::corpus_files()) {
    SCOPED_TRACE(f.name);
    const Bytes data = stagestest::corpus_sample(f.bytes);
    const Bytes coded = stagestest::rle_encode_whole(data);
    ASSERT_EQ(coded, stagestest::rle_reference_encode(data));
    // The first decoding mostly has large spaces, the second at most 64 bytes, so long runs are
    // cut and resumed many times.
    ASSERT_EQ(stagestest::rle_decode_whole(coded, int32_t(1 + rng() % 100000)), data);
    ASSERT_EQ(stagestest::rle_decode_whole(coded, int32_t(1 + rng() % 64)), data);
  }
}

// Random bytes are a valid decoder input too: exact-size source and output in
// front of guard pages, tiny spaces included.
TEST(RleDecode, HostileInputStaysInsideGuardedBuffers) {
  std::mt19937 rng(21);
  for (int round = 0; round < 300; ++round) {
    const size_t n = 1 + rng() % 3000;
    Bytes bytes = round % 2 ? zqtest::random_bytes(n, uint32_t(round)) : near_runs(n, uint32_t(round));
    zqtest::GuardedBuffer src(bytes);
    ZqRLEState_BZ2 state;
    zqsDecodeRLEStateInit_BZ2_8u(&state);
    const uint8_t* p = src.data();
    int32_t len = int32_t(n);
    size_t total = 0;
    Bytes expected;
    int32_t ref_value = -1, ref_count = 0;
    // At most 3000 source bytes hold 600 groups of 259, or 155,400 bytes, so this space lets the
    // reference decode everything in one call with nothing left pending.
    stagestest::rle_reference_decode(bytes.data(), int32_t(n), INT32_MAX / 2, ref_value, ref_count, expected);
    while (len > 0) {
      const int32_t space = int32_t(1 + rng() % (round % 3 ? 4 : 5000));
      // A new buffer of exactly the offered size for each call puts the guard right behind the
      // last byte the decoder may write.
      zqtest::GuardedBuffer dst(static_cast<size_t>(space));
      uint8_t* q = dst.data();
      int32_t left = space;
      const ZqStatus st = zqsDecodeRLEState_BZ2_8u(&p, &len, &q, &left, &state);
      ASSERT_TRUE(st == zqStsOk || st == zqStsDstFull);
      ASSERT_EQ(q - dst.data(), space - left);
      // total is the output offset reached so far, so each chunk is compared at its own place in
      // the full result.
      ASSERT_TRUE(std::equal(dst.data(), q, expected.begin() + long(total)));
      total += size_t(q - dst.data());
    }
    // The source can run out while a run is still pending, so the flush repeats until it stops
    // reporting a full destination. Starting with that status forces the first pass.
    for (ZqStatus st = zqStsDstFull; st == zqStsDstFull;) {
      const int32_t space = int32_t(1 + rng() % 300);
      zqtest::GuardedBuffer dst(static_cast<size_t>(space));
      uint8_t* q = dst.data();
      int32_t left = space;
      st = zqsDecodeRLEStateFlush_BZ2_8u(&state, &q, &left);
      ASSERT_TRUE(std::equal(dst.data(), q, expected.begin() + long(total)));
      total += size_t(q - dst.data());
    }
    // The chunk checks alone would accept output that stops early; the total length rules that
    // out.
    ASSERT_EQ(total, expected.size());
  }
}

// A pending run never passes 2^31 - 1 bytes: merging stops before that, and
// the groups after it stay in the source.
TEST(RleDecode, MergedRunStopsBeforeThePendingCountOverflows) {
#ifdef ZQ_SANITIZE_BUILD
  GTEST_SKIP() << "needs 42 MB of groups; run in the release build";
#endif
  // 8,291,442 groups of 259 are the most that fit in 2^31 - 1. The extra 1000 groups make sure the
  // source outlasts the limit, while its length of about 41.5 million bytes still fits in int32_t.
  const size_t groups = size_t(INT32_MAX) / 259 + 1000;
  Bytes in;
  in.reserve(groups * 5);
  for (size_t i = 0; i < groups; ++i) in.insert(in.end(), {A, A, A, A, 255});
  ZqRLEState_BZ2 state;
  zqsDecodeRLEStateInit_BZ2_8u(&state);
  const uint8_t* p = in.data();
  int32_t len = int32_t(in.size());
  uint8_t out[16];
  uint8_t* q = out;
  int32_t space = 16;
  EXPECT_EQ(zqsDecodeRLEState_BZ2_8u(&p, &len, &q, &space, &state), zqStsDstFull);
  const int64_t merged = (p - in.data()) / 5;
  // The decoder must stop between groups; a position inside one would make the next call read a
  // count byte as a literal.
  EXPECT_EQ((p - in.data()) % 5, 0);
  EXPECT_GT(len, 0);
  EXPECT_EQ(space, 0);
  // The product is computed in 64 bits, so a decoder that merged too far shows up as a mismatch
  // and not as overflow in the test. The 16 bytes are those already written.
  EXPECT_EQ(int64_t(state.runCount), merged * 259 - 16);
  // Merging must not stop early either. 8,291,442 groups leave 2,147,483,462 bytes pending, and
  // one more group would pass the limit.
  EXPECT_GT(state.runCount, INT32_MAX - 259);
}

}  // namespace
