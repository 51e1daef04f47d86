// bwt_reference.hpp - slow, obvious models of the Burrows-Wheeler transform
// for the bzip2 tests: the forward transform by sorting every rotation, and
// the inverse walk step by step.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

namespace zqtest {

struct ReferenceBwt {
  std::vector<int32_t> order;       // rotation starts in ascending order (equal rotations by start)
  std::vector<uint8_t> bytes;       // the transformed block: the last byte of every sorted rotation
  int32_t index = 0;                // the place of rotation 0 (the first of them, if periodic)
  std::vector<int32_t> equal_rows;  // every place whose rotation equals rotation 0
};

// Sorts the rotations by prefix doubling: each round orders them by the rank
// pair (rank[i], rank[i + k]) with two stable counting sorts, until every
// rank differs or k covers the block; then lists equal rotations by start and
// reads the last column. Fast enough for whole 900 kB blocks, periodic ones
// included.
inline ReferenceBwt reference_bwt(const std::vector<uint8_t>& block) {
  const size_t n = block.size();
  ReferenceBwt r;
  if (n == 0) return r;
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
  // Equal ranks are equal rotations: one stable counting pass over the starts
  // puts each group in ascending order of start.
  std::fill(count.begin(), count.end(), 0);
  for (size_t i = 0; i < n; ++i) ++count[size_t(rank[i]) + 1];
  for (size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
  for (size_t i = 0; i < n; ++i) order[size_t(count[size_t(rank[i])]++)] = int32_t(i);
  r.bytes.resize(n);
  for (size_t j = 0; j < n; ++j) {
    r.bytes[j] = block[(size_t(order[j]) + n - 1) % n];
    if (rank[size_t(order[j])] == rank[0]) r.equal_rows.push_back(int32_t(j));
  }
  r.index = r.equal_rows.front();
  r.order = std::move(order);
  return r;
}

// Whether `index` is a valid primary index for the block: the rotation in
// that place of the sorted order is identical to rotation 0 (for a block
// whose rotations are all distinct, only the reference's own index is).
inline bool valid_primary_index(const std::vector<uint8_t>& block, const ReferenceBwt& ref, int32_t index) {
  if (index < 0 || size_t(index) >= block.size()) return false;
  const size_t n = block.size();
  const size_t p = size_t(ref.order[size_t(index)]);
  for (size_t t = 0; t < n; ++t)
    if (block[(p + t) % n] != block[t]) return false;
  return true;
}

// The inverse walk, step by step: from the row `index`, each step goes to the
// row of the next rotation (stable counting of the last column) and emits its
// last byte. For the block's own transform and a row in `equal_rows`, that is
// the block; for any other row a rotation of it, and for a column that no
// transform wrote, the bytes of the walk's cycle. An empty column, or an
// index outside it, gives zeros.
inline std::vector<uint8_t> inverse_bwt(const std::vector<uint8_t>& last, int32_t index) {
  const size_t n = last.size();
  std::vector<uint8_t> out(n);
  if (n == 0 || index < 0 || size_t(index) >= n) return out;
  std::vector<uint32_t> start(256, 0), link(n);
  for (uint8_t b : last) ++start[b];
  uint32_t sum = 0;
  for (auto& s : start) sum += std::exchange(s, sum);
  for (size_t j = 0; j < n; ++j) link[start[last[j]]++] = uint32_t(j);
  uint32_t r = uint32_t(index);
  for (size_t k = 0; k < n; ++k) {
    r = link[r];
    out[k] = last[r];
  }
  return out;
}

}  // namespace zqtest
