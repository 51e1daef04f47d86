// lz77_lazy.cpp - lazy Deflate matching: a match found at one position is held
// back while the next position is searched, and emitted only when that search
// finds nothing longer. Short inputs and a room below two items run a plain
// search instead.

#include "deflate/lz77_match.hpp"

namespace zq::deflate {
namespace {

// Fewer bytes than this from a position on: the main loops stop (a 258-byte
// match, the quick check one byte past it, the word hashed at its last inner
// position).
constexpr uint32_t kMainLoopMargin = kMaxMatch + 3;

// Most entries a walk gathers of the next position's chain: one per
// candidate examined, plus the head entry.
constexpr uint32_t kMaxChainAhead = 1024 + 1;

// The match held back from the previous position.
struct Pending {
  uint32_t length = 0;  // 0: nothing pending; 3: the search found nothing
  uint32_t distance = 0;
  uint8_t byte = 0;
};

// The lazy search of the tail at `at` from the pending length: lengths
// limited by the end, and every improvement that reaches niceLen ends the
// search. The main loop has its own.
void tail_search(const MatchCall& call, uint32_t at, int32_t candidate, uint32_t max_length, uint32_t& best,
            uint32_t& best_distance) {
  const ZqDeflateLZ77Params& params = call.params;
  const uint32_t nice = static_cast<uint32_t>(params.niceLen);
  const int32_t limit = best >= static_cast<uint32_t>(params.goodLen) ? params.maxChain >> 2 : params.maxChain;
  if (limit <= 0) {
    best = std::max<uint32_t>(best, kMinMatch);
    return;
  }
  uint32_t found = std::max<uint32_t>(best, kMinMatch);
  uint32_t found_distance = best_distance;
  int32_t examined = 0;
  walk_chain(
      call, at, candidate, max_length, found,
      [&](uint32_t length, uint32_t distance) {
        found = length;
        found_distance = distance;
        return length < nice;
      },
      [&] { return ++examined < limit; });
  best = found;
  best_distance = found_distance;
}

// One step of the tail at `at`: enter, search, decide about the pending
// item. Returns the next offset.
uint32_t tail_step(MatchCall& call, uint32_t at, Pending& pending, uint32_t max_length) {
  int32_t first = call.enter(at);
  uint32_t best = pending.length;
  uint32_t best_distance = 0;
  if (pending.length < static_cast<uint32_t>(call.params.lazyLen)) {
    tail_search(call, at, first, max_length, best, best_distance);
  }
  if (pending.length > 1) {
    if (pending.length < best || pending.length <= kMinMatch) {
      call.literal_byte(pending.byte);
    } else {
      uint32_t length = pending.length;
      call.match(length, pending.distance);
      call.enter_range(at + inner_start(length, pending.distance), at + length - 2);
      at += length - 2;
      best = 0;
    }
  }
  pending.distance = best_distance;
  pending.length = best;
  pending.byte = call.src[at];
  return at + 1;
}

// The main loop of the lazy function (its step while more than
// kMainLoopMargin bytes remain and two items have room), with everything it
// touches in locals, as in the greedy main loop: the byte stores of the items
// would otherwise make the compiler reload the call record after each item.
// The next position's hash is computed one step ahead and its head entry
// fetched early (behind an emitted match, before its inner positions are
// entered). Returns the offset reached.
template <bool kOneBuffer>
uint32_t lazy_main(MatchCall& call, Pending& pending) {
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
  const uint32_t good = static_cast<uint32_t>(call.params.goodLen);
  const uint32_t nice = static_cast<uint32_t>(call.params.niceLen);
  const uint32_t lazy = static_cast<uint32_t>(call.params.lazyLen);
  const uint32_t main_end = call.src_len - kMainLoopMargin;
  const int32_t room = call.room - 1;
  int32_t written = call.written;
  auto hash_at = [&](uint32_t at) { return position_hash_at(src + at) & hash_mask; };
  auto enter_at = [&](uint32_t at, uint32_t h) {
    const int32_t first = head[h];
    const uint32_t pos = entry + at;
    prev[pos & win_mask] = first;
    head[h] = static_cast<int32_t>(pos);
    return first;
  };
  uint32_t pending_length = pending.length;
  uint32_t pending_distance = pending.distance;
  uint8_t pending_byte = pending.byte;
  // The chain of the position `at` as far as the previous walk followed it
  // (ahead[0] being the head entry), or ahead_count 0. A walk that gathers
  // is followed by one that uses the gathered entries, and so on in turns.
  int32_t ahead[kMaxChainAhead];
  uint32_t ahead_count = 0;
  uint32_t at = 0;
  uint32_t h = hash_at(0);
  while (at < main_end && written < room) {
    const uint8_t* const current = src + at;
    const uint32_t here = entry + at;
    const uint32_t h_next = hash_at(at + 1);
    _mm_prefetch(reinterpret_cast<const char*>(head + h_next), _MM_HINT_T0);
    int32_t candidate = enter_at(at, h);
    uint32_t best = pending_length;
    uint32_t best_distance = 0;
    uint32_t gathered = 0;  // entries of the next position's chain gathered by this walk
    if (pending_length < lazy) {
      const int32_t limit = pending_length >= good ? max_chain >> 2 : max_chain;
      best = std::max<uint32_t>(pending_length, kMinMatch);
      if (limit > 0) {
        int32_t left = limit;  // candidates that may still be examined
        const uint8_t* tail_ptr = current + best - 3;
        uint32_t tail = load_le32(tail_ptr);
        // One candidate: false when the walk ends with it (or before it).
        auto examine = [&](int32_t cand) [[gnu::always_inline]] {
          const uint32_t distance = here - static_cast<uint32_t>(cand);
          if (distance - 1 >= reach) return false;
          // In one buffer the quick check reads `distance` before the current
          // position's word at best - 3.
          const uint8_t* const check = kOneBuffer ? tail_ptr - distance : call.back(at, distance) + best - 3;
          if (load_le32(check) == tail) {
            const uint8_t* const from = check - (best - 3);
            const uint32_t length = match_length(from, current, kMaxMatch);
            if (length > best) {
              // Below 32 bytes only a match that reached 32 tests niceLen.
              const bool tests_nice = best >= 32 || length >= 32;
              best = length;
              best_distance = distance;
              if (tests_nice && length >= nice) return false;
              tail_ptr = current + best - 3;
              tail = load_le32(tail_ptr);
            }
          }
          return --left != 0;
        };
        // First this position's chain as far as the previous walk gathered
        // it (the tables have not changed since, but for this position's
        // own entry, which no usable candidate owns).
        bool more = true;
        for (uint32_t k = 1; k < ahead_count; ++k) {
          if (!examine(candidate)) {
            more = false;
            break;
          }
          candidate = ahead[k];
        }
        if (more && limit < static_cast<int32_t>(kMaxChainAhead)) {
          // Then on from there, following the chain of the next position
          // alongside, one entry per candidate of this one: its loads
          // overlap this walk's, which waits on each of its own.
          int32_t next_chain = head[h_next];
          ahead[0] = next_chain;
          gathered = 1;
          for (;;) {
            const int32_t after = prev[static_cast<uint32_t>(candidate) & win_mask];
            next_chain = prev[static_cast<uint32_t>(next_chain) & win_mask];
            ahead[gathered++] = next_chain;
            if (!examine(candidate)) break;
            candidate = after;
          }
        } else if (more) {
          for (;;) {
            const int32_t after = prev[static_cast<uint32_t>(candidate) & win_mask];
            if (!examine(candidate)) break;
            candidate = after;
          }
        }
      }
    }
    ahead_count = gathered;
    h = h_next;
    if (pending_length > 1) {
      if (pending_length < best || pending_length <= kMinMatch) {
        out_lit[written] = pending_byte;
        out_dist[written] = 0;
        ++lit_stat[pending_byte].value;
        ++written;
      } else {
        const uint32_t length = pending_length;
        out_lit[written] = static_cast<uint8_t>(length - kMinMatch);
        out_dist[written] = static_cast<uint16_t>(pending_distance);
        ++lit_stat[kFirstLengthSymbol + kLengthCode[length - kMinMatch]].value;
        ++dist_stat[match_distance_code(pending_distance)].value;
        ++written;
        // The head entry of the position behind the match is fetched while
        // the inner positions are entered.
        const uint32_t last = at + length - 2;
        h = hash_at(last + 1);
        _mm_prefetch(reinterpret_cast<const char*>(head + h), _MM_HINT_T0);
        for (uint32_t inner = at + inner_start(length, pending_distance); inner <= last; ++inner)
          enter_at(inner, hash_at(inner));
        at = last;
        best = 0;
        ahead_count = 0;  // the next walk is elsewhere
      }
    }
    pending_distance = best_distance;
    pending_length = best;
    pending_byte = src[at];
    ++at;
  }
  pending.length = pending_length;
  pending.distance = pending_distance;
  pending.byte = pending_byte;
  call.written = written;
  return at;
}

}  // namespace

uint32_t run_lazy(MatchCall& call) {
  const uint32_t end = call.src_len;
  if (call.room < 2 || end <= kMainLoopMargin) return run_lazy_fallback(call);
  Pending pending;
  uint32_t at = call.window == call.src ? lazy_main<true>(call, pending) : lazy_main<false>(call, pending);
  if (call.flush) {
    while (at + 3 < end && call.written < call.room - 1) {
      at = tail_step(call, at, pending, std::min<uint32_t>(end - 3 - at, kMaxMatch));
    }
  }
  if (pending.length > 1) {
    if (pending.length <= kMinMatch) {
      call.literal_byte(pending.byte);
    } else {
      call.match(pending.length, pending.distance);
      call.enter_range(at + 1, at + pending.length - 2);
      at += pending.length - 1;
    }
  }
  return call.flush ? call.final_bytes(at) : at;
}

uint32_t run_lazy_fallback(MatchCall& call) {
  const uint32_t end = call.src_len;
  uint32_t main_end = end > kMainLoopMargin ? end - kMainLoopMargin : 0;
  uint32_t main_max = kMaxMatch;
  // Exactly 261 bytes without flush still give one position, one byte shorter.
  if (!call.flush && end == kMainLoopMargin) {
    main_end = 1;
    main_max = kMaxMatch - 1;
  }
  auto plain_step = [&](uint32_t at, uint32_t max_length) {
    int32_t candidate = call.enter(at);
    uint32_t best = kMinMatch;
    uint32_t best_distance = 0;
    int32_t examined = 0;
    if (call.params.maxChain > 0 && best < max_length) {
      walk_chain(
          call, at, candidate, max_length, best,
          [&](uint32_t length, uint32_t distance) {
            best = length;
            best_distance = distance;
            return true;
          },
          [&] { return ++examined < call.params.maxChain && best < max_length; });
    }
    if (best < 4) {
      call.literal(at);
      return at + 1;
    }
    call.match(best, best_distance);
    call.enter_range(at + inner_start(best, best_distance), at + best - 1);
    return at + best;
  };
  uint32_t at = 0;
  while (at < main_end && call.written < call.room) at = plain_step(at, main_max);
  if (!call.flush) return at;
  while (at + 3 < end && call.written < call.room) at = plain_step(at, std::min<uint32_t>(end - 3 - at, kMaxMatch));
  return call.final_bytes(at);
}

}  // namespace zq::deflate
