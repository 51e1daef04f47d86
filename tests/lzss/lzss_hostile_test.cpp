// lzss_hostile_test.cpp - the LZSS decoder on random and damaged streams, with
// source and destination ending at an inaccessible page: it cannot detect
// corruption, but must never read or write outside its buffers.

#include <gtest/gtest.h>

#include <random>

#include "lzss/lzss_helpers.hpp"
#include "support/corpus.hpp"
#include "support/guarded_buffer.hpp"

namespace {

using lzsstest::Bytes;
using zqtest::GuardedBuffer;

// Decodes `stream` from a guarded source in pieces, into guarded destinations
// of random room, and checks the in/out arguments of every call.
void decode_guarded(const Bytes& stream, uint32_t seed, GuardedBuffer::Guard guard = GuardedBuffer::Guard::After) {
  std::mt19937 rng(seed);
  auto state = lzsstest::new_state();
  ASSERT_EQ(zqsDecodeLZSSInit_8u(state.get()), zqStsOk);
  size_t pos = 0;
  size_t total_out = 0;
  while (pos < stream.size()) {
    const size_t piece = std::min<size_t>(stream.size() - pos, 1 + rng() % 5000);
    GuardedBuffer src_buf(stream.data() + pos, piece, guard);
    const uint8_t* src = src_buf.data();
    int32_t len = int32_t(piece);
    ZqStatus st;
    do {
      const int32_t room = int32_t(1 + rng() % (rng() % 2 ? 3 : 20000));
      GuardedBuffer dst_buf(size_t(room), guard);
      uint8_t* dst = dst_buf.data();
      int32_t cap = room;
      const int32_t len_before = len;
      st = zqsDecodeLZSS_8u(&src, &len, &dst, &cap, state.get());
      ASSERT_TRUE(st == zqStsOk || st == zqStsDstFull) << st;
      ASSERT_TRUE(len >= 0 && len <= len_before);
      ASSERT_EQ(src, src_buf.data() + (piece - size_t(len)));
      ASSERT_TRUE(cap >= 0 && dst == dst_buf.data() + (room - cap));
      total_out += size_t(room - cap);
      ASSERT_LT(total_out, stream.size() * 100 + 1000) << "more output than the stream can describe";
    } while (st == zqStsDstFull);
    ASSERT_EQ(len, 0);
    pos += piece;
  }
}

TEST(LzssHostileInput, RandomStreams) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    decode_guarded(zqtest::random_bytes(1 + seed * 97 % 20000, seed), seed);
  }
}

TEST(LzssHostileInput, ExtremeOffsetsAndLengths) {
  // Offsets 0 and 32767 and the longest length at the very start, where they
  // reach before any output, and right after a literal.
  for (int32_t offset : {0, 1, 2, 32767}) {
    SCOPED_TRACE(offset);
    lzsstest::TokenWriter w;
    w.match(offset, 258).literal('q').match(offset, 258).match(offset, 3);
    for (GuardedBuffer::Guard g : {GuardedBuffer::Guard::After, GuardedBuffer::Guard::Before}) {
      decode_guarded(w.bytes(), uint32_t(offset) + 1, g);
      decode_guarded(w.bytes(), uint32_t(offset) + 2, g);
    }
  }
}

TEST(LzssHostileInput, DamagedStreams) {
  ZQ_REQUIRE_CORPUS();
  std::mt19937 rng(77);
  int files = 0;
  for (const auto& f : zqtest::corpus_files()) {
    if (f.bytes.size() < 1000 || ++files > 4) continue;
    SCOPED_TRACE(f.name);
    const Bytes in(f.bytes.begin(), f.bytes.begin() + std::min<size_t>(f.bytes.size(), 40000));
    const Bytes stream = lzsstest::encode_whole(in);
    for (int round = 0; round < 8; ++round) {
      Bytes damaged = stream;
      for (int flips = 1 + int(rng() % 8); flips > 0; --flips)
        damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
      if (round % 3 == 0) damaged.resize(rng() % damaged.size());
      decode_guarded(damaged, rng());
    }
  }
}

}  // namespace
