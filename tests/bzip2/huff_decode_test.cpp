// huff_decode_test.cpp - the bzip2 Huffman decoder: every kind of corrupt
// context, the resumable reader, the capacity rule for the end-of-block
// symbol, and round trips of encoded blocks fed in pieces of every size.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bzip2/huff_test_util.hpp"

namespace {

using huff::Bits;

using huff::ContextSpec;
using huff::write_context;

// Runs init and a full context unpack in one call, with a fresh accumulator. The eight zero bytes
// put behind the stream keep a short hand-built context from simply running out of input, so the
// status reflects its bits. Because init runs here every time, callers may pass the same state
// again after a rejected context.
ZqStatus unpack(const Bits& b, int alpha_size, std::vector<uint8_t>& state, int32_t* consumed = nullptr) {
  std::vector<uint8_t> bytes = b.bytes;
  bytes.insert(bytes.end(), 8, 0);
  auto* st = reinterpret_cast<ZqHuffDecState_BZ2*>(state.data());
  EXPECT_EQ(zqsDecodeHuffInit_BZ2_8u16u(alpha_size, st), zqStsOk);
  uint32_t code = 0;
  int32_t bits = 0;
  const uint8_t* p = bytes.data();
  int32_t left = int32_t(bytes.size());
  const ZqStatus s = zqsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &left, st);
  if (consumed) *consumed = int32_t(p - bytes.data());
  return s;
}

// Builds a spec the decoder accepts, which the tests then spoil one field at a time. Both tables
// get the same lengths.
ContextSpec two_tables_of(int alpha_size) {
  ContextSpec c;
  // A complete code: lengths 1, 2, ..., n-2, n-1, n-1.
  std::vector<int> lens;
  // For four symbols this gives 1, 2, 3, 3, and 1/2 + 1/4 + 1/8 + 1/8 = 1, so the code space is
  // exactly filled.
  for (int v = 0; v < alpha_size; ++v) lens.push_back(std::min(v + 1, alpha_size - 1));
  // With one symbol the formula above yields min(1, 0) = 0, which is no usable length, so the
  // single code gets one bit instead.
  if (alpha_size == 1) lens = {1};
  c.lengths = {lens, lens};
  return c;
}

TEST(HuffDecode, CorruptContexts) {
  auto state = huff::new_decoder_state();
  struct Case {
    const char* name;
    Bits bits;
    ZqStatus expected;
  };
  std::vector<Case> cases;
  cases.push_back({"sound", write_context(two_tables_of(4)), zqStsOk});
  // The table count is a three-bit field and bzip2 allows 2 to 6. The lengths still describe two
  // tables, so only the count itself is wrong.
  for (int groups : {0, 1, 7}) {
    ContextSpec c = two_tables_of(4);
    c.groups = groups;
    cases.push_back({"nGroups out of range", write_context(c), zqStsBadStream});
  }
  {
    ContextSpec c = two_tables_of(4);
    c.selector_count = 0;
    c.mtf.clear();
    cases.push_back({"no selectors", write_context(c), zqStsBadStream});
  }
  {
    ContextSpec c = two_tables_of(4);
    // A selector is sent as a move-to-front index in unary, so with two tables only 0 and 1 are
    // valid and 2 points past the list.
    c.mtf = {2};  // as many one-bits as tables
    cases.push_back({"selector of nGroups ones", write_context(c), zqStsBadStream});
    c.groups = 6;
    // The added tables are copies of the first, so the next two cases differ in nothing but the
    // selector: 6 is one past the list, 5 is its last entry.
    c.lengths.resize(6, c.lengths[0]);
    c.mtf = {6};
    cases.push_back({"six ones with six tables", write_context(c), zqStsBadStream});
    c.mtf = {5};
    cases.push_back({"five ones with six tables", write_context(c), zqStsOk});
  }
  // The starting length has five bits and can express 0 to 31, but a code length must lie in 1 to
  // 20. These are the nearest values outside that range.
  for (int start : {0, 21}) {
    Bits b;
    // Written by hand, field by field: two tables in 3 bits, one selector in 15, that selector as
    // a lone 0 bit, then the 5-bit starting length of the first table.
    b.put(2, 3), b.put(1, 15), b.put(0, 1), b.put(uint32_t(start), 5);
    cases.push_back({"starting length", b, zqStsBadStream});
  }
  {
    Bits b;  // start 20, then one step up
    // In the length deltas the bit pair 10 adds one and 11 subtracts one. Here 20 becomes 21, so
    // the range has to be checked after a step as well as at the start.
    b.put(2, 3), b.put(1, 15), b.put(0, 1), b.put(20, 5), b.put(2, 2);
    cases.push_back({"walk to 21", b, zqStsBadStream});
    Bits d;  // start 1, one step down
    d.put(2, 3), d.put(1, 15), d.put(0, 1), d.put(1, 5), d.put(3, 2);
    cases.push_back({"walk to 0", d, zqStsBadStream});
    Bits u;  // start 5: 10 then 11 inside one symbol
    // The length goes 5, 6, 5 and never leaves the valid range. What is rejected is the change of
    // direction within one symbol.
    u.put(2, 3), u.put(1, 15), u.put(0, 1), u.put(5, 5), u.put(2, 2), u.put(3, 2);
    cases.push_back({"up then down", u, zqStsBadStream});
    Bits v;  // start 5: 11 then 10
    v.put(2, 3), v.put(1, 15), v.put(0, 1), v.put(5, 5), v.put(3, 2), v.put(2, 2);
    cases.push_back({"down then up", v, zqStsBadStream});
  }
  {
    ContextSpec c = two_tables_of(4);
    // 1/2 + 1/2 + 1/4 + 1/8 = 1.375. Table 0 stays sound, so the check has to reach the second
    // table to catch this.
    c.lengths[1] = {1, 1, 2, 3};  // Kraft sum above one
    cases.push_back({"oversubscribed", write_context(c), zqStsBadStream});
    // 1/4 + 1/4 + 1/8 + 1/32 is about 0.66, so some bit patterns belong to no symbol. The context
    // is still accepted.
    c.lengths[1] = {2, 2, 3, 5};  // incomplete: accepted
    cases.push_back({"incomplete", write_context(c), zqStsOk});
    // 20 is the longest length allowed, and four such codes leave nearly all of the code space
    // empty.
    c.lengths[1] = {20, 20, 20, 20};
    cases.push_back({"all 20 bits", write_context(c), zqStsOk});
  }
  {
    ContextSpec c = two_tables_of(4);
    c.selector_count = 32767;  // the largest count fits whatever the block size
    c.mtf.assign(32767, 1);
    cases.push_back({"32767 selectors", write_context(c), zqStsOk});
  }
  for (const Case& c : cases) EXPECT_EQ(unpack(c.bits, 4, state), c.expected) << c.name;
}

TEST(HuffDecode, ImpossiblePhaseIsAnError) {
  auto state = huff::new_decoder_state();
  ASSERT_EQ(unpack(write_context(two_tables_of(4)), 4, state), zqStsOk);
  // The record was just unpacked successfully, so the overwritten phase is the only thing wrong
  // with it when the call is made.
  for (int32_t phase : {3, -1, 1000}) {
    std::memcpy(state.data(), &phase, 4);  // the phase is the record's first field
    uint8_t byte = 0;
    const uint8_t* p = &byte;
    int32_t left = 1, bits = 0;
    uint32_t code = 0;
    EXPECT_EQ(zqsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &left,
                                             reinterpret_cast<ZqHuffDecState_BZ2*>(state.data())),
              zqStsError);
  }
}

TEST(HuffDecode, ContextCutAfterOneByte) {
  auto state = huff::new_decoder_state();
  auto* st = reinterpret_cast<ZqHuffDecState_BZ2*>(state.data());
  std::vector<uint8_t> bytes = write_context(two_tables_of(5)).bytes;
  bytes.insert(bytes.end(), 4, 0);
  ASSERT_EQ(zqsDecodeHuffInit_BZ2_8u16u(5, st), zqStsOk);
  uint32_t code = 0;
  int32_t bits = 0;
  const uint8_t* p = bytes.data();
  // Only the first byte is offered, although p points into the whole buffer. The call must take
  // it, keep its place in the record and ask for more.
  int32_t left = 1;
  EXPECT_EQ(zqsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &left, st), zqStsSrcEnded);
  EXPECT_EQ(p, bytes.data() + 1);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(bits, 8);
  // The accumulator is filled from the top: the first byte read occupies the highest eight bits,
  // and bits counts how many are valid.
  EXPECT_EQ(code, uint32_t(bytes[0]) << 24);
  // The second call goes on with the same code, bits, p and record. Resetting any of them would
  // lose the byte already taken.
  left = int32_t(bytes.size() - 1);
  EXPECT_EQ(zqsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &left, st), zqStsOk);
}

// The end-of-block symbol needs a slot of its own.
TEST(HuffDecode, CapacityOfExactlyTheSymbolCount) {
  std::mt19937 rng(3);
  std::vector<uint16_t> s(777);
  for (auto& x : s) x = uint16_t(rng() % 40);
  const huff::Block b = huff::encode_block(s, 41);
  // With 777 data symbols the capacity is 777 and then 778. The returned count is 777 both times,
  // since it leaves out the end-of-block symbol even when that symbol is written.
  for (int32_t extra : {0, 1}) {
    auto state = huff::new_decoder_state();
    auto* st = reinterpret_cast<ZqHuffDecState_BZ2*>(state.data());
    ASSERT_EQ(zqsDecodeHuffInit_BZ2_8u16u(41, st), zqStsOk);
    uint32_t code = 0;
    int32_t bits = 0;
    const uint8_t* p = b.bytes.data();
    int32_t left = int32_t(b.bytes.size());
    ASSERT_EQ(zqsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &left, st), zqStsOk);
    std::vector<uint16_t> out(s.size() + 1);
    int32_t cap = int32_t(s.size()) + extra;
    const ZqStatus r = zqsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &left, out.data(), &cap, st);
    EXPECT_EQ(cap, int32_t(s.size()));
    EXPECT_TRUE(std::equal(s.begin(), s.end(), out.begin()));
    if (extra == 0) {
      EXPECT_EQ(r, zqStsDstFull);
      // The data is complete but the end-of-block symbol is still to come. One free slot finishes
      // the block: the count comes back as 0 and symbol 40 stands in out[0].
      int32_t one = 1;
      EXPECT_EQ(zqsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &left, out.data(), &one, st), zqStsOk);
      EXPECT_EQ(one, 0);
      EXPECT_EQ(out[0], 40);
    } else {
      EXPECT_EQ(r, zqStsOk);
      EXPECT_EQ(out[s.size()], 40);
    }
  }
}

// The output fills when every input byte is in the accumulator: the status is
// zqStsSrcEnded with a full output, and a call with more room and no new
// input finishes the block when 20 bits stand behind the end-of-block code.
TEST(HuffDecode, FullOutputWithTheInputUsedUp) {
  std::mt19937 rng(4);
  std::vector<uint16_t> s(300);
  for (auto& x : s) x = uint16_t(rng() % 10);
  const huff::Block b = huff::encode_block(s, 11, 8);
  int hits = 0;
  // Cut the input at every length: where the cut falls right after the bytes
  // the last data symbol needed, both warnings meet.
  for (size_t cut = 1; cut <= b.bytes.size(); ++cut) {
    auto state = huff::new_decoder_state();
    auto* st = reinterpret_cast<ZqHuffDecState_BZ2*>(state.data());
    ASSERT_EQ(zqsDecodeHuffInit_BZ2_8u16u(11, st), zqStsOk);
    uint32_t code = 0;
    int32_t bits = 0;
    const uint8_t* p = b.bytes.data();
    int32_t left = int32_t(cut);
    // A cut inside the context cannot get as far as the symbols, so it says nothing about this
    // case.
    if (zqsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &left, st) != zqStsOk) continue;
    std::vector<uint16_t> out(s.size() + 1);
    int32_t cap = int32_t(s.size());
    const ZqStatus r = zqsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &left, out.data(), &cap, st);
    // Keeps just the cuts where all 300 symbols came out and the decoder still reports the end of
    // the input.
    if (r != zqStsSrcEnded || cap != int32_t(s.size())) continue;
    ++hits;
    EXPECT_EQ(left, 0);
    const uint8_t none = 0;
    const uint8_t* q = &none;
    int32_t zero = 0, room = 1;
    const ZqStatus again = zqsDecodeHuff_BZ2_8u16u(&code, &bits, &q, &zero, out.data(), &room, st);
    // bits is read after the call, so it is what remains behind the end-of-block code. With 20 or
    // more left the call must have succeeded; with fewer it may succeed or ask for input, and both
    // are accepted.
    if (bits >= 20 || again == zqStsOk) {
      EXPECT_EQ(again, zqStsOk);
      EXPECT_EQ(room, 0);
      EXPECT_EQ(out[0], 10);
    } else {
      EXPECT_EQ(again, zqStsSrcEnded);
      EXPECT_EQ(room, 0);
      // The first call used up its input, so p already stands at the cut and the rest of the block
      // follows from there. room has to be set again because the failed call returned 0 in it.
      left = int32_t(b.bytes.size() - cut);
      room = 1;
      EXPECT_EQ(zqsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &left, out.data(), &room, st), zqStsOk);
      EXPECT_EQ(out[0], 10);
    }
  }
  // Without this the test would pass even if no cut ever produced the combination it is about.
  EXPECT_GT(hits, 0);
}

std::vector<uint16_t> symbols(size_t n, int alpha_size, int shape, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> s(n);
  std::geometric_distribution<int> g(shape == 1 ? 0.4 : 0.05);
  for (auto& x : s) x = uint16_t(shape == 0 ? rng() % uint32_t(alpha_size - 1) : std::min(alpha_size - 2, g(rng)));
  return s;
}

TEST(HuffRoundTrip, GeneratedBlocksInEveryPieceSize) {
  auto state = huff::new_decoder_state();
  int blocks = 0;
  for (int alpha_size : {3, 4, 9, 30, 100, 257, 258}) {
    for (int shape = 0; shape < 3; ++shape) {
      // The end-of-block symbol counts towards the groups of 50: 49 data symbols fill one group
      // exactly, and 50 spill into a second.
      for (size_t n : {size_t(0), size_t(1), size_t(49), size_t(50), size_t(333), size_t(2500)}) {
        const auto s = symbols(n, alpha_size, shape, uint32_t(alpha_size * 7 + shape + n));
        const huff::Block b = huff::encode_block(s, alpha_size);
        ++blocks;
        // Every piece size for small blocks; a spread for the large ones.
        for (size_t piece = 1; piece <= b.bytes.size(); piece += (n > 400 ? 37 : 1)) {
          const huff::Decoded d = huff::decode_block(b.bytes, alpha_size, piece, 1 + int32_t(piece % 97), state.data());
          ASSERT_EQ(d.context, zqStsOk);
          ASSERT_EQ(d.symbols, zqStsOk) << alpha_size << " " << shape << " " << n << " piece " << piece;
          ASSERT_EQ(d.out.size(), s.size() + 1);
          ASSERT_TRUE(std::equal(s.begin(), s.end(), d.out.begin()));
          ASSERT_EQ(d.out.back(), alpha_size - 1);
        }
      }
    }
  }
  EXPECT_GT(blocks, 0);
}

// Both records hold offsets, not pointers, and need no alignment: each call
// of a block may run on a copy of the record at another (odd) address.
TEST(HuffRoundTrip, RecordsMoveBetweenCalls) {
  std::mt19937 rng(12);
  std::vector<uint16_t> s(3000);
  for (auto& x : s) x = uint16_t(rng() % 60);
  // The encoder is called directly here, so the end-of-block symbol must be in the input and in
  // the frequencies.
  s.push_back(60);
  std::vector<uint32_t> freq(61, 0);
  for (auto x : s) ++freq[x];
  int32_t esize = 0, dsize = 0;
  ASSERT_EQ(zqsEncodeHuffGetSize_BZ2_16u8u(int32_t(s.size()), &esize), zqStsOk);
  ASSERT_EQ(zqsDecodeHuffGetSize_BZ2_8u16u(int32_t(s.size()), &dsize), zqStsOk);
  // Either buffer can hold either record at any offset up to 8; the moves below use 1 to 7.
  std::vector<uint8_t> a(size_t(std::max(esize, dsize)) + 8), b(a.size());
  auto at = [](std::vector<uint8_t>& v, int offset) { return v.data() + offset; };
  ASSERT_EQ(zqsEncodeHuffInit_BZ2_16u8u(61, freq.data(), s.data(), int32_t(s.size()),
                                        reinterpret_cast<ZqHuffEncState_BZ2*>(at(a, 1))),
            zqStsOk);
  std::memcpy(at(b, 3), at(a, 1), size_t(esize));
  std::vector<uint8_t> out(8000);
  uint32_t code = 0;
  int32_t bits = 0, cap = int32_t(out.size());
  ASSERT_EQ(zqsPackHuffContext_BZ2_16u8u(&code, &bits, out.data(), &cap, reinterpret_cast<ZqHuffEncState_BZ2*>(at(b, 3))),
            zqStsOk);
  // On return cap holds the bytes written. The codes continue right behind them, with the
  // context's last bits still pending in code and bits.
  int32_t used = cap;
  std::memcpy(at(a, 5), at(b, 3), size_t(esize));
  const uint16_t* p = s.data();
  int32_t left = int32_t(s.size());
  cap = int32_t(out.size()) - used;
  ASSERT_EQ(zqsEncodeHuff_BZ2_16u8u(&code, &bits, &p, &left, out.data() + used, &cap,
                                    reinterpret_cast<ZqHuffEncState_BZ2*>(at(a, 5))),
            zqStsOk);
  used += cap;
  out.resize(size_t(used));
  huff::flush_accumulator(out, code, bits);
  out.insert(out.end(), 4, 0);
  // Decode in small pieces, moving the record before every call.
  int offset = 1;
  uint8_t* state = at(a, offset);
  ASSERT_EQ(zqsDecodeHuffInit_BZ2_8u16u(61, reinterpret_cast<ZqHuffDecState_BZ2*>(state)), zqStsOk);
  // Puts the record at offset 1 to 7 of a or b. Starting from a+1 the places are b+2, b+4, b+6,
  // b+1, a+3, a+5 and so on. Several moves in a row stay in one buffer, where source and target
  // overlap, so this needs memmove rather than memcpy.
  auto move = [&]() {
    std::vector<uint8_t>& other = (offset % 2) ? b : a;
    const int next = offset % 7 + 1;
    std::memmove(at(other, next), state, size_t(dsize));
    state = at(other, next);
    offset = next + 1;
  };
  code = 0, bits = 0;
  const uint8_t* q = out.data();
  const uint8_t* const end = out.data() + out.size();
  ZqStatus st = zqStsSrcEnded;
  while (st == zqStsSrcEnded) {
    move();
    // Offers at most five bytes, counted from wherever the last call left q, so bytes it did not
    // take are offered again.
    left = int32_t(std::min<ptrdiff_t>(5, end - q));
    st = zqsUnpackHuffContext_BZ2_8u16u(&code, &bits, &q, &left, reinterpret_cast<ZqHuffDecState_BZ2*>(state));
  }
  ASSERT_EQ(st, zqStsOk);
  std::vector<uint16_t> got;
  std::vector<uint16_t> room(40);
  for (;;) {
    move();
    int32_t piece = int32_t(std::min<ptrdiff_t>(7, end - q));
    // r is capacity on the way in and symbol count on the way out, so it is set anew for every
    // call.
    int32_t r = int32_t(room.size());
    st = zqsDecodeHuff_BZ2_8u16u(&code, &bits, &q, &piece, room.data(), &r, reinterpret_cast<ZqHuffDecState_BZ2*>(state));
    got.insert(got.begin() + long(got.size()), room.begin(), room.begin() + r);
    if (st == zqStsOk) {
      // On success the end-of-block symbol lies just past the counted ones. Adding it makes got
      // comparable with s, which ends in 60.
      got.push_back(room[size_t(r)]);
      break;
    }
    ASSERT_TRUE(st == zqStsSrcEnded || st == zqStsDstFull) << st;
  }
  EXPECT_EQ(got, s);
}

// One symbol (end-of-block alone) and two: a lone symbol still gets a code of
// one bit, which the context can describe.
TEST(HuffRoundTrip, TinyAlphabets) {
  auto state = huff::new_decoder_state();
  for (int32_t alpha_size : {1, 2}) {
    for (size_t n : {size_t(0), size_t(1), size_t(50), size_t(700)}) {
      // With one symbol in the alphabet, that symbol is the end of the block, so only an empty
      // block exists.
      if (alpha_size == 1 && n > 0) continue;
      const std::vector<uint16_t> s(n, 0);
      const huff::Block b = huff::encode_block(s, alpha_size);
      const huff::Context ctx = huff::parse_context(huff::as_bits(b.bytes), alpha_size);
      // Two one-bit codes fill the code space, while a lone one fills half of it. The decoder
      // accepts the second because it allows incomplete codes.
      for (const auto& lens : ctx.lengths)
        for (int len : lens) EXPECT_EQ(len, 1) << alpha_size;
      for (size_t piece = 1; piece <= b.bytes.size(); ++piece) {
        const huff::Decoded d = huff::decode_block(b.bytes, alpha_size, piece, 3, state.data());
        ASSERT_EQ(d.symbols, zqStsOk) << alpha_size << " " << n << " piece " << piece;
        ASSERT_EQ(d.out.size(), n + 1);
        EXPECT_EQ(d.out.back(), alpha_size - 1);
      }
    }
  }
}

}  // namespace
