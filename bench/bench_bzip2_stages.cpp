// bench_bzip2_stages.cpp - speeds of the bzip2 stages around the transform:
// run-length coding both ways, alphabet reduction and expansion,
// move-to-front both ways, zero-run coding both ways, over the corpus cut
// into 900 kB blocks as a bzip2 compressor would, once per kernel set this
// machine has. No peer offers these stages alone, so rows show MB/s.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench.hpp"
#include "bzip2_blocks.hpp"
#include "kernel_cap.hpp"
#include "zqcore.h"
#include "zqdc.h"

namespace {

using namespace zqbench::bzip2;
using Block = StagedBlock;

void require(bool ok, const char* what) { zqbench::bzip2::require(ok, "bzip2-stages", what); }

// Decodes with at most room bytes of output offered per call, the state carrying an unfinished run
// into the next one. out must already have the exact decoded length, since its end is both the
// limit and the final check.
void rle_decode(const Bytes& coded, Bytes& out, int32_t room) {
  ZqRLEState_BZ2 state;
  zqsDecodeRLEStateInit_BZ2_8u(&state);
  const uint8_t* src = coded.data();
  int32_t len = int32_t(coded.size());
  uint8_t* dst = out.data();
  const uint8_t* const end = out.data() + out.size();
  while (len > 0) {
    int32_t space = int32_t(std::min<ptrdiff_t>(room, end - dst));
    zqsDecodeRLEState_BZ2_8u(&src, &len, &dst, &space, &state);
  }
  // The input can be used up while the state still owes bytes of a run. The flush writes them into
  // what remains, and dst == end then shows that the length came out right.
  int32_t space = int32_t(end - dst);
  require(zqsDecodeRLEStateFlush_BZ2_8u(&state, &dst, &space) == zqStsOk && dst == end, "RLE decode");
}

// out must have the exact decoded length: cap goes in as the room, comes back as the bytes
// written, and the two must agree. The symbols here have no end-of-block appended.
void zero_run_decode(const std::vector<uint16_t>& symbols, Bytes& out) {
  const uint16_t* src = symbols.data();
  int32_t len = int32_t(symbols.size()), cap = int32_t(out.size());
  require(zqsDecodeZ1Z2_BZ2_16u8u(&src, &len, out.data(), &cap) == zqStsOk && size_t(cap) == out.size(),
          "zero-run decode");
}

std::vector<Block> blocks_of(const Bytes& data) {
  std::vector<Block> blocks;
  // Taken by non-const reference so that each raw block can be moved into its staged form instead
  // of copied.
  for (Bytes& raw : cut_blocks(data)) blocks.push_back(stage_block(std::move(raw)));
  return blocks;
}

// Runs of random lengths 1 to 300 of a few byte values: the run-length
// coder's own kind of data.
Bytes runs_data(size_t n) {
  // The value is one of 0 to 4, so neighbouring runs may draw the same one and join into a longer
  // run. The fixed seed makes the data repeatable.
  Bytes out;
  uint32_t r = 12345;
  while (out.size() < n) {
    r = r * 1103515245u + 12345u;
    out.insert(out.end(), 1 + (r >> 8) % 300, uint8_t((r >> 20) % 5));
  }
  // The last run may pass n; the cut makes the size exact.
  out.resize(n);
  return out;
}

// Sums the sizes and checks both round trips first, then times each stage on its stored input, so
// no row depends on the output of an earlier one.
void run_set(const char* title, const std::vector<Block>& blocks, int32_t set) {
  size_t raw = 0, coded = 0, mtf = 0, symbols = 0;
  for (const Block& b : blocks) {
    raw += b.raw.size(), coded += b.coded.size(), mtf += b.mtf.size(), symbols += b.symbols.size();
    Bytes back(b.raw.size());
    rle_decode(b.coded, back, INT32_MAX);
    require(back == b.raw, "RLE round trip");
    Bytes zr(b.mtf.size());
    zero_run_decode(b.symbols, zr);
    require(zr == b.mtf, "zero-run round trip");
  }
  // Created after the round trips, so only the rows below run during this object's lifetime.
  const zqbench::KernelCap cap(set);
  std::string header = std::string("bzip2 stages, ") + title + ", kernel set " + zqKernelSetName(set) +
                       " (MB/s of the larger side; size: output)";
  zqbench::print_header(header);
  // Sized for run-length coding at its worst, five bytes for four. The decode rows resize out to
  // the block, so the encode row has to come before them.
  Bytes out(kBlock * 5 / 4 + 16);
  block_row("RLE encode", blocks, raw, [&](const Block& b) { rle_encode_into(b.raw, out, nullptr); }, int64_t(coded));
  block_row("RLE decode", blocks, raw, [&](const Block& b) {
    out.resize(b.raw.size());
    rle_decode(b.coded, out, INT32_MAX);
  }, int64_t(raw));
  // With 4096 bytes offered at a time, runs get split between calls, so this row includes the cost
  // of stopping and resuming.
  block_row("RLE decode, 4 KiB spaces", blocks, raw, [&](const Block& b) {
    out.resize(b.raw.size());
    rle_decode(b.coded, out, 4096);
  }, int64_t(raw));
  Bytes work(kBlock * 2);
  // The call works in place, so every pass needs a new copy of the block. That copy is part of the
  // time; the copy-only row below shows how much of it.
  block_row("reduce dictionary", blocks, coded, [&](const Block& b) {
    std::memcpy(work.data(), b.coded.data(), b.coded.size());
    int32_t n;
    zqsReduceDictionary_8u_I(b.in_use, work.data(), int32_t(b.coded.size()), &n);
  });
  block_row("expand dictionary", blocks, coded, [&](const Block& b) {
    std::memcpy(work.data(), b.coded.data(), b.coded.size());
    zqsExpandDictionary_8u_I(b.in_use, work.data(), int32_t(b.coded.size()), b.dict_size);
  });
  block_row("  (copy of the block alone)", blocks, coded,
      [&](const Block& b) { std::memcpy(work.data(), b.coded.data(), b.coded.size()); });
  block_row("MTF forward", blocks, mtf, [&](const Block& b) {
    ZqMTFState state;
    zqsMTFInit_8u(&state);
    zqsMTFFwd_8u(b.transformed.data(), work.data(), int32_t(b.transformed.size()), &state);
  });
  block_row("MTF inverse", blocks, mtf, [&](const Block& b) {
    ZqMTFState state;
    zqsMTFInit_8u(&state);
    zqsMTFInv_8u(b.mtf.data(), work.data(), int32_t(b.mtf.size()), &state);
  });
  std::vector<uint16_t> symbol_out(kBlock * 5 / 4 + 16);
  block_row("zero-run encode", blocks, mtf, [&](const Block& b) { zero_run_encode_into(b.mtf, symbol_out); },
      int64_t(symbols));
  // The resize matters because zero_run_decode takes out's size as the length it must produce.
  block_row("zero-run decode", blocks, mtf, [&](const Block& b) {
    out.resize(b.mtf.size());
    zero_run_decode(b.symbols, out);
  }, int64_t(mtf));
}

// The blocks are staged once and reused for each kernel set, so the sets are compared on identical
// input.
void run_bzip2_stages() {
  const Bytes& corpus = zqbench::corpus_concatenated();
  const std::vector<Block> corpus_blocks = corpus.empty() ? std::vector<Block>{} : blocks_of(corpus);
  const std::vector<Block> run_blocks = blocks_of(runs_data(4 * kBlock));
  // Steps down from the machine's own set to AVX2; if the machine's set is lower than that,
  // nothing is printed.
  for (int32_t set = zqbench::machine_kernel_set(); set >= ZQ_KERNELS_AVX2; --set) {
    if (!corpus_blocks.empty()) run_set("corpus", corpus_blocks, set);
    run_set("runs of 1 to 300", run_blocks, set);
  }
}

const bool registered = zqbench::register_section("bzip2-stages", run_bzip2_stages);

}  // namespace
