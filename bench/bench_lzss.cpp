// bench_lzss.cpp - LZSS encoding and decoding speeds over the corpus, one call
// per file, with the compressed sizes. The format is the library's own, so
// there is no peer to compare with.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench.hpp"
#include "zqdc.h"

namespace {

using zqbench::Input;

// Sizes the buffer for the worst case, in which every byte becomes a 9-bit literal: 1000 input
// bytes get 1125 + 16 = 1141. The spare bytes also keep the destination from filling exactly,
// which the library reports as zqStsDstFull and which would abort here.
std::vector<uint8_t> encode(const std::vector<uint8_t>& in, ZqLZSSState* state) {
  std::vector<uint8_t> out(in.size() * 9 / 8 + 16);
  zqsEncodeLZSSInit_8u(state);
  const uint8_t* src = in.data();
  int32_t len = int32_t(in.size());
  uint8_t* dst = out.data();
  int32_t cap = int32_t(out.size());
  if (len > 0 && zqsEncodeLZSS_8u(&src, &len, &dst, &cap, state) != zqStsOk) std::abort();
  if (zqsEncodeLZSSFlush_8u(&dst, &cap, state) != zqStsOk) std::abort();
  out.resize(size_t(dst - out.data()));
  return out;
}

void decode(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out, ZqLZSSState* state) {
  zqsDecodeLZSSInit_8u(state);
  const uint8_t* src = stream.data();
  int32_t len = int32_t(stream.size());
  uint8_t* dst = out.data();
  int32_t cap = int32_t(out.size());
  // The room is exactly the original size, so the last token fills it.
  const ZqStatus st = zqsDecodeLZSS_8u(&src, &len, &dst, &cap, state);
  // Neither accepted status shows that the bytes are right, because the decoder does not test the
  // stream; run_lzss compares the result itself.
  if (st != zqStsOk && st != zqStsDstFull) std::abort();
}

void run_lzss() {
  // One record of over 300 kB serves both directions, since encode and decode each run their own
  // Init first.
  auto state = std::make_unique<ZqLZSSState>();
  struct Row {
    std::string name;
    double encode_seconds, decode_seconds;
    size_t in_size, out_size;
  };
  std::vector<Row> rows;
  for (const Input& f : zqbench::corpus()) {
    // An empty file would make decode offer a room of 0, which is an error, and would divide by
    // zero in the percentage.
    if (f.bytes.empty()) continue;
    const std::vector<uint8_t> stream = encode(f.bytes, state.get());
    std::vector<uint8_t> back(f.bytes.size());
    decode(stream, back, state.get());
    if (back != f.bytes) {
      std::fprintf(stderr, "zqbench: LZSS round trip of %s failed\n", f.name.c_str());
      std::exit(1);
    }
    Row r{f.name, 0, 0, f.bytes.size(), stream.size()};
    // The encode time includes Init, the output allocation and the flush; decode reuses `back`, so
    // its time has no allocation.
    r.encode_seconds = zqbench::median_seconds([&] { encode(f.bytes, state.get()); });
    r.decode_seconds = zqbench::median_seconds([&] { decode(stream, back, state.get()); });
    rows.push_back(r);
  }
  // Summing times and sizes weights each file by its cost: 1 MB in 0.01 s and 1 MB in 0.04 s count
  // as 2 MB in 0.05 s, not as the mean of two rates.
  Row total{"all files", 0, 0, 0, 0};
  for (const Row& r : rows) {
    total.encode_seconds += r.encode_seconds;
    total.decode_seconds += r.decode_seconds;
    total.in_size += r.in_size;
    total.out_size += r.out_size;
  }
  rows.push_back(total);
  for (bool encoding : {true, false}) {
    zqbench::print_header(encoding ? "LZSS encode (MB/s of input; size: stream bytes)"
                                   : "LZSS decode (MB/s of output; size: stream bytes)");
    for (const Row& r : rows) {
      const double seconds = encoding ? r.encode_seconds : r.decode_seconds;
      char name[64];
      std::snprintf(name, sizeof name, "zqdc %-20s %5.1f%%", r.name.c_str(),
                    100.0 * double(r.out_size) / double(r.in_size));
      zqbench::print_row(name, zqbench::rate(double(r.in_size), seconds), 0, int64_t(r.out_size));
    }
  }
}

// The initialiser runs before main, so the section is already listed when main walks the registry.
const bool registered = zqbench::register_section("lzss", run_lzss);

}  // namespace
