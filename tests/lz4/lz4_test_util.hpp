// lz4_test_util.hpp - helpers for the LZ4 tests: our encoders and decoders on
// vectors, liblz4 as the control, a block parser, and the corpus in pieces.
#pragma once

#include "zqdc.h"

#include "support/corpus.hpp"

#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lz4test {

using Bytes = std::vector<uint8_t>;

inline size_t worst_block_size(size_t n) { return n + n / 255 + 16; }

// High-compression tables that live across the blocks of a stream.
struct HcTables {
  HcTables();
  std::vector<int32_t> head, chain;
  int32_t* ptrs[2];
};

// One sequence of a block, as the format describes it.
struct Sequence {
  size_t lit_len;
  size_t offset;     // 0 for the final literal-only sequence
  size_t match_len;  // 0 for the final literal-only sequence
};

// Pieces of the corpus: every file cut into blocks, whole files, and whole
// files sampled under the sanitizer build.
struct Piece {
  std::string name;
  std::span<const uint8_t> bytes;
};


inline Bytes encode_fast(std::span<const uint8_t> src) {
  Bytes table(16384), out(worst_block_size(src.size()));
  int32_t len = -1;
  if (zqsEncodeLZ4_8u(src.data(), static_cast<int32_t>(src.size()), out.data(), &len, table.data()) != zqStsOk)
    return {};
  out.resize(static_cast<size_t>(len));
  return out;
}

inline Bytes encode_safe(std::span<const uint8_t> src, int32_t capacity, ZqStatus& status, int32_t& consumed) {
  Bytes table(16384), out(static_cast<size_t>(capacity));
  int32_t len = capacity;
  consumed = static_cast<int32_t>(src.size());
  status = zqsEncodeLZ4Safe_8u(src.data(), &consumed, out.data(), &len, table.data());
  if (status < 0) return {};
  out.resize(static_cast<size_t>(len));
  return out;
}

inline HcTables::HcTables() : head(32768), chain(65536), ptrs{head.data(), chain.data()} {}

inline Bytes encode_hc(std::span<const uint8_t> src, int level) {
  HcTables t;
  Bytes out(worst_block_size(src.size()));
  int32_t src_len = static_cast<int32_t>(src.size());
  int32_t len = static_cast<int32_t>(out.size());
  if (zqsEncodeLZ4HC_8u(src.data(), 0, &src_len, out.data(), &len, t.ptrs, nullptr, 0, level) != zqStsOk)
    return {};
  out.resize(static_cast<size_t>(len));
  return out;
}

inline Bytes decode(std::span<const uint8_t> block, int32_t capacity, ZqStatus& status) {
  Bytes out(static_cast<size_t>(capacity));
  int32_t len = capacity;
  status = zqsDecodeLZ4_8u(block.data(), static_cast<int32_t>(block.size()), out.data(), &len);
  out.resize(status == zqStsOk ? static_cast<size_t>(len) : 0);
  return out;
}

inline bool peer_decode(std::span<const uint8_t> block, size_t expected_len, Bytes& out) {
  out.assign(expected_len + 1, 0);
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                    static_cast<int>(block.size()), static_cast<int>(out.size()));
  if (n < 0) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

inline bool peer_decode_with_dict(std::span<const uint8_t> block, std::span<const uint8_t> dict, size_t expected_len,
                           Bytes& out) {
  out.assign(expected_len + 1, 0);
  const int n = LZ4_decompress_safe_usingDict(
      reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
      static_cast<int>(block.size()), static_cast<int>(out.size()), reinterpret_cast<const char*>(dict.data()),
      static_cast<int>(dict.size()));
  if (n < 0) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

// Adds a length extension; false when the block ends inside it.
inline bool read_length_ext(std::span<const uint8_t> block, size_t& i, size_t& len) {
  if (len != 15) return true;
  for (;;) {
    if (i >= block.size()) return false;
    const uint8_t b = block[i++];
    len += b;
    if (b != 255) return true;
  }
}

// Parses a well-formed block into its sequences; false on a malformed one.
inline bool parse_block(std::span<const uint8_t> block, std::vector<Sequence>& out) {
  out.clear();
  size_t i = 0;
  while (i < block.size()) {
    const uint8_t token = block[i++];
    Sequence s{static_cast<size_t>(token >> 4), 0, 0};
    if (!read_length_ext(block, i, s.lit_len) || block.size() - i < s.lit_len) return false;
    i += s.lit_len;
    if (i == block.size()) {
      out.push_back(s);
      return true;
    }
    if (block.size() - i < 2) return false;
    s.offset = block[i] | block[i + 1] << 8;
    i += 2;
    s.match_len = token & 15;
    if (!read_length_ext(block, i, s.match_len)) return false;
    s.match_len += 4;
    out.push_back(s);
  }
  return true;
}

inline std::vector<Piece> corpus_blocks(size_t block_size) {
  std::vector<Piece> pieces;
  for (const auto& f : zqtest::corpus_files()) {
    for (size_t at = 0; at < f.bytes.size(); at += block_size) {
      const size_t n = std::min(block_size, f.bytes.size() - at);
      pieces.push_back({f.name + "@" + std::to_string(at), std::span(f.bytes).subspan(at, n)});
    }
  }
  return pieces;
}

inline std::vector<Piece> corpus_whole_files() {
  std::vector<Piece> pieces;
  for (const auto& f : zqtest::corpus_files())
    if (!f.bytes.empty()) pieces.push_back({f.name, f.bytes});
  return pieces;
}

inline std::vector<Piece> corpus_sample() {
  auto all = corpus_whole_files();
#ifdef ZQ_SANITIZE_BUILD
  std::vector<Piece> some;
  for (size_t i = 0; i < all.size(); i += 4) some.push_back(all[i]);
  return some;
#else
  return all;
#endif
}

}  // namespace lz4test
