// lzss_helpers.hpp - drivers that run the LZSS encoder and decoder over whole
// buffers in caller-chosen pieces, checking every call's in/out arguments,
// and a plain model of the encoder that keeps the whole input in memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "zqdc.h"

namespace lzsstest {

using Bytes = std::vector<uint8_t>;
// Returns the size of the next piece (source or destination room), at least 1.
using Pieces = std::function<int32_t()>;

inline Pieces fixed(int32_t n) {
  return [n] { return n; };
}

// Piece sizes that mix 1 and 2 bytes, small, medium and large pieces.
inline Pieces random_pieces(uint32_t seed, int32_t largest = 200000) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng, largest] {
    const uint32_t r = (*rng)();
    switch (r % 6) {
      case 0:
        return int32_t(1);
      case 1:
        return int32_t(2);
      case 2:
        return int32_t(3 + (r >> 8) % 30);
      case 3:
        return int32_t(1 + (r >> 8) % 3000);
      default:
        return int32_t(1 + (r >> 8) % uint32_t(largest));
    }
  };
}

// A state record whose memory starts out as `fill`.
inline std::unique_ptr<ZqLZSSState> new_state(uint8_t fill = 0xA5) {
  auto state = std::make_unique<ZqLZSSState>();
  std::memset(state.get(), fill, sizeof(ZqLZSSState));
  return state;
}

using StreamFunction = ZqStatus (*)(const uint8_t**, int32_t*, uint8_t**, int32_t*, ZqLZSSState*);

// One call of the encoder or the decoder with `room` bytes of destination,
// its output appended to `out` and its in/out arguments checked against the
// status it returned.
inline ZqStatus stream_call(StreamFunction fn, const uint8_t*& src, int32_t& len, int32_t room, ZqLZSSState* state,
                            Bytes& out) {
  Bytes buf(static_cast<size_t>(room) + 1, 0xEE);
  uint8_t* dst = buf.data();
  int32_t cap = room;
  const uint8_t* src_before = src;
  const int32_t len_before = len;
  const ZqStatus st = fn(&src, &len, &dst, &cap, state);
  EXPECT_TRUE(st == zqStsOk || st == zqStsDstFull) << st;
  EXPECT_EQ(src - src_before, len_before - len);
  EXPECT_EQ(dst - buf.data(), room - cap);
  EXPECT_GE(cap, 0);
  EXPECT_TRUE(st != zqStsOk || len == 0) << "success with source left";
  EXPECT_TRUE(st != zqStsDstFull || cap == 0) << "a full destination with room left";
  EXPECT_EQ(buf[size_t(room)], 0xEE) << "wrote past the capacity";
  out.insert(out.end(), buf.data(), dst);
  return st;
}

inline ZqStatus encode_call(const uint8_t*& src, int32_t& len, int32_t room, ZqLZSSState* state, Bytes& out) {
  return stream_call(zqsEncodeLZSS_8u, src, len, room, state, out);
}

// Runs `fn` over `in` in the caller's pieces from `src_pieces`, each piece
// passed to calls (with room from `dst_pieces`) until it is used up.
inline void stream_pieces(StreamFunction fn, const Bytes& in, const Pieces& src_pieces, const Pieces& dst_pieces,
                          ZqLZSSState* state, Bytes& out, std::vector<int32_t>* pieces_used = nullptr) {
  size_t pos = 0;
  do {
    const int32_t piece = int32_t(std::min<size_t>(size_t(src_pieces()), in.size() - pos));
    if (pieces_used && piece > 0) pieces_used->push_back(piece);
    const uint8_t* src = in.data() + pos;
    int32_t len = piece;
    while (stream_call(fn, src, len, dst_pieces(), state, out) == zqStsDstFull) {
      if (::testing::Test::HasFailure()) return;
    }
    if (::testing::Test::HasFailure()) return;
    pos += size_t(piece);
  } while (pos < in.size());
}

// Encodes `in` as one stream, flush included.
inline Bytes encode(const Bytes& in, const Pieces& src_pieces, const Pieces& dst_pieces, uint8_t fill = 0xA5,
                    std::vector<int32_t>* pieces_used = nullptr) {
  auto state = new_state(fill);
  EXPECT_EQ(zqsEncodeLZSSInit_8u(state.get()), zqStsOk);
  Bytes out;
  if (!in.empty()) stream_pieces(zqsEncodeLZSS_8u, in, src_pieces, dst_pieces, state.get(), out, pieces_used);
  for (;;) {
    const int32_t room = dst_pieces();
    Bytes buf(static_cast<size_t>(room));
    uint8_t* dst = buf.data();
    int32_t cap = room;
    const ZqStatus st = zqsEncodeLZSSFlush_8u(&dst, &cap, state.get());
    EXPECT_TRUE(st == zqStsOk || st == zqStsDstFull) << st;
    out.insert(out.end(), buf.data(), dst);
    if (st != zqStsDstFull) break;
  }
  EXPECT_EQ(state->bitCount, 0);
  return out;
}

inline Bytes encode_whole(const Bytes& in) {
  return encode(in, fixed(INT32_MAX), fixed(int32_t(in.size() * 9 / 8 + 8)));
}

// Decodes `stream` fed in `src_pieces` with room from `dst_pieces`.
inline Bytes decode(const Bytes& stream, const Pieces& src_pieces, const Pieces& dst_pieces) {
  auto state = new_state();
  EXPECT_EQ(zqsDecodeLZSSInit_8u(state.get()), zqStsOk);
  Bytes out;
  stream_pieces(zqsDecodeLZSS_8u, stream, src_pieces, dst_pieces, state.get(), out);
  return out;
}

// A decoder fed by hand: each call decodes the next `len` source bytes into
// the next `room` bytes of one output buffer.
struct DecodeSession {
  explicit DecodeSession(Bytes stream_bytes, size_t out_size = 1024)
      : stream(std::move(stream_bytes)), out(out_size), state(new_state()) {
    zqsDecodeLZSSInit_8u(state.get());
    src = stream.data();
    len = int32_t(stream.size());
    dst = out.data();
  }
  ZqStatus call(int32_t room) {
    cap = room;
    return zqsDecodeLZSS_8u(&src, &len, &dst, &cap, state.get());
  }
  Bytes output() const { return Bytes(out.data(), const_cast<const uint8_t*>(dst)); }

  Bytes stream;
  Bytes out;
  std::unique_ptr<ZqLZSSState> state;
  const uint8_t* src;
  int32_t len;
  uint8_t* dst;
  int32_t cap = 0;
};

inline Bytes decode_whole(const Bytes& stream, size_t expected_size) {
  return decode(stream, fixed(INT32_MAX), fixed(int32_t(expected_size + 1)));
}

// Builds streams token by token, most significant bit first, the last byte
// padded with 0 bits.
class TokenWriter {
 public:
  TokenWriter& literal(uint8_t byte) { return put(0x100u | byte, 9); }
  TokenWriter& match(int32_t offset, int32_t length) { return put(uint32_t(offset) << 8 | uint32_t(length - 3), 24); }
  TokenWriter& put(uint32_t value, int bits) {
    for (int b = bits - 1; b >= 0; --b, ++bit_count_) {
      if (bit_count_ % 8 == 0) out_.push_back(0);
      if (value >> b & 1) out_.back() |= uint8_t(0x80 >> (bit_count_ % 8));
    }
    return *this;
  }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
  int64_t bit_count_ = 0;
};

// The encoder as a plain model: the whole input in memory, positions as
// indices, bits appended to a growing byte string. `pieces` are the source
// lengths of the encoder calls; `values` is the hash-value table.
inline Bytes model_encode(const Bytes& in, const std::vector<int32_t>& pieces, const uint16_t* values) {
  constexpr int64_t kHistory = 32768;
  std::vector<int64_t> head(32768, -kHistory), chain(32768, -kHistory);
  TokenWriter out;
  auto insert = [&](int64_t i) {
    const uint32_t h = values[in[i]] ^ values[256 + in[i + 1]] ^ values[512 + in[i + 2]];
    const int64_t c = head[h];
    chain[i % kHistory] = c;
    head[h] = i;
    return c;
  };
  int64_t start = 0;
  for (int32_t piece : pieces) {
    const int64_t end = start + piece;
    int64_t i = start;
    while (i < end - 2) {
      int64_t c = insert(i);
      const int64_t max_len = std::min<int64_t>(end - i - 2, 258);
      int64_t best = 2, best_c = 0;
      if (i - c < kHistory && max_len >= 3) {
        for (int tries = 0; tries < 16 && i - c < kHistory && best < max_len; ++tries, c = chain[c % kHistory]) {
          int64_t k = 0;
          while (k < max_len && in[c + k] == in[i + k]) ++k;
          if (k > best) best = k, best_c = c;
        }
      }
      if (best >= 3) {
        out.match(int32_t(i - best_c), int32_t(best));
        for (int64_t j = 1; j < best; ++j) insert(i + j);
        i += best;
      } else {
        out.literal(in[i]);
        i += 1;
      }
    }
    for (; i < end; ++i) out.literal(in[i]);
    start = end;
  }
  return out.bytes();
}

// The hash-value table the library's encoder states carry.
inline const uint16_t* library_hash_values() {
  auto state = new_state();
  zqsEncodeLZSSInit_8u(state.get());
  return state->hashValues;
}

}  // namespace lzsstest
