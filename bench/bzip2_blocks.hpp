// bzip2_blocks.hpp - what the bzip2 benchmark sections share: data cut into
// 900 kB blocks, each block taken through the library's own compressor stages
// (run-length coding, the transform, alphabet reduction, move-to-front,
// zero-run coding) once, outside the timing, and a row timing one call over
// every block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench.hpp"
#include "zqdc.h"

namespace zqbench::bzip2 {

using Bytes = std::vector<uint8_t>;
constexpr size_t kBlock = 900000;

// Ends the run when a preparing step or a round trip fails.
inline void require(bool ok, const char* section, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "zqbench: %s: %s failed\n", section, what);
    std::exit(1);
  }
}

// `data` in blocks of kBlock bytes (the last one shorter).
inline std::vector<Bytes> cut_blocks(const Bytes& data) {
  std::vector<Bytes> blocks;
  for (size_t pos = 0; pos < data.size(); pos += kBlock)
    blocks.emplace_back(data.begin() + long(pos), data.begin() + long(std::min(data.size(), pos + kBlock)));
  return blocks;
}

// Run-length codes `raw` in one call into `out` (room for 5/4 of it and 16
// bytes more) and flushes; fills `in_use` (when given) with the encoder's
// table. Returns the coded size.
inline size_t rle_encode_into(const Bytes& raw, Bytes& out, uint8_t* in_use) {
  ZqRLEState_BZ2 state;
  zqsEncodeRLEInit_BZ2_8u(&state);
  const uint8_t* src = raw.data();
  int32_t len = int32_t(raw.size());
  int32_t written = int32_t(out.size());
  require(zqsEncodeRLE_BZ2_8u(&src, &len, out.data(), &written, &state) == zqStsOk, "bzip2", "RLE encode");
  int32_t last = int32_t(out.size()) - written;
  zqsEncodeRLEFlush_BZ2_8u(out.data() + written, &last, &state);
  if (in_use) zqsRLEGetInUseTable_8u(in_use, &state);
  return size_t(written + last);
}

inline Bytes rle_encode(const Bytes& raw, uint8_t* in_use) {
  Bytes out(raw.size() * 5 / 4 + 16);
  out.resize(rle_encode_into(raw, out, in_use));
  return out;
}

// The forward transform of `block`; returns the primary index.
inline int32_t transform(const Bytes& block, Bytes& out) {
  const int32_t n = int32_t(block.size());
  out.resize(block.size());
  int32_t size = 0;
  require(zqsBWTFwdGetSize_8u(n, &size) == zqStsOk, "bzip2", "transform size");
  Bytes work(size_t(size) + 1);
  int32_t index = 0;
  require(zqsBWTFwd_8u(block.data(), out.data(), n, &index, work.data()) == zqStsOk, "bzip2", "transform");
  return index;
}

inline Bytes move_to_front(const Bytes& in) {
  ZqMTFState mtf;
  zqsMTFInit_8u(&mtf);
  Bytes out(in.size());
  zqsMTFFwd_8u(in.data(), out.data(), int32_t(in.size()), &mtf);
  return out;
}

// Zero-run codes `mtf` into `out` (room for as many symbols as bytes); adds
// the symbol counts to `freq` (258 entries) when given. Returns the count.
inline size_t zero_run_encode_into(const Bytes& mtf, std::vector<uint16_t>& out, uint32_t* freq = nullptr) {
  uint32_t own[258] = {};
  const uint8_t* src = mtf.data();
  int32_t len = int32_t(mtf.size()), cap = int32_t(mtf.size());
  require(zqsEncodeZ1Z2_BZ2_8u16u(&src, &len, out.data(), &cap, freq ? freq : own) == zqStsOk, "bzip2",
          "zero-run encode");
  return size_t(cap);
}

inline std::vector<uint16_t> zero_run_encode(const Bytes& mtf, uint32_t* freq = nullptr) {
  std::vector<uint16_t> out(mtf.size());
  out.resize(zero_run_encode_into(mtf, out, freq));
  return out;
}

// A block through the compressor's stages up to the Huffman coder.
struct StagedBlock {
  Bytes raw;                      // the block's source bytes
  Bytes coded;                    // run-length coded
  uint8_t in_use[256] = {};       // the run-length encoder's table
  int32_t dict_size = 0;          // values in use
  Bytes transformed;              // reduced transform output: the move-to-front input
  Bytes mtf;                      // move-to-front output
  std::vector<uint16_t> symbols;  // zero-run coded
  uint32_t freq[258] = {};        // the zero-run coder's symbol counts
};

inline StagedBlock stage_block(Bytes raw) {
  StagedBlock b;
  b.raw = std::move(raw);
  b.coded = rle_encode(b.raw, b.in_use);
  transform(b.coded, b.transformed);
  require(zqsReduceDictionary_8u_I(b.in_use, b.transformed.data(), int32_t(b.transformed.size()), &b.dict_size) ==
              zqStsOk,
          "bzip2", "reduction");
  b.mtf = move_to_front(b.transformed);
  b.symbols = zero_run_encode(b.mtf, b.freq);
  return b;
}

// Times `fn` over every block; `bytes` is what the rate counts.
template <typename Block, typename Fn>
void block_row(const char* name, const std::vector<Block>& blocks, size_t bytes, Fn fn, int64_t out_size = -1) {
  const double seconds = zqbench::median_seconds([&] {
    for (const Block& b : blocks) fn(b);
  });
  zqbench::print_row(name, zqbench::rate(double(bytes), seconds), 0, out_size);
}

}  // namespace zqbench::bzip2
