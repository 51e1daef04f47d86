// lz77_reference_test.cpp - the matchers against a slow, obvious model that
// reads every byte through its stream position and compares byte by byte: the
// same items, counts, tables and consumed bytes at every level, with and
// without flush, in small and large rooms, windows and hash tables.

#include "lz77_test_util.hpp"
#include "support/corpus.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using zqtest::Item;
using zqtest::MatcherTables;

// Initialized by position, so the member order must stay in step with the rows of kLevels and the
// case lists in the tests below.
struct Params {
  int32_t max_chain, good, nice, lazy;
};
// Indexed by level. The rows 0, 10 and 20 have a zero max_chain, which sends greedy() to the
// single probe; otherwise units digits 1 to 4 run the greedy search and 5 to 9 the lazy one.
constexpr Params kLevels[30] = {
    {0, 0, 0, 0},     {4, 8, 8, 8},     {4, 16, 16, 9},   {4, 16, 16, 12},    {48, 32, 32, 16},
    {32, 8, 32, 16},  {128, 8, 256, 16}, {144, 8, 256, 16}, {192, 32, 258, 128}, {256, 32, 258, 258},
    {0, 0, 0, 0},     {3, 7, 8, 258},   {3, 8, 16, 258},  {5, 8, 16, 258},    {16, 32, 32, 258},
    {24, 6, 32, 16},  {120, 7, 256, 16}, {140, 7, 256, 16}, {192, 32, 258, 128}, {512, 32, 258, 258},
    {0, 0, 0, 0},     {4, 8, 8, 258},   {4, 16, 16, 258}, {4, 16, 16, 258},   {16, 32, 32, 258},
    {32, 8, 32, 16},  {128, 8, 256, 16}, {144, 8, 256, 16}, {192, 32, 258, 128}, {512, 32, 258, 258},
};

uint32_t crc32c_word(uint32_t word) { return zqtest::crc32c_word_bitwise(0, word); }

// Length codes share the literal table and start at symbol 257: length 3 is symbol 257, length 258
// is symbol 285.
int length_symbol(int length) { return 257 + zqtest::rfc_length_code(length); }
int distance_code(int distance) {
  return zqtest::rfc_distance_code(distance);
}

// One call of a matcher as the model runs it.
struct Model {
  // Both pointers stand at position e, not at position 0. The remembered byte at e - 1 is
  // therefore window[-1], and the earlier input must lie directly before the pointer.
  const uint8_t* src;
  const uint8_t* window;
  int64_t e;  // entry position
  int64_t end;
  int64_t win;
  uint32_t hash_mask;
  // The tables are references, so chains and counts carry over from one call's Model to the next.
  std::vector<int32_t>& head;
  std::vector<int32_t>& prev;
  std::array<ZqDeflateHuffEntry, 286>& lit_stat;
  std::array<ZqDeflateHuffEntry, 30>& dist_stat;
  int64_t room;
  Params prm;
  bool flush;
  std::vector<Item> items;

  uint8_t cur(int64_t p, int64_t k) const { return src[p - e + k]; }
  // Byte k of a candidate: the remembered data is read on past its end.
  uint8_t cand(int64_t c, int64_t k) const { return c >= e ? src[c - e + k] : window[c - e + k]; }
  // Both bounds are strict: distances run from 1 to win - 1. With win 256 and p 1000, candidates
  // 745 to 999 pass and 744 does not. This also ends chain walks at stale entries.
  bool usable(int64_t p, int64_t c) const { return c > p - win && c < p; }
  // The mask needs win to be a power of two. Positions win apart share a slot, so a newer position
  // overwrites the older link.
  int32_t& chain(int64_t p) { return prev[static_cast<size_t>(p & (win - 1))]; }

  // Puts p at the front of its hash chain and returns the previous head, the first candidate for a
  // search at p. It reads four bytes, so p + 3 must be inside the input.
  int64_t enter(int64_t p) {
    uint32_t word = cur(p, 0) | cur(p, 1) << 8 | cur(p, 2) << 16 | static_cast<uint32_t>(cur(p, 3)) << 24;
    uint32_t h = crc32c_word(word) & hash_mask;
    int64_t first = head[h];
    chain(p) = head[h];
    head[h] = static_cast<int32_t>(p);
    return first;
  }
  // Bytes below `from` are taken as already equal and are not compared, which lets a search
  // continue a 32-byte match up to 258.
  int64_t equal(int64_t p, int64_t c, int64_t from, int64_t limit) const {
    int64_t k = from;
    while (k < limit && cand(c, k) == cur(p, k)) ++k;
    return k;
  }
  // Tests the four bytes ending at index best, so a candidate that cannot beat best fails here.
  // With best 3 it tests bytes 0 to 3, hence the minimum match of 4; with best 10 it tests bytes 7
  // to 10. Earlier bytes may still differ, so callers compare again from 0.
  bool quick(int64_t p, int64_t c, int64_t best) const {
    for (int64_t k = best - 3; k <= best; ++k)
      if (cand(c, k) != cur(p, k)) return false;
    return true;
  }
  void literal(uint8_t b) {
    items.push_back(zqtest::lit(b));
    ++lit_stat[b].value;
  }
  void match(int64_t length, int64_t distance) {
    items.push_back(zqtest::match(static_cast<uint32_t>(length), static_cast<uint32_t>(distance)));
    ++lit_stat[static_cast<size_t>(length_symbol(static_cast<int>(length)))].value;
    ++dist_stat[static_cast<size_t>(distance_code(static_cast<int>(distance)))].value;
  }
  int64_t written() const { return static_cast<int64_t>(items.size()); }
  void inner(int64_t p, int64_t length, int64_t distance, int64_t last) {
    // A match that overlaps itself repeats its own bytes, and only its end is entered. Length 258
    // at distance 1 starts at offset 254; length 10 at distance 4 starts at offset 3. Without
    // overlap entry starts at offset 1, as p itself is already entered.
    int64_t from = distance >= length ? 1 : std::max<int64_t>(length - distance - 3, 1);
    for (int64_t q = p + from; q <= last; ++q) enter(q);
  }

  // Greedy search; tail: lengths limited, no goodLen, niceLen on any improvement.
  std::pair<int64_t, int64_t> greedy_search(int64_t p, int64_t c, bool tail, int64_t max_len) {
    // Starting at 3 makes 4 the shortest length recorded. If nothing is found, best_c stays 0 and
    // the returned distance means nothing, so the caller must check for best >= 4 first.
    int64_t best = 3, best_c = 0, limit = prm.max_chain, n = 0;
    while (usable(p, c)) {
      if (quick(p, c, best)) {
        if (tail) {
          int64_t r = equal(p, c, 0, max_len);
          if (r > best) {
            best = r;
            best_c = c;
            if (best >= prm.nice) break;
          }
        } else if (best < 32) {
          // The first comparison stops at 32 bytes, and good is judged on that capped length. A
          // good of 33 can therefore never take effect.
          int64_t r = equal(p, c, 0, 32);
          if (r > best) {
            // The comparison with max_chain lets the limit shrink once. For 48 it becomes 12; if
            // 12 or more candidates are already counted, the walk ends after this one.
            if (r >= prm.good && limit == prm.max_chain) limit = prm.max_chain >> 2;
            best = r;
            best_c = c;
            if (r == 32) best = equal(p, c, 32, 258);
            if (best >= prm.nice) break;
          }
        } else {
          int64_t r = equal(p, c, 0, 258);
          if (r > best) {
            best = r;
            best_c = c;
            if (best >= prm.nice) break;
          }
        }
      }
      // Candidates rejected by quick() count too. The test comes after the work, so a limit cut to
      // 0 (2 >> 2) still finishes the current candidate.
      if (++n >= limit) break;
      c = chain(c);
    }
    return {best, p - best_c};
  }

  int64_t final_bytes(int64_t p) {
    while (p < end && written() < room) {
      // The literal comes before the table update, and the loop condition has already made sure
      // that there is room for it.
      literal(cur(p, 0));
      // The lazy loops stop one item short of the room, so p can arrive here with four bytes still
      // readable. Such a position is entered as usual.
      if (end - p > 3) {
        enter(p);
      } else if (chain(p) >= p || chain(p) < e) {
        // A slot whose entry lies outside [e, p) is replaced by -win, which usable() refuses for
        // any p >= 0. Entries made during this call stay.
        chain(p) = static_cast<int32_t>(-win);
      }
      ++p;
    }
    return p;
  }

  int64_t greedy() {
    int64_t p = e;
    if (prm.max_chain == 0) return single_probe();
    // A step may match 258 bytes, and entering the last of them reads three more. Stopping 261
    // bytes before the end keeps both inside the input without limiting the length.
    int64_t main_end = end - 261;
    // With exactly 261 bytes and no flush, one position is still processed, so 261 and 262 bytes
    // both allow one step while 260 allow none.
    if (!flush && main_end == e) ++main_end;
    auto step = [&](bool tail) {
      // Entering first is what yields the old head; p is then already in the table and must not be
      // entered again by inner().
      int64_t c = enter(p);
      auto [best, d] = greedy_search(p, c, tail, std::min<int64_t>(end - 3 - p, 258));
      if (best >= 4) {
        match(best, d);
        // The gate looks at the length of a plain match but at the distance of an overlapping one.
        // With lazy 8, a 258-byte match at distance 300 leaves its inner positions out, while one
        // at distance 1 enters its last four.
        if (d >= best ? best <= prm.lazy : d <= prm.lazy) inner(p, best, d, p + best - 1);
        p += best;
      } else {
        literal(cur(p, 0));
        ++p;
      }
    };
    while (p < main_end && written() < room) step(false);
    // The bytes not reached stay unconsumed, and the caller must supply them again with more input
    // behind them.
    if (!flush) return p;
    while (p < end - 3 && written() < room) step(true);
    return final_bytes(p);
  }

  int64_t single_probe() {
    int64_t p = e;
    // Two bytes prime the hash and each step adds the third. Below three bytes no step runs, so
    // the guard avoids reading past the input.
    uint32_t h = end - e < 3 ? 0 : (static_cast<uint32_t>(cur(p, 0)) << 5) ^ cur(p, 1);
    auto step = [&](int64_t max_len) {
      // The hash rolls on from the previous position. With a 16-bit mask a trace of the byte
      // before the three remains: 'a' (0x61) shifted by 15 leaves 0x8000. The value thus depends
      // on visiting positions in order.
      h = ((h << 5) ^ cur(p, 2)) & hash_mask;
      int64_t c = head[h];
      head[h] = static_cast<int32_t>(p);
      int64_t length = usable(p, c) ? equal(p, c, 0, max_len) : 0;
      // There is no quick() here, so a match of 3 is accepted. An unusable head gives length 0 and
      // a literal.
      if (length < 3) {
        literal(cur(p, 0));
        ++p;
        return;
      }
      match(length, p - c);
      // Inner positions are all rolled through, whatever the length or distance, because skipping
      // one would leave h wrong for the next step.
      for (int64_t q = p + 1; q < p + length; ++q) {
        h = ((h << 5) ^ cur(q, 2)) & hash_mask;
        head[h] = static_cast<int32_t>(q);
      }
      p += length;
    };
    while (end - p > 260 && written() < room) step(258);
    if (!flush) return p;
    while (p < end - 2 && written() < room) step(std::min<int64_t>(end - p - 2, 258));
    while (p < end && written() < room) literal(cur(p++, 0));
    return p;
  }

  int64_t lazy() {
    // The loops below keep one item free for the pending literal or match, which needs a room of
    // at least 2. Input of 261 bytes or less never enters the main loop and also goes to the
    // fallback.
    if (room < 2 || e >= end - 261) return lazy_fallback();
    // The prev_ values describe the undecided position p - 1. A prev_len of 0 means nothing is
    // pending, and 3 means a pending literal without a match.
    int64_t p = e, prev_len = 0, prev_dist = 0, best_c = 0;
    uint8_t prev_lit = 0;
    auto step = [&](bool tail) {
      int64_t c = enter(p);
      // If the pending match has reached lazy, the search is skipped and best equals prev_len. The
      // comparison further down then keeps the pending match.
      int64_t best = prev_len;
      int64_t max_len = tail ? std::min<int64_t>(end - 3 - p, 258) : 258;
      if (prev_len < prm.lazy) {
        // The chain is shortened before the search, by the pending length, not during it as in the
        // greedy search. With max_chain 32 and good 8, a pending length of 8 leaves 8 candidates.
        int64_t limit = prev_len >= prm.good ? prm.max_chain >> 2 : prm.max_chain;
        // A candidate must be strictly longer than the pending match to replace it.
        best = std::max<int64_t>(prev_len, 3);
        for (int64_t n = 0; limit > 0 && n < limit && usable(p, c); ++n, c = chain(c)) {
          if (!quick(p, c, best)) continue;
          if (tail) {
            int64_t r = equal(p, c, 0, max_len);
            if (r > best) {
              best = r;
              best_c = c;
              if (best >= prm.nice) break;
            }
          } else if (best < 32) {
            int64_t r = equal(p, c, 0, 32);
            if (r > best) {
              best = r;
              best_c = c;
              if (r == 32) {
                best = equal(p, c, 32, 258);
                // In the main loop nice is tested only once 32 bytes agree, so a 20-byte match
                // does not end the search even if nice is 5. The tail search above tests it on any
                // improvement.
                if (best >= prm.nice) break;
              }
            }
          } else {
            int64_t r = equal(p, c, 0, 258);
            if (r > best) {
              best = r;
              best_c = c;
              if (best >= prm.nice) break;
            }
          }
        }
      }
      if (prev_len > 1) {
        // A pending 10 gives way to an 11 at p and becomes a literal; against another 10 it is
        // written as the match.
        if (prev_len < best || prev_len <= 3) {
          literal(prev_lit);
        } else {
          match(prev_len, prev_dist);
          // The pending match began at p - 1, so its last byte is p + prev_len - 2. Position p was
          // entered at the top of the step.
          inner(p, prev_len, prev_dist, p + prev_len - 2);
          // This leaves p on the last byte of the match, and the ++p below moves past it. A match
          // of 10 found at 100 is written at p = 101, then p becomes 109 and finally 110. Setting
          // best to 0 leaves nothing pending.
          p += prev_len - 2;
          best = 0;
        }
      }
      prev_dist = p - best_c;
      prev_len = best;
      prev_lit = cur(p, 0);
      ++p;
    };
    while (p < end - 261 && written() < room - 1) step(false);
    if (flush) {
      while (p < end - 3 && written() < room - 1) step(true);
    }
    // The loops can end with position p - 1 undecided. The item kept free above takes it, so the
    // room is not exceeded.
    if (prev_len > 1) {
      if (prev_len <= 3) {
        literal(prev_lit);
      } else {
        match(prev_len, prev_dist);
        // Unlike inner(), this enters overlapping matches without skipping, starting at p + 1. The
        // match starts at p - 1, so adding prev_len - 1 lands on the first byte after it.
        for (int64_t q = p + 1; q <= p + prev_len - 2; ++q) enter(q);
        p += prev_len - 1;
      }
    }
    return flush ? final_bytes(p) : p;
  }

  int64_t lazy_fallback() {
    int64_t p = e, max_len = 258, main_end = end - 261;
    if (!flush && main_end == e) {
      ++main_end;
      // In the one step allowed with exactly 261 bytes, lengths are capped at 257 instead of 258.
      max_len = 257;
    }
    auto step = [&](int64_t limit_len) {
      int64_t c = enter(p);
      int64_t best = 3, best_c = 0;
      // The fallback uses neither good, nice nor lazy: a search ends at max_chain, at an unusable
      // candidate or at the full length, and inner positions are entered whatever the length.
      for (int64_t n = 0; n < prm.max_chain && usable(p, c); ++n, c = chain(c)) {
        if (!quick(p, c, best)) continue;
        int64_t r = equal(p, c, 0, limit_len);
        if (r > best) {
          best = r;
          best_c = c;
          if (best >= limit_len) break;
        }
      }
      if (best >= 4) {
        match(best, p - best_c);
        inner(p, best, p - best_c, p + best - 1);
        p += best;
      } else {
        literal(cur(p, 0));
        ++p;
      }
    };
    while (p < main_end && written() < room) step(max_len);
    if (!flush) return p;
    while (p < end - 3 && written() < room) step(std::min<int64_t>(end - 3 - p, 258));
    return final_bytes(p);
  }
};

// Runs the library and the model over the same input in calls of `room`
// items, `piece` bytes at a time (flush 0 until the last piece), and compares
// everything after each call. With `copied_window` the remembered data is
// read from a copy of the input (the window pointer differs from the source
// pointer, the bytes are the same).
// With `custom`, the lazy function (or, with `custom_lazy` false, the greedy
// one) runs those parameters instead of the level's.
void compare(const std::vector<uint8_t>& data, int32_t level, uint32_t win, uint32_t hash, int32_t room,
             size_t piece, bool copied_window = false, const Params* custom = nullptr, bool custom_lazy = true) {
  const std::vector<uint8_t> copy = data;
  const uint8_t* remembered = copied_window ? copy.data() : data.data();
  MatcherTables lib(win, hash, static_cast<size_t>(room));
  // The model collects its items in its own vector, so its tables need no real item room.
  MatcherTables ref(win, hash, 1);
  const Params prm = custom ? *custom : kLevels[level];
  const bool lazy = custom ? custom_lazy : level % 10 >= 5;
  size_t at = 0;
  size_t supplied = std::min(piece, data.size());
  for (int calls = 0; at < data.size(); ++calls) {
    // A call may consume nothing while it waits for input; this bound turns endless lack of
    // progress into a failure.
    ASSERT_LT(calls, 1 << 20);
    const bool flush = supplied == data.size();
    const uint32_t len = static_cast<uint32_t>(supplied - at);
    auto r = custom ? zqtest::run_params(lib, lazy ? zqsDeflateLZ77Slow_8u : zqsDeflateLZ77Fast_8u,
                                         {prm.max_chain, prm.good, prm.nice, prm.lazy}, data.data() + at, len,
                                         flush ? 2 : 0, static_cast<uint32_t>(at), room)
                    : zqtest::run_level(lib, data.data() + at, len, level, flush ? 2 : 0, static_cast<uint32_t>(at),
                                        room, remembered + at);
    // The model reads remembered bytes from the input itself even when the library is given the
    // copy.
    Model m{data.data() + at, data.data() + at, static_cast<int64_t>(at), static_cast<int64_t>(supplied),
            win, hash - 1, ref.head, ref.prev, ref.lit_stat, ref.dist_stat, room, prm, flush, {}};
    const int64_t end = lazy ? m.lazy() : m.greedy();
    // Items come first because a difference in them explains the later ones in position, tables
    // and counts.
    ASSERT_EQ(r.items, m.items) << "call " << calls << " at " << at;
    ASSERT_EQ(static_cast<int64_t>(at + r.consumed), end) << "call " << calls;
    ASSERT_TRUE(lib.head == ref.head) << "call " << calls;
    ASSERT_TRUE(lib.prev == ref.prev) << "call " << calls;
    for (size_t s = 0; s < 286; ++s) ASSERT_EQ(lib.lit_stat[s].value, ref.lit_stat[s].value) << s;
    for (size_t s = 0; s < 30; ++s) ASSERT_EQ(lib.dist_stat[s].value, ref.dist_stat[s].value) << s;
    at += r.consumed;
    // A full room means that the call stopped for space, so the same input is offered again from
    // the new position. Otherwise it ran short of input, and another piece is added, up to the
    // end, where flush sets in.
    if (static_cast<int32_t>(r.items.size()) < room) supplied = std::min(supplied + piece, data.size());
  }
}

std::vector<std::vector<uint8_t>> inputs() {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& f : zqtest::corpus_files()) {
    if (f.name == "alice29.txt" || f.name == "kppkn.gtb" || f.name == "edge/backward65536" || f.name == "html" ||
        f.name == "edge/zerosukkanooa") {
      out.emplace_back(f.bytes.begin(), f.bytes.begin() + static_cast<ptrdiff_t>(std::min<size_t>(f.bytes.size(), 24000)));
    }
  }
  out.push_back(zqtest::compressible_bytes(20000, 77));
  std::vector<uint8_t> runs;
  // Run lengths go 1, 38, 75 and so on, wrapping at 700, with byte values cycling through 0, 1 and
  // 2. They cover runs both below and above the 258-byte limit.
  for (int i = 0; i < 40; ++i) runs.insert(runs.end(), static_cast<size_t>(1 + (i * 37) % 700), static_cast<uint8_t>(i % 3));
  out.push_back(runs);
  return out;
}

TEST(Lz77Reference, EveryLevelAgreesWithTheModel) {
  ZQ_REQUIRE_CORPUS();
  const auto all = inputs();
  for (int32_t level = 0; level < 30; ++level) {
    for (size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", input " << i);
      // The room of 65536 items exceeds any of these inputs, so a single flushed call handles the
      // whole input.
      compare(all[i], level, 32768, 65536, 1 << 16, all[i].size());
    }
  }
}

TEST(Lz77Reference, WindowApartFromTheSource) {
  ZQ_REQUIRE_CORPUS();
  const auto all = inputs();
  for (int32_t level : {1, 4, 6, 9, 13, 17}) {
    const auto& data = all[static_cast<size_t>(level) % all.size()];
    SCOPED_TRACE(testing::Message() << "level " << level);
    // Pieces of 3000 bytes force several calls, so candidates from before the entry position are
    // read through the separate copy.
    compare(data, level, 32768, 65536, 4000, 3000, true);
  }
}

TEST(Lz77Reference, PiecesRoomsWindowsAndHashSizes) {
  ZQ_REQUIRE_CORPUS();
  const auto all = inputs();
  struct Case {
    uint32_t win, hash;
    int32_t room;
    size_t piece;
  };
  // A room of 1 forces the lazy fallback, and 2 is the least the lazy loop accepts. A piece of 261
  // bytes meets the single-step boundary, while 1 << 20 exceeds the input and flushes from the
  // first call.
  const Case cases[] = {
      {32768, 65536, 1 << 16, 1000}, {32768, 65536, 1, 1 << 20}, {32768, 65536, 2, 1 << 20},
      {4096, 256, 3, 1 << 20},       {256, 4096, 100, 5000},     {1024, 1024, 1000, 261},
  };
  for (const Case& c : cases) {
    for (int32_t level : {0, 1, 3, 5, 8, 11, 16, 19, 24}) {
      const auto& data = all[static_cast<size_t>(level) % all.size()];
      const std::vector<uint8_t> part(data.begin(), data.begin() + static_cast<ptrdiff_t>(std::min<size_t>(data.size(), 6000)));
      SCOPED_TRACE(testing::Message() << "level " << level << ", window " << c.win << ", hash " << c.hash << ", room "
                                      << c.room << ", piece " << c.piece);
      compare(part, level, c.win, c.hash, c.room, c.piece);
    }
  }
}

// Chains longer than any level's, and searches that end early or never
// shorten, through the two functions with parameters of the caller's own.
TEST(Lz77Reference, CallerParametersAgreeWithTheModel) {
  ZQ_REQUIRE_CORPUS();
  const auto all = inputs();
  const Params lazy_cases[] = {{2000, 258, 258, 258}, {1500, 4, 258, 40}, {1, 4, 4, 4}, {7, 300, 5, 6}};
  // (goodLen 12 shortens long chains in mid-search; 32 only at a full 32
  // bytes; 33 never.)
  const Params greedy_cases[] = {{2000, 258, 258, 4}, {2, 4, 4, 300}, {40, 12, 100, 20}, {40, 32, 200, 8},
                                 {40, 33, 200, 8}};
  for (size_t i = 0; i < all.size(); ++i) {
    const std::vector<uint8_t> part(all[i].begin(),
                                    all[i].begin() + static_cast<ptrdiff_t>(std::min<size_t>(all[i].size(), 12000)));
    for (const Params& p : lazy_cases) {
      SCOPED_TRACE(testing::Message() << "lazy " << p.max_chain << "/" << p.good << "/" << p.nice << "/" << p.lazy
                                      << ", input " << i);
      // The level argument is ignored when parameters are given; the last argument picks the
      // function.
      compare(part, 0, 32768, 65536, 1 << 16, part.size(), false, &p, true);
    }
    for (const Params& p : greedy_cases) {
      SCOPED_TRACE(testing::Message() << "greedy " << p.max_chain << ", input " << i);
      compare(part, 0, 32768, 65536, 1 << 16, part.size(), false, &p, false);
    }
  }
}

}  // namespace
