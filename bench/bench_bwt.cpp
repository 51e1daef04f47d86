// bench_bwt.cpp - the forward Burrows-Wheeler transform on 900,000-byte blocks
// of the concatenated corpus (the largest bzip2 block), through zqsBWTFwd_8u
// and each select-sort mode, against libdivsufsort's divbwt on one thread;
// then repetitive blocks, where the main method's work limit runs out.
// divbwt transforms the block with a sentinel, so its output differs from
// ours, but the work (sorting every suffix of the block) is the same.

#include <divsufsort.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench.hpp"
#include "zqdc.h"

namespace {

constexpr size_t kBlock = 900000;
constexpr int kDefault = -1;  // zqsBWTFwd_8u

struct Engine {
  std::string name;
  int mode;
};

double seconds_of(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run_bwt() {
  const std::vector<uint8_t>& all = zqbench::corpus_concatenated();
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t at = 0; at < all.size(); at += kBlock)
    blocks.emplace_back(all.begin() + at, all.begin() + std::min(all.size(), at + kBlock));
  if (blocks.empty()) return;
  if (blocks.size() > 1 && blocks.back().size() < kBlock / 2) blocks.pop_back();
  size_t total = 0;
  for (const auto& b : blocks) total += b.size();

  int32_t size = 0;
  zqsBWTFwdGetSize_8u(int32_t(kBlock), &size);
  std::vector<uint8_t> work(static_cast<size_t>(size)), out(kBlock), check(kBlock);
  std::vector<saidx_t> sa(kBlock);

  const std::vector<Engine> engines = {
      {"zqsBWTFwd_8u", kDefault}, {"mode 0 (limited)", 0}, {"mode 1 (unlimited)", 1},
      {"mode 2 (fallback)", 2},   {"mode 3 (suffix sort)", 3}};
  auto transform = [&](const std::vector<uint8_t>& b, int mode, uint8_t* dst) {
    int32_t index = 0;
    const int32_t n = int32_t(b.size());
    return mode == kDefault ? zqsBWTFwd_8u(b.data(), dst, n, &index, work.data())
                            : zqsBWTFwd_SelectSort_8u(b.data(), dst, n, &index, work.data(), mode);
  };

  // Every engine's bytes against the fallback's; mode 0 may stop at its limit.
  std::vector<int> limited_blocks(engines.size(), 0);
  for (const auto& b : blocks) {
    transform(b, 2, check.data());
    for (size_t e = 0; e < engines.size(); ++e) {
      const ZqStatus st = transform(b, engines[e].mode, out.data());
      if (st == zqStsSortLimit) {
        ++limited_blocks[e];
        continue;
      }
      if (st != zqStsOk || !std::equal(check.begin(), check.begin() + long(b.size()), out.begin())) {
        std::fprintf(stderr, "zqbench: %s disagrees with the fallback\n", engines[e].name.c_str());
        std::exit(1);
      }
    }
  }

  // Alternating rounds, each engine keeps its fastest pass over all blocks
  // (per block too).
  const int rounds = 3;
  std::vector<std::vector<double>> ours(engines.size(), std::vector<double>(blocks.size(), 1e30));
  std::vector<double> peer(blocks.size(), 1e30);
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      const auto& b = blocks[i];
      peer[i] = std::min(peer[i], seconds_of([&] {
                           divbwt(b.data(), out.data(), sa.data(), saidx_t(b.size()));
                         }));
      for (size_t e = 0; e < engines.size(); ++e)
        ours[e][i] = std::min(ours[e][i], seconds_of([&] { transform(b, engines[e].mode, out.data()); }));
    }
  }
  auto sum = [](const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
  };
  char title[160];
  std::snprintf(title, sizeof title, "BWT forward, %zu blocks of up to %zu bytes of the corpus, one thread",
                blocks.size(), kBlock);
  zqbench::print_header(title);
  const double peer_rate = zqbench::rate(double(total), sum(peer));
  zqbench::print_row("divbwt (libdivsufsort)", peer_rate, 0);
  for (size_t e = 0; e < engines.size(); ++e) {
    std::string name = "zqdc " + engines[e].name;
    if (limited_blocks[e]) name += " [" + std::to_string(limited_blocks[e]) + " hit limit]";
    zqbench::print_row(name, zqbench::rate(double(total), sum(ours[e])), peer_rate);
  }
  zqbench::print_header("BWT forward per block (MB/s)");
  for (size_t i = 0; i < blocks.size(); ++i) {
    const double p = zqbench::rate(double(blocks[i].size()), peer[i]);
    zqbench::print_row("block " + std::to_string(i) + " divbwt", p, 0);
    for (size_t e = 0; e < engines.size(); ++e)
      zqbench::print_row("block " + std::to_string(i) + " " + engines[e].name,
                         zqbench::rate(double(blocks[i].size()), ours[e][i]), p);
  }
}

// Repetitive 900,000-byte blocks, where the main method's work limit runs
// out (mode 0 stops, the fallback finishes): zqsBWTFwd_8u (the suffix sort of
// the least rotation) against the fallback and divbwt. The unlimited main
// method (mode 1) is left out: on these blocks it compares rotations over
// long repeats and can take minutes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> repetitive_blocks() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  const std::vector<uint8_t>& all = zqbench::corpus_concatenated();
  auto add = [&](std::string name, auto byte_at) {
    std::vector<uint8_t> b(kBlock);
    for (size_t i = 0; i < kBlock; ++i) b[i] = uint8_t(byte_at(i));
    out.emplace_back(std::move(name), std::move(b));
  };
  if (all.size() >= kBlock / 4) add("corpus 225 kB x 4", [&](size_t i) { return all[i % (kBlock / 4)]; });
  uint32_t seed = 12345;
  std::vector<uint8_t> unit(1000);
  for (auto& u : unit) u = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  add("period 1000", [&](size_t i) { return unit[i % unit.size()]; });
  add("ab..ab ac", [&](size_t i) { return i + 1 == kBlock ? 'c' : (i % 2 ? 'b' : 'a'); });
  add("x runs, 1% abc", [&](size_t i) {
    seed = seed * 1103515245u + 12345u;
    return i % 1000 < 990 ? 'x' : 'a' + int((seed >> 16) % 3);
  });
  {
    std::string a = "a", b = "ab";
    while (b.size() < kBlock) {
      std::string c = b + a;
      a = std::move(b);
      b = std::move(c);
    }
    add("Fibonacci", [&](size_t i) { return b[i]; });
  }
  add("one value", [](size_t) { return 'z'; });
  return out;
}

void run_bwt_repetitive() {
  const auto blocks = repetitive_blocks();
  int32_t size = 0;
  zqsBWTFwdGetSize_8u(int32_t(kBlock), &size);
  std::vector<uint8_t> work(static_cast<size_t>(size)), out(kBlock), check(kBlock);
  std::vector<saidx_t> sa(kBlock);
  zqbench::print_header("BWT forward, repetitive 900,000-byte blocks, one thread (MB/s)");
  for (const auto& [name, b] : blocks) {
    const int32_t n = int32_t(b.size());
    int32_t index = 0;
    zqsBWTFwd_SelectSort_8u(b.data(), check.data(), n, &index, work.data(), 2);
    zqsBWTFwd_8u(b.data(), out.data(), n, &index, work.data());
    if (check != out) {
      std::fprintf(stderr, "zqbench: zqsBWTFwd_8u disagrees with the fallback on %s\n", name.c_str());
      std::exit(1);
    }
    // Mode 0 is timed only where it finishes within its limit.
    const bool limited = zqsBWTFwd_SelectSort_8u(b.data(), out.data(), n, &index, work.data(), 0) == zqStsSortLimit;
    double peer = 1e30, ours = 1e30, fallback = 1e30, main_limited = 1e30;
    for (int r = 0; r < 3; ++r) {
      peer = std::min(peer, seconds_of([&] { divbwt(b.data(), out.data(), sa.data(), saidx_t(n)); }));
      ours = std::min(ours, seconds_of([&] { zqsBWTFwd_8u(b.data(), out.data(), n, &index, work.data()); }));
      if (!limited)
        main_limited = std::min(main_limited, seconds_of([&] {
                                  zqsBWTFwd_SelectSort_8u(b.data(), out.data(), n, &index, work.data(), 0);
                                }));
      fallback = std::min(fallback, seconds_of([&] {
                            zqsBWTFwd_SelectSort_8u(b.data(), out.data(), n, &index, work.data(), 2);
                          }));
    }
    const double p = zqbench::rate(double(n), peer);
    zqbench::print_row(name + ": divbwt", p, 0);
    zqbench::print_row(name + ": zqsBWTFwd_8u", zqbench::rate(double(n), ours), p);
    if (limited) {
      zqbench::print_row(name + ": mode 0 hits limit", 0, p);
    } else {
      zqbench::print_row(name + ": mode 0", zqbench::rate(double(n), main_limited), p);
    }
    zqbench::print_row(name + ": mode 2", zqbench::rate(double(n), fallback), p);
  }
}

void run_bwt_all() {
  run_bwt();
  run_bwt_repetitive();
}

const bool registered = zqbench::register_section("bwt", run_bwt_all);

}  // namespace
