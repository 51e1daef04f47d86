// bwt_forward.hpp - the forward Burrows-Wheeler transform: the three sorting
// methods behind zqsBWTFwd_8u and zqsBWTFwd_SelectSort_8u, and the layouts of
// their work buffers.
//
// Every method but the fallback sorts rotation starts over the doubled block
// (the block written twice, so rotation p is the n bytes at offset p). No
// method reads a byte of the doubled block at offset 2n - 1 or beyond.
#pragma once

#include "zqdc.h"

#include <cstddef>
#include <cstdint>

namespace zq::bzip2::bwtfwd {

// Blocks shorter than this take the direct method in every mode.
inline constexpr int32_t kDirectBelow = 100;
// Blocks of this length and more get the smaller main-method budget.
inline constexpr int32_t kSmallBudgetFrom = 99900;
// Capacities of the pending-range stacks of the hybrid sort and the
// fallback's group sort. Neither can be exceeded: a range that would need
// more room is sorted another way (see the sorts).
inline constexpr int kPartitionStack = 40;
inline constexpr int kGroupStack = 32;

inline constexpr int32_t kBuckets = 65536;
// Bucket pointer table (65,536 entries) and bucket start table (65,537).
inline constexpr size_t kTableBytes = 4 * size_t(kBuckets) + 4 * size_t(kBuckets + 1);

inline constexpr size_t round64(size_t v) { return (v + 63) & ~size_t(63); }
inline constexpr size_t round4(size_t v) { return (v + 3) & ~size_t(3); }

// Buffer sizes, in 64 bits: the main method's (modes 0 and 1), the
// fallback's (mode 2) and the larger of the two (mode 3, zqsBWTFwd_8u).
inline constexpr int64_t main_size(int64_t n) { return 6 * n + 524484; }
inline constexpr int64_t fallback_size(int64_t n) { return 18 * n + 80; }
inline constexpr int64_t any_size(int64_t n) {
  return main_size(n) > fallback_size(n) ? main_size(n) : fallback_size(n);
}
// The size reported for a mode (0 to 3), or -1 for any other mode.
int64_t size_for_mode(int64_t n, int32_t mode);

// The caller's buffer rounded up to a multiple of 64 bytes.
inline uint8_t* align64(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
}

// Work limit of a sort: bytes the limited Shell sort may still compare. The
// sort stops as soon as it falls below 0.
struct Budget {
  int64_t left;
};

// Sorts order[lo..hi], rotation starts that agree on their first `depth`
// bytes, by hybrid sort over the doubled block. With a budget the sort is
// limited and returns false as soon as the budget falls below 0 (the range is
// then in some partial order); without one (nullptr) it always finishes and
// returns true. `stack_capacity` (at most kPartitionStack) exists so that the
// tests can show what happens when the stack would overflow.
bool hybrid_sort(const uint8_t* block2, int32_t n, int32_t* order, int32_t lo, int32_t hi, int32_t depth,
                 Budget* budget, int stack_capacity = kPartitionStack);

// The fallback's order: order[k] = start of the k-th smallest rotation of
// src[0..n-1], by prefix doubling. The block must hold two distinct values.
// group_len, rank and key are n entries each.
void fallback_order(const uint8_t* src, int32_t n, int32_t* order, int32_t* group_len, int32_t* rank, int32_t* key,
                    int group_stack_capacity = kGroupStack);

// Sorts the pairs (key[t], pos[t]) for t in lo..hi by key (signed), the
// fallback's group sort.
void group_sort(int32_t* key, int32_t* pos, int32_t lo, int32_t hi, int stack_capacity = kGroupStack);

// Output byte k is src[order[k] - 1] (src[n - 1] for 0); the place of 0 is the
// primary index.
void write_output(const uint8_t* src, int32_t n, const int32_t* order, uint8_t* dst, int32_t* index);

// The three methods over the caller's buffer (unaligned; laid out as
// documented in zqdc.h). Each writes dst and *index only on success.
enum class SortResult { Done, LimitExceeded };

// Fallback method. `copy_block`: whether to write the doubled block first (a
// hand-over from the main method has written it already).
void fallback_transform(const uint8_t* src, uint8_t* dst, int32_t n, int32_t* index, uint8_t* buffer,
                        bool copy_block = true);
// Direct method (n below 100): limited hybrid sort, then the fallback when its
// budget runs out. Returns LimitExceeded (having written nothing) only when
// `hand_over` is false.
SortResult direct_transform(const uint8_t* src, uint8_t* dst, int32_t n, int32_t* index, uint8_t* buffer,
                            bool hand_over = true);
// Main method (n of 100 and more), limited or not. An exceeded limit writes
// nothing and returns LimitExceeded.
SortResult main_transform(const uint8_t* src, uint8_t* dst, int32_t n, int32_t* index, uint8_t* buffer, bool limited);

}  // namespace zq::bzip2::bwtfwd
