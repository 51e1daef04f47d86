// inflate_decode_test.cpp - zqsInflate_8u on hand-built fixed-code blocks:
// where it stops, what it leaves in the bit buffer, matches through the
// window, corrupt symbols and unusable states, and its argument checks.

#include "support/arg_cases.hpp"
#include "support/deflate_bits.hpp"
#include "support/reference.hpp"
#include "support/guarded_buffer.hpp"
#include "zqdc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Writes a fixed-code block's symbols, least significant bit first.
class FixedBlockWriter {
 public:
  void bits(uint32_t value, uint32_t count) { out_.put(value, static_cast<int>(count)); }
  // Takes any literal/length symbol, not just byte values: end_of_block() passes 256, match()
  // passes 257 and up, and the corrupt-symbol cases pass 286 and 287. The code length depends on
  // the range: 'a' (97) becomes 0x30 + 97 = 0x91 in 8 bits, while 256 becomes 0 in 7 bits.
  void literal(uint32_t sym) {
    if (sym < 144) huff(0x30 + sym, 8);
    else if (sym < 256) huff(0x190 + sym - 144, 9);
    else if (sym < 280) huff(sym - 256, 7);
    else huff(0xC0 + sym - 280, 8);
  }
  void text(const std::string& s) {
    for (unsigned char c : s) literal(c);
  }
  void end_of_block() { literal(256); }
  // Writes length symbol, length extra bits, distance code and distance extra bits, in the order
  // the decoder reads them. Length 25 at distance 18, for instance, is symbol 270 (base 23) with 2
  // in two extra bits, then distance code 8 (base 17) with 1 in three extra bits.
  void match(uint32_t length, uint32_t distance) {
    const uint32_t s = static_cast<uint32_t>(zqtest::rfc_length_code(static_cast<int>(length)));
    literal(257 + s);
    bits(length - zqtest::kRfcLengthBase[s], zqtest::kRfcLengthExtra[s]);
    const uint32_t d = static_cast<uint32_t>(zqtest::rfc_distance_code(static_cast<int>(distance)));
    huff(d, 5);
    bits(distance - zqtest::kRfcDistBase[d], zqtest::kRfcDistExtra[d]);
  }
  // Deflate sends Huffman codes starting from their most significant bit, unlike extra bits, so
  // codes go through put_huff and plain values through bits(). Public so that tests can write
  // distance codes that match() has no way to produce.
  void huff(uint32_t code, uint32_t len) { out_.put_huff(code, static_cast<int>(len)); }
  // Read right after end_of_block(), this is the bit position where the decoder has to stop.
  size_t bit_count() const { return out_.total; }
  std::vector<uint8_t> bytes() const { return out_.with_partial(); }

 private:
  zqtest::DeflateBitWriter out_;
};

// What one zqsInflate_8u call reported. The counts are differences between the lengths before and
// after the call, and `code` with `code_bits` holds input that was taken but not yet decoded.
struct Call {
  ZqStatus status;
  int32_t mode;
  size_t taken;     // input bytes consumed
  size_t written;   // output bytes
  uint32_t code;
  uint32_t code_bits;
};

// One call over all of `in` into `out` (fixed tables unless the state says otherwise).
Call inflate_once(ZqInflateState& state, const std::vector<uint8_t>& in, uint8_t* out, uint32_t out_len,
                  int32_t win_idx = 0, int32_t dst_idx = 0, int32_t mode = 0) {
  // The decoder moves src and dst and lowers both lengths, so it gets local copies. Each call
  // starts with an empty bit buffer, which makes this helper unfit for continuing a stream that
  // stopped with bits still held. The state is not reset, so a caller that reuses one keeps its
  // window and table settings.
  const uint8_t* src = in.data();
  uint32_t src_len = static_cast<uint32_t>(in.size());
  uint32_t code = 0, code_bits = 0;
  uint8_t* dst = out;
  uint32_t dst_len = out_len;
  const ZqStatus st = zqsInflate_8u(&src, &src_len, &code, &code_bits, win_idx, &dst, &dst_len, dst_idx, &mode, &state);
  return {st, mode, in.size() - src_len, out_len - dst_len, code, code_bits};
}

// Zeroed memory is a usable state: tableKind 0 selects the fixed tables, and there is no window.
// Its resumeStep of 0 does no harm as long as decoding starts in mode 0.
std::unique_ptr<ZqInflateState> fixed_state() {
  auto s = std::make_unique<ZqInflateState>();
  std::memset(s.get(), 0, sizeof(ZqInflateState));
  return s;
}

// The bits after the end-of-block code are those of `code` followed by the
// untaken input: together they continue the stream at `eob_end` bits.
void expect_stream_position(const std::vector<uint8_t>& stream, size_t eob_end, size_t taken, uint32_t code,
                            uint32_t code_bits) {
  // Bytes taken minus bits still held gives the bits really used: 5 bytes taken with 7 bits held
  // means position 33. Once this holds, the loop below stays inside the stream, because eob_end +
  // code_bits equals taken * 8. A failed ASSERT leaves only this helper, not the test that called
  // it.
  ASSERT_EQ(taken * 8 - code_bits, eob_end);
  for (uint32_t i = 0; i < code_bits; ++i) {
    const size_t bit = eob_end + i;
    EXPECT_EQ((code >> i) & 1, (stream[bit / 8] >> (bit % 8)) & 1u) << "bit " << i << " of code";
  }
}

TEST(InflateDecode, EndOfBlockLeavesTheFollowingBitsInCode) {
  for (size_t literals : {2, 3000}) {  // the byte-at-a-time steps, and the fast loop
    SCOPED_TRACE(literals);
    FixedBlockWriter w;
    std::string text;
    // Cycles through 'a' to 'w', which all have 8-bit codes.
    for (size_t i = 0; i < literals; ++i) text += static_cast<char>('a' + i % 23);
    w.text(text);
    w.end_of_block();
    // No block header is written, since zqsInflate_8u starts at the first symbol. With two
    // literals the block therefore ends at 2 * 8 + 7 = 23 bits, in the middle of a byte.
    const size_t eob_end = w.bit_count();
    // A mixed bit pattern follows the block, so that a bit buffer shifted by one position would
    // not compare equal.
    w.bits(0x5, 3);
    for (int i = 0; i < 20; ++i) w.bits(0xA5, 8);  // the next block, untouched
    const auto stream = w.bytes();
    auto state = fixed_state();
    // Spare room beyond the text keeps a full output buffer from ending the call before the
    // end-of-block code is read.
    std::vector<uint8_t> out(literals + 400);
    const Call c = inflate_once(*state, stream, out.data(), static_cast<uint32_t>(out.size()));
    ASSERT_EQ(c.status, zqStsOk);
    EXPECT_EQ(c.mode, 0);
    EXPECT_EQ(std::string(out.begin(), out.begin() + c.written), text);
    EXPECT_LE(c.code_bits, 32u);
    expect_stream_position(stream, eob_end, c.taken, c.code, c.code_bits);
  }
}

TEST(InflateDecode, OneByteAtATimeStopsAndResumes) {
  FixedBlockWriter w;
  w.text("resumable ");
  // Distance 10 reaches back to the very first output byte, and the length makes the match repeat
  // its own output many times, so a stop in the middle has to resume with the right source
  // position.
  w.match(258, 10);
  w.match(200, 1);
  w.text("end");
  w.end_of_block();
  const auto stream = w.bytes();
  std::vector<uint8_t> expected;
  {
    // The single call supplies the reference for both piecewise runs. Its size is checked
    // separately below, against 10 + 258 + 200 + 3 = 471.
    auto state = fixed_state();
    expected.resize(1000);
    const Call c = inflate_once(*state, stream, expected.data(), 1000);
    ASSERT_EQ(c.status, zqStsOk);
    ASSERT_EQ(c.mode, 0);
    expected.resize(c.written);
  }
  ASSERT_EQ(expected.size(), 10u + 258 + 200 + 3);
  for (const bool tiny_output : {false, true}) {
    SCOPED_TRACE(tiny_output ? "one output byte per call" : "one input byte per call");
    auto state = fixed_state();
    std::vector<uint8_t> out(1000);
    const uint8_t* src = stream.data();
    uint32_t code = 0, code_bits = 0;
    uint8_t* dst = out.data();
    int32_t mode = 0;
    bool seen_mode1 = false, seen_mode2 = false;
    // The limit turns a decoder that makes no progress into a failed mode check instead of an
    // endless loop.
    for (int calls = 0; calls < 100000; ++calls) {
      // One side is always scarce and the other plentiful. Once the input is used up src_len is 0,
      // yet calls go on, because the bit buffer or a half-copied match may still have output to
      // give.
      uint32_t src_len = tiny_output ? static_cast<uint32_t>(stream.data() + stream.size() - src)
                                     : (src < stream.data() + stream.size() ? 1u : 0u);
      uint32_t dst_len = tiny_output ? 1 : static_cast<uint32_t>(out.data() + out.size() - dst);
      // Counts the bytes already produced in `out`, which is how far back a match may reach
      // without a window.
      const int32_t dst_idx = static_cast<int32_t>(dst - out.data());
      // src, code, code_bits, dst, mode and the state all carry over from call to call; together
      // they are the decoder's place in the stream.
      ASSERT_EQ(zqsInflate_8u(&src, &src_len, &code, &code_bits, 0, &dst, &dst_len, dst_idx, &mode, state.get()),
                zqStsOk);
      seen_mode1 |= mode == 1;
      seen_mode2 |= mode == 2;
      if (mode == 0) break;
    }
    ASSERT_EQ(mode, 0);
    EXPECT_EQ(std::vector<uint8_t>(out.data(), dst), expected);
    // Mode 2 resumes inside a match from the state's saved fields, and both runs must hit it. The
    // first match needs at least 8 + 5 + 2 = 15 bits, more than one input byte, and its 258 bytes
    // cannot fit into one byte of output.
    EXPECT_TRUE(seen_mode2);
    if (!tiny_output) {
      EXPECT_TRUE(seen_mode1);
    }
  }
}

TEST(InflateDecode, LongestMatchAtDistanceOne) {
  FixedBlockWriter w;
  w.literal('x');
  w.match(258, 1);
  w.end_of_block();
  auto state = fixed_state();
  // Zero filled, so a byte the match failed to write shows up as a difference from 'x'.
  std::vector<uint8_t> out(600, 0);
  const Call c = inflate_once(*state, w.bytes(), out.data(), static_cast<uint32_t>(out.size()));
  ASSERT_EQ(c.status, zqStsOk);
  ASSERT_EQ(c.written, 259u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 259), std::string(259, 'x'));
}

// Every distance up to 70 (and a few longer) with lengths around the 32-byte
// pieces, and the longest, each after a literal, in one call large enough
// for the fast loop: the output is the byte-by-byte expansion.
TEST(InflateDecode, MatchesOfEveryShortDistanceAndLength) {
  FixedBlockWriter w;
  std::vector<uint8_t> expected;
  for (uint32_t i = 0; i < 300; ++i) {
    // The i / 7 term keeps the bytes from repeating with period 256: i = 0 gives 0 but i = 256
    // gives 36. A copy from the wrong distance then has less chance of finding equal bytes. The
    // 300 literals also put the largest distance in reach from the start.
    const uint32_t c = (i * 37 + i / 7) & 0xFF;
    w.literal(c);
    expected.push_back(static_cast<uint8_t>(c));
  }
  std::vector<uint32_t> distances;
  for (uint32_t d = 1; d <= 70; ++d) distances.push_back(d);
  for (uint32_t d : {95u, 96u, 128u, 255u, 300u}) distances.push_back(d);
  for (uint32_t d : distances)
    for (uint32_t len : {3u, 4u, 7u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 63u, 64u, 65u, 100u, 258u}) {
      w.match(len, d);
      // The size is read anew for each byte, so the source moves along with the output and
      // overlapping matches repeat: distance 2 and length 3 after "pq" appends "pqp".
      for (uint32_t k = 0; k < len; ++k) expected.push_back(expected[expected.size() - d]);
      // The value changes with distance and length, so short distances do not keep copying one
      // run: at distance 1 the literal is 14 after length 3 and 15 after length 4.
      const uint32_t c = (d * 11 + len) & 0xFF;
      w.literal(c);
      expected.push_back(static_cast<uint8_t>(c));
    }
  w.end_of_block();
  auto state = fixed_state();
  std::vector<uint8_t> out(expected.size() + 400, 0);
  const Call c = inflate_once(*state, w.bytes(), out.data(), static_cast<uint32_t>(out.size()));
  ASSERT_EQ(c.status, zqStsOk);
  EXPECT_EQ(c.mode, 0);
  ASSERT_EQ(c.written, expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
}

// History = window[winIdx..16) + window[0..winIdx) + the dstIdx bytes before dst.
TEST(InflateDecode, MatchReachesThroughTheWrappedWindow) {
  const std::string window = "klmnopABCDEFGHIJ";  // oldest "ABCDEFGHIJ" from index 6, newest "klmnop"
  const int32_t win_idx = 6;
  const std::string before = "yz";
  // Ten bytes from the window's end, six from its start and two in front of the output make 18, so
  // distance 18 lands exactly on the oldest byte, 'A'.
  const std::string history = window.substr(win_idx) + window.substr(0, win_idx) + before;
  for (const uint32_t space : {600u, 20u}) {  // with and without room for the fast loop
    SCOPED_TRACE(space);
    FixedBlockWriter w;
    w.match(25, 18);  // starts at "ABCDEFGHIJ"[0], runs through "klmnop", "yz" and its own output
    for (int i = 0; i < 12; ++i) w.literal('.');
    w.end_of_block();
    std::string expected = history;
    // The first 18 bytes come from the history and the last 7 from the match's own output, giving
    // "ABCDEFGHIJklmnopyzABCDEFG".
    for (int i = 0; i < 25; ++i) expected += expected[expected.size() - 18];
    expected = expected.substr(history.size()) + std::string(12, '.');

    auto state = fixed_state();
    // The state only points at the window, so this copy has to outlive the calls that use it.
    std::vector<uint8_t> win(window.begin(), window.end());
    state->window = win.data();
    state->windowSize = static_cast<uint32_t>(win.size());
    std::vector<uint8_t> buf(2 + 600);
    std::memcpy(buf.data(), before.data(), 2);
    std::string got;
    const auto stream = w.bytes();
    const uint8_t* src = stream.data();
    uint32_t src_len = static_cast<uint32_t>(stream.size()), code = 0, code_bits = 0;
    uint8_t* dst = buf.data() + 2;
    int32_t mode = 0;
    // With 20 bytes of space the first call stops 20 bytes into the 25-byte match, and a later one
    // must finish it and add the 12 dots. win_idx stays at 6 throughout because the window is not
    // updated; only dstIdx grows, from 2 to 22.
    while (true) {
      uint32_t dst_len = space;
      if (dst + dst_len > buf.data() + buf.size()) dst_len = static_cast<uint32_t>(buf.data() + buf.size() - dst);
      ASSERT_EQ(zqsInflate_8u(&src, &src_len, &code, &code_bits, win_idx, &dst, &dst_len,
                              static_cast<int32_t>(dst - buf.data()), &mode, state.get()),
                zqStsOk);
      if (mode == 0) break;
    }
    EXPECT_EQ(std::string(buf.begin() + 2, buf.begin() + (dst - buf.data())), expected);

    // Without a window the same match reaches before the output: corrupt.
    state->window = nullptr;
    std::vector<uint8_t> out(600);
    // windowSize is still 16 here, but a null window counts as no history, which leaves distance
    // 18 with only the 2 bytes dstIdx declares.
    EXPECT_EQ(inflate_once(*state, stream, out.data(), space, win_idx, 2).status, zqStsBadStream);
    // One byte further back than window + output history: corrupt.
    state->window = win.data();
    FixedBlockWriter far;
    far.match(3, 19);
    far.end_of_block();
    EXPECT_EQ(inflate_once(*state, far.bytes(), out.data(), space, win_idx, 2).status, zqStsBadStream);
  }
}

TEST(InflateDecode, ReservedSymbolsAreCorrupt) {
  struct Case {
    const char* name;
    void (*write)(FixedBlockWriter&);
  };
  // The fixed code has bit patterns for literal/length symbols 286 and 287 and distances 30 and
  // 31, but Deflate gives them no meaning. The last row is well formed and fails only because at
  // most 401 bytes precede the match.
  const Case cases[] = {
      {"literal/length 286", [](FixedBlockWriter& w) { w.literal(286); }},
      {"literal/length 287", [](FixedBlockWriter& w) { w.literal(287); }},
      {"distance 30", [](FixedBlockWriter& w) { w.literal(257), w.huff(30, 5); }},
      {"distance 31", [](FixedBlockWriter& w) { w.literal(257), w.huff(31, 5); }},
      {"distance before the output", [](FixedBlockWriter& w) { w.literal('a'), w.match(3, 32768); }},
  };
  for (const Case& c : cases) {
    for (const size_t lead : {0, 400}) {  // the steps, and the fast loop
      SCOPED_TRACE(std::string(c.name) + (lead ? " after literals" : ""));
      FixedBlockWriter w;
      for (size_t i = 0; i < lead; ++i) w.literal('q');
      c.write(w);
      // Padding ensures that the decoder meets the bad symbol with input to spare; running out of
      // input would return zqStsOk instead.
      for (int i = 0; i < 20; ++i) w.bits(0, 8);
      const auto stream = w.bytes();
      zqtest::GuardedBuffer in(stream);
      zqtest::GuardedBuffer out(1024);
      auto state = fixed_state();
      const uint8_t* src = in.data();
      uint32_t src_len = static_cast<uint32_t>(in.size()), code = 0, code_bits = 0, dst_len = 1024;
      uint8_t* dst = out.data();
      // Not one of the modes 0, 1 and 2 that the decoder reports, so a write to it would be
      // noticed.
      int32_t mode = 7;
      EXPECT_EQ(zqsInflate_8u(&src, &src_len, &code, &code_bits, 0, &dst, &dst_len, 0, &mode, state.get()),
                zqStsBadStream);
      EXPECT_EQ(mode, 7) << "mode is not written on a stream error";
      // Only the leading literals, and the 'a' of the last case, may come out; the bad match must
      // add nothing.
      EXPECT_LE(static_cast<size_t>(dst - out.data()), lead + 1);
    }
  }
}

TEST(InflateDecode, UnusableStatesAreCorruptAndWriteNothing) {
  FixedBlockWriter w;
  w.text("abc");
  w.end_of_block();
  const auto stream = w.bytes();
  struct Case {
    const char* name;
    void (*set)(ZqInflateState&);
    int32_t mode;
  };
  // For direct tables the rows sit just outside the accepted sizes, 1 to 11 bits for
  // literals/lengths and 0 to 10 for distances. The resume rows need mode 2, since a fresh start
  // in mode 0 accepts a resumeStep of 0.
  const Case cases[] = {
      {"tableKind 3", [](ZqInflateState& s) { s.tableKind = 3; }, 0},
      {"direct tables of 12 bits", [](ZqInflateState& s) { s.tableKind = 2, s.maxLitLenBits = 12; }, 0},
      {"direct tables of 0 bits", [](ZqInflateState& s) { s.tableKind = 2, s.maxLitLenBits = 0; }, 0},
      {"direct distances of 11 bits", [](ZqInflateState& s) { s.tableKind = 2, s.maxLitLenBits = 9, s.maxDistBits = 11; }, 0},
      {"resume step 0", [](ZqInflateState& s) { s.resumeStep = 0; }, 2},
      {"resume step 7", [](ZqInflateState& s) { s.resumeStep = 7; }, 2},
      {"resume step 1", [](ZqInflateState& s) { s.resumeStep = 1; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = fixed_state();
    c.set(*state);
    // Copied as raw bytes rather than assigned, so that padding matches too and the memcmp below
    // compares like with like.
    ZqInflateState before;
    std::memcpy(&before, state.get(), sizeof before);
    std::vector<uint8_t> out(64, 0xEE);
    const Call r = inflate_once(*state, stream, out.data(), 64, 0, 0, c.mode);
    EXPECT_EQ(r.status, zqStsBadStream);
    EXPECT_EQ(r.mode, c.mode);
    EXPECT_EQ(r.taken, 0u);
    EXPECT_EQ(r.written, 0u);
    EXPECT_EQ(std::memcmp(&before, state.get(), sizeof before), 0);
  }
  // Impossible saved values: more extra bits than a step can have, distance 0.
  const struct {
    uint32_t step, value, bits, distance;
  } saved[] = {{2, 10, 6, 0}, {4, 10, 14, 1}, {5, 10, 0, 0}};
  // Length symbols carry at most 5 extra bits and distance codes at most 13, so the first two rows
  // are one too many. The third asks to continue a copy from distance 0, which has no source byte.
  for (const auto& s : saved) {
    SCOPED_TRACE(s.step);
    auto state = fixed_state();
    state->resumeStep = s.step;
    state->resumeValue = s.value;
    state->resumeBits = s.bits;
    state->resumeDistance = s.distance;
    std::vector<uint8_t> out(64);
    EXPECT_EQ(inflate_once(*state, stream, out.data(), 64, 0, 8, 2).status, zqStsBadStream);
  }
}

// --- argument checks -------------------------------------------------------------

ZqInflateState* env_state(zqtest::ArgEnv& e) { return reinterpret_cast<ZqInflateState*>(e.state); }

// null_arg counts only the pointer parameters, from 0 for the input pointer to 7 for the state,
// skipping winIdx and dstIdx, which are fixed at 0 here. The default of -1 matches none of them,
// leaving the arguments as the environment holds them.
ZqStatus inflate_env(zqtest::ArgEnv& e, int null_arg = -1) {
  auto pick = [null_arg](int i, auto* p) { return i == null_arg ? nullptr : p; };
  return zqsInflate_8u(pick(0, &e.src_ptr[0]), pick(1, &e.u32[0]), pick(2, &e.u32[1]), pick(3, &e.u32[2]), 0,
                       pick(4, &e.dst_ptr[0]), pick(5, &e.u32[3]), 0, pick(6, &e.len[0]), pick(7, env_state(e)));
}

// Gives the checked values harmless settings, so that a case fails only for the fault it adds
// afterwards. With windowSize 0, the winIdx of 0 that inflate_env passes is still in range.
void valid_inflate_env(zqtest::ArgEnv& e) {
  e.u32[0] = 16;  // srcLen
  e.u32[2] = 0;   // codeBits
  e.u32[3] = 16;  // dstLen
  env_state(e)->windowSize = 0;
  env_state(e)->tableKind = 0;
}

TEST(ArgumentChecks, Inflate) {
  using zqtest::ArgCase;
  using zqtest::ArgEnv;
  // Rows with two faults at once pin the order of the checks: a null pointer is reported ahead of
  // a bad size or bit count.
  std::vector<ArgCase> cases = {
      {"build: codeLens null", zqStsNullPtr,
       [](ArgEnv& e) { return zqsInflateBuildHuffTable(nullptr, 288, 0, env_state(e)); }},
      {"build: state null", zqStsNullPtr,
       [](ArgEnv& e) { return zqsInflateBuildHuffTable(reinterpret_cast<uint16_t*>(e.src), 288, 0, nullptr); }},
      {"build: null before size", zqStsNullPtr,
       [](ArgEnv&) { return zqsInflateBuildHuffTable(nullptr, 289, 31, nullptr); }},
      {"build: numLitLen 289", zqStsBadSize,
       [](ArgEnv& e) { return zqsInflateBuildHuffTable(reinterpret_cast<uint16_t*>(e.src), 289, 0, env_state(e)); }},
      {"build: numDist -1", zqStsBadSize,
       [](ArgEnv& e) { return zqsInflateBuildHuffTable(reinterpret_cast<uint16_t*>(e.src), 288, -1, env_state(e)); }},
      {"build: numDist 31", zqStsBadSize,
       [](ArgEnv& e) { return zqsInflateBuildHuffTable(reinterpret_cast<uint16_t*>(e.src), 288, 31, env_state(e)); }},
      {"inflate: input pointer null", zqStsNullPtr, [](ArgEnv& e) { return inflate_env(e); },
       [](ArgEnv& e) { valid_inflate_env(e), e.src_ptr[0] = nullptr; }},
      {"inflate: output pointer null", zqStsNullPtr, [](ArgEnv& e) { return inflate_env(e); },
       [](ArgEnv& e) { valid_inflate_env(e), e.dst_ptr[0] = nullptr; }},
      {"inflate: null before bit count", zqStsNullPtr, [](ArgEnv& e) { return inflate_env(e); },
       [](ArgEnv& e) { valid_inflate_env(e), e.src_ptr[0] = nullptr, e.u32[2] = 33; }},
      {"inflate: bit count 33", zqStsBadSize, [](ArgEnv& e) { return inflate_env(e); },
       [](ArgEnv& e) { valid_inflate_env(e), e.u32[2] = 33; }},
      {"inflate: winIdx above windowSize", zqStsBadSize,
       [](ArgEnv& e) {
         // Called directly because inflate_env cannot vary winIdx. An index equal to windowSize
         // would not be above it, so 17 against 16 is the first value refused.
         return zqsInflate_8u(&e.src_ptr[0], &e.u32[0], &e.u32[1], &e.u32[2], 17, &e.dst_ptr[0], &e.u32[3], 0,
                              &e.len[0], env_state(e));
       },
       [](ArgEnv& e) { valid_inflate_env(e), env_state(e)->windowSize = 16; }},
      {"inflate: negative winIdx is above windowSize", zqStsBadSize,
       [](ArgEnv& e) {
         // Compared as unsigned, -1 becomes 4294967295, so the one upper-limit check also catches
         // negative indices.
         return zqsInflate_8u(&e.src_ptr[0], &e.u32[0], &e.u32[1], &e.u32[2], -1, &e.dst_ptr[0], &e.u32[3], 0,
                              &e.len[0], env_state(e));
       },
       valid_inflate_env},
  };
  // The order must follow the numbering in inflate_env, or a failure would be reported under the
  // wrong argument's name.
  static const char* const kArgNames[] = {"src", "srcLen", "code", "codeBits", "dst", "dstLen", "mode", "state"};
  // The lambda captures i by value because the cases run only after this loop has ended.
  for (int i = 0; i < 8; ++i)
    cases.push_back({std::string("inflate: ") + kArgNames[i] + " null", zqStsNullPtr,
                     [i](ArgEnv& e) { return inflate_env(e, i); }, valid_inflate_env});
  zqtest::run_arg_cases(cases);
}

}  // namespace
