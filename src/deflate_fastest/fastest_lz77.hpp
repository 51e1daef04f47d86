// fastest_lz77.hpp - what the fastest encoder and its statistics share: the
// call's view of source and window, the one-candidate hash table, match
// lengths, and rebasing of the table's stream positions.
#pragma once

#include "deflate_common/rfc1951.hpp"
#include "deflate_common/window.hpp"
#include "kernels/match_length.hpp"
#include "kernels/position_hash.hpp"

#include <cstdint>

namespace zq::deflate_fastest {

// The format's facts and the window limits are the shared ones.
using namespace deflate_common;
using kernels::load_le32;
using kernels::load_le64;
using kernels::position_hash_at;

inline constexpr int64_t kMaxMatchLength = kMaxMatch;

// Stream positions are int64 inside a call; the table keeps them as int32.
struct Lz77View {
  const uint8_t* src;
  const uint8_t* window;  // where the entry position would lie in the remembered data
  int64_t entry;          // stream position of src[0]
  int64_t end;            // stream position one past the last source byte
  int64_t win_size;
  int32_t* table;
  uint32_t hash_mask;

  // The bytes from stream position pos on: in the source, or in the
  // remembered data in front of it.
  const uint8_t* at(int64_t pos) const { return (pos >= entry ? src : window) + (pos - entry); }
  // The same for a position of this call's source.
  const uint8_t* here(int64_t pos) const { return src + (pos - entry); }
  uint32_t slot(int64_t pos) const { return position_hash_at(here(pos)) & hash_mask; }

  // Enters pos and returns the candidate it replaces.
  int64_t swap_in(int64_t pos) const {
    int32_t& entry_ref = table[slot(pos)];
    const int64_t candidate = entry_ref;
    entry_ref = static_cast<int32_t>(pos);
    return candidate;
  }
  void enter(int64_t pos) const { table[slot(pos)] = static_cast<int32_t>(pos); }
  // Positions whose four hashed bytes lie inside the source.
  void enter_hashable(int64_t from, int64_t to_inclusive) const {
    for (int64_t q = from; q <= to_inclusive && q + 4 <= end; ++q) enter(q);
  }

  // A candidate 1 .. winSize - 1 bytes behind pos (the single-position rule).
  bool within_window(int64_t pos, int64_t candidate) const {
    return static_cast<uint64_t>(pos - candidate - 1) < static_cast<uint64_t>(win_size - 1);
  }
  bool first_four_equal(int64_t candidate, int64_t pos) const { return load_le32(at(candidate)) == load_le32(here(pos)); }
  uint32_t length(int64_t pos, int64_t candidate, int64_t limit) const {
    return kernels::match_length_short(at(candidate), here(pos), static_cast<uint32_t>(limit));
  }
};

}  // namespace zq::deflate_fastest
