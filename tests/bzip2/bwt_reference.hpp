// bwt_reference.hpp - a slow, obviously correct forward Burrows-Wheeler
// transform for the bzip2 tests: sort every rotation by comparing it in full.
// Meant for blocks of a few thousand bytes (periodic ones cost n per
// comparison).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace zqtest {

struct ReferenceBwt {
  std::vector<int32_t> order;  // rotation starts in ascending order
  std::vector<uint8_t> bytes;  // the transformed block
  int32_t index = 0;           // the place of rotation 0 (one of them, if periodic)
};

inline ReferenceBwt reference_bwt(const std::vector<uint8_t>& block) {
  const size_t n = block.size();
  std::vector<uint8_t> doubled(block);
  doubled.insert(doubled.end(), block.begin(), block.end());
  ReferenceBwt r;
  r.order.resize(n);
  std::iota(r.order.begin(), r.order.end(), 0);
  std::stable_sort(r.order.begin(), r.order.end(), [&](int32_t a, int32_t b) {
    return std::memcmp(doubled.data() + a, doubled.data() + b, n) < 0;
  });
  r.bytes.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const int32_t p = r.order[k];
    r.bytes[k] = block[p == 0 ? n - 1 : size_t(p) - 1];
    if (p == 0) r.index = int32_t(k);
  }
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

}  // namespace zqtest

namespace zqtest {

// Rebuilds the block from a transformed block and its primary index by
// walking the rotations backwards (stable counting of the last column).
// A transform that is not the block's, or an index that does not point at a
// rotation identical to rotation 0, gives back some other block.
inline std::vector<uint8_t> inverse_bwt(const std::vector<uint8_t>& last, int32_t index) {
  const size_t n = last.size();
  std::vector<uint8_t> out(n);
  if (n == 0 || index < 0 || size_t(index) >= n) return out;
  size_t count[257] = {};
  for (uint8_t c : last) ++count[c + 1];
  for (int c = 0; c < 256; ++c) count[c + 1] += count[c];
  std::vector<uint32_t> lf(n);
  for (size_t k = 0; k < n; ++k) lf[k] = uint32_t(count[last[k]]++);
  size_t k = size_t(index);
  // The byte at `index` is the last of rotation 0, s[n - 1]; each step goes
  // to the rotation one position earlier.
  for (size_t t = n; t-- > 0;) {
    out[t] = last[k];
    k = lf[k];
  }
  return out;
}

}  // namespace zqtest
