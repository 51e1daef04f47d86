// lz77_greedy.cpp - greedy Deflate matching: the chained search with its
// shortened and ended searches, and the single-probe mode with the rolling
// 3-byte hash (chain length 0).

#include "deflate/lz77_match.hpp"

namespace zq::deflate {
namespace {

// Offset from which fewer bytes remain than a full-length search needs in the
// main loop: a 258-byte match, the quick check one byte past it and the word
// hashed at its last inner position.
constexpr uint32_t kMainLoopMargin = 261;
static_assert(kMainLoopMargin == kMaxMatch + 3);
// The single-probe mode needs one byte less: its hash reads three bytes.
constexpr uint32_t kProbeLoopMargin = kMainLoopMargin - 1;

struct Found {
  uint32_t length;  // 3: nothing
  uint32_t distance;
};

// The greedy search of the tail at `at`: lengths limited by the end, and
// the limit stays (goodLen plays no part there). The main loop has its own.
Found tail_search(const MatchCall& call, uint32_t at, int32_t candidate, uint32_t max_length) {
  const int32_t limit = call.params.maxChain;
  const uint32_t nice = static_cast<uint32_t>(call.params.niceLen);
  uint32_t best = kMinMatch;
  uint32_t best_distance = 0;
  int32_t examined = 0;
  walk_chain(
      call, at, candidate, max_length, best,
      [&](uint32_t length, uint32_t distance) {
        best = length;
        best_distance = distance;
        return length < nice;
      },
      [&] { return ++examined < limit; });
  return {best, best_distance};
}

// Emits what the search found at `at` and returns the offset behind it.
[[gnu::always_inline]] inline uint32_t emit(MatchCall& call, uint32_t at, Found found) {
  if (found.length < 4) {
    call.literal(at);
    return at + 1;
  }
  uint32_t length = found.length;
  uint32_t distance = found.distance;
  call.match(length, distance);
  uint32_t lazy = static_cast<uint32_t>(call.params.lazyLen);
  bool enter_inner = distance >= length ? length <= lazy : distance <= lazy;
  if (enter_inner) call.enter_range(at + inner_start(length, distance), at + length - 1);
  return at + length;
}

// The main loop, with everything it touches in locals: the item stores are
// bytes, which could alias any field of the call record and would make the
// compiler reload them after each item. The hash of the next position is
// computed one position ahead and its head entry fetched early, and so is the
// head entry of the position after it; after a literal it is the next
// position's hash; behind a match it is fetched as soon as the length is
// known. Returns the offset reached.
template <bool kOneBuffer>
uint32_t greedy_main(MatchCall& call, uint32_t main_end) {
  const uint8_t* const src = call.src;
  int32_t* const __restrict head = call.head;
  int32_t* const __restrict prev = call.prev;
  uint8_t* const __restrict out_lit = call.out_lit;
  uint16_t* const __restrict out_dist = call.out_dist;
  ZqDeflateHuffEntry* const __restrict lit_stat = call.lit_stat;
  ZqDeflateHuffEntry* const __restrict dist_stat = call.dist_stat;
  const uint32_t hash_mask = call.hash_mask;
  const uint32_t win_mask = call.win_mask;
  const uint32_t reach = call.win_size - 1;
  const uint32_t entry = call.entry_pos;
  const int32_t max_chain = call.params.maxChain;
  const uint32_t good_cut = call.params.goodLen <= 32 ? static_cast<uint32_t>(call.params.goodLen) : kMaxMatch + 1;
  const int32_t shorten_by = max_chain - (max_chain >> 2);
  const uint32_t nice = static_cast<uint32_t>(call.params.niceLen);
  const uint32_t lazy = static_cast<uint32_t>(call.params.lazyLen);
  const int32_t room = call.room;
  int32_t written = call.written;
  auto hash_at = [&](uint32_t at) { return position_hash_at(src + at) & hash_mask; };
  auto enter_at = [&](uint32_t at, uint32_t h) {
    const int32_t first = head[h];
    const uint32_t pos = entry + at;
    prev[pos & win_mask] = first;
    head[h] = static_cast<int32_t>(pos);
    return first;
  };
  uint32_t at = 0;
  uint32_t h = main_end > 0 ? hash_at(0) : 0;
  while (at < main_end && written < room) {
    const uint8_t* const current = src + at;
    const uint32_t here = entry + at;
    const uint32_t h_next = hash_at(at + 1);
    _mm_prefetch(reinterpret_cast<const char*>(head + h_next), _MM_HINT_T0);
    const uint32_t h_second = hash_at(at + 2);
    _mm_prefetch(reinterpret_cast<const char*>(head + h_second), _MM_HINT_T0);
    int32_t candidate = enter_at(at, h);
    uint32_t distance = here - static_cast<uint32_t>(candidate);
    if (distance - 1 >= reach) {
      // No candidate at all: the most common literal, on a short path.
      const uint8_t byte = *current;
      out_lit[written] = byte;
      out_dist[written] = 0;
      ++lit_stat[byte].value;
      ++written;
      ++at;
      h = h_next;
      continue;
    }
    uint32_t best = kMinMatch;
    uint32_t best_distance = 0;
    int32_t left = max_chain;  // candidates that may still be examined
    const uint8_t* tail_ptr = current;
    uint32_t tail = load_le32(tail_ptr);
    for (;;) {
      const int32_t after = prev[static_cast<uint32_t>(candidate) & win_mask];
      // In one buffer the quick check reads `distance` before the current
      // position's word at best - 3.
      const uint8_t* const check = kOneBuffer ? tail_ptr - distance : call.back(at, distance) + best - 3;
      if (load_le32(check) == tail) {
        const uint8_t* const from = check - (best - 3);
        const uint32_t length = match_length(from, current, kMaxMatch);
        if (length > best) {
          // The limit becomes a quarter of the chain length the first time a
          // best below 32 improves to goodLen or more (of its first 32
          // bytes); good_cut is goodLen, or 259 when no length reaches it.
          // Before that first time every best is below goodLen, after it none
          // is: that is all the test needs to know.
          if (best < good_cut && length >= good_cut) left -= shorten_by;
          best = length;
          best_distance = distance;
          if (length >= nice) break;
          tail_ptr = current + best - 3;
          tail = load_le32(tail_ptr);
        }
      }
      if (--left <= 0) break;
      candidate = after;
      distance = here - static_cast<uint32_t>(candidate);
      if (distance - 1 >= reach) break;
    }
    if (best < 4) {
      const uint8_t byte = *current;
      out_lit[written] = byte;
      out_dist[written] = 0;
      ++lit_stat[byte].value;
      ++written;
      ++at;
      h = h_next;
      continue;
    }
    // The head entry of the position behind the match is fetched while the
    // item and the inner positions are written.
    const uint32_t next = at + best;
    if (next < main_end) {  // (at the end of the loop the word may reach past the input)
      h = hash_at(next);
      _mm_prefetch(reinterpret_cast<const char*>(head + h), _MM_HINT_T0);
    }
    out_lit[written] = static_cast<uint8_t>(best - kMinMatch);
    out_dist[written] = static_cast<uint16_t>(best_distance);
    ++lit_stat[kFirstLengthSymbol + kLengthCode[best - kMinMatch]].value;
    ++dist_stat[match_distance_code(best_distance)].value;
    ++written;
    const bool enter_inner = best_distance >= best ? best <= lazy : best_distance <= lazy;
    if (enter_inner) {
      if (best_distance >= best) {
        // At least three inner positions, the first two with their hashes at hand.
        enter_at(at + 1, h_next);
        enter_at(at + 2, h_second);
        uint32_t inner = at + 3;
        do {
          enter_at(inner, hash_at(inner));
        } while (++inner < next);
      } else {
        for (uint32_t inner = at + inner_start(best, best_distance); inner < next; ++inner)
          enter_at(inner, hash_at(inner));
      }
    }
    at = next;
  }
  call.written = written;
  return at;
}

uint32_t run_chained(MatchCall& call) {
  const uint32_t end = call.src_len;
  uint32_t main_end = end > kMainLoopMargin ? end - kMainLoopMargin : 0;
  // Exactly 261 bytes without flush still give one position.
  if (!call.flush && end == kMainLoopMargin) main_end = 1;
  uint32_t at = call.window == call.src ? greedy_main<true>(call, main_end) : greedy_main<false>(call, main_end);
  if (!call.flush) return at;
  while (at + 3 < end && call.written < call.room) {
    int32_t first = call.enter(at);
    uint32_t max_length = std::min<uint32_t>(end - 3 - at, kMaxMatch);
    at = emit(call, at, tail_search(call, at, first, max_length));
  }
  return call.final_bytes(at);
}

// Single-probe mode: one candidate per position from the head table, indexed
// by the rolling hash; the chain table is never touched.
uint32_t run_single_probe(MatchCall& call) {
  const uint32_t end = call.src_len;
  const uint8_t* src = call.src;
  uint32_t hash = rolling_hash_start(src, end);
  auto step = [&](uint32_t at, uint32_t max_length) {
    hash = rolling_hash_next(hash, src[at + 2], call.hash_mask);
    int32_t candidate = call.head[hash];
    call.head[hash] = call.stream_pos(at);
    uint32_t distance = call.distance_to(at, candidate);
    uint32_t length = 0;
    if (call.usable(distance)) length = match_length(call.back(at, distance), src + at, max_length);
    if (length < kMinMatch) {
      call.literal(at);
      return at + 1;
    }
    call.match(length, distance);
    for (uint32_t inner = at + 1; inner < at + length; ++inner) {
      hash = rolling_hash_next(hash, src[inner + 2], call.hash_mask);
      call.head[hash] = call.stream_pos(inner);
    }
    return at + length;
  };
  uint32_t at = 0;
  while (end - at > kProbeLoopMargin && at < end && call.written < call.room) at = step(at, kMaxMatch);
  if (!call.flush) return at;
  while (at + 2 < end && call.written < call.room) at = step(at, std::min<uint32_t>(end - at - 2, kMaxMatch));
  while (at < end && call.written < call.room) call.literal(at++);
  return at;
}

}  // namespace

uint32_t run_greedy(MatchCall& call) {
  return call.params.maxChain == 0 ? run_single_probe(call) : run_chained(call);
}

}  // namespace zq::deflate
