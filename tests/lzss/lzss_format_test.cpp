// lzss_format_test.cpp - exact LZSS streams for small inputs, the decoder's
// handling of tokens and matches cut by call boundaries, and the flush.

#include <gtest/gtest.h>

#include <string>

#include "lzss/lzss_helpers.hpp"

namespace {

using lzsstest::Bytes;
using lzsstest::TokenWriter;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(LzssFormat, SizeQuery) {
  int32_t size = 0;
  EXPECT_EQ(zqsLZSSGetSize_8u(&size), zqStsOk);
  EXPECT_EQ(size, 327744);
  EXPECT_EQ(size_t(size), sizeof(ZqLZSSState));
}

TEST(LzssFormat, KnownStreams) {
  struct Case {
    const char* input;
    Bytes stream;
  };
  const Case cases[] = {
      // Four literals (36 bits) and four padding bits.
      {"aaaa", {0xB0, 0xD8, 0x6C, 0x36, 0x10}},
      // a, b, c, a match of offset 3 and length 7 (limited by the two bytes
      // left for literals), then b and c.
      {"abcabcabcabc", {0xB0, 0xD8, 0xAC, 0x60, 0x00, 0x60, 0x96, 0x2B, 0x18}},
      // One and two bytes are literals only.
      {"a", {0xB0, 0x80}},
      {"ab", {0xB0, 0xD8, 0x80}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Bytes stream = lzsstest::encode_whole(text(c.input));
    EXPECT_EQ(stream, c.stream);
    EXPECT_EQ(lzsstest::decode_whole(stream, stream.size() * 8 / 9), text(c.input));
  }
}

TEST(LzssFormat, StatesMatchTheirLayout) {
  auto state = lzsstest::new_state();
  ASSERT_EQ(zqsEncodeLZSSInit_8u(state.get()), zqStsOk);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(state.get());
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(state->chain), base + 64);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(state->head), base + 64 + 131072);
  EXPECT_EQ(state->window, base + 64 + 262144);
  EXPECT_EQ(state->windowOrigin, state->window);
  EXPECT_EQ(state->hashValues[0], 18845);
  EXPECT_EQ(state->hashValues[256 + 1], 25964);
  EXPECT_EQ(state->hashValues[512 + 3], 30668);
  for (int i = 0; i < 768; ++i) ASSERT_LT(state->hashValues[i], 32768) << i;
  for (int i = 0; i < 32768; ++i) ASSERT_TRUE(state->chain[i] == -32768 && state->head[i] == -32768) << i;
  EXPECT_EQ(state->position | state->bitCount | int32_t(state->bitsHigh | state->bitsLow), 0);
  EXPECT_EQ(state->matchOffset | state->matchLeft, 0);

  ASSERT_EQ(zqsDecodeLZSSInit_8u(state.get()), zqStsOk);
  EXPECT_EQ(state->hashValues, nullptr);
  EXPECT_EQ(state->chain, nullptr);
  EXPECT_EQ(state->head, nullptr);
  EXPECT_EQ(state->window, base + 64);
  EXPECT_EQ(state->bitCount | int32_t(state->bitsHigh | state->bitsLow), 0);
  EXPECT_EQ(state->matchOffset | state->matchLeft, 0);
}

TEST(LzssFormat, CallBoundariesShapeTheStream) {
  const Bytes in = text("abcabcabcabc");
  const Bytes one = lzsstest::encode_whole(in);
  // Two calls of 6: the first is all literals (a match there could take at
  // most 1 byte before the two kept for literals); the second matches its
  // first four bytes against the first call's.
  const Bytes two = lzsstest::encode(in, lzsstest::fixed(6), lzsstest::fixed(64));
  EXPECT_NE(one, two);
  TokenWriter expected;
  for (char c : std::string("abcabc")) expected.literal(uint8_t(c));
  expected.match(3, 4).literal('b').literal('c');
  EXPECT_EQ(two, expected.bytes());
  EXPECT_EQ(lzsstest::decode_whole(one, 64), in);
  EXPECT_EQ(lzsstest::decode_whole(two, 64), in);
}

TEST(LzssFormat, EncoderReportsAFullDestinationEvenWhenDone) {
  // "aaaa" gives 4 whole bytes before the flush: a capacity of exactly 4 is full.
  auto state = lzsstest::new_state();
  zqsEncodeLZSSInit_8u(state.get());
  const Bytes in = text("aaaa");
  const uint8_t* src = in.data();
  int32_t len = 4;
  Bytes out;
  EXPECT_EQ(lzsstest::encode_call(src, len, 4, state.get(), out), zqStsDstFull);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(out, (Bytes{0xB0, 0xD8, 0x6C, 0x36}));
  EXPECT_EQ(lzsstest::encode_call(src, len, 4, state.get(), out), zqStsOk);
  EXPECT_EQ(state->bitCount, 4);
}

TEST(LzssFormat, FlushWritesPendingBitsOnce) {
  auto state = lzsstest::new_state();
  zqsEncodeLZSSInit_8u(state.get());
  const Bytes in = text("ab");  // 18 bits: two whole bytes go out, 2 bits stay
  const uint8_t* src = in.data();
  int32_t len = 2;
  Bytes out;
  ASSERT_EQ(lzsstest::encode_call(src, len, 16, state.get(), out), zqStsOk);
  ASSERT_EQ(state->bitCount, 2);
  uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  uint8_t* dst = buf;
  int32_t cap = 4;
  EXPECT_EQ(zqsEncodeLZSSFlush_8u(&dst, &cap, state.get()), zqStsOk);
  EXPECT_EQ(cap, 3);
  EXPECT_EQ(buf[0], 0x80);
  EXPECT_EQ(zqsEncodeLZSSFlush_8u(&dst, &cap, state.get()), zqStsOk);
  EXPECT_EQ(cap, 3);
  EXPECT_EQ(buf[1], 0xEE);
}

TEST(LzssFormat, FlushThatFillsTheDestinationReportsIt) {
  // 1-byte destinations leave bits pending; the flush then writes them a
  // byte per call and reports a full destination each time it fills one.
  auto state = lzsstest::new_state();
  zqsEncodeLZSSInit_8u(state.get());
  const Bytes in = text("abcdefgh");  // 72 bits of literals
  const uint8_t* src = in.data();
  int32_t len = 8;
  Bytes out;
  while (lzsstest::encode_call(src, len, 1, state.get(), out) == zqStsDstFull && len > 0) {
  }
  ASSERT_EQ(len, 0);
  ASSERT_GE(state->bitCount, 8);
  for (;;) {
    const int32_t pending = state->bitCount;
    uint8_t byte = 0;
    uint8_t* dst = &byte;
    int32_t cap = 1;
    const ZqStatus st = zqsEncodeLZSSFlush_8u(&dst, &cap, state.get());
    if (pending == 0) {
      EXPECT_EQ(st, zqStsOk);
      EXPECT_EQ(cap, 1);
      break;
    }
    EXPECT_EQ(st, zqStsDstFull);
    out.push_back(byte);
  }
  EXPECT_EQ(out, lzsstest::encode_whole(in));
}

TEST(LzssFormat, DecoderCompletesTokensFromTheNextCall) {
  const Bytes stream = {0xB0, 0xD8, 0xAC, 0x60, 0x00, 0x60, 0x96, 0x2B, 0x18};
  for (int32_t cut = 0; cut <= int32_t(stream.size()); ++cut) {
    SCOPED_TRACE(cut);
    lzsstest::DecodeSession d(stream);
    d.len = cut;
    EXPECT_EQ(d.call(64), zqStsOk);
    EXPECT_EQ(d.len, 0);
    d.len = int32_t(stream.size()) - cut;
    EXPECT_EQ(d.call(64), zqStsOk);
    EXPECT_EQ(d.output(), text("abcabcabcabc"));
    EXPECT_EQ(d.state->bitCount, 3);  // the padding, never a token
  }
}

TEST(LzssFormat, DecoderTakesOnlyTheBytesOfWholeTokens) {
  // Calls with room for exactly one token: after each, the decoder has taken
  // the bytes that hold the tokens so far and keeps the rest of the last one.
  TokenWriter w;
  std::vector<int64_t> token_ends;
  std::vector<int32_t> rooms;
  int64_t bits = 0;
  for (int i = 0; i < 40; ++i) {
    if (i % 3 == 1) {
      w.match(1 + i % 7, 3 + i % 5), bits += 24, rooms.push_back(3 + i % 5);
    } else {
      w.literal(uint8_t('a' + i % 26)), bits += 9, rooms.push_back(1);
    }
    token_ends.push_back(bits);
  }
  const Bytes stream = w.bytes();
  for (size_t extra : {size_t(0), size_t(16)}) {  // with and without bytes beyond the last token
    SCOPED_TRACE(extra);
    Bytes padded = stream;
    padded.resize(stream.size() + extra, 0xFF);
    lzsstest::DecodeSession d(padded);
    for (size_t t = 0; t < token_ends.size(); ++t) {
      SCOPED_TRACE(t);
      ASSERT_EQ(d.call(rooms[t]), zqStsDstFull);
      const int64_t taken = (token_ends[t] + 7) / 8;
      ASSERT_EQ(int64_t(padded.size()) - d.len, taken);
      ASSERT_EQ(d.state->bitCount, taken * 8 - token_ends[t]);
    }
  }
}

TEST(LzssFormat, MatchCutByTheDestinationContinuesInTheNextCall) {
  // "ab", a match of offset 2 and length 258, then "z".
  lzsstest::DecodeSession d(TokenWriter().literal('a').literal('b').match(2, 258).literal('z').bytes());
  Bytes expected = text("ab");
  for (int i = 0; i < 129; ++i) expected.insert(expected.end(), {'a', 'b'});
  expected.push_back('z');

  EXPECT_EQ(d.call(2), zqStsDstFull);
  EXPECT_EQ(d.call(100), zqStsDstFull);
  EXPECT_EQ(d.output().size(), 102u);
  EXPECT_EQ(d.state->matchLeft, 158);
  EXPECT_EQ(d.state->matchOffset, 2);
  EXPECT_EQ(d.len, 1) << "only the bytes of whole tokens are taken";
  EXPECT_EQ(d.call(158), zqStsDstFull);
  EXPECT_EQ(d.state->matchLeft | d.state->matchOffset, 0) << "the pending match is cleared";
  EXPECT_EQ(d.call(10), zqStsOk);
  EXPECT_EQ(d.cap, 9);
  EXPECT_EQ(d.output(), expected);
}

TEST(LzssFormat, OffsetsBeforeTheStreamReadTheWindowAsItStands) {
  // A history written into the window after Init serves offsets that reach
  // before the first output byte, also once some output has been written.
  lzsstest::DecodeSession d(TokenWriter().match(3, 3).literal('a').match(5, 5).bytes());
  std::memcpy(d.state->areas + 32768 - 3, "xyz", 3);
  EXPECT_EQ(d.call(16), zqStsOk);
  EXPECT_EQ(d.output(), text("xyzazxyza"));
}

}  // namespace
