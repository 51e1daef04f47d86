// huff_test_util.hpp - what the bzip2 Huffman tests share: a most-significant-
// bit-first bit string for building contexts by hand, the encoder run over a
// whole block, and the decoder fed in pieces.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "zqdc.h"

namespace huff {

struct Bits {
  std::vector<uint8_t> bytes;
  int64_t count = 0;
  void put(uint32_t value, int bits) {
    for (int b = bits - 1; b >= 0; --b) {
      if (count % 8 == 0) bytes.push_back(0);
      if ((value >> b) & 1) bytes.back() |= uint8_t(0x80 >> (count % 8));
      ++count;
    }
  }
  int bit(int64_t i) const { return (bytes[size_t(i / 8)] >> (7 - i % 8)) & 1; }
  uint32_t get(int64_t from, int bits) const {
    uint32_t v = 0;
    for (int k = 0; k < bits; ++k) v = v << 1 | uint32_t(bit(from + k));
    return v;
  }
};

// Appends the accumulator's pending bits to a byte stream as whole bytes.
inline void flush_accumulator(std::vector<uint8_t>& out, uint32_t code, int32_t bits) {
  for (; bits > 0; bits -= 8, code <<= 8) out.push_back(uint8_t(code >> 24));
}

struct Block {
  std::vector<uint8_t> bytes;  // context, codes, then `pad` zero bytes
  int32_t alpha_size = 0;
  int32_t symbols = 0;  // without the end-of-block symbol
  int64_t bits = 0;     // the context and codes, without padding
};

// Encodes `symbols` (the end-of-block symbol alpha_size - 1 is appended here)
// and pads the stream with zero bytes, standing for what follows a block.
inline Block encode_block(const std::vector<uint16_t>& symbols, int32_t alpha_size, int pad = 4) {
  std::vector<uint16_t> src = symbols;
  src.push_back(uint16_t(alpha_size - 1));
  std::vector<uint32_t> freq(size_t(alpha_size), 0);
  for (uint16_t s : src) ++freq[s];
  const int32_t n = int32_t(src.size());
  int32_t size = 0;
  EXPECT_EQ(zqsEncodeHuffGetSize_BZ2_16u8u(n, &size), zqStsOk);
  std::vector<uint8_t> state(static_cast<size_t>(size), 0);
  auto* st = reinterpret_cast<ZqHuffEncState_BZ2*>(state.data());
  EXPECT_EQ(zqsEncodeHuffInit_BZ2_16u8u(alpha_size, freq.data(), src.data(), n, st), zqStsOk);
  Block b;
  b.alpha_size = alpha_size;
  b.symbols = int32_t(symbols.size());
  std::vector<uint8_t> out(size_t(n) * 3 + 16384);
  uint32_t code = 0;
  int32_t bits = 0;
  int32_t cap = int32_t(out.size());
  EXPECT_EQ(zqsPackHuffContext_BZ2_16u8u(&code, &bits, out.data(), &cap, st), zqStsOk);
  size_t used = size_t(cap);
  const uint16_t* p = src.data();
  int32_t left = n;
  cap = int32_t(out.size() - used);
  EXPECT_EQ(zqsEncodeHuff_BZ2_16u8u(&code, &bits, &p, &left, out.data() + used, &cap, st), zqStsOk);
  EXPECT_EQ(left, 0);
  used += size_t(cap);
  out.resize(used);
  b.bits = int64_t(used) * 8 + bits;
  flush_accumulator(out, code, bits);
  out.insert(out.end(), size_t(pad), 0);
  b.bytes = std::move(out);
  return b;
}

inline std::vector<uint8_t> new_decoder_state(int32_t max_symbols = 1) {
  int32_t size = 0;
  EXPECT_EQ(zqsDecodeHuffGetSize_BZ2_8u16u(max_symbols, &size), zqStsOk);
  return std::vector<uint8_t>(size_t(size));
}

struct Decoded {
  ZqStatus context = zqStsOk;
  ZqStatus symbols = zqStsOk;
  std::vector<uint16_t> out;  // the end-of-block symbol included when reached
};

// Reads the context and decodes the symbols, handing the stream over in
// pieces of `piece` bytes and the output in room of `room` symbols.
inline Decoded decode_block(const std::vector<uint8_t>& bytes, int32_t alpha_size, size_t piece, int32_t room,
                            uint8_t* state) {
  Decoded d;
  auto* st = reinterpret_cast<ZqHuffDecState_BZ2*>(state);
  EXPECT_EQ(zqsDecodeHuffInit_BZ2_8u16u(alpha_size, st), zqStsOk);
  uint32_t code = 0;
  int32_t bits = 0;
  size_t pos = 0;
  const uint8_t* p = nullptr;
  int32_t left = 0;
  auto next_piece = [&]() -> bool {
    if (pos >= bytes.size()) return false;
    const size_t n = std::min(piece, bytes.size() - pos);
    p = bytes.data() + pos;
    left = int32_t(n);
    pos += n;
    return true;
  };
  // Context.
  for (;;) {
    if (left == 0 && !next_piece()) {
      d.context = zqStsSrcEnded;
      return d;
    }
    d.context = zqsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &left, st);
    if (d.context != zqStsSrcEnded) break;
    EXPECT_EQ(left, 0);
  }
  if (d.context != zqStsOk) return d;
  // Symbols: the leftover of the context's last piece first.
  std::vector<uint16_t> buf(size_t(room) + 1);
  const uint8_t empty = 0;
  if (left == 0) p = &empty;
  for (;;) {
    int32_t cap = room;
    const ZqStatus st2 = zqsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &left, buf.data(), &cap, st);
    d.out.insert(d.out.end(), buf.begin(), buf.begin() + cap);
    d.symbols = st2;
    if (st2 == zqStsOk) {
      d.out.push_back(buf[size_t(cap)]);
      return d;
    }
    if (st2 == zqStsDstFull) continue;
    if (st2 != zqStsSrcEnded) return d;
    // Either the input or the room ran out: with more room the same input
    // may finish; otherwise the next piece.
    if (cap == room) continue;
    EXPECT_EQ(left, 0);
    if (!next_piece()) return d;
  }
}

}  // namespace huff

namespace huff {

// A context over `alpha_size` symbols: header, selectors (move-to-front
// values), then each table as a start length and per-symbol steps.
struct ContextSpec {
  int groups = 2;
  int selector_count = 1;
  std::vector<int> mtf = {0};
  std::vector<std::vector<int>> lengths;  // per table, the alpha_size lengths
};

inline Bits write_context(const ContextSpec& c) {
  Bits b;
  b.put(uint32_t(c.groups), 3);
  b.put(uint32_t(c.selector_count), 15);
  for (int j : c.mtf) b.put((2u << j) - 2, j + 1);
  for (const auto& lens : c.lengths) {
    int cur = lens[0];
    b.put(uint32_t(cur), 5);
    for (int len : lens) {
      for (; cur < len; ++cur) b.put(2, 2);
      for (; cur > len; --cur) b.put(3, 2);
      b.put(0, 1);
    }
  }
  return b;
}

// A context as the format lays it out, read by a plain bit-at-a-time parser.
struct Context {
  int groups = 0, selector_count = 0;
  std::vector<int> mtf_selectors, selectors;
  std::vector<std::vector<int>> lengths;
  int64_t end_bit = 0;  // first bit after the context
};

inline Context parse_context(const Bits& b, int alpha_size) {
  Context c;
  int64_t at = 0;
  c.groups = int(b.get(at, 3));
  c.selector_count = int(b.get(at + 3, 15));
  at += 18;
  std::vector<int> order = {0, 1, 2, 3, 4, 5};
  for (int s = 0; s < c.selector_count; ++s) {
    int j = 0;
    while (b.bit(at++)) ++j;
    c.mtf_selectors.push_back(j);
    const int v = order[size_t(j)];
    order.erase(order.begin() + j);
    order.insert(order.begin(), v);
    c.selectors.push_back(v);
  }
  for (int t = 0; t < c.groups; ++t) {
    std::vector<int> lens;
    int cur = int(b.get(at, 5));
    at += 5;
    for (int v = 0; v < alpha_size; ++v) {
      while (b.bit(at)) {
        cur += b.bit(at + 1) ? -1 : 1;
        at += 2;
      }
      ++at;
      lens.push_back(cur);
    }
    c.lengths.push_back(lens);
  }
  c.end_bit = at;
  return c;
}

inline Bits as_bits(const std::vector<uint8_t>& bytes) {
  Bits b;
  b.bytes = bytes;
  b.count = int64_t(bytes.size()) * 8;
  return b;
}

}  // namespace huff
