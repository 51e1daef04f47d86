// bench_bzip2_decode.cpp - the two Burrows-Wheeler inverses on 900,000-byte
// blocks (the joined corpus and random bytes): zqsBWTInv_8u from the
// transform, zqsDecodeBlock_BZ2_16u8u from the block's symbols, each alone;
// for scale, libbz2's whole decompression of the same bytes compressed at -9.
// The transform and the symbols are made once, outside the timing, by a
// rotation sort and the coder's stages written out here.

#include <bzlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>

#include "bench.hpp"
#include "zqdc.h"

namespace {

constexpr size_t kBlock = 900000;

struct Prepared {
  std::vector<uint8_t> block, last;
  int32_t index = 0;
  std::vector<uint16_t> symbols;
  uint8_t in_use[256] = {};
  uint32_t n_in_use = 0;
  std::vector<char> bz2;  // the block compressed by libbz2 at -9
};

// Rotation sort by prefix doubling with counting sorts.
void transform(Prepared& p) {
  const std::vector<uint8_t>& block = p.block;
  const size_t n = block.size();
  std::vector<int32_t> order(n), rank(n), next(n), count(std::max<size_t>(n, 256) + 1);
  for (size_t i = 0; i < n; ++i) ++count[block[i] + 1];
  for (size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
  for (size_t i = 0; i < n; ++i) order[size_t(count[block[i]]++)] = int32_t(i);
  for (size_t i = 0; i < n; ++i) rank[i] = block[i];
  for (size_t k = 1;; k <<= 1) {
    for (size_t j = 0; j < n; ++j) next[j] = int32_t((size_t(order[j]) + n - k % n) % n);
    std::fill(count.begin(), count.end(), 0);
    for (size_t i = 0; i < n; ++i) ++count[size_t(rank[i]) + 1];
    for (size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
    for (size_t j = 0; j < n; ++j) order[size_t(count[size_t(rank[size_t(next[j])])]++)] = next[j];
    auto key = [&](int32_t i) { return std::pair(rank[size_t(i)], rank[(size_t(i) + k) % n]); };
    next[size_t(order[0])] = 0;
    for (size_t j = 1; j < n; ++j)
      next[size_t(order[j])] = next[size_t(order[j - 1])] + (key(order[j]) != key(order[j - 1]));
    rank.swap(next);
    if (size_t(rank[size_t(order[n - 1])]) == n - 1 || k >= n) break;
  }
  p.last.resize(n);
  p.index = -1;
  for (size_t j = 0; j < n; ++j) {
    p.last[j] = block[(size_t(order[j]) + n - 1) % n];
    if (p.index < 0 && rank[size_t(order[j])] == rank[0]) p.index = int32_t(j);
  }
}

void put_run(std::vector<uint16_t>& out, uint64_t z) {
  for (; z > 0; z >>= 1) out.push_back(uint16_t(--z & 1));
}

// Alphabet reduction, move-to-front, zero-run coding.
void symbols(Prepared& p) {
  for (uint8_t b : p.last) p.in_use[b] = 1;
  uint8_t rank[256];
  for (int v = 0; v < 256; ++v) rank[v] = uint8_t(p.n_in_use), p.n_in_use += p.in_use[v];
  uint8_t list[256];
  std::iota(list, list + 256, 0);
  uint64_t zeros = 0;
  for (uint8_t b : p.last) {
    const uint8_t r = rank[b];
    size_t pos = 0;
    while (list[pos] != r) ++pos;
    std::memmove(list + 1, list, pos);
    list[0] = r;
    if (pos == 0) {
      ++zeros;
      continue;
    }
    put_run(p.symbols, zeros);
    zeros = 0;
    p.symbols.push_back(uint16_t(pos + 1));
  }
  put_run(p.symbols, zeros);
}

Prepared prepare(std::vector<uint8_t> block) {
  Prepared p;
  p.block = std::move(block);
  transform(p);
  symbols(p);
  p.bz2.resize(p.block.size() + p.block.size() / 50 + 1024);
  unsigned size = unsigned(p.bz2.size());
  if (BZ2_bzBuffToBuffCompress(p.bz2.data(), &size, reinterpret_cast<char*>(p.block.data()),
                               unsigned(p.block.size()), 9, 0, 0) != BZ_OK)
    std::abort();
  p.bz2.resize(size);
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
