// bench_deflate_huff.cpp - the Deflate item coder alone (zqsDeflateHuff_8u
// over the items that the level 1 and level 6 matchers make of the corpus, in
// blocks of up to 65535 items with codes from their counts), and one plain
// pass of zq's or libdeflate's whole Deflate per mode for profiling under
// valgrind ("deflate-once"; ZQ_ONCE=zq|libdeflate, ZQ_ONCE_LEVEL=1|6,
// ZQ_ONCE_MODE=0 (64 KiB chunks) | 1 (each file) | 2 (whole corpus), every
// unset one meaning all; ZQ_ONCE_REPEAT=n runs each n times).

#include "bench.hpp"
#include "formats/deflate_stream.hpp"
#include "zqdc.h"

#include <dlfcn.h>
#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

namespace {

// One block of items with its codes. The two item vectors run in parallel, and a distance of 0
// marks a literal.
struct Items {
  std::vector<uint8_t> lit_len;
  std::vector<uint16_t> dist;
  std::array<ZqDeflateHuffEntry, 286> lit_codes{};
  std::array<ZqDeflateHuffEntry, 30> dist_codes{};
  uint64_t bits = 0;
};

// The matcher's items of `data` at `level` as one stream, cut into blocks.
void match_blocks(const std::vector<uint8_t>& data, int level, std::vector<Items>& out) {
  // The hash tables live across all blocks of one input, so a match may reach back into an earlier
  // block. They start at minus the window size, before any real position.
  std::vector<int32_t> head(65536, -32768), prev(32768, -32768);
  const uint8_t* in = data.data();
  uint32_t left = static_cast<uint32_t>(data.size());
  uint32_t pos = 0;
  while (left > 0) {
    Items b;
    b.lit_len.resize(65535);
    b.dist.resize(65535);
    std::array<ZqDeflateHuffEntry, 286> lit_stat{};
    std::array<ZqDeflateHuffEntry, 30> dist_stat{};
    int32_t room = 65535;
    // Calls the matcher until the block is full or the input ends. Each call appends behind the
    // items already there: with 15535 places free, writing continues at index 50000. The counts
    // are declared outside this loop and so belong to the whole block.
    while (room > 0 && left > 0) {
      const int32_t before = room;
      const uint32_t filled = 65535 - static_cast<uint32_t>(room);
      zqsDeflateLZ77_8u(&in, &left, &pos, in, 32768, head.data(), prev.data(), 65536, lit_stat.data(),
                        dist_stat.data(), b.lit_len.data() + filled, b.dist.data() + filled, &room, level, 2);
      // A call that added no item closes the block instead of repeating here.
      if (room == before) break;
    }
    const uint32_t n = 65535 - static_cast<uint32_t>(room);
    // The vectors are cut to the real item count, because the coder later takes its length from
    // their size.
    b.lit_len.resize(n);
    b.dist.resize(n);
    std::array<uint32_t, 286> lc{};
    std::array<uint32_t, 30> dc{};
    // The matcher keeps its counts in the value field of code entries, while the table builder
    // wants plain integers.
    for (int s = 0; s < 286; ++s) lc[s] = lit_stat[s].value;
    for (int s = 0; s < 30; ++s) dc[s] = dist_stat[s].value;
    // The end-of-block symbol is not an item, yet it occurs once in a block and needs a code, so
    // its count is set by hand.
    lc[256] = 1;
    zqsDeflateLZ77FastestGenHuffTable_8u(lc.data(), dc.data(), b.lit_codes.data(), b.dist_codes.data());
    out.push_back(std::move(b));
  }
}

using HuffFn = decltype(&zqsDeflateHuff_8u);

// ZQ_HUFF_OTHER names another build's libzqdc.so, whose coder is then timed
// against this one in alternating rounds.
HuffFn other_coder() {
  // An unset or empty variable, a failed load or a missing symbol all give null, and the caller
  // then times this build alone. The loaded library is never closed, since the returned pointer
  // leads into it.
  const char* path = std::getenv("ZQ_HUFF_OTHER");
  if (!path || !*path) return nullptr;
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "zqbench: %s\n", dlerror());
    return nullptr;
  }
  return reinterpret_cast<HuffFn>(dlsym(lib, "zqsDeflateHuff_8u"));
}

void run_deflate_huff() {
  const HuffFn other = other_coder();
  std::printf("\n== Deflate item coder alone (zqsDeflateHuff_8u), corpus files matched at levels 1 and 6\n");
  for (int level : {1, 6}) {
    // Each file is matched on its own, and the blocks of all files are pooled. Matching happens
    // here once, outside the timing.
    std::vector<Items> blocks;
    for (const zqbench::Input& f : zqbench::corpus())
      if (!f.bytes.empty()) match_blocks(f.bytes, level, blocks);
    uint64_t items = 0;
    for (const Items& b : blocks) items += b.lit_len.size();
    if (std::getenv("ZQ_HUFF_STATS")) {
      uint64_t lits = 0, runs = 0, hist[10] = {}, near = 0;
      for (const Items& b : blocks) {
        uint32_t run = 0;
        for (size_t i = 0; i < b.dist.size(); ++i) {
          if (b.dist[i] == 0) { ++lits; ++run; continue; }
          if (b.dist[i] <= 256) ++near;
          // Counts the literals directly before each match, with bucket 9 taking runs of 9 or
          // more: two literals and a match add one to bucket 2. The run restarts with each block,
          // and literals after its last match fall into no bucket.
          ++runs; hist[run < 9 ? run : 9]++; run = 0;
        }
      }
      std::printf("literals %llu matches %llu near %llu; runs before a match:", (unsigned long long)lits,
                  (unsigned long long)(items - lits), (unsigned long long)near);
      for (int k = 0; k < 10; ++k) std::printf(" %d:%llu", k, (unsigned long long)hist[k]);
      std::printf("\n");
    }
    // A Deflate match takes at most 15 + 5 + 15 + 13 = 48 bits, or 6 bytes, so this holds the
    // largest block of 65535 items with room to spare. Every block overwrites it from the start.
    std::vector<uint8_t> dst(6 * 65536 + 64);
    uint64_t out_bytes = 0;
    auto run_with = [&](HuffFn coder) {
      out_bytes = 0;
      for (const Items& b : blocks) {
        // The bit buffer starts empty for every block, and bits still in it afterwards are not
        // written out. The byte total counts what the coder stored, not a complete stream.
        uint16_t bit_buf = 0;
        uint32_t bit_count = 0, at = 0;
        coder(b.lit_len.data(), b.dist.data(), static_cast<uint32_t>(b.lit_len.size()), &bit_buf,
                          &bit_count, b.lit_codes.data(), b.dist_codes.data(), dst.data(), &at);
        out_bytes += at;
      }
    };
    auto run = [&] { run_with(zqsDeflateHuff_8u); };
    // One untimed pass per level, for use under a profiler. It takes precedence over the
    // comparison with another build.
    if (std::getenv("ZQ_HUFF_ONCE")) {
      run();
      continue;
    }
    if (other) {
      double ours = 0, theirs = 0;
      auto run_many = [&](HuffFn coder) {
        // Twenty passes make one measurement, hence the division by 20 below: 0.02 s for 1,000,000
        // items is 1.0 ns per item. The last factor is above 1 when this build is faster.
        for (int k = 0; k < 20; ++k) run_with(coder);
      };
      zqbench::fastest_of_rounds([&] { run_many(zqsDeflateHuff_8u); }, [&] { run_many(other); }, ours, theirs, 15);
      std::printf("level %d: %.3f ns/item, other build %.3f ns/item: %.3fx\n", level,
                  ours * 1e9 / 20 / static_cast<double>(items), theirs * 1e9 / 20 / static_cast<double>(items),
                  theirs / ours);
      continue;
    }
    const double s = zqbench::median_seconds(run, 9, 0.05);
    std::printf("level %d: %llu items in %zu blocks, %llu bytes: %.2f ns/item, %.1f M items/s\n", level,
                static_cast<unsigned long long>(items), blocks.size(), static_cast<unsigned long long>(out_bytes),
                s * 1e9 / static_cast<double>(items), static_cast<double>(items) / s / 1e6);
  }
}

// Unset and empty both give the fallback. Text that does not start with a number gives 0, as atoi
// does.
int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

void run_deflate_once() {
  using Piece = std::span<const uint8_t>;
  const char* engine = std::getenv("ZQ_ONCE");
  // Each engine is switched off only by the exact name of the other, so any other value runs both.
  const bool run_zq = !engine || std::strcmp(engine, "libdeflate") != 0;
  const bool run_peer = !engine || std::strcmp(engine, "zq") != 0;
  const int only_level = env_int("ZQ_ONCE_LEVEL", -1);
  const int only_mode = env_int("ZQ_ONCE_MODE", -1);
  std::vector<std::vector<Piece>> modes(3);
  for (const zqbench::Input& f : zqbench::corpus()) {
    for (size_t at = 0; at < f.bytes.size(); at += 65536)
      modes[0].push_back(Piece(f.bytes).subspan(at, std::min<size_t>(65536, f.bytes.size() - at)));
    if (!f.bytes.empty()) modes[1].push_back(Piece(f.bytes));
  }
  modes[2].push_back(Piece(zqbench::corpus_concatenated()));
  // With a null compressor libdeflate gives a bound that holds for any level, so one buffer made
  // before the level loop serves all pieces.
  std::vector<uint8_t> ours, peer(libdeflate_deflate_compress_bound(nullptr, zqbench::corpus_concatenated().size()));
  for (int level : {1, 6}) {
    if (only_level >= 0 && level != only_level) continue;
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    zqtool::DeflateOptions o;
    o.level = level;
    o.terminal_progress = false;
    for (int m = 0; m < 3; ++m) {
      if (only_mode >= 0 && m != only_mode) continue;
      uint64_t our_size = 0, peer_size = 0;
      uLong our_crc = 0;  // of our streams, to compare builds
      std::string error;
      const int repeat = env_int("ZQ_ONCE_REPEAT", 1);
      for (int r = 0; r < repeat; ++r) {
        // Sizes and CRC start afresh in each repeat, so the printed values are those of one pass
        // however often it runs.
        our_size = peer_size = 0;
        our_crc = crc32(0, nullptr, 0);
        for (Piece p : modes[m]) {
          if (run_zq) {
            ours.clear();
            zqtool::deflate_raw(p.data(), p.size(), o, ours, error);
            our_size += ours.size();
            // The CRC continues from piece to piece, as if the streams were joined, so it depends
            // on their order as well as their bytes.
            our_crc = crc32(our_crc, ours.data(), static_cast<uInt>(ours.size()));
          }
          if (run_peer) peer_size += libdeflate_deflate_compress(c, p.data(), p.size(), peer.data(), peer.size());
        }
      }
      // An engine that was switched off shows 0 bytes here, and zq then also shows a CRC of 0.
      std::printf("level %d mode %d: zq %llu B (CRC-32 %08lx), libdeflate %llu B\n", level, m,
                  static_cast<unsigned long long>(our_size), our_crc, static_cast<unsigned long long>(peer_size));
    }
    libdeflate_free_compressor(c);
  }
}

const bool registered = zqbench::register_section("deflate-huff", run_deflate_huff);
const bool registered_once = zqbench::register_section("deflate-once", run_deflate_once);

}  // namespace
