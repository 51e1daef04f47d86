// fastest_test_util.hpp - what the fastest-encoder tests share: a bit writer
// and reader, a parser of dynamic block headers, Kraft sums, and zlib's raw
// inflate (shared with the matcher tests) as the decoder every stream is held to.
#pragma once

#include "deflate/lz77_test_util.hpp"
#include "support/deflate_bits.hpp"
#include "zqdc.h"

#include <cstdint>
#include <vector>

namespace fastest_test {

inline constexpr int kLitLen = 286;
inline constexpr int kDist = 30;

// Sum of 2^-len over the coded symbols, scaled by 2^24 (1 << 24 is a complete
// code); a code longer than 24 bits counts as a whole 2^24 to fail the check.
inline uint64_t kraft_sum(const ZqDeflateHuffEntry* codes, int n) {
  uint64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    if (codes[i].codeLen > 24) return uint64_t{1} << 40;
    if (codes[i].codeLen > 0) sum += uint64_t{1} << (24 - codes[i].codeLen);
  }
  return sum;
}
inline int longest(const ZqDeflateHuffEntry* codes, int n) {
  int m = 0;
  for (int i = 0; i < n; ++i) m = codes[i].codeLen > m ? codes[i].codeLen : m;
  return m;
}

struct BitWriter : zqtest::DeflateBitWriter {
  void put_code(const ZqDeflateHuffEntry& e) { put(e.value, e.codeLen); }
};
using BitReader = zqtest::DeflateBitReader;

// A dynamic header read back field by field.
struct ParsedHeader {
  uint32_t final_flag = 0, type = 0, hlit = 0, hdist = 0, hclen = 0;
  int code_len_lengths[19] = {};
  std::vector<int> symbols;  // code-length symbols in order, 16/17/18 followed by their extra value
  std::vector<int> lengths;  // the hlit + 257 + hdist + 1 lengths they describe
  size_t bits = 0;
  bool ok = false;
};

// Canonical decode of one symbol with the given lengths (first bit first).
inline int decode_symbol(BitReader& in, const int* lengths, int n) {
  int code = 0, first = 0, index = 0;
  int count[16] = {};
  for (int i = 0; i < n; ++i) ++count[lengths[i]];
  std::vector<int> order;
  for (int len = 1; len < 16; ++len)
    for (int s = 0; s < n; ++s)
      if (lengths[s] == len) order.push_back(s);
  for (int len = 1; len < 16; ++len) {
    code |= static_cast<int>(in.get(1));
    int c = count[len];
    if (code - c < first) return order[index + (code - first)];
    index += c;
    first += c;
    first <<= 1;
    code <<= 1;
  }
  return -1;
}

inline ParsedHeader parse_header(const std::vector<uint8_t>& bytes) {
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  ParsedHeader h;
  BitReader in(bytes);
  h.final_flag = in.get(1);
  h.type = in.get(2);
  h.hlit = in.get(5);
  h.hdist = in.get(5);
  h.hclen = in.get(4);
  for (uint32_t i = 0; i < h.hclen + 4; ++i) h.code_len_lengths[kOrder[i]] = static_cast<int>(in.get(3));
  const size_t total = h.hlit + 257 + h.hdist + 1;
  // Each sequence is coded on its own: a run never crosses from one to the other.
  const size_t seq_end[2] = {h.hlit + 257, total};
  for (int seq = 0; seq < 2; ++seq) {
    int previous = -1;
    while (h.lengths.size() < seq_end[seq]) {
      int sym = decode_symbol(in, h.code_len_lengths, 19);
      if (sym < 0) return h;
      h.symbols.push_back(sym);
      int repeat = 0, value = 0;
      if (sym < 16) {
        h.lengths.push_back(sym);
        previous = sym;
        continue;
      }
      if (sym == 16) {
        if (previous < 0) return h;
        repeat = 3 + static_cast<int>(in.get(2));
        value = previous;
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(in.get(3));
      } else {
        repeat = 11 + static_cast<int>(in.get(7));
      }
      h.symbols.push_back(repeat);
      if (h.lengths.size() + repeat > seq_end[seq]) return h;
      h.lengths.insert(h.lengths.end(), repeat, value);
    }
  }
  h.bits = in.bit;
  h.ok = true;
  return h;
}

// zlib's raw inflate of a whole stream; false unless it ends exactly at the
// end-of-block of a final block.
inline bool raw_inflate(const std::vector<uint8_t>& data, std::vector<uint8_t>& out, size_t expected_size) {
  return zqtest::zlib_inflate_raw(data, expected_size, out);
}

}  // namespace fastest_test
