// bench_inflate.cpp - raw Deflate decoding: the library's Inflate through the
// tool's whole-stream decoder (into one buffer, and streaming through 256 KiB
// output buffers with the window) against zlib's inflate and libdeflate, on
// the corpus compressed by zlib level 6 and by libdeflate level 12.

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
  std::string name;
  const std::vector<uint8_t>* original;
  std::vector<uint8_t> stream;
};

std::vector<uint8_t> libdeflate_raw(const std::vector<uint8_t>& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, data.size()));
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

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

void run_set(const char* title, const std::vector<Packed>& set) {
  const Engine engines[] = {{"zq inflate (one buffer)", zq_flat},
                            {"zq inflate (256 KiB buffers + window)", zq_streaming},
                            {"zlib inflate", zlib_inflate},
                            {"libdeflate", libdeflate_inflate}};
  constexpr size_t kEngines = sizeof engines / sizeof engines[0];
  size_t total_in = 0, total_out = 0, largest = 0;
  for (const Packed& p : set) {
    total_in += p.stream.size();
    total_out += p.original->size();
    largest = std::max(largest, p.original->size());
  }
  std::vector<uint8_t> out(largest);
  for (const Engine& e : engines) {
    for (const Packed& p : set) {
      std::fill(out.begin(), out.end(), 0);
      const size_t n = e.decode(p, out);
      check(n == p.original->size() && std::equal(out.begin(), out.begin() + n, p.original->begin()),
            std::string(e.name) + " on " + p.name);
    }
  }
  // The engines take turns, round after round, so that a change in the
  // machine's load shifts all of them alike; each gets the median of its rounds.
  constexpr int kRounds = 9;
  double whole[kEngines];
  std::vector<std::vector<double>> per_file(kEngines, std::vector<double>(set.size()));
  {
    std::vector<std::vector<double>> rounds(kEngines);
    std::vector<std::vector<std::vector<double>>> file_rounds(kEngines, std::vector<std::vector<double>>(set.size()));
    for (int r = 0; r < kRounds; ++r) {
      for (size_t i = 0; i < kEngines; ++i) {
        rounds[i].push_back(zqbench::median_seconds([&] {
          for (const Packed& p : set) engines[i].decode(p, out);
        }, 1));
        for (size_t f = 0; f < set.size(); ++f)
          file_rounds[i][f].push_back(zqbench::median_seconds([&] { engines[i].decode(set[f], out); }, 1, 0.005));
      }
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    for (size_t i = 0; i < kEngines; ++i) {
      whole[i] = median(rounds[i]);
      for (size_t f = 0; f < set.size(); ++f) per_file[i][f] = median(file_rounds[i][f]);
    }
  }
  const double zlib_rate = zqbench::rate(total_out, whole[2]), libdeflate_rate = zqbench::rate(total_out, whole[3]);
  zqbench::print_header(std::string(title) + ": " + std::to_string(total_in) + " compressed bytes, " +
                        std::to_string(total_out) + " output bytes (ratio column: vs libdeflate)");
  for (size_t i = 0; i < kEngines; ++i)
    zqbench::print_row(engines[i].name, zqbench::rate(total_out, whole[i]), libdeflate_rate,
                       static_cast<int64_t>(total_out));
  std::printf("zq one buffer vs zlib: %.2fx, vs libdeflate: %.2fx; streaming vs zlib: %.2fx, vs libdeflate: %.2fx\n",
              zqbench::rate(total_out, whole[0]) / zlib_rate, zqbench::rate(total_out, whole[0]) / libdeflate_rate,
              zqbench::rate(total_out, whole[1]) / zlib_rate, zqbench::rate(total_out, whole[1]) / libdeflate_rate);
  std::printf("%-22s %9s %9s %9s %9s %8s %8s\n", "file (MB/s of output)", "zq", "zq-strm", "zlib", "libdefl",
              "zq/zlib", "zq/libd");
  for (size_t f = 0; f < set.size(); ++f) {
    const double bytes = static_cast<double>(set[f].original->size());
    double r[kEngines];
    for (size_t i = 0; i < kEngines; ++i) r[i] = bytes / per_file[i][f] / 1e6;
    std::printf("%-22s %9.1f %9.1f %9.1f %9.1f %7.2fx %7.2fx\n", set[f].name.c_str(), r[0], r[1], r[2], r[3],
                r[0] / r[2], r[0] / r[3]);
  }
}

void run_inflate() {
  std::vector<Packed> by_zlib, by_libdeflate;
  for (const auto& f : zqbench::corpus()) {
    by_zlib.push_back({f.name, &f.bytes, zqbench::zlib_raw_deflate(f.bytes, 6)});
    by_libdeflate.push_back({f.name, &f.bytes, libdeflate_raw(f.bytes, 12)});
  }
  run_set("Inflate, corpus by zlib -6", by_zlib);
  run_set("Inflate, corpus by libdeflate -12", by_libdeflate);
}

const bool registered = zqbench::register_section("inflate", run_inflate);

}  // namespace
