// lz4_hc.cpp - high-compression LZ4 block encoder: hash-chain search for the
// longest match at each position, then a lookahead over up to three
// overlapping matches that decides where each match is cut.

#include "lz4/lz4_hc.hpp"

#include "lz4/lz4_sequence.hpp"
#include "lz4/lz4_wide_avx2.hpp"

#include <algorithm>

namespace zq::lz4 {
namespace {

constexpr uint32_t kHashMask = kHcHeadEntries - 1;
constexpr int32_t kChainMask = kHcChainEntries - 1;
// A candidate 65535 or more positions back ends the walk.
constexpr int32_t kMaxDistance = 65534;
// Matches end at least this many bytes before the source end; searches start
// at least kSearchEndMargin bytes before it.
constexpr int32_t kMatchEndMargin = 5;
constexpr int32_t kSearchEndMargin = 13;
// Within this distance of the match bound candidates are counted in full.
constexpr int32_t kNearEnd = 32;
// Lookahead: a match cut to make room for the next one keeps at most this
// many bytes; matches that start fewer than kMinStep bytes apart replace
// each other; step 10 cuts at most kLongFirst bytes back.
constexpr int32_t kOptimalLen = 18;
constexpr int32_t kMinStep = 3;
constexpr int32_t kLongFirst = 15;
constexpr int32_t kMinLen = static_cast<int32_t>(kMinMatch);

struct Match {
  int32_t pos;   // stream position where the match starts
  int32_t len;
  int32_t from;  // stream position it copies from
};

inline void advance(Match& m, int32_t by) {
  m.pos += by;
  m.from += by;
  m.len -= by;
}

template <bool kDict>
class HcEncoder {
 public:
  explicit HcEncoder(const HcJob& job)
      : job_(job),
        base_(job.src - job.src_idx),
        src_end_(job.src_idx + job.src_len),
        match_bound_(src_end_ - kMatchEndMargin),
        search_bound_(src_end_ - kSearchEndMargin),
        next_entry_(job.src_idx),
        attempts_(1 << (job.level - 1)),
        anchor_(job.src_idx),
        out_(job.dst),
        out_end_(job.dst + (job.capacity > 0 ? job.capacity : 0)) {}

  HcResult run() {
    int32_t pos = job_.src_idx + 1;
    while (pos < search_bound_) {
      Match m1;
      if (!best_match(pos, m1)) {
        ++pos;
        continue;
      }
      if (!lookahead(m1)) return {zqStsDstFull, 0};
      pos = anchor_;
    }
    const size_t lit_len = static_cast<size_t>(src_end_ - anchor_);
    if (static_cast<ptrdiff_t>(last_literals_bytes(lit_len)) > out_end_ - out_) return {zqStsDstFull, 0};
    out_ = write_last_literals(out_, base_ + anchor_, lit_len);
    return {zqStsOk, static_cast<int32_t>(out_ - job_.dst)};
  }

 private:
  // Byte address of a stream position on the candidate side.
  const uint8_t* at(int32_t pos) const {
    if (kDict && pos < job_.dict_len) return job_.dict + pos;
    return base_ + pos;
  }

  // Enters every position not yet entered up to and including pos.
  void enter_up_to(int32_t pos) {
    for (; next_entry_ <= pos; ++next_entry_) {
      const uint32_t h = position_hash(0, load_le32(base_ + next_entry_)) & kHashMask;
      job_.chain[next_entry_ & kChainMask] = job_.head[h];
      job_.head[h] = next_entry_;
    }
  }

  // Equal bytes from pos and cand onward, up to the match bound.
  int32_t forward(int32_t pos, int32_t cand) const {
    const size_t limit = static_cast<size_t>(match_bound_ - pos);
    if (!kDict || cand >= job_.dict_len) return static_cast<int32_t>(count_equal(base_ + pos, base_ + cand, limit));
    const size_t dict_part = std::min(limit, static_cast<size_t>(job_.dict_len - cand));
    const size_t k = count_equal(base_ + pos, job_.dict + cand, dict_part);
    if (k < dict_part) return static_cast<int32_t>(k);
    return static_cast<int32_t>(k + count_equal(base_ + pos + k, base_ + job_.dict_len, limit - k));
  }

  // Equal bytes before pos and cand, at most limit (limit <= cand).
  int32_t backward(int32_t pos, int32_t cand, int32_t limit) const {
    const size_t n = static_cast<size_t>(limit);
    if (!kDict || cand - limit >= job_.dict_len)
      return static_cast<int32_t>(count_equal_backward(base_ + pos, base_ + cand, n));
    if (cand <= job_.dict_len) return static_cast<int32_t>(count_equal_backward(base_ + pos, job_.dict + cand, n));
    const size_t buffer_part = static_cast<size_t>(cand - job_.dict_len);
    const size_t k = count_equal_backward(base_ + pos, base_ + cand, buffer_part);
    if (k < buffer_part) return static_cast<int32_t>(k);
    return static_cast<int32_t>(
        k + count_equal_backward(base_ + pos - k, job_.dict + job_.dict_len, n - buffer_part));
  }

  // False when a match of pos against cand certainly has `need` or fewer
  // bytes (the four bytes ending at offset need differ). Never wrong the
  // other way, so it only saves counting.
  bool may_exceed(int32_t pos, int32_t cand, int32_t need) const {
    if (pos + need >= match_bound_) return false;
    if (need < 0) return true;
    // The four bytes ending at offset need, or the first need + 1 bytes.
    const int32_t start = need < kMinLen - 1 ? 0 : need - (kMinLen - 1);
    const int32_t first = cand + start;
    if (kDict && first < job_.dict_len && first + kMinLen > job_.dict_len) return true;
    if (pos + start + kMinLen > src_end_) return true;
    const uint32_t diff = load_le32(base_ + pos + start) ^ load_le32(at(first));
    const int32_t bytes = need - start + 1;
    return (bytes >= kMinLen ? diff : diff & ((1u << (8 * bytes)) - 1)) == 0;
  }

  // The first candidate of a search at pos, entering positions up to it;
  // 0 (no candidate) when pos was entered before.
  int32_t first_candidate(int32_t pos) {
    if (pos < next_entry_) return 0;
    enter_up_to(pos);
    return job_.chain[pos & kChainMask];
  }

  int32_t next_candidate(int32_t cand) const { return job_.chain[cand & kChainMask]; }

  bool best_match(int32_t pos, Match& m) {
    int32_t cand = first_candidate(pos);
    int32_t best = kMinLen - 1;
    int32_t from = 0;
    const bool near_end = pos + kNearEnd > match_bound_;
    if (!kDict && !near_end) {
      best_match_in_memory(pos, cand, best, from);
    } else {
      best_match_near_end_or_dict(pos, cand, near_end, best, from);
    }
    if (best < kMinLen) return false;
    m = {pos, best, from};
    return true;
  }

  // The walk of best_match() for candidates in memory away from the match
  // bound: a candidate is counted only if the four bytes ending at offset
  // best agree, which cannot change the result.
  void best_match_in_memory(int32_t pos, int32_t cand, int32_t& best, int32_t& from) const {
    const uint8_t* const here = base_ + pos;
    uint32_t tail = load_le32(here + best - (kMinLen - 1));
    for (int32_t left = attempts_; left > 0; --left) {
      if (cand <= 0 || pos - cand > kMaxDistance || cand >= pos) break;
      // The next link is loaded before the tests below, so a mispredicted
      // test does not delay the walk.
      const int32_t next = next_candidate(cand);
      if (load_le32(base_ + cand + best - (kMinLen - 1)) == tail) {
        const int32_t len = forward(pos, cand);
        if (len > best) {
          best = len;
          from = cand;
          if (pos + best >= match_bound_) break;  // nothing can be longer
          tail = load_le32(here + best - (kMinLen - 1));
        }
      }
      cand = next;
    }
  }

  void best_match_near_end_or_dict(int32_t pos, int32_t cand, bool near_end, int32_t& best, int32_t& from) const {
    for (int32_t left = attempts_; left > 0; --left) {
      if (cand <= 0 || pos - cand > kMaxDistance || cand >= pos) break;
      if (near_end || may_exceed(pos, cand, best)) {
        const int32_t len = forward(pos, cand);
        if (len > best) {
          best = len;
          from = cand;
        }
      }
      cand = next_candidate(cand);
    }
  }

  // The longest match around pos reaching back no further than lo, longer
  // than len; returns its length (len when none is longer) and sets r.
  int32_t wider_match(int32_t pos, int32_t lo, int32_t len, Match& r) {
    int32_t cand = first_candidate(pos);
    const bool near_end = pos + kNearEnd > match_bound_;
    if (!kDict && !near_end) return wider_match_in_memory(pos, cand, pos - lo, len, r);
    int32_t back_limit = pos - lo;
    for (int32_t left = attempts_; left > 0; --left, cand = next_candidate(cand)) {
      if (cand <= 0 || pos - cand > kMaxDistance) break;
      if (cand >= pos) {
        if (near_end) continue;
        break;
      }
      __builtin_prefetch(job_.chain + (cand & kChainMask));
      if (!kDict && near_end) {
        const int32_t f = forward(pos, cand);
        if (f > len) {
          len = f;
          r = {pos, f, cand};
        }
        continue;
      }
      if (cand < back_limit) back_limit = cand;
      // Away from the bound the walk cannot end at this candidate, and it
      // is taken only if its forward count exceeds len - back_limit: test
      // that first and skip the backward count when it cannot.
      if (pos + len < match_bound_ && !may_exceed(pos, cand, len - back_limit)) continue;
      const int32_t b = backward(pos, cand, back_limit);
      if (pos - b + len >= match_bound_) break;
      // The dictionary form takes a candidate after the dictionary, or any
      // near the end, on its forward count alone.
      const bool forward_alone = kDict && (cand >= job_.dict_len || near_end);
      const int32_t need = forward_alone ? len : len - b;
      if (!may_exceed(pos, cand, need)) continue;
      const int32_t f = forward(pos, cand);
      if (f > need) {
        len = b + f;
        r = {pos - b, len, cand - b};
      }
    }
    return len;
  }

  // wider_match() for candidates in memory away from the match bound.
  int32_t wider_match_in_memory(int32_t pos, int32_t cand, int32_t back_limit, int32_t len, Match& r) const {
    for (int32_t left = attempts_; left > 0; --left) {
      if (cand <= 0 || pos - cand > kMaxDistance || cand >= pos) break;
      const int32_t next = next_candidate(cand);
      if (cand < back_limit) back_limit = cand;
      const int32_t b = backward(pos, cand, back_limit);
      if (pos - b + len >= match_bound_) break;
      const int32_t f = forward(pos, cand);
      if (b + f > len) {
        len = b + f;
        r = {pos - b, len, cand - b};
      }
      cand = next;
    }
    return len;
  }

  // Runs the lookahead from the match m1 found by a best-match search and
  // writes the sequences it settles on; false when one does not fit.
  bool lookahead(Match m1) {
    Match m0 = m1, m2{}, m3{};
    bool search2 = true;
    for (;;) {
      if (search2) {
        int32_t len2 = m1.len;
        if (m1.pos + m1.len < search_bound_) len2 = wider_match(m1.pos + m1.len - 2, m1.pos, m1.len, m2);
        if (len2 == m1.len) return write(m1);
        if (m0.pos < m1.pos && m2.pos < m1.pos + m0.len) m1 = m0;
        if (m2.pos - m1.pos < kMinStep) {
          m1 = m2;
          continue;
        }
        search2 = false;
      }
      if (m2.pos - m1.pos < kOptimalLen) {
        int32_t keep = std::min(m1.len, kOptimalLen);
        if (m1.pos + keep > m2.pos + m2.len - kMinLen) keep = m2.pos - m1.pos + m2.len - kMinLen;
        const int32_t correction = keep - (m2.pos - m1.pos);
        if (correction > 0) advance(m2, correction);
      }
      int32_t len3 = m2.len;
      if (m2.pos + m2.len < search_bound_) len3 = wider_match(m2.pos + m2.len - 3, m2.pos, m2.len, m3);
      if (len3 == m2.len) {
        if (m2.pos < m1.pos + m1.len) m1.len = m2.pos - m1.pos;
        return write(m1) && write(m2);
      }
      const int32_t end1 = m1.pos + m1.len;
      if (m3.pos < end1 + kMinStep) {
        if (m3.pos >= end1) {
          if (m2.pos < end1) {
            advance(m2, end1 - m2.pos);
            if (m2.len < kMinLen) m2 = m3;
          }
          if (!write(m1)) return false;
          m1 = m3;
          m0 = m2;
          search2 = true;
        } else {
          m2 = m3;
        }
        continue;
      }
      if (m2.pos < end1) {
        if (m2.pos - m1.pos < kLongFirst) {
          m1.len = std::min(m1.len, kOptimalLen);
          if (m1.pos + m1.len > m2.pos + m2.len - kMinLen) m1.len = m2.pos - m1.pos + m2.len - kMinLen;
          const int32_t correction = m1.len - (m2.pos - m1.pos);
          if (correction > 0) advance(m2, correction);
        } else {
          m1.len = m2.pos - m1.pos;
        }
      }
      if (!write(m1)) return false;
      m1 = m2;
      m2 = m3;
    }
  }

  // Writes the literals up to m and m itself; false when they do not fit.
  bool write(const Match& m) {
    const size_t lit_len = static_cast<size_t>(m.pos - anchor_);
    const size_t size = sequence_bytes(lit_len, static_cast<size_t>(m.len));
    if (static_cast<ptrdiff_t>(size) > out_end_ - out_) return false;
    out_ = write_sequence(out_, base_ + anchor_, lit_len, static_cast<uint32_t>(m.pos - m.from),
                          static_cast<size_t>(m.len));
    anchor_ = m.pos + m.len;
    return true;
  }

  const HcJob& job_;
  const uint8_t* const base_;  // address of stream position 0 outside the dictionary
  const int32_t src_end_;
  const int32_t match_bound_;
  const int32_t search_bound_;
  int32_t next_entry_;
  const int32_t attempts_;
  int32_t anchor_;
  uint8_t* out_;
  uint8_t* const out_end_;
};

}  // namespace

HcResult encode_hc(const HcJob& job) {
  if (job.dict) return HcEncoder<true>(job).run();
  return HcEncoder<false>(job).run();
}

}  // namespace zq::lz4
