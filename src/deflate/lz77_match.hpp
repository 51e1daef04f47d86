// lz77_match.hpp - what the greedy and lazy Deflate matchers share: the call's
// view of the source, window and hash tables, entering positions, measuring
// matches, emitting items with their statistics, and the final bytes.
//
// Inside a call a position is an offset `at` from the first source byte; its
// stream position is entry_pos + at (modulo 2^32, as the tables store it).
// A candidate is addressed by its distance from the current position, so the
// bytes it names are never looked for outside the source and the window.
#pragma once

#include "deflate/lz77_hash.hpp"
#include "deflate_common/rfc1951.hpp"
#include "kernels/match_length.hpp"
#include "zqdc.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace zq::deflate {

using deflate_common::distance_code;
using deflate_common::kFirstLengthSymbol;
using deflate_common::kLengthCode;
using deflate_common::kMaxMatch;
using deflate_common::kMinMatch;

struct MatchCall {
  const uint8_t* src;
  const uint8_t* window;  // where the entry position would lie in the remembered data
  uint32_t entry_pos;     // after rebasing
  uint32_t src_len;
  uint32_t win_size;
  uint32_t win_mask;
  uint32_t hash_mask;
  int32_t* head;
  int32_t* prev;
  ZqDeflateHuffEntry* lit_stat;
  ZqDeflateHuffEntry* dist_stat;
  uint8_t* out_lit;
  uint16_t* out_dist;
  int32_t room;  // items that may be written (never below 0)
  int32_t written = 0;
  ZqDeflateLZ77Params params;
  bool flush;  // the data ends with this call

  int32_t stream_pos(uint32_t at) const { return static_cast<int32_t>(entry_pos + at); }

  // A candidate is usable when it lies 1 .. winSize - 1 bytes back.
  uint32_t distance_to(uint32_t at, int32_t candidate) const {
    return entry_pos + at - static_cast<uint32_t>(candidate);
  }
  bool usable(uint32_t distance) const { return distance - 1 < win_size - 1; }

  // The bytes of the candidate `distance` back from `at`: in the source, or
  // in the remembered data in front of it (a select, not a branch: which one
  // it is follows no pattern the predictor could learn).
  const uint8_t* back(uint32_t at, uint32_t distance) const {
    const ptrdiff_t offset = static_cast<int32_t>(at - distance);
    return (offset >= 0 ? src : window) + offset;
  }

  // Enters `at` with the 4-byte hash into both tables; returns the position
  // the head entry held before (the first candidate).
  int32_t enter(uint32_t at) const {
    uint32_t h = position_hash_at(src + at) & hash_mask;
    int32_t first = head[h];
    int32_t pos = stream_pos(at);
    prev[static_cast<uint32_t>(pos) & win_mask] = first;
    head[h] = pos;
    return first;
  }
  void enter_range(uint32_t from, uint32_t to_inclusive) const {
    for (uint32_t at = from; at <= to_inclusive; ++at) enter(at);
  }
  int32_t next_candidate(int32_t candidate) const { return prev[static_cast<uint32_t>(candidate) & win_mask]; }

  void literal(uint32_t at) { literal_byte(src[at]); }
  void literal_byte(uint8_t byte) {
    out_lit[written] = byte;
    out_dist[written] = 0;
    ++lit_stat[byte].value;
    ++written;
  }
  void match(uint32_t length, uint32_t distance) {
    out_lit[written] = static_cast<uint8_t>(length - kMinMatch);
    out_dist[written] = static_cast<uint16_t>(distance);
    ++lit_stat[kFirstLengthSymbol + kLengthCode[length - kMinMatch]].value;
    ++dist_stat[distance_code(distance)].value;
    ++written;
  }

  // Final bytes of a flushed call: literals while room remains. A position
  // with more than three bytes left is entered; the chain entry of each of the
  // last three is reset to -winSize when it points at or past the position or
  // before the entry position.
  uint32_t final_bytes(uint32_t at) {
    while (at < src_len && written < room) {
      literal(at);
      if (src_len - at > 3) {
        enter(at);
      } else {
        int32_t pos = stream_pos(at);
        int32_t& chain = prev[static_cast<uint32_t>(pos) & win_mask];
        if (chain >= pos || chain < static_cast<int32_t>(entry_pos)) chain = -static_cast<int32_t>(win_size);
      }
      ++at;
    }
    return at;
  }
};

// The distance code of a match, both tables read and one picked by a select:
// which of them applies follows no pattern, and a branch on it mispredicts.
inline uint32_t match_distance_code(uint32_t distance) {
  const uint32_t near = deflate_common::kDistanceCodeNear[(distance - 1) & 0xFF];
  const uint32_t far = deflate_common::kDistanceCodeFar[((distance - 1) >> 7) & 0xFF];
  return distance <= 256 ? near : far;
}

// Matches are at most 258 bytes: the short form of the shared counter.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  return kernels::match_length_short(a, b, limit);
}

// First position to enter behind a match of `length` at `distance` found at
// offset 0: 1, or for a match overlapping itself length - distance - 3 (at least 1).
inline uint32_t inner_start(uint32_t length, uint32_t distance) {
  if (distance >= length) return 1;
  int32_t start = static_cast<int32_t>(length) - static_cast<int32_t>(distance) - 3;
  return start < 1 ? 1u : static_cast<uint32_t>(start);
}

// The chain walk the searches share: from `first`, every usable candidate
// whose four bytes ending at offset `best` agree with the current position's
// (the quick check) is measured up to max_length and handed to improve(length,
// distance), which returns false to end the walk; next() decides after each
// candidate whether to go on. The current position's four bytes at `best` are
// loaded again only when the best length changes.
// When the current input lies directly behind the remembered data in one
// buffer (the window pointer is the source pointer), a candidate is simply
// `distance` bytes back; the walk is then specialised for it.
template <bool kOneBuffer, typename Improve, typename Next>
[[gnu::always_inline]] inline void walk_chain_in(const MatchCall& call, uint32_t at, int32_t first,
                                                 uint32_t max_length, const uint32_t& best, Improve& improve,
                                                 Next& next) {
  const uint8_t* current = call.src + at;
  const uint32_t here = call.entry_pos + at;
  const int32_t* prev = call.prev;
  const uint32_t win_mask = call.win_mask;
  const uint32_t reach = call.win_size - 1;
  uint32_t tail_at = best;
  uint32_t tail = load_le32(current + best - 3);
  int32_t candidate = first;
  for (;;) {
    const uint32_t distance = here - static_cast<uint32_t>(candidate);
    if (distance - 1 >= reach) return;
    const int32_t after = prev[static_cast<uint32_t>(candidate) & win_mask];
    const uint8_t* from = kOneBuffer ? current - distance : call.back(at, distance);
    if (load_le32(from + tail_at - 3) == tail) {
      const uint32_t length = match_length(from, current, max_length);
      if (length > best) {
        if (!improve(length, distance)) return;
        tail_at = best;
        tail = load_le32(current + best - 3);
      }
    }
    if (!next()) return;
    candidate = after;
  }
}

template <typename Improve, typename Next>
[[gnu::always_inline]] inline void walk_chain(const MatchCall& call, uint32_t at, int32_t first, uint32_t max_length,
                                              const uint32_t& best, Improve improve, Next next) {
  if (call.window == call.src) {
    walk_chain_in<true>(call, at, first, max_length, best, improve, next);
  } else {
    walk_chain_in<false>(call, at, first, max_length, best, improve, next);
  }
}

// Work of the two matching functions; they return the bytes consumed.
uint32_t run_greedy(MatchCall& call);
uint32_t run_lazy(MatchCall& call);
// The plain search that the lazy function falls back to.
uint32_t run_lazy_fallback(MatchCall& call);

}  // namespace zq::deflate
