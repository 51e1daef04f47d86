// bench_checksum.cpp - section "checksum": our Adler-32, CRC-32, bzip2 CRC and
// CRC-32C against zlib, libdeflate, isa-l and a single-stream CRC-32C
// instruction loop, on the same buffers, in cache (64 KiB) and out of cache
// (64 MiB). Our functions run once per kernel set this machine has, and our
// table paths are shown for reference: this file answers the library's
// feature and kernel-set questions itself, and can deny a feature or cap the
// set for one row.

#include "bench.hpp"
#include "kernel_cap.hpp"

#include "zqdc.h"

#include "zqcore.h"

#include <dlfcn.h>
#include <immintrin.h>
#include <isa-l.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

// The benchmark is single-threaded: plain globals steer its answers.
uint64_t g_denied_features = 0;
bool g_answer_from_memory = false;  // answer without asking the core library
int32_t g_kernel_cap = ZQ_KERNELS_AVX512;

constexpr uint64_t kClmul = ZQ_FEATURE_CLMUL;
constexpr uint64_t kCrc32cInstruction = ZQ_FEATURE_CRC32C;

struct Answers {
  Answers(uint64_t denied, bool from_memory, int32_t cap) {
    g_denied_features = denied;
    g_answer_from_memory = from_memory;
    g_kernel_cap = cap;
  }
  ~Answers() {
    g_denied_features = 0;
    g_answer_from_memory = false;
    g_kernel_cap = ZQ_KERNELS_AVX512;
  }
};

using KernelSetFn = int32_t (*)();
using zqbench::machine_kernel_set;

volatile uint32_t g_sink;

struct Engine {
  std::string name;
  bool peer;
  uint64_t denied;
  uint32_t (*run)(const uint8_t* p, size_t n);
  bool answer_from_memory = false;  // shows the kernels without the core library's query cost
  int32_t cap = ZQ_KERNELS_AVX512;  // the widest kernel set the row may use
};

// Our function once per kernel set this machine runs, widest first, named
// with the set.
void add_per_set(std::vector<Engine>& engines, const std::string& name, uint32_t (*run)(const uint8_t*, size_t)) {
  for (int32_t set = machine_kernel_set(); set >= ZQ_KERNELS_AVX2; --set)
    engines.push_back({name + " (" + zqKernelSetName(set) + ")", false, 0, run, false, set});
}

uint32_t single_stream_crc32c(const uint8_t* p, size_t n) {
  uint64_t r = 0xFFFFFFFF;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    r = _mm_crc32_u64(r, w);
  }
  uint32_t r32 = static_cast<uint32_t>(r);
  for (; n; --n) r32 = _mm_crc32_u8(r32, *p++);
  return r32;
}

// One call of our function from its starting value.
template <typename Len, ZqStatus (*Update)(const uint8_t*, Len, uint32_t*), uint32_t kStart>
uint32_t ours(const uint8_t* p, size_t n) {
  uint32_t v = kStart;
  Update(p, static_cast<Len>(n), &v);
  return v;
}
constexpr auto ours_adler = ours<int32_t, zqsAdler32_8u, 1>;
constexpr auto ours_crc32 = ours<int32_t, zqsCRC32_8u, 0>;
constexpr auto ours_bz2 = ours<int32_t, zqsCRC32_BZ2_8u, 0>;
constexpr auto ours_crc32c = ours<uint32_t, zqsCRC32C_8u, 0xFFFFFFFF>;

// Engines are timed in turns, several rounds, and each keeps its median: on
// a shared machine a change of load then hits every engine alike.
void run_group(const char* title, const std::vector<Engine>& engines, const std::vector<uint8_t>& data) {
  constexpr int kRounds = 9;
  std::vector<std::vector<double>> seconds(engines.size());
  uint32_t expected = 0;
  for (size_t i = 0; i < engines.size(); ++i) {
    const Engine& e = engines[i];
    Answers answers(e.denied, e.answer_from_memory, e.cap);
    const uint32_t value = e.run(data.data(), data.size());
    if (i == 0) expected = value;
    if (value != expected) std::printf("MISMATCH: %s gives %08x, expected %08x\n", e.name.c_str(), value, expected);
  }
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < engines.size(); ++i) {
      const Engine& e = engines[i];
      Answers answers(e.denied, e.answer_from_memory, e.cap);
      seconds[i].push_back(zqbench::median_seconds([&] { g_sink = e.run(data.data(), data.size()); }, 1, 0.01));
    }
  }
  std::vector<double> rates(engines.size());
  double best_peer = 0;
  for (size_t i = 0; i < engines.size(); ++i) {
    std::sort(seconds[i].begin(), seconds[i].end());
    rates[i] = zqbench::rate(static_cast<double>(data.size()), seconds[i][kRounds / 2]);
    if (engines[i].peer) best_peer = std::max(best_peer, rates[i]);
  }
  zqbench::print_header(std::string(title) + ", " + std::to_string(data.size() / 1024) + " KiB");
  for (size_t i = 0; i < engines.size(); ++i) zqbench::print_row(engines[i].name, rates[i], best_peer);
}

void run_checksum() {
  std::vector<Engine> adler;
  add_per_set(adler, "zqsAdler32_8u", ours_adler);
  adler.insert(adler.end(), {
      {"zlib adler32", true, 0,
       [](const uint8_t* p, size_t n) { return static_cast<uint32_t>(adler32(1, p, static_cast<uInt>(n))); }},
      {"libdeflate_adler32", true, 0, [](const uint8_t* p, size_t n) { return libdeflate_adler32(1, p, n); }},
      {"isa-l isal_adler32", true, 0, [](const uint8_t* p, size_t n) { return isal_adler32(1, p, n); }},
  });
  std::vector<Engine> crc32;
  add_per_set(crc32, "zqsCRC32_8u", ours_crc32);
  crc32.insert(crc32.end(), {
      {"zqsCRC32_8u (table)", false, kClmul, ours_crc32},
      {"zlib crc32", true, 0,
       [](const uint8_t* p, size_t n) { return static_cast<uint32_t>(::crc32(0, p, static_cast<uInt>(n))); }},
      {"libdeflate_crc32", true, 0, [](const uint8_t* p, size_t n) { return libdeflate_crc32(0, p, n); }},
      {"isa-l crc32_gzip_refl", true, 0,
       [](const uint8_t* p, size_t n) { return crc32_gzip_refl(0, p, static_cast<uint64_t>(n)); }},
  });
  std::vector<Engine> bz2;
  add_per_set(bz2, "zqsCRC32_BZ2_8u", ours_bz2);
  bz2.insert(bz2.end(), {
      {"zqsCRC32_BZ2_8u (table)", false, kClmul, ours_bz2},
      {"isa-l crc32_ieee", true, 0,
       [](const uint8_t* p, size_t n) { return crc32_ieee(0, p, static_cast<uint64_t>(n)); }},
  });
  std::vector<Engine> crc32c;
  add_per_set(crc32c, "zqsCRC32C_8u", ours_crc32c);
  crc32c.insert(crc32c.end(), {
      {"zqsCRC32C_8u (instruction)", false, kClmul, ours_crc32c},
      {"zqsCRC32C_8u (table)", false, kClmul | kCrc32cInstruction, ours_crc32c},
      {"single-stream crc32 u64 loop", true, 0, single_stream_crc32c},
      {"isa-l crc32_iscsi", true, 0,
       [](const uint8_t* p, size_t n) { return crc32_iscsi(const_cast<uint8_t*>(p), static_cast<int>(n), 0xFFFFFFFF); }},
  });

  std::printf("checksum: kernel sets on this machine (ZQ_CPU caps them): widest %s\n",
              zqKernelSetName(machine_kernel_set()));
  for (size_t size : {size_t{64} << 10, size_t{64} << 20}) {
    // Real data where there is a corpus, repeated to the size; random otherwise.
    std::vector<uint8_t> data(size);
    const auto& corpus = zqbench::corpus_concatenated();
    if (!corpus.empty()) {
      for (size_t at = 0; at < size; at += corpus.size())
        std::memcpy(data.data() + at, corpus.data(), std::min(corpus.size(), size - at));
    } else {
      std::mt19937 rng(7);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
    }
    run_group("checksum: Adler-32", adler, data);
    run_group("checksum: CRC-32", crc32, data);
    run_group("checksum: bzip2 CRC", bz2, data);
    run_group("checksum: CRC-32C", crc32c, data);
  }
}

const bool registered = zqbench::register_section("checksum", run_checksum);

}  // namespace

namespace zqbench {

int32_t machine_kernel_set() {
  static const KernelSetFn real = reinterpret_cast<KernelSetFn>(dlsym(RTLD_NEXT, "zqGetKernelSet"));
  return real ? real() : ZQ_KERNELS_AVX2;
}

KernelCap::KernelCap(int32_t cap) : previous_(g_kernel_cap) { g_kernel_cap = cap; }
KernelCap::~KernelCap() { g_kernel_cap = previous_; }

}  // namespace zqbench

// The library asks the core library for processor features and the kernel set
// through these names; the benchmark's own definitions win and pass every
// question on, except for the features denied to a table-path row and the
// set capped for a row of a narrower set.
//
// Both stand in the library's path on every call of a timed row, so they do
// no more than the core library's own answers: the real functions are found
// once, before any timing, and each row's answer passes through the real one.
namespace {
using FeatureFn = int32_t (*)(uint64_t);
FeatureFn real_get_feature() {
  static const FeatureFn real = reinterpret_cast<FeatureFn>(dlsym(RTLD_NEXT, "ownGetFeature"));
  return real;
}
const FeatureFn g_real_get_feature = real_get_feature();
const KernelSetFn g_real_kernel_set = reinterpret_cast<KernelSetFn>(dlsym(RTLD_NEXT, "zqGetKernelSet"));
}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t ownGetFeature(uint64_t mask) {
  if (mask & g_denied_features) return 0;
  const FeatureFn real = g_real_get_feature != nullptr ? g_real_get_feature : real_get_feature();
  if (!real) return 0;
  static const int32_t clmul = real(kClmul), crc32c = real(kCrc32cInstruction);
  if (g_answer_from_memory && (mask == kClmul || mask == kCrc32cInstruction)) return mask == kClmul ? clmul : crc32c;
  return real(mask);
}

extern "C" __attribute__((visibility("default"))) int32_t zqGetKernelSet(void) {
  if (g_real_kernel_set == nullptr) return std::min(machine_kernel_set(), g_kernel_cap);
  return std::min(g_real_kernel_set(), g_kernel_cap);
}
