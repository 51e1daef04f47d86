// bwt_direct_main.cpp - the direct method (blocks under 100 bytes: hybrid sort
// of every rotation) and the main method (2-byte buckets; only the B*
// rotations are sorted by comparison, the order of all others follows from
// two passes over the order array).
//
// Types, for the main method: position i is type A when rotation i is greater
// than rotation i + 1 and type B when it is smaller; a B* position is a type-B
// position followed by a type-A one. In a row (rotations starting with one
// byte value c) every type-A rotation sorts before every type-B one, and a
// bucket (c1, c2) with c1 < c2 holds type-B rotations only, its B* rotations
// first.

#include "bzip2/bwt_forward.hpp"
#include "kernels/memory.hpp"

namespace zq::bzip2::bwtfwd {
namespace {

void copy_doubled(const uint8_t* src, uint8_t* block2, int32_t n) {
  kernels::copy_bytes(src, block2, n);
  kernels::copy_bytes(src, block2 + n, n);
}

}  // namespace

SortResult direct_transform(const uint8_t* src, uint8_t* dst, int32_t n, int32_t* index, uint8_t* buffer,
                            bool hand_over) {
  uint8_t* block2 = align64(buffer);
  int32_t* order = reinterpret_cast<int32_t*>(block2 + round64(2 * size_t(n)));
  copy_doubled(src, block2, n);
  for (int32_t i = 0; i < n; ++i) order[i] = i;
  Budget budget{100 * int64_t(n)};
  if (!hybrid_sort(block2, n, order, 0, n - 1, 0, &budget)) {
    if (!hand_over) return SortResult::LimitExceeded;
    fallback_transform(src, dst, n, index, buffer, false);
    return SortResult::Done;
  }
  write_output(src, n, order, dst, index);
  return SortResult::Done;
}

SortResult main_transform(const uint8_t* src, uint8_t* dst, int32_t n, int32_t* index, uint8_t* buffer,
                          bool limited) {
  uint8_t* block2 = align64(buffer);
  const size_t tables_at = round64(2 * size_t(n));
  int32_t* ptr = reinterpret_cast<int32_t*>(block2 + tables_at);
  int32_t* start = ptr + kBuckets;
  int32_t* order = reinterpret_cast<int32_t*>(block2 + round64(tables_at + kTableBytes));
  const uint8_t* s = block2;

  // 1. The doubled block and the pair counts.
  copy_doubled(src, block2, n);
  kernels::zero_words32(reinterpret_cast<uint32_t*>(start), kBuckets + 1);
  for (int32_t i = 0; i < n; ++i) ++start[(s[i] << 8) | s[i + 1]];

  // 2. Counts to start places; the rows in use.
  int32_t sum = 0;
  for (int32_t b = 0; b <= kBuckets; ++b) {
    const int32_t c = start[b];
    start[b] = sum;
    sum += c;
  }
  int c1min = 0, c1max = 255;
  while (start[(c1min + 1) << 8] == 0) ++c1min;
  while (start[c1max << 8] == n) --c1max;
  if (c1min == c1max) {
    // One byte value: every rotation is the block itself.
    kernels::copy_bytes(src, dst, n);
    *index = 0;
    return SortResult::Done;
  }
  for (int32_t b = c1min << 8; b < (c1max + 1) << 8; ++b) ptr[b] = start[b];

  // 3. The B* positions, each appended to its bucket, scanning down.
  int32_t j = 0;
  while (s[j] == s[j + 1]) ++j;
  bool next_b = s[j] < s[j + 1];  // type of position 0, then of i + 1
  for (int32_t i = n - 1; i >= 0; --i) {
    const bool b = s[i] < s[i + 1] || (s[i] == s[i + 1] && next_b);
    if (b && !next_b) order[ptr[(s[i] << 8) | s[i + 1]]++] = i;
    next_b = b;
  }

  // 4. Sort every bucket holding two or more B* positions.
  Budget budget{int64_t(n) * (n < kSmallBudgetFrom ? 100 : 25)};
  for (int c1 = c1min; c1 < c1max; ++c1) {
    for (int c2 = c1 + 1; c2 <= c1max; ++c2) {
      const int32_t b = (c1 << 8) | c2;
      const int32_t lo = start[b], hi = ptr[b] - 1;
      if (hi - lo < 1) continue;
      if (!hybrid_sort(block2, n, order, lo, hi, 2, limited ? &budget : nullptr))
        return SortResult::LimitExceeded;
    }
  }

  // 5. Type-B positions, from the sorted type-B rotations above them: rows
  // from the top down, each scanned from its end to the start of bucket
  // (c1, c1 + 1), which moves down as bucket (c1, c1) fills.
  for (int c1 = c1max - 1; c1 >= c1min; --c1) {
    const int32_t* lower = &start[(c1 << 8) | (c1 + 1)];
    for (int32_t k = start[(c1 + 1) << 8] - 1; k >= *lower; --k) {
      const int32_t q = order[k];
      const int32_t p = q == 0 ? n - 1 : q - 1;
      const int c = s[p];
      if (c <= c1) order[--start[(c << 8) | (c1 + 1)]] = p;
    }
  }

  // 6. Type-A positions and the output, in one scan of the whole order. Each
  // row's pointer starts at its first place; placing a type-B position again
  // (equal bytes before a type-B rotation) writes the value already there.
  for (int c = c1min; c <= c1max; ++c) ptr[c << 8] = start[c << 8];
  int32_t primary = 0;
  int32_t k = 0;
  for (int c = c1min; c <= c1max; ++c) {
    const int32_t row_end = start[(c + 1) << 8];
    for (; k < row_end; ++k) {
      const int32_t q = order[k];
      int32_t p;
      if (q == 0) {
        primary = k;
        p = n - 1;
      } else {
        p = q - 1;
      }
      const uint8_t v = s[p];
      dst[k] = v;
      if (v >= c) order[ptr[v << 8]++] = p;
    }
  }
  *index = primary;
  return SortResult::Done;
}

}  // namespace zq::bzip2::bwtfwd
