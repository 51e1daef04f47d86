// bench_inflate.cpp - raw Deflate decoding: the library's Inflate through the
// tool's whole-stream decoder (into one buffer, and streaming through 256 KiB
// output buffers with the window) against zlib's inflate and libdeflate, on
// the corpus compressed by zlib level 6 and by libdeflate level 12, in three
// shapes: the joined corpus cut into 64 KiB pieces each compressed on its own
// (so table building weighs most), each file one stream, and the joined
// corpus one stream.

#include "bench.hpp"
#include "zlib_peer.hpp"
#include "formats/inflate_stream.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Packed {
  std::vector<uint8_t> original;
  std::vector<uint8_t> stream;
};

void check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "zqbench inflate: %s failed its round trip\n", what.c_str());
  std::exit(1);
}

// One decoder over one stream into `out`; returns the bytes written.
using Decoder = size_t (*)(const Packed& p, std::vector<uint8_t>& out);

size_t zq_flat(const Packed& p, std::vector<uint8_t>& out) {
  size_t written = 0, consumed = 0;
  std::string error;
  zqtool::inflate_raw_into(p.stream.data(), p.stream.size(), out.data(), out.size(), written, consumed, error);
  return written;
}

size_t zq_streaming(const Packed& p, std::vector<uint8_t>& out) {
  size_t written = 0, consumed = 0;
  std::string error;
  zqtool::inflate_raw(
      p.stream.data(), p.stream.size(),
      [&](const uint8_t* d, size_t n) {
        if (written + n <= out.size()) std::copy(d, d + n, out.data() + written);
        written += n;
        return true;
      },
      consumed, error);
  return written;
}

size_t zlib_inflate(const Packed& p, std::vector<uint8_t>& out) {
  static z_stream z = [] {
    z_stream s{};
    inflateInit2(&s, -15);
    return s;
  }();
  inflateReset(&z);
  z.next_in = const_cast<Bytef*>(p.stream.data());
  z.avail_in = static_cast<uInt>(p.stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  return z.total_out;
}

size_t libdeflate_inflate(const Packed& p, std::vector<uint8_t>& out) {
  static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t written = 0;
  libdeflate_deflate_decompress(d, p.stream.data(), p.stream.size(), out.data(), out.size(), &written);
  return written;
}

struct Engine {
  const char* name;
  Decoder decode;
};

constexpr Engine kEngines[] = {{"zq inflate (one buffer)", zq_flat},
                               {"zq inflate (256 KiB buffers + window)", zq_streaming},
                               {"zlib inflate", zlib_inflate},
                               {"libdeflate", libdeflate_inflate}};
constexpr size_t kNumEngines = sizeof kEngines / sizeof kEngines[0];
constexpr size_t kLibdeflate = 3;

void run_set(const std::string& title, const std::vector<Packed>& set) {
  size_t total_in = 0, total_out = 0, largest = 0;
  for (const Packed& p : set) {
    total_in += p.stream.size();
    total_out += p.original.size();
    largest = std::max(largest, p.original.size());
  }
  std::vector<uint8_t> out(largest);
  for (const Engine& e : kEngines) {
    for (const Packed& p : set) {
      std::fill(out.begin(), out.end(), 0);
      const size_t n = e.decode(p, out);
      check(n == p.original.size() && std::equal(out.begin(), out.begin() + n, p.original.begin()),
            std::string(e.name) + " on " + title);
    }
  }
  // The engines take turns, round after round, so that a change in the
  // machine's load shifts all of them alike; each keeps its fastest round.
  const int rounds = std::getenv("ZQ_BENCH_ROUNDS") ? std::atoi(std::getenv("ZQ_BENCH_ROUNDS")) : 11;
  double best[kNumEngines];
  std::fill(best, best + kNumEngines, 1e30);
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < kNumEngines; ++i)  // one pass warms the caches for this engine, one is timed
      best[i] = std::min(best[i], zqbench::fastest_seconds([&] {
        for (const Packed& p : set) kEngines[i].decode(p, out);
      }, 1));
  const double peer = zqbench::rate(total_out, best[kLibdeflate]);
  zqbench::print_header(title + ": " + std::to_string(set.size()) + " streams, " + std::to_string(total_in) +
                        " compressed bytes, " + std::to_string(total_out) + " output bytes (ratio: vs libdeflate)");
  for (size_t i = 0; i < kNumEngines; ++i)
    zqbench::print_row(kEngines[i].name, zqbench::rate(total_out, best[i]), peer, static_cast<int64_t>(total_out));
}

// The three shapes of one compressor's streams.
template <typename Compress>
void run_compressor(const char* by, Compress compress) {
  constexpr size_t kChunk = size_t{64} << 10;
  const std::vector<uint8_t>& all = zqbench::corpus_concatenated();
  std::vector<Packed> chunks, files, whole;
  for (size_t at = 0; at < all.size(); at += kChunk) {
    std::vector<uint8_t> piece(all.begin() + at, all.begin() + std::min(all.size(), at + kChunk));
    std::vector<uint8_t> stream = compress(piece);
    chunks.push_back({std::move(piece), std::move(stream)});
  }
  for (const auto& f : zqbench::corpus()) files.push_back({f.bytes, compress(f.bytes)});
  whole.push_back({all, compress(all)});
  run_set(std::string("Inflate, corpus by ") + by + ", 64 KiB chunks", chunks);
  run_set(std::string("Inflate, corpus by ") + by + ", each file", files);
  run_set(std::string("Inflate, corpus by ") + by + ", whole corpus", whole);
}

void run_inflate() {
  run_compressor("zlib -6", [](const std::vector<uint8_t>& d) { return zqbench::zlib_raw_deflate(d, 6); });
  run_compressor("libdeflate -12",
                 [](const std::vector<uint8_t>& d) { return zqbench::libdeflate_raw_deflate(d, 12); });
}

const bool registered = zqbench::register_section("inflate", run_inflate);

}  // namespace
