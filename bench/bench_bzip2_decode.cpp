// bench_bzip2_decode.cpp - the two Burrows-Wheeler inverses on 900,000-byte
// blocks (the joined corpus and random bytes): zqsBWTInv_8u from the
// transform, zqsDecodeBlock_BZ2_16u8u from the block's symbols, each alone;
// for scale, libbz2's whole decompression of the same bytes compressed at -9.
// The transform and the symbols are made once, outside the timing, by the
// library's compressor stages (and checked by decoding them back).

#include <bzlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "bench.hpp"
#include "bzip2_blocks.hpp"
#include "bzip2_peer.hpp"
#include "zqdc.h"

namespace {

using zqbench::bzip2::kBlock;

struct Prepared {
  std::vector<uint8_t> block, last;
  int32_t index = 0;
  std::vector<uint16_t> symbols;
  uint8_t in_use[256] = {};
  uint32_t n_in_use = 0;
  std::vector<char> bz2;  // the block compressed by libbz2 at -9
};

// The transform, then alphabet reduction, move-to-front and zero-run coding
// of it, by the library's own compressor stages.
void symbols(Prepared& p) {
  p.index = zqbench::bzip2::transform(p.block, p.last);
  for (uint8_t b : p.last) p.in_use[b] = 1;
  std::vector<uint8_t> reduced(p.last);
  int32_t dict_size = 0;
  zqbench::bzip2::require(
      zqsReduceDictionary_8u_I(p.in_use, reduced.data(), int32_t(reduced.size()), &dict_size) == zqStsOk,
      "bzip2-decode", "reduction");
  p.n_in_use = uint32_t(dict_size);
  p.symbols = zqbench::bzip2::zero_run_encode(zqbench::bzip2::move_to_front(reduced));
}

Prepared prepare(std::vector<uint8_t> block) {
  Prepared p;
  p.block = std::move(block);
  symbols(p);
  const std::vector<uint8_t> bz2 = zqbench::bzip2::libbz2_compress(p.block, 9);
  p.bz2.assign(bz2.begin(), bz2.end());
  return p;
}

void fail(const char* what) {
  std::fprintf(stderr, "zqbench: %s gave a wrong block\n", what);
  std::exit(1);
}

void run_one(const char* name, const Prepared& p) {
  const int32_t n = int32_t(p.block.size());
  std::vector<uint8_t> out(p.block.size());
  int32_t inv_size = 0, blk_size = 0;
  zqsBWTInvGetSize_8u(n, &inv_size);
  zqsDecodeBlockGetSize_BZ2_8u(n, &blk_size);
  std::vector<uint8_t> inv_work(static_cast<size_t>(inv_size)), blk_work(static_cast<size_t>(blk_size));
  std::vector<char> peer_out(p.block.size());

  auto inverse = [&] {
    if (zqsBWTInv_8u(p.last.data(), out.data(), n, p.index, inv_work.data()) != zqStsOk) std::abort();
  };
  auto block = [&] {
    int32_t len = n;
    if (zqsDecodeBlock_BZ2_16u8u(p.symbols.data(), int32_t(p.symbols.size()), out.data(), &len, p.index, p.n_in_use,
                                 p.in_use, blk_work.data()) != zqStsOk)
      std::abort();
  };
  auto peer = [&] {
    unsigned len = unsigned(peer_out.size());
    if (BZ2_bzBuffToBuffDecompress(peer_out.data(), &len, const_cast<char*>(p.bz2.data()), unsigned(p.bz2.size()), 0,
                                   0) != BZ_OK)
      std::abort();
  };
  inverse();
  if (out != p.block) fail("zqsBWTInv_8u");
  std::fill(out.begin(), out.end(), 0);
  block();
  if (out != p.block) fail("zqsDecodeBlock_BZ2_16u8u");
  peer();
  if (std::memcmp(peer_out.data(), p.block.data(), p.block.size()) != 0) fail("BZ2_bzBuffToBuffDecompress");

  double s_inv = 0, s_peer = 0, s_blk = 0, s_peer2 = 0;
  zqbench::fastest_of_rounds(inverse, peer, s_inv, s_peer);
  zqbench::fastest_of_rounds(block, peer, s_blk, s_peer2);
  s_peer = std::min(s_peer, s_peer2);
  const double bytes = double(n);
  char title[160];
  std::snprintf(title, sizeof title, "bzip2 block decoding, %s (%d bytes, %zu symbols; MB/s of block)", name, n,
                p.symbols.size());
  zqbench::print_header(title);
  zqbench::print_row("zqsBWTInv_8u", bytes / s_inv, bytes / s_peer);
  zqbench::print_row("zqsDecodeBlock_BZ2_16u8u", bytes / s_blk, bytes / s_peer);
  zqbench::print_row("libbz2 whole decompression -9", bytes / s_peer, 0, int64_t(p.bz2.size()));
}

void run_bzip2_decode() {
  const std::vector<uint8_t>& all = zqbench::corpus_concatenated();
  if (all.size() >= kBlock) run_one("joined corpus", prepare({all.begin(), all.begin() + kBlock}));
  std::vector<uint8_t> random(kBlock);
  std::mt19937 rng(7);
  for (auto& b : random) b = uint8_t(rng() >> 24);
  run_one("random bytes", prepare(std::move(random)));
}

const bool registered = zqbench::register_section("bzip2-decode", run_bzip2_decode);

}  // namespace
