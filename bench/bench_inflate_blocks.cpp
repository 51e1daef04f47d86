// bench_inflate_blocks.cpp - the work that a Deflate decoder does once per
// dynamic block, on the real blocks of the corpus cut into 64 KiB pieces and
// compressed by zlib level 6 and libdeflate level 12: the table builder alone
// (zqsInflateBuildHuffTable over each block's code lengths), and each block
// header on its own as a stream (the header, a block that holds only its
// end-of-block code and an empty final stored block) through the tool's
// whole-stream decoder against libdeflate. The peer's tables cannot be built
// alone through its interface; the second figure is the fixed cost per block
// of both. Rows give thousands of blocks per second.

#include "bench.hpp"
#include "zlib_peer.hpp"
#include "formats/inflate_stream.hpp"
#include "zqdc.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// One dynamic block: its code lengths and its header's bits in the stream.
struct DynamicBlock {
  std::array<uint16_t, 320> lens{};
  uint32_t num_lit = 0, num_dist = 0;
  std::vector<uint8_t> alone;  // the header as a stream of its own
};

void fail(const char* what) {
  std::fprintf(stderr, "zqbench inflate-blocks: %s\n", what);
  std::exit(1);
}

// Least-significant-bit-first reading and writing of single bits.
struct BitReader {
  const std::vector<uint8_t>& s;
  size_t pos = 0;
  uint32_t bit() {
    const uint32_t b = pos / 8 < s.size() ? (s[pos / 8] >> (pos % 8)) & 1 : 0;
    ++pos;
    return b;
  }
  uint32_t bits(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= bit() << i;
    return v;
  }
};
struct BitWriter {
  std::vector<uint8_t> out;
  size_t pos = 0;
  void put(uint32_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, ++pos) {
      if (pos / 8 >= out.size()) out.push_back(0);
      out[pos / 8] |= static_cast<uint8_t>(((v >> i) & 1) << (pos % 8));
    }
  }
};

// Canonical codes (MSB first) of `n` lengths.
std::vector<uint32_t> canonical(const uint16_t* lens, uint32_t n) {
  uint32_t count[16] = {}, next[16] = {};
  for (uint32_t i = 0; i < n; ++i) ++count[lens[i]];
  count[0] = 0;
  for (uint32_t len = 1, c = 0; len < 16; ++len) next[len] = c = (c + count[len - 1]) << 1;
  std::vector<uint32_t> codes(n);
  for (uint32_t i = 0; i < n; ++i)
    if (lens[i]) codes[i] = next[lens[i]]++;
  return codes;
}

// Every dynamic block of `stream` (whose output is `size` bytes): headers read
// bit by bit, block bodies skipped by decoding them with the library.
void collect(const std::vector<uint8_t>& stream, size_t size, std::vector<DynamicBlock>& blocks) {
  BitReader r{stream};
  std::vector<uint8_t> out(size + 1);
  size_t produced = 0;
  static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (bool last = false; !last;) {
    const size_t start = r.pos;
    last = r.bit();
    const uint32_t type = r.bits(2);
    if (type == 0) {
      r.pos = (r.pos + 7) / 8 * 8;
      const uint32_t len = r.bits(16);
      r.bits(16);
      std::copy_n(stream.begin() + static_cast<ptrdiff_t>(r.pos / 8), len, out.begin() + static_cast<ptrdiff_t>(produced));
      r.pos += 8 * size_t{len};
      produced += len;
      continue;
    }
    if (type == 3) fail("bad block type");
    ZqInflateState state{};
    if (type == 2) {
      DynamicBlock b;
      b.num_lit = r.bits(5) + 257;
      b.num_dist = r.bits(5) + 1;
      const uint32_t num_pre = r.bits(4) + 4;
      uint16_t pre[19] = {};
      for (uint32_t i = 0; i < num_pre; ++i) pre[kOrder[i]] = static_cast<uint16_t>(r.bits(3));
      const std::vector<uint32_t> pre_codes = canonical(pre, 19);
      for (uint32_t i = 0; i < b.num_lit + b.num_dist;) {
        int sym = -1;
        for (uint32_t len = 1, code = 0; len <= 7 && sym < 0; ++len) {
          code = code << 1 | r.bit();
          for (int s = 0; s < 19; ++s)
            if (pre[s] == len && pre_codes[s] == code) sym = s;
        }
        if (sym < 0) fail("bad code-length code");
        const uint32_t repeat = sym < 16 ? 1 : sym == 16 ? 3 + r.bits(2) : sym == 17 ? 3 + r.bits(3) : 11 + r.bits(7);
        const uint16_t value = sym < 16 ? static_cast<uint16_t>(sym) : sym == 16 ? b.lens[i - 1] : 0;
        for (uint32_t k = 0; k < repeat; ++k) b.lens[i++] = value;
      }
      // The same header alone: not final, then its end-of-block code and an
      // empty final stored block, and room for the decoders' look-ahead.
      BitWriter w;
      w.put(0, 1);
      for (size_t p = start + 1; p < r.pos; ++p) w.put((stream[p / 8] >> (p % 8)) & 1, 1);
      const uint32_t eob_len = b.lens[256], eob = canonical(b.lens.data(), b.num_lit)[256];
      for (uint32_t k = eob_len; k-- > 0;) w.put((eob >> k) & 1, 1);
      w.put(1, 1);
      w.put(0, 2);
      w.pos = (w.pos + 7) / 8 * 8;
      w.put(0, 16);
      w.put(0xFFFF, 16);
      w.out.resize(w.out.size() + 32);
      b.alone = std::move(w.out);
      if (zqsInflateBuildHuffTable(b.lens.data(), b.num_lit, static_cast<int32_t>(b.num_dist), &state) != zqStsOk)
        fail("table refused");
      blocks.push_back(std::move(b));
    }
    // The body, from the byte that holds the next bit.
    const uint8_t* src = stream.data() + r.pos / 8;
    uint32_t src_len = static_cast<uint32_t>(stream.size() - r.pos / 8);
    uint32_t code = stream[r.pos / 8] >> (r.pos % 8), code_bits = 8 - r.pos % 8;
    ++src;
    --src_len;
    uint8_t* dst = out.data() + produced;
    uint32_t dst_len = static_cast<uint32_t>(out.size() - produced);
    int32_t mode = 0;
    if (zqsInflate_8u(&src, &src_len, &code, &code_bits, 0, &dst, &dst_len, static_cast<int32_t>(produced), &mode,
                      &state) != zqStsOk ||
        mode != 0)
      fail("block body not decoded");
    produced = static_cast<size_t>(dst - out.data());
    r.pos = static_cast<size_t>(src - stream.data()) * 8 - code_bits;
  }
  if (produced != size) fail("stream not decoded whole");
}


template <typename Compress>
void run_compressor(const char* by, Compress compress) {
  constexpr size_t kChunk = size_t{64} << 10;
  const std::vector<uint8_t>& all = zqbench::corpus_concatenated();
  std::vector<DynamicBlock> blocks;
  for (size_t at = 0; at < all.size(); at += kChunk) {
    const std::vector<uint8_t> piece(all.begin() + static_cast<ptrdiff_t>(at),
                                     all.begin() + static_cast<ptrdiff_t>(std::min(all.size(), at + kChunk)));
    collect(compress(piece), piece.size(), blocks);
  }
  if (blocks.empty()) return;
  std::vector<uint8_t> out(4096);
  libdeflate_decompressor* peer = libdeflate_alloc_decompressor();
  for (const DynamicBlock& b : blocks) {
    size_t written = 1, consumed = 0, peer_written = 1;
    std::string error;
    if (!zqtool::inflate_raw_into(b.alone.data(), b.alone.size(), out.data(), out.size(), written, consumed, error) ||
        written != 0 ||
        libdeflate_deflate_decompress(peer, b.alone.data(), b.alone.size(), out.data(), out.size(), &peer_written) !=
            LIBDEFLATE_SUCCESS ||
        peer_written != 0)
      fail("a header alone did not decode");
  }
  const int rounds = std::getenv("ZQ_BENCH_ROUNDS") ? std::atoi(std::getenv("ZQ_BENCH_ROUNDS")) : 11;
  ZqInflateState* state = new ZqInflateState{};
  double build = 1e30, ours = 1e30, theirs = 1e30;
  for (int r = 0; r < 3; ++r) {  // alternating, each keeps its fastest
    build = std::min(build, zqbench::fastest_seconds([&] {
      for (const DynamicBlock& b : blocks)
        zqsInflateBuildHuffTable(b.lens.data(), b.num_lit, static_cast<int32_t>(b.num_dist), state);
    }, rounds));
    ours = std::min(ours, zqbench::fastest_seconds([&] {
      for (const DynamicBlock& b : blocks) {
        size_t written = 0, consumed = 0;
        std::string error;
        zqtool::inflate_raw_into(b.alone.data(), b.alone.size(), out.data(), out.size(), written, consumed, error);
      }
    }, rounds));
    theirs = std::min(theirs, zqbench::fastest_seconds([&] {
      for (const DynamicBlock& b : blocks) {
        size_t written = 0;
        libdeflate_deflate_decompress(peer, b.alone.data(), b.alone.size(), out.data(), out.size(), &written);
      }
    }, rounds));
  }
  delete state;
  libdeflate_free_decompressor(peer);
  const double n = static_cast<double>(blocks.size());
  zqbench::print_header(std::string("Inflate per block, corpus by ") + by + ", 64 KiB chunks: " +
                        std::to_string(blocks.size()) +
                        " dynamic blocks (column: thousands of blocks per second; ratio: vs libdeflate)");
  zqbench::print_row("zqsInflateBuildHuffTable alone", 1e3 * n / build, 0, static_cast<int64_t>(blocks.size()));
  zqbench::print_row("zq inflate, each header alone", 1e3 * n / ours, 1e3 * n / theirs,
                     static_cast<int64_t>(blocks.size()));
  zqbench::print_row("libdeflate, each header alone", 1e3 * n / theirs, 1e3 * n / theirs,
                     static_cast<int64_t>(blocks.size()));
}

void run_inflate_blocks() {
  run_compressor("zlib -6", [](const std::vector<uint8_t>& d) { return zqbench::zlib_raw_deflate(d, 6); });
  run_compressor("libdeflate -12",
                 [](const std::vector<uint8_t>& d) { return zqbench::libdeflate_raw_deflate(d, 12); });
}

const bool registered = zqbench::register_section("inflate-blocks", run_inflate_blocks);

}  // namespace
