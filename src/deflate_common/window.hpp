// window.hpp - the window and hash-table limits of the Deflate matchers, and
// rebasing of the stream positions their tables hold.
#pragma once

#include "api/checks.hpp"

#include <algorithm>
#include <cstdint>

namespace zq::deflate_common {

inline constexpr uint32_t kMinWindow = 256;
inline constexpr uint32_t kMaxWindow = 32768;
inline constexpr uint32_t kMinHash = 256;
inline constexpr uint32_t kMaxHash = 65536;

inline bool window_size_ok(uint32_t win_size) { return api::in_range(win_size, kMinWindow, kMaxWindow); }
inline bool hash_size_ok(uint32_t hash_size) { return api::in_range(hash_size, kMinHash, kMaxHash); }

// Entries that fall out of reach of any window.
inline constexpr int64_t kOutOfReach = -int64_t{kMaxWindow};

// Moves `count` table entries back by `delta`, never below -32768 (in 64
// bits: an entry near -32768 less a delta near 2^31 is below INT32_MIN).
inline void rebase_entries(int32_t* table, uint32_t count, int64_t delta) {
  for (uint32_t i = 0; i < count; ++i)
    table[i] = static_cast<int32_t>(std::max(std::max(int64_t{table[i]}, kOutOfReach) - delta, kOutOfReach));
}

// Keeps stream positions below 2^31: when a call of `len` bytes from `pos`
// could carry them there, every entry of the tables moves back by
// pos - winSize and the call starts at position winSize, which is returned;
// otherwise pos. `prev` (winSize entries) may be null.
inline uint32_t rebase_if_needed(uint32_t pos, uint32_t len, uint32_t win_size, int32_t* head, uint32_t hash_size,
                                 int32_t* prev) {
  constexpr uint32_t kPositionCeiling = 0x7FFFFFFFu;
  if (pos + len + win_size < kPositionCeiling - len || pos <= win_size) return pos;
  const int64_t delta = int64_t{pos} - win_size;
  rebase_entries(head, hash_size, delta);
  if (prev != nullptr) rebase_entries(prev, win_size, delta);
  return win_size;
}

}  // namespace zq::deflate_common
