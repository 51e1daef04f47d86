// bench_deflate_fastest.cpp - the one-pass fastest Deflate encoder (fixed
// codes, and tables from its own statistics with the generated header)
// against zlib level 1 and libdeflate level 1, each file compressed whole to
// raw Deflate, every stream checked by zlib's inflate: MB/s of input,
// compressed bytes, ratio, and speed and size against zlib level 1.

#include "bench.hpp"
#include "zlib_peer.hpp"
#include "zqdc.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Compressor = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;

constexpr uint32_t kWindow = 32768;

// One whole-buffer call with flush, then end-of-block and the last byte.
std::vector<uint8_t> zq_fastest(const std::vector<uint8_t>& in, uint32_t hash_size, bool with_tables) {
  std::vector<int32_t> table(hash_size, -32768);
  ZqDeflateHuffEntry lit[286], dist[30];
  ZqDeflateHuffEntry eob{0, 7};  // fixed code of symbol 256
  uint16_t bits = 0b011;         // final block, fixed codes
  uint32_t bit_count = 3;
  if (with_tables) {
    uint32_t lit_stat[286] = {}, dist_stat[30] = {};
    const uint8_t* src = in.data();
    uint32_t len = static_cast<uint32_t>(in.size()), pos = 0;
    zqsDeflateLZ77FastestGetStat_8u(&src, &len, &pos, src, kWindow, table.data(), hash_size, lit_stat, dist_stat, 2);
    if (zqsDeflateLZ77FastestGenHuffTable_8u(lit_stat, dist_stat, lit, dist) != zqStsOk) std::abort();
    std::fill(table.begin(), table.end(), -32768);
    eob = lit[256];
    bits = 0;
    bit_count = 0;
  }
  std::vector<uint8_t> out(2 * in.size() + ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES + 16);
  const uint8_t* src = in.data();
  uint32_t len = static_cast<uint32_t>(in.size()), pos = 0, used = 0;
  if (zqsDeflateLZ77Fastest_8u(&src, &len, &pos, src, kWindow, table.data(), hash_size, &bits, &bit_count, out.data(),
                               static_cast<uint32_t>(out.size()), &used, with_tables ? lit : nullptr,
                               with_tables ? dist : nullptr, 2) != zqStsOk ||
      len != 0)
    std::abort();
  uint32_t acc = bits | uint32_t{eob.value} << bit_count;
  for (uint32_t n = bit_count + eob.codeLen; n > 0; n = n > 8 ? n - 8 : 0, acc >>= 8) out[used++] = uint8_t(acc);
  out.resize(used);
  return out;
}

struct Totals {
  double seconds = 0;
  uint64_t in = 0, out = 0;
  double mbps() const { return in / seconds / 1e6; }
};

Totals measure(const std::string& name, const Compressor& compress) {
  Totals t;
  for (const auto& f : zqbench::corpus()) {
    std::vector<uint8_t> stream = compress(f.bytes);
    if (!zqbench::zlib_inflates_to(stream, f.bytes)) {
      std::fprintf(stderr, "zqbench: %s: round trip of %s failed\n", name.c_str(), f.name.c_str());
      std::exit(1);
    }
    t.seconds += zqbench::median_seconds([&] { stream = compress(f.bytes); }, 5);
    t.in += f.bytes.size();
    t.out += stream.size();
  }
  return t;
}

void print(const std::string& engine, const Totals& t, const Totals& zlib1) {
  std::printf("%-34s %9.1f %10llu %7.2f%%   %6.2fx %8.4fx\n", engine.c_str(), t.mbps(),
              static_cast<unsigned long long>(t.out), 100.0 * t.out / t.in, t.mbps() / zlib1.mbps(),
              static_cast<double>(t.out) / zlib1.out);
}

void run_deflate_fastest() {
  libdeflate_compressor* ld1 = libdeflate_alloc_compressor(1);
  if (!ld1) std::abort();
  const Totals zlib1 = measure("zlib -1", [](const auto& in) { return zqbench::zlib_raw_deflate(in, 1); });
  const Totals libdeflate1 = measure("libdeflate -1", [ld1](const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(ld1, in.size()));
    const size_t n = libdeflate_deflate_compress(ld1, in.data(), in.size(), out.data(), out.size());
    if (n == 0) std::abort();
    out.resize(n);
    return out;
  });
  std::printf("\n== Fastest Deflate, whole corpus files to raw Deflate (MB/s of input)\n");
  std::printf("%-34s %9s %10s %8s   %s\n", "engine", "MB/s", "size", "ratio", "speed, size vs zlib -1");
  for (uint32_t hash : {16384u, 65536u}) {
    const std::string h = " (hash " + std::to_string(hash) + ")";
    print("zq fastest, fixed codes" + h,
          measure("fixed", [hash](const std::vector<uint8_t>& in) { return zq_fastest(in, hash, false); }), zlib1);
    print("zq fastest, own tables" + h,
          measure("tables", [hash](const std::vector<uint8_t>& in) { return zq_fastest(in, hash, true); }), zlib1);
  }
  print("zlib -1", zlib1, zlib1);
  print("libdeflate -1", libdeflate1, zlib1);
  libdeflate_free_compressor(ld1);
}

const bool registered = zqbench::register_section("deflate_fastest", run_deflate_fastest);

}  // namespace
