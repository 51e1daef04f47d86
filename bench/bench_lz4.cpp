// bench_lz4.cpp - LZ4 blocks against liblz4 on the same buffers in one run:
// our fast encoder against LZ4_compress_default, our high-compression
// encoder at levels 1, 4 and 9 against LZ4_compress_HC, our decoder against
// LZ4_decompress_safe; the corpus in 64 KiB blocks, as whole files and as
// one block, each engine's fastest of alternating rounds.

#include "bench.hpp"
#include "zqdc.h"

#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;
using Piece = std::span<const uint8_t>;

// Ends the program with status 1, so callers need no error path, and the row a failed codec call
// was meant to fill is not printed.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "zqbench: %s\n", what.c_str());
  std::exit(1);
}

// Room for the worst case of both encoders. For n = 65536 liblz4 gives 65536 + 257 + 16 = 65809,
// and the 16 added here make it 65825. n must fit an int and stay within liblz4's input limit,
// past which LZ4_compressBound returns 0.
size_t bound(size_t n) { return static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))) + 16; }

// The inputs are views that own nothing, so the corpus storage must outlive them. packed[i]
// belongs to inputs[i], and bytes sums the input sizes as the numerator of the rates.
struct Blocks {
  std::vector<Piece> inputs;
  std::vector<Bytes> packed;  // one per input
  double bytes = 0;
};

// block_size 0: each file whole; SIZE_MAX: the whole corpus as one block.
Blocks pieces(size_t block_size) {
  Blocks b;
  if (block_size == SIZE_MAX) {
    b.inputs.push_back(Piece(zqbench::corpus_concatenated()));
  } else {
    for (const auto& f : zqbench::corpus()) {
      // Blocks do not cross a file's end: a file of 150000 bytes at 65536 gives 65536, 65536 and
      // 18928. An empty file may make the step 0, but then the loop below is not entered, so it
      // adds no block and cannot spin.
      const size_t step = block_size ? block_size : f.bytes.size();
      for (size_t at = 0; at < f.bytes.size(); at += step)
        b.inputs.push_back(Piece(f.bytes).subspan(at, std::min(step, f.bytes.size() - at)));
    }
  }
  for (const auto& p : b.inputs) {
    b.packed.emplace_back(bound(p.size()));
    b.bytes += static_cast<double>(p.size());
  }
  return b;
}

// Each encoder fills b.packed (resized to the block lengths) for every input.
using Encoder = void (*)(Blocks& b, int level);

// Work memory shared by all calls of our encoders and allocated once, outside the timed runs. Two
// encodes must therefore not run at the same time.
Bytes g_fast_table(16384);
std::vector<int32_t> g_head(32768), g_chain(65536);

void ours_fast(Blocks& b, int) {
  for (size_t i = 0; i < b.inputs.size(); ++i) {
    auto& out = b.packed[i];
    // The round before left this buffer cut to its compressed length, so the full room has to come
    // back first. It was created at this size, so growing it again needs no new allocation. The
    // encoder call below is not told the capacity and relies on this bound.
    out.resize(bound(b.inputs[i].size()));
    int32_t len = 0;
    if (zqsEncodeLZ4_8u(b.inputs[i].data(), static_cast<int32_t>(b.inputs[i].size()), out.data(), &len,
                        g_fast_table.data()) != zqStsOk)
      fail("zqsEncodeLZ4_8u failed");
    out.resize(static_cast<size_t>(len));
  }
}

void peer_fast(Blocks& b, int) {
  for (size_t i = 0; i < b.inputs.size(); ++i) {
    auto& out = b.packed[i];
    out.resize(bound(b.inputs[i].size()));
    const int len = LZ4_compress_default(reinterpret_cast<const char*>(b.inputs[i].data()),
                                         reinterpret_cast<char*>(out.data()), static_cast<int>(b.inputs[i].size()),
                                         static_cast<int>(out.size()));
    // liblz4 reports failure as 0, for instance when the output does not fit.
    if (len <= 0) fail("LZ4_compress_default failed");
    out.resize(static_cast<size_t>(len));
  }
}

void ours_hc(Blocks& b, int level) {
  int32_t* tables[2] = {g_head.data(), g_chain.data()};
  for (size_t i = 0; i < b.inputs.size(); ++i) {
    auto& out = b.packed[i];
    out.resize(bound(b.inputs[i].size()));
    // Runs before each block and inside the timed function, so its cost counts in our rate. The
    // blocks are later decoded one by one with no history, so none may refer back to the block
    // before it.
    zqsEncodeLZ4HCHashTableInit_8u(tables);
    // Here len goes in as the room in out and comes back as the compressed length, unlike in
    // ours_fast, where it only comes back.
    int32_t src_len = static_cast<int32_t>(b.inputs[i].size()), len = static_cast<int32_t>(out.size());
    if (zqsEncodeLZ4HC_8u(b.inputs[i].data(), 0, &src_len, out.data(), &len, tables, nullptr, 0, level) != zqStsOk)
      fail("zqsEncodeLZ4HC_8u failed");
    out.resize(static_cast<size_t>(len));
  }
}

void peer_hc(Blocks& b, int level) {
  for (size_t i = 0; i < b.inputs.size(); ++i) {
    auto& out = b.packed[i];
    out.resize(bound(b.inputs[i].size()));
    const int len = LZ4_compress_HC(reinterpret_cast<const char*>(b.inputs[i].data()),
                                    reinterpret_cast<char*>(out.data()), static_cast<int>(b.inputs[i].size()),
                                    static_cast<int>(out.size()), level);
    if (len <= 0) fail("LZ4_compress_HC failed");
    out.resize(static_cast<size_t>(len));
  }
}

// Meaningful only after an encoder has run, since until then packed still has its worst-case
// sizes.
size_t total_size(const Blocks& b) {
  size_t n = 0;
  for (const auto& p : b.packed) n += p.size();
  return n;
}

// Every block of b decodes back to its input with liblz4.
void check_round_trip(const Blocks& b, const char* what) {
  Bytes back;
  for (size_t i = 0; i < b.inputs.size(); ++i) {
    // The spare byte lets a block that yields one byte too many finish with n one above the input
    // size, which the comparison below rejects.
    back.resize(b.inputs[i].size() + 1);
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(b.packed[i].data()),
                                      reinterpret_cast<char*>(back.data()), static_cast<int>(b.packed[i].size()),
                                      static_cast<int>(back.size()));
    // The length is compared first. An error gives a negative n and fails there, so memcmp only
    // sees fully written bytes.
    if (n != static_cast<int>(b.inputs[i].size()) || std::memcmp(back.data(), b.inputs[i].data(), b.inputs[i].size()))
      fail(std::string("round trip failed: ") + what);
  }
}

using zqbench::fastest_of_rounds;

void compare_encoders(Blocks& b, const std::string& label, Encoder ours, Encoder peer, int level) {
  double our_s, peer_s;
  fastest_of_rounds([&] { ours(b, level); }, [&] { peer(b, level); }, our_s, peer_s);
  // Both encoders write to b.packed, so after the timing it holds whichever ran last. Each is run
  // once more, then checked and measured before the other overwrites it. On return b.packed holds
  // our blocks.
  peer(b, level);
  check_round_trip(b, "peer");
  const size_t peer_size = total_size(b);
  ours(b, level);
  check_round_trip(b, label.c_str());
  const size_t our_size = total_size(b);
  const double peer_rate = zqbench::rate(b.bytes, peer_s);
  zqbench::print_row("zq " + label, zqbench::rate(b.bytes, our_s), peer_rate, static_cast<int64_t>(our_size));
  zqbench::print_row("liblz4 " + label, peer_rate, 0, static_cast<int64_t>(peer_size));
}

void compare_decoders(Blocks& b) {
  // Needed because compare_encoders leaves our encoder's output in b.packed.
  peer_fast(b, 0);  // both decode the peer's fast blocks
  Bytes out;
  size_t largest = 0;
  for (const auto& p : b.inputs) largest = std::max(largest, p.size());
  // One buffer serves every block, as each decode starts again at its front.
  out.resize(largest);
  const auto peer_run = [&] {
    for (size_t i = 0; i < b.inputs.size(); ++i)
      if (LZ4_decompress_safe(reinterpret_cast<const char*>(b.packed[i].data()), reinterpret_cast<char*>(out.data()),
                              static_cast<int>(b.packed[i].size()),
                              static_cast<int>(b.inputs[i].size())) != static_cast<int>(b.inputs[i].size()))
        fail("LZ4_decompress_safe failed");
  };
  const auto our_run = [&] {
    for (size_t i = 0; i < b.inputs.size(); ++i) {
      int32_t len = static_cast<int32_t>(b.inputs[i].size());
      // Within the timed run only the first 16 bytes are compared, or the whole block if shorter
      // (9 bytes for a 9-byte block), to keep the comparison's share of the time small.
      if (zqsDecodeLZ4_8u(b.packed[i].data(), static_cast<int32_t>(b.packed[i].size()), out.data(), &len) !=
              zqStsOk ||
          std::memcmp(out.data(), b.inputs[i].data(), 16 < b.inputs[i].size() ? 16 : b.inputs[i].size()) != 0)
        fail("zqsDecodeLZ4_8u failed");
    }
  };
  double our_s, peer_s;
  fastest_of_rounds(our_run, peer_run, our_s, peer_s);
  for (size_t i = 0; i < b.inputs.size(); ++i) {  // full check once, outside the timing
    int32_t len = static_cast<int32_t>(b.inputs[i].size());
    if (zqsDecodeLZ4_8u(b.packed[i].data(), static_cast<int32_t>(b.packed[i].size()), out.data(), &len) != zqStsOk ||
        std::memcmp(out.data(), b.inputs[i].data(), b.inputs[i].size()) != 0)
      fail("zqsDecodeLZ4_8u round trip failed");
  }
  const double peer_rate = zqbench::rate(b.bytes, peer_s);
  zqbench::print_row("zq decode", zqbench::rate(b.bytes, our_s), peer_rate);
  zqbench::print_row("liblz4 LZ4_decompress_safe", peer_rate, 0);
}

void run_modes(bool with_hc) {
  for (size_t block : {size_t{65536}, size_t{0}, SIZE_MAX}) {
    Blocks b = pieces(block);
    // With nothing to compress, the first block size already yields no inputs and ends the run,
    // before the one-block mode could push an empty piece.
    if (b.inputs.empty()) return;
    const char* mode = block == 65536 ? "64 KiB blocks" : block == 0 ? "whole files" : "one block";
    zqbench::print_header(std::string("LZ4, corpus in ") + mode +
                          " (MB/s of uncompressed bytes, size in bytes of " +
                          std::to_string(static_cast<long long>(b.bytes)) + ")");
    // The fast encoders ignore the level, so 0 is only a filler.
    compare_encoders(b, "fast", ours_fast, peer_fast, 0);
    if (with_hc)
      for (int level : {1, 4, 9}) compare_encoders(b, "HC level " + std::to_string(level), ours_hc, peer_hc, level);
    compare_decoders(b);
  }
}

void run_lz4() { run_modes(true); }
// The fast encoder and the decoder alone, for quicker rounds on them.
void run_lz4_fast() { run_modes(false); }

// Initialising these constants calls register_section during static initialisation, which is how
// the sections get known without a call from elsewhere in this code.
const bool registered = zqbench::register_section("lz4", run_lz4);
const bool registered_fast = zqbench::register_section("lz4fast", run_lz4_fast);

}  // namespace
