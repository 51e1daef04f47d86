// bench_bzip2_stages.cpp - speeds of the bzip2 stages around the transform:
// run-length coding both ways, alphabet reduction and expansion, zero-run
// coding both ways, over the corpus cut into 900 kB blocks as a bzip2
// compressor would. No peer offers these stages alone, so rows show MB/s.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench.hpp"
#include "zqdc.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kBlock = 900000;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "zqbench: bzip2-stages: %s failed\n", what);
    std::exit(1);
  }
}

struct Block {
  Bytes raw;              // the block's source bytes
  Bytes coded;            // run-length coded
  uint8_t in_use[256];    // the encoder's table
  int32_t dict_size = 0;
  Bytes mtf;              // move-to-front output of the reduced transform
  std::vector<uint16_t> symbols;  // zero-run coded
};

// Encodes raw into out (room for 5/4 of it), returns the coded size.
size_t rle_encode_into(const Bytes& raw, Bytes& out, uint8_t* in_use) {
  ZqRLEState_BZ2 state;
  zqsEncodeRLEInit_BZ2_8u(&state);
  const uint8_t* src = raw.data();
  int32_t len = int32_t(raw.size());
  int32_t written = int32_t(out.size());
  require(zqsEncodeRLE_BZ2_8u(&src, &len, out.data(), &written, &state) == zqStsOk, "RLE encode");
  int32_t last = 1;
  zqsEncodeRLEFlush_BZ2_8u(out.data() + written, &last, &state);
  if (in_use) zqsRLEGetInUseTable_8u(in_use, &state);
  return size_t(written + last);
}

Bytes rle_encode(const Bytes& raw, uint8_t* in_use) {
  Bytes out(raw.size() * 5 / 4 + 16);
  out.resize(rle_encode_into(raw, out, in_use));
  return out;
}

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
  int32_t space = int32_t(end - dst);
  require(zqsDecodeRLEStateFlush_BZ2_8u(&state, &dst, &space) == zqStsOk && dst == end, "RLE decode");
}

// The bench's own move-to-front, to make realistic zero-run input.
Bytes move_to_front(const Bytes& in) {
  uint8_t order[256];
  for (int i = 0; i < 256; ++i) order[i] = uint8_t(i);
  Bytes out(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const uint8_t b = in[i];
    uint8_t r = 0;
    while (order[r] != b) ++r;
    std::memmove(order + 1, order, r);
    order[0] = b;
    out[i] = r;
  }
  return out;
}

size_t zero_run_encode_into(const Bytes& mtf, std::vector<uint16_t>& out) {
  uint32_t freq[258] = {};
  const uint8_t* src = mtf.data();
  int32_t len = int32_t(mtf.size()), cap = int32_t(mtf.size());
  require(zqsEncodeZ1Z2_BZ2_8u16u(&src, &len, out.data(), &cap, freq) == zqStsOk, "zero-run encode");
  return size_t(cap);
}

std::vector<uint16_t> zero_run_encode(const Bytes& mtf) {
  std::vector<uint16_t> out(mtf.size());
  out.resize(zero_run_encode_into(mtf, out));
  return out;
}

void zero_run_decode(const std::vector<uint16_t>& symbols, Bytes& out) {
  const uint16_t* src = symbols.data();
  int32_t len = int32_t(symbols.size()), cap = int32_t(out.size());
  require(zqsDecodeZ1Z2_BZ2_16u8u(&src, &len, out.data(), &cap) == zqStsOk && size_t(cap) == out.size(),
          "zero-run decode");
}

Block prepare(Bytes raw) {
  Block b;
  b.raw = std::move(raw);
  b.coded = rle_encode(b.raw, b.in_use);
  Bytes reduced = b.coded;
  const int32_t n = int32_t(reduced.size());
  int32_t size = 0;
  Bytes transformed(reduced.size());
  if (zqsBWTFwdGetSize_8u(n, &size) == zqStsOk) {
    Bytes work(size_t(size) + 1);
    int32_t index = 0;
    if (zqsBWTFwd_8u(b.coded.data(), transformed.data(), n, &index, work.data()) != zqStsOk) transformed = b.coded;
  } else {
    transformed = b.coded;
  }
  require(zqsReduceDictionary_8u_I(b.in_use, transformed.data(), n, &b.dict_size) == zqStsOk, "reduction");
  b.mtf = move_to_front(transformed);
  b.symbols = zero_run_encode(b.mtf);
  return b;
}

std::vector<Block> blocks_of(const Bytes& data) {
  std::vector<Block> blocks;
  for (size_t pos = 0; pos < data.size(); pos += kBlock) {
    const size_t n = std::min(kBlock, data.size() - pos);
    blocks.push_back(prepare(Bytes(data.begin() + long(pos), data.begin() + long(pos + n))));
  }
  return blocks;
}

// Runs of random lengths 1 to 300 of a few byte values: the run-length
// coder's own kind of data.
Bytes runs_data(size_t n) {
  Bytes out;
  uint32_t r = 12345;
  while (out.size() < n) {
    r = r * 1103515245u + 12345u;
    out.insert(out.end(), 1 + (r >> 8) % 300, uint8_t((r >> 20) % 5));
  }
  out.resize(n);
  return out;
}

template <typename Fn>
void row(const char* name, const std::vector<Block>& blocks, size_t bytes, Fn fn, int64_t out_size = -1) {
  const double seconds = zqbench::median_seconds([&] {
    for (const Block& b : blocks) fn(b);
  });
  zqbench::print_row(name, zqbench::rate(double(bytes), seconds), 0, out_size);
}

void run_set(const char* title, const std::vector<Block>& blocks) {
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
  std::string header = std::string("bzip2 stages, ") + title + " (MB/s of the larger side; size: output)";
  zqbench::print_header(header);
  Bytes out(kBlock * 5 / 4 + 16);
  row("RLE encode", blocks, raw, [&](const Block& b) { rle_encode_into(b.raw, out, nullptr); }, int64_t(coded));
  row("RLE decode", blocks, raw, [&](const Block& b) {
    out.resize(b.raw.size());
    rle_decode(b.coded, out, INT32_MAX);
  }, int64_t(raw));
  row("RLE decode, 4 KiB spaces", blocks, raw, [&](const Block& b) {
    out.resize(b.raw.size());
    rle_decode(b.coded, out, 4096);
  }, int64_t(raw));
  Bytes work(kBlock * 2);
  row("reduce dictionary", blocks, coded, [&](const Block& b) {
    std::memcpy(work.data(), b.coded.data(), b.coded.size());
    int32_t n;
    zqsReduceDictionary_8u_I(b.in_use, work.data(), int32_t(b.coded.size()), &n);
  });
  row("expand dictionary", blocks, coded, [&](const Block& b) {
    std::memcpy(work.data(), b.coded.data(), b.coded.size());
    zqsExpandDictionary_8u_I(b.in_use, work.data(), int32_t(b.coded.size()), b.dict_size);
  });
  row("  (copy of the block alone)", blocks, coded,
      [&](const Block& b) { std::memcpy(work.data(), b.coded.data(), b.coded.size()); });
  std::vector<uint16_t> symbol_out(kBlock * 5 / 4 + 16);
  row("zero-run encode", blocks, mtf, [&](const Block& b) { zero_run_encode_into(b.mtf, symbol_out); },
      int64_t(symbols));
  row("zero-run decode", blocks, mtf, [&](const Block& b) {
    out.resize(b.mtf.size());
    zero_run_decode(b.symbols, out);
  }, int64_t(mtf));
}

void run_bzip2_stages() {
  const Bytes& corpus = zqbench::corpus_concatenated();
  if (!corpus.empty()) run_set("corpus", blocks_of(corpus));
  run_set("runs of 1 to 300", blocks_of(runs_data(4 * kBlock)));
}

const bool registered = zqbench::register_section("bzip2-stages", run_bzip2_stages);

}  // namespace
