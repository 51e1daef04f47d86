// decode_reference.hpp - slow, obvious models for the decoding tests: a
// rotation sort for the forward transform, the stages of a block coder
// (reduction, move-to-front, zero-run coding) that turn a block into the
// symbols the fused decoder reads, and the plain step-by-step decoders.
#pragma once

#include "zqdc.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace zqtest::bzip2 {

struct Transformed {
  std::vector<uint8_t> last;     // the last byte of every sorted rotation
  int32_t index = 0;             // the row of the unrotated block
  std::vector<int32_t> equal_rows;  // every row whose rotation equals the block
};

// Sorts the rotations by prefix doubling: each round orders them by the rank
// pair (rank[i], rank[i + k]) with two stable counting sorts, until every
// rank differs or k covers the block. Then reads the last column.
inline Transformed bwt_forward(const std::vector<uint8_t>& block) {
  const size_t n = block.size();
  std::vector<int32_t> order(n), rank(n), next(n), count(std::max<size_t>(n, 256) + 1);
  for (size_t i = 0; i < n; ++i) ++count[block[i] + 1];
  for (size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
  for (size_t i = 0; i < n; ++i) order[size_t(count[block[i]]++)] = int32_t(i);
  for (size_t i = 0; i < n; ++i) rank[i] = block[i];
  for (size_t k = 1;; k <<= 1) {
    // Rotations i - k in the order of rank[i]: sorted by their second key.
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
  Transformed t;
  t.last.resize(n);
  for (size_t j = 0; j < n; ++j) {
    t.last[j] = block[(size_t(order[j]) + n - 1) % n];
    if (rank[size_t(order[j])] == rank[0]) t.equal_rows.push_back(int32_t(j));
  }
  t.index = t.equal_rows.front();
  return t;
}

// The inverse walk, step by step.
inline std::vector<uint8_t> bwt_inverse(const std::vector<uint8_t>& last, int32_t index) {
  const size_t n = last.size();
  std::vector<uint32_t> start(256, 0), link(n);
  for (uint8_t b : last) ++start[b];
  uint32_t sum = 0;
  for (auto& s : start) sum += std::exchange(s, sum);
  for (size_t j = 0; j < n; ++j) link[start[last[j]]++] = uint32_t(j);
  std::vector<uint8_t> out(n);
  uint32_t r = uint32_t(index);
  for (size_t k = 0; k < n; ++k) {
    r = link[r];
    out[k] = last[r];
  }
  return out;
}

struct Symbols {
  std::vector<uint16_t> symbols;
  uint8_t in_use[256] = {};
  uint32_t n_in_use = 0;
  int32_t index = 0;
};

// The run of z zeros as bijective base-2 digits, least significant first.
inline void put_run(std::vector<uint16_t>& out, uint64_t z) {
  while (z > 0) {
    --z;
    out.push_back(uint16_t(z & 1));
    z >>= 1;
  }
}

// A transformed block as the fused decoder reads it: alphabet reduction,
// move-to-front over the reduced values, zero-run coding.
inline Symbols symbols_of(const Transformed& t) {
  Symbols s;
  for (uint8_t b : t.last) s.in_use[b] = 1;
  uint8_t rank[256];
  for (int v = 0; v < 256; ++v) {
    rank[v] = uint8_t(s.n_in_use);
    s.n_in_use += s.in_use[v];
  }
  std::vector<uint8_t> list(256);
  std::iota(list.begin(), list.end(), 0);
  uint64_t zeros = 0;
  for (uint8_t b : t.last) {
    const uint8_t r = rank[b];
    const size_t p = size_t(std::find(list.begin(), list.end(), r) - list.begin());
    list.erase(list.begin() + std::ptrdiff_t(p));
    list.insert(list.begin(), r);
    if (p == 0) {
      ++zeros;
      continue;
    }
    put_run(s.symbols, zeros);
    zeros = 0;
    s.symbols.push_back(uint16_t(p + 1));
  }
  put_run(s.symbols, zeros);
  s.index = t.index;
  return s;
}

struct Decoded {
  ZqStatus status = zqStsOk;
  int32_t length = -1;  // what the decoder leaves in *pDstLen
  std::vector<uint8_t> bytes;
};

// The fused decoder step by step, with every check (capacity and index
// checks of the arguments excluded).
inline Decoded decode_block(const std::vector<uint16_t>& symbols, int32_t capacity, int32_t index, uint32_t n_in_use,
                            const uint8_t* in_use) {
  Decoded d;
  d.length = capacity;
  std::vector<uint8_t> map;
  for (int v = 0; v < 256; ++v)
    if (in_use[v]) map.push_back(uint8_t(v));
  if (map.size() != n_in_use) return {zqStsError, capacity, {}};
  std::vector<uint8_t> list(256);
  std::iota(list.begin(), list.end(), 0);
  std::vector<uint8_t> block;
  for (size_t i = 0; i < symbols.size();) {
    if (symbols[i] <= 1) {
      uint64_t run = 0;
      int k = 0;
      for (; i < symbols.size() && symbols[i] <= 1; ++i, ++k) {
        if (k < 40) run += uint64_t(symbols[i] + 1) << k;
        else run = UINT64_MAX / 2;
      }
      if (n_in_use == 0) return {zqStsError, capacity, {}};
      if (block.size() + run > uint64_t(capacity)) return {zqStsError, int32_t(block.size()), {}};
      block.insert(block.end(), size_t(run), map[list[0]]);
    } else {
      const size_t p = symbols[i++] - 1u;
      if (p >= n_in_use) return {zqStsError, capacity, {}};
      if (block.size() + 1 > size_t(capacity)) return {zqStsError, int32_t(block.size()), {}};
      const uint8_t v = list[p];
      list.erase(list.begin() + std::ptrdiff_t(p));
      list.insert(list.begin(), v);
      block.push_back(map[v]);
    }
  }
  d.length = int32_t(block.size());
  if (index >= d.length) return {zqStsError, d.length, {}};
  d.bytes = bwt_inverse(block, index);
  return d;
}

}  // namespace zqtest::bzip2
