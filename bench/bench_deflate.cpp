// bench_deflate.cpp - whole-stream raw Deflate compression as zq does it, at
// zq's levels and at every matcher level, against zlib (levels 1, 6, 9) and
// libdeflate (1, 6, 9, 12) on the same corpus files in one run: MB/s of
// input, compressed bytes, and speed and size against zlib at the same level.

#include "bench.hpp"
#include "formats/deflate_stream.hpp"
#include "zlib_peer.hpp"
#include "zqdc.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

using zqbench::Input;

using Compressor = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;

// The output buffer has libdeflate's worst-case size for this input, so a return of 0, its sign
// that the stream did not fit, cannot be an ordinary outcome and aborts. The caller keeps
// ownership of the compressor. When called through measure, the allocation of the buffer is part
// of the timed work.
std::vector<uint8_t> libdeflate_raw(libdeflate_compressor* c, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()));
  size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
  if (n == 0) std::abort();
  out.resize(n);
  return out;
}

// The options come by value, so switching the progress display off here stays local to the call. A
// failed compression ends the whole program, because a missing result would leave later
// comparisons without meaning.
std::vector<uint8_t> zq_raw(const std::vector<uint8_t>& in, zqtool::DeflateOptions options) {
  std::vector<uint8_t> out;
  std::string error;
  options.terminal_progress = false;
  if (!zqtool::deflate_raw(in.data(), in.size(), options, out, error)) {
    std::fprintf(stderr, "zqbench: deflate_raw: %s\n", error.c_str());
    std::exit(1);
  }
  return out;
}

// Totals over the corpus for one engine and level. The speed is total bytes over total seconds, so
// large files weigh more than small ones: 3,000,000 bytes in 0.02 s give 150 MB/s. It has meaning
// only once a non-empty file has been added.
struct Result {
  double seconds = 0;  // sum over the files
  uint64_t in_size = 0;
  uint64_t out_size = 0;
  double mbps() const { return static_cast<double>(in_size) / seconds / 1e6; }
};

// Every corpus file compressed on its own, checked once, timed.
Result measure(const std::string& name, const Compressor& compress, int runs) {
  Result r;
  for (const Input& f : zqbench::corpus()) {
    if (f.bytes.empty()) continue;
    // This first compression is outside the timing. Its stream serves the round-trip check and the
    // size total, while the timed runs below throw their output away.
    std::vector<uint8_t> stream = compress(f.bytes);
    if (!zqbench::zlib_inflates_to(stream, f.bytes)) {
      std::fprintf(stderr, "zqbench: %s: round trip of %s failed\n", name.c_str(), f.name.c_str());
      std::exit(1);
    }
    r.seconds += zqbench::median_seconds([&] { compress(f.bytes); }, runs, 0.01);
    r.in_size += f.bytes.size();
    r.out_size += stream.size();
  }
  return r;
}

// Without a peer the last column stays empty, as for the zlib rows themselves. With one, speed
// above 1 means faster and size below 1 means smaller: 150 against 100 MB/s and 900 against 1000
// bytes print 1.50x and 0.9000x.
void print_result(const std::string& engine, const Result& r, const Result* peer) {
  char vs[64] = "";
  if (peer) {
    std::snprintf(vs, sizeof vs, "%6.2fx %8.4fx", r.mbps() / peer->mbps(),
                  static_cast<double>(r.out_size) / static_cast<double>(peer->out_size));
  }
  std::printf("%-30s %9.1f %10llu %7.2f%%   %s\n", engine.c_str(), r.mbps(),
              static_cast<unsigned long long>(r.out_size),
              100.0 * static_cast<double>(r.out_size) / static_cast<double>(r.in_size), vs);
}

void run_deflate() {
  const int runs = 5;
  std::printf("\n== Deflate compression, whole files (MB/s of input; size: raw Deflate bytes)\n");
  std::printf("%-30s %9s %10s %8s   %s\n", "engine", "MB/s", "size", "ratio", "speed, size vs zlib at that level");
  // Indexed directly by zlib level, but only entries 1, 6 and 9 are ever filled. Each mapping to
  // zl below must therefore yield one of these three, since another entry would have zero bytes
  // and zero seconds to divide by. The zlib loop has to run first for the same reason.
  Result zlib_at[10];
  for (int level : {1, 6, 9}) {
    zlib_at[level] = measure("zlib", [level](const auto& in) { return zqbench::zlib_raw_deflate(in, level); }, runs);
    print_result("zlib -" + std::to_string(level), zlib_at[level], nullptr);
  }
  for (int level : {1, 6, 9, 12}) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Result r = measure("libdeflate", [c](const auto& in) { return libdeflate_raw(c, in); }, runs);
    libdeflate_free_compressor(c);
    // Level 12 has no zlib counterpart and is compared with level 9, the highest one measured.
    const int zl = level <= 1 ? 1 : level <= 6 ? 6 : 9;
    print_result("libdeflate -" + std::to_string(level) + " (vs zlib -" + std::to_string(zl) + ")", r, &zlib_at[zl]);
  }
  for (int level = 1; level <= 9; ++level) {
    zqtool::DeflateOptions o;
    o.level = level;
    Result r = measure("zq", [o](const auto& in) { return zq_raw(in, o); }, runs);
    // Levels 1 to 3 are set against zlib 1, 4 to 6 against 6, and 7 to 9 against 9, so zq -4 is
    // compared with zlib -6.
    const int zl = level <= 3 ? 1 : level <= 6 ? 6 : 9;
    print_result("zq -" + std::to_string(level) + " (matcher " + std::to_string(zqtool::matcher_level_for(level)) +
                     ", vs zlib -" + std::to_string(zl) + ")",
                 r, &zlib_at[zl]);
  }
  {
    zqtool::DeflateOptions o;
    o.fastest = true;
    Result r = measure("zq --fastest", [o](const auto& in) { return zq_raw(in, o); }, runs);
    print_result("zq --fastest (vs zlib -1)", r, &zlib_at[1]);
  }
  std::printf("\n== Deflate matcher levels 0..29 in zq's stream (vs zlib -1 / -6 / -9 by speed class)\n");
  for (int level = 0; level < 30; ++level) {
    zqtool::DeflateOptions o;
    o.matcher_level = level;
    // Three runs instead of the five used above, as thirty levels are measured here.
    Result r = measure("zq", [o](const auto& in) { return zq_raw(in, o); }, 3);
    // The speed class repeats every ten levels, so only the last digit counts: level 17 has digit
    // 7 and meets zlib -6, level 24 has digit 4 and meets zlib -1.
    const int d = level % 10;
    const int zl = d <= 4 ? 1 : d <= 7 ? 6 : 9;
    print_result("matcher level " + std::to_string(level) + " (vs zlib -" + std::to_string(zl) + ")", r, &zlib_at[zl]);
  }
}

using Piece = std::span<const uint8_t>;
// The pieces are views into the corpus and own no bytes, so the corpus storage must stay alive and
// unchanged for as long as a Mode is in use.
struct Mode {
  const char* name;
  std::vector<Piece> pieces;
};

// The three modes of the peer comparisons: the corpus in independent 64 KiB
// chunks, each file as one stream, and the whole corpus as one stream.
std::vector<Mode> peer_modes() {
  std::vector<Mode> modes(3);
  modes[0].name = "64 KiB chunks";
  modes[1].name = "each file";
  modes[2].name = "whole corpus";
  for (const Input& f : zqbench::corpus()) {
    // The last chunk of a file is whatever remains: 150000 bytes give chunks of 65536, 65536 and
    // 18928. Chunks never span two files, and an empty file gives none.
    for (size_t at = 0; at < f.bytes.size(); at += 65536)
      modes[0].pieces.push_back(Piece(f.bytes).subspan(at, std::min<size_t>(65536, f.bytes.size() - at)));
    if (!f.bytes.empty()) modes[1].pieces.push_back(Piece(f.bytes));
  }
  modes[2].pieces.push_back(Piece(zqbench::corpus_concatenated()));
  return modes;
}

// zq -1 and -6 against libdeflate at the same level, in the three peer modes.
// Each engine keeps its fastest of alternating rounds.
void run_deflate_peer() {
  const std::vector<Mode> modes = peer_modes();
  // zq -1 and -6 run searches of their own; "library level N" is the
  // matcher's row N in the same stream writer.
  struct Row {
    int level;
    int matcher_level;
    const char* label;
  };
  for (const Row& row : {Row{1, -1, "zq -1"}, Row{1, 1, "library level 1"}, Row{6, -1, "zq -6"},
                         Row{6, 6, "library level 6"}}) {
    const int level = row.level;
    // One compressor serves all three modes of a row and is freed after the last of them.
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    zqtool::DeflateOptions o;
    o.level = level;
    o.matcher_level = row.matcher_level;
    o.terminal_progress = false;
    for (const Mode& m : modes) {
      double bytes = 0;
      uint64_t our_size = 0, peer_size = 0;
      std::vector<uint8_t> ours, peer;
      std::string error;
      // This untimed pass checks every zq stream and adds up both sizes. For libdeflate only the
      // size is taken, without a round trip.
      for (Piece p : m.pieces) {
        bytes += static_cast<double>(p.size());
        // The inflate check takes a vector, so the piece is copied for it; the copy is outside the
        // timing.
        const std::vector<uint8_t> in(p.begin(), p.end());
        ours.clear();
        if (!zqtool::deflate_raw(p.data(), p.size(), o, ours, error) || !zqbench::zlib_inflates_to(ours, in)) {
          std::fprintf(stderr, "zqbench: zq -%d round trip failed\n", level);
          std::exit(1);
        }
        our_size += ours.size();
        peer.resize(libdeflate_deflate_compress_bound(c, p.size()));
        peer_size += libdeflate_deflate_compress(c, p.data(), p.size(), peer.data(), peer.size());
      }
      // The return value is ignored here because the same pieces with the same options passed the
      // check above. Clearing the vector between pieces keeps its capacity, which spares the timed
      // loop repeated growth.
      auto run_ours = [&] {
        for (Piece p : m.pieces) {
          ours.clear();
          zqtool::deflate_raw(p.data(), p.size(), o, ours, error);
        }
      };
      auto run_peer = [&] {
        for (Piece p : m.pieces) libdeflate_deflate_compress(c, p.data(), p.size(), peer.data(), peer.size());
      };
      // The pass above left the buffer sized for its last piece, which may be too small for an
      // earlier, larger one. It now gets the bound for the whole corpus. The lambda holds the
      // vector by reference and so sees the new size.
      peer.resize(libdeflate_deflate_compress_bound(c, zqbench::corpus_concatenated().size()));
      double our_s = 0, peer_s = 0;
      zqbench::fastest_of_rounds(run_ours, run_peer, our_s, peer_s, 3);
      // Speed is peer time over our time, so 0.30 s against our 0.20 s prints 1.500x and values
      // above 1 favour zq. For size, values below 1 do.
      std::printf("%-16s %-14s zq %7.1f MB/s %9llu B | libdeflate -%d %7.1f MB/s %9llu B | speed %.3fx size %.4fx\n",
                  row.label, m.name, bytes / our_s / 1e6, static_cast<unsigned long long>(our_size), level,
                  bytes / peer_s / 1e6, static_cast<unsigned long long>(peer_size), peer_s / our_s,
                  static_cast<double>(our_size) / static_cast<double>(peer_size));
    }
    libdeflate_free_compressor(c);
  }
}

// The matcher alone (zqsDeflateLZ77_8u as zq's stream drives it: 32 KiB
// window, 65536 head entries, steps of 8192 items, the input in one buffer)
// at levels 1 and 6 in the three modes of deflate-peer, against libdeflate's
// whole compression at the same level: the share of the peer's time that
// matching alone takes shows how much room the rest of the stream has.
void run_deflate_match() {
  const std::vector<Mode> modes = peer_modes();
  constexpr uint32_t kWindow = 32768, kHash = 65536, kStep = 8192;
  std::vector<int32_t> head(kHash), prev(kWindow);
  std::vector<uint8_t> lit(kStep);
  std::vector<uint16_t> dist(kStep);
  std::printf("\n== Deflate matcher alone (zqsDeflateLZ77_8u) vs libdeflate's whole compression\n");
  for (int level : {1, 6}) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    for (const Mode& m : modes) {
      uint64_t items = 0;
      double bytes = 0;
      auto match = [&](Piece p) {
        // Positions restart at 0 for each piece, so entries from the piece before would point at
        // unrelated data. Both tables are refilled with minus the window size, and this refill is
        // part of the matcher's measured time.
        std::fill(head.begin(), head.end(), -static_cast<int32_t>(kWindow));
        std::fill(prev.begin(), prev.end(), -static_cast<int32_t>(kWindow));
        const uint8_t* in = p.data();
        uint32_t left = static_cast<uint32_t>(p.size());
        uint32_t pos = 0;
        // The input pointer, the remaining length and the position are passed by address and carry
        // the state from one step to the next. The loop ends only when the matcher has brought the
        // remaining length to zero.
        while (left > 0) {
          ZqDeflateHuffEntry lit_stat[286] = {}, dist_stat[30] = {};
          // Goes in as the free space for items and comes back as what is still free: if 192 comes
          // back, the step made 8192 - 192 = 8000 items.
          int32_t room = kStep;
          if (zqsDeflateLZ77_8u(&in, &left, &pos, in, kWindow, head.data(), prev.data(), kHash, lit_stat, dist_stat,
                                lit.data(), dist.data(), &room, level, 2) != zqStsOk)
            std::abort();
          items += kStep - static_cast<uint32_t>(room);
        }
      };
      for (Piece p : m.pieces) {
        bytes += static_cast<double>(p.size());
        match(p);
      }
      // Saved before the timing, because every timed round calls match again and keeps adding to
      // items.
      const uint64_t item_count = items;
      std::vector<uint8_t> peer(libdeflate_deflate_compress_bound(c, zqbench::corpus_concatenated().size()));
      auto run_ours = [&] {
        for (Piece p : m.pieces) match(p);
      };
      auto run_peer = [&] {
        for (Piece p : m.pieces) libdeflate_deflate_compress(c, p.data(), p.size(), peer.data(), peer.size());
      };
      double our_s = 0, peer_s = 0;
      zqbench::fastest_of_rounds(run_ours, run_peer, our_s, peer_s, 3);
      // The factor is our time over libdeflate's, the reverse of the speed column in deflate-peer:
      // 0.06 s of matching against 0.10 s prints 0.600x, which leaves 40% of the peer's time for
      // the coding.
      std::printf("level %d, %-14s matcher %7.1f MB/s %9llu items | libdeflate whole %7.1f MB/s | matcher time %.3fx "
                  "libdeflate's\n",
                  level, m.name, bytes / our_s / 1e6, static_cast<unsigned long long>(item_count),
                  bytes / peer_s / 1e6, our_s / peer_s);
    }
    libdeflate_free_compressor(c);
  }
}

// These constants exist for their initialisers, which register the sections during static
// initialisation. The registry must therefore be usable before main starts.
const bool registered = zqbench::register_section("deflate", run_deflate);
const bool registered_match = zqbench::register_section("deflate-match", run_deflate_match);
const bool registered_peer = zqbench::register_section("deflate-peer", run_deflate_peer);

}  // namespace
