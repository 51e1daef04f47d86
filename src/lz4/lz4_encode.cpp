// lz4_encode.cpp - the fast LZ4 block encoder: one candidate per hash slot,
// positions entered three at a time, an accelerated advance through data that
// does not match. Serves the plain, prefix and dictionary entry points.

#include "lz4/lz4_encode.hpp"

#include "lz4/lz4_sequence.hpp"
#include "lz4/lz4_wide_avx2.hpp"

namespace zq::lz4 {
namespace {

// Searches start only where at least this many source bytes remain, and
// matches end this many bytes before the source end: the last bytes of every
// block are literals.
constexpr int32_t kSearchMargin = 44;
constexpr int32_t kMatchEndMargin = 12;
constexpr int32_t kMaxOffset = 65535;
// A dictionary candidate needs this many dictionary bytes from its address on.
constexpr ptrdiff_t kDictCandidateBytes = 8;
// A sequence is written only while its estimate leaves this much room.
constexpr int32_t kSafeRoomMargin = 9;
// Batches of three positions; after a sequence with this many literals the
// wide-slot encoder speeds up by one position per eight failed batches.
constexpr int32_t kBatch = 3;
constexpr int32_t kAccelerateAfterLiterals = 64;
constexpr int32_t kAccelerateShift = 3;

// The slot of a position: one CRC-32C step from its fifth byte over its
// first four.
inline uint32_t hash_of(uint32_t word, uint8_t fifth) { return position_hash(fifth, word) & (kHashSlots - 1); }
inline uint32_t hash_slot(const uint8_t* p) { return hash_of(load_le32(p), p[4]); }

// A candidate that passed its tests: where its bytes are, and how far a match
// with it may run forward and backward on the candidate's side.
struct Candidate {
  const uint8_t* at;
  int64_t forward_limit;
  int64_t backward_limit;
  uint32_t offset;
};

template <typename Slot, History kHistory, bool kSafe>
class FastEncoder {
 public:
  explicit FastEncoder(const FastEncodeJob& job)
      : job_(job),
        src_(job.src),
        n_(job.src_len),
        slots_(reinterpret_cast<Slot*>(job.table)),
        out_(job.dst),
        out_end_(job.dst + (job.capacity > 0 ? job.capacity : 0)),
        base_(kHistory == History::None ? 0 : job.src_idx) {}

  FastEncodeResult run() {
    const int32_t search_end = n_ - kSearchMargin;
    int32_t anchor = 0;
    int32_t last_literals = 0;
    // The first match: one position at a time, never extended backwards.
    int32_t pos = 1;
    Candidate cand{};
    for (;; ++pos) {
      if (pos >= search_end) return finish(anchor);
      if (probe(pos, enter(pos), load_le32(src_ + pos), cand)) break;
    }
    int32_t len = extend_forward(pos, cand);
    if (!emit(anchor, pos, len, cand.offset)) return finish(anchor);
    last_literals = pos - anchor;
    anchor = pos + len;

    for (;;) {
      // The main search: three positions per batch.
      const bool accelerate = wide_slots() && last_literals >= kAccelerateAfterLiterals;
      if (kHistory == History::None) {
        uint32_t c = 0;
        pos = accelerate ? search_plain<true>(anchor, search_end, c) : search_plain<false>(anchor, search_end, c);
        cand = {src_ + c, INT64_MAX, c, static_cast<uint32_t>(pos) - c};
      } else {
        pos = accelerate ? search<true>(anchor, search_end, cand) : search<false>(anchor, search_end, cand);
      }
      if (pos < 0) return finish(anchor);
      len = extend_forward(pos, cand);
      // The next search starts where the match ends, known before the
      // backward extension: the search does not wait for it.
      const int32_t match_end = pos + len;
      // Backward extension, within the literals and the candidate's history.
      int64_t back_limit = pos - anchor;
      if (cand.backward_limit < back_limit) back_limit = cand.backward_limit;
      const int64_t readable = pos < cand.backward_limit ? pos : cand.backward_limit;
      const int32_t back = static_cast<int32_t>(count_equal_backward_8(
          src_ + pos, cand.at, static_cast<size_t>(back_limit), static_cast<size_t>(readable)));
      pos -= back;
      len += back;
      cand.at -= back;
      if (!emit(anchor, pos, len, cand.offset)) return finish(anchor);
      last_literals = pos - anchor;
      anchor = match_end;
    }
  }

 private:
  static constexpr bool wide_slots() { return sizeof(Slot) == 4; }

  // The main search from q on, three positions per batch: the first position
  // whose candidate matches (with cand set), or -1 once q reaches search_end.
  template <bool kAccelerate>
  [[gnu::always_inline]] int32_t search(int32_t q, int32_t search_end, Candidate& cand) {
    const uint8_t* const src = src_;
    Slot* const slots = slots_;
    const int64_t base = kHistory == History::None ? 0 : base_;
    int32_t skip = 1 << kAccelerateShift;
    for (;;) {
      if (q >= search_end) return -1;
      // One load gives the three words and the three fifth bytes.
      const uint64_t bytes = load_le64(src + q);
      const auto w0 = static_cast<uint32_t>(bytes), w1 = static_cast<uint32_t>(bytes >> 8),
                 w2 = static_cast<uint32_t>(bytes >> 16);
      const uint32_t h0 = hash_of(w0, static_cast<uint8_t>(bytes >> 32));
      const uint32_t h1 = hash_of(w1, static_cast<uint8_t>(bytes >> 40));
      const uint32_t h2 = hash_of(w2, static_cast<uint8_t>(bytes >> 48));
      const int64_t c0 = slots[h0], c1 = slots[h1], c2 = slots[h2];
      slots[h0] = static_cast<Slot>(base + q);
      slots[h1] = static_cast<Slot>(base + q + 1);
      slots[h2] = static_cast<Slot>(base + q + 2);
      if (probe(q, c0, w0, cand)) return q;
      if (probe(q + 1, c1, w1, cand)) return q + 1;
      if (probe(q + 2, c2, w2, cand)) return q + 2;
      q += kAccelerate ? (kBatch - 1) + (skip++ >> kAccelerateShift) : kBatch;
    }
  }

  // The same search for a self-contained block, where every slot names an
  // earlier source position: the candidate (its position in c) is read
  // before its offset is judged.
  template <bool kAccelerate>
  [[gnu::always_inline]] int32_t search_plain(uint32_t q, int32_t search_end, uint32_t& c) {
    const uint8_t* const src = src_;
    Slot* const slots = slots_;
    const auto end = static_cast<uint32_t>(search_end);
    uint32_t skip = 1 << kAccelerateShift;
    while (q < end) {
      // Separate loads of the three words and fifth bytes: loads are
      // cheaper here than the shifts and moves that split one wide load.
      const uint8_t* const at = src + q;
      const uint32_t w0 = load_le32(at), w1 = load_le32(at + 1), w2 = load_le32(at + 2);
      const uint32_t h0 = hash_of(w0, at[4]);
      const uint32_t h1 = hash_of(w1, at[5]);
      const uint32_t h2 = hash_of(w2, at[6]);
      const uint32_t c0 = slots[h0], c1 = slots[h1], c2 = slots[h2];
      slots[h0] = static_cast<Slot>(q);
      slots[h1] = static_cast<Slot>(q + 1);
      slots[h2] = static_cast<Slot>(q + 2);
      if (load_le32(src + c0) == w0 && (!wide_slots() || q - c0 <= kMaxOffset)) {
        c = c0;
        return static_cast<int32_t>(q);
      }
      if (load_le32(src + c1) == w1 && (!wide_slots() || q + 1 - c1 <= kMaxOffset)) {
        c = c1;
        return static_cast<int32_t>(q + 1);
      }
      if (load_le32(src + c2) == w2 && (!wide_slots() || q + 2 - c2 <= kMaxOffset)) {
        c = c2;
        return static_cast<int32_t>(q + 2);
      }
      q += kAccelerate ? (kBatch - 1) + (skip++ >> kAccelerateShift) : kBatch;
    }
    return -1;
  }

  // Enters pos into its slot and returns the slot's previous candidate.
  int64_t enter(int32_t pos) {
    Slot& slot = slots_[hash_slot(src_ + pos)];
    const int64_t previous = slot;
    slot = static_cast<Slot>(base_ + pos);
    return previous;
  }

  // Tests the candidate stream position c for a match at source offset pos,
  // whose first four bytes are `word`.
  bool probe(int32_t pos, int64_t c, uint32_t word, Candidate& cand) const {
    const int64_t base = kHistory == History::None ? 0 : base_;
    const int64_t stream_pos = base + pos;
    if (wide_slots() && stream_pos - c > kMaxOffset) return false;
    const int64_t rel = c - base;  // candidate's offset from src_, negative in history
    const uint8_t* at;
    int64_t forward_limit = INT64_MAX;
    int64_t backward_limit;
    if (kHistory == History::Dictionary && rel < 0) {
      const uint8_t* const dict_end = job_.dict + job_.dict_len;
      if (rel < -static_cast<int64_t>(job_.dict_len)) return false;  // before the dictionary
      at = dict_end + rel;
      if (dict_end - at < kDictCandidateBytes) return false;
      forward_limit = dict_end - at;
      backward_limit = at - job_.dict;
    } else {
      at = src_ + rel;
      backward_limit = kHistory == History::Dictionary ? rel : c;
    }
    if (load_le32(at) != word) return false;
    cand = {at, forward_limit, backward_limit, static_cast<uint32_t>(stream_pos - c)};
    return true;
  }

  int32_t extend_forward(int32_t pos, const Candidate& cand) const {
    int64_t max_len = (n_ - kMatchEndMargin) - pos;
    if (cand.forward_limit < max_len) max_len = cand.forward_limit;
    return static_cast<int32_t>(kMinMatch + count_equal(src_ + pos + kMinMatch, cand.at + kMinMatch,
                                                        static_cast<size_t>(max_len) - kMinMatch));
  }

  // Writes the sequence of literals [anchor, pos) and the match; false when
  // the safe encoder's estimate says it does not fit.
  bool emit(int32_t anchor, int32_t pos, int32_t len, uint32_t offset) {
    const size_t lit_len = static_cast<size_t>(pos - anchor);
    if (kSafe) {
      const size_t estimate = lit_len + 3 + extension_bytes(lit_len) + extension_bytes(static_cast<size_t>(len));
      if (static_cast<ptrdiff_t>(estimate) > (out_end_ - out_) - kSafeRoomMargin) return false;
    }
    // The wide writes' overrun stays under later output: the final sequence
    // has at least 12 literals, or (safe encoder, after a stop) fills the
    // room, which this sequence's margin keeps above the overrun.
    static_assert(kSafeRoomMargin > kWideWriteOverrun);
    out_ = write_sequence_wide(out_, src_ + anchor, lit_len, offset, static_cast<size_t>(len));
    return true;
  }

  FastEncodeResult finish(int32_t anchor) {
    size_t count = static_cast<size_t>(n_ - anchor);
    if (kSafe) {
      const size_t room = static_cast<size_t>(out_end_ - out_);
      if (count > room - 1) count = room - 1;
      while (count + 1 + extension_bytes(count) > room) --count;
    }
    out_ = write_last_literals(out_, src_ + anchor, count);
    const int32_t consumed = anchor + static_cast<int32_t>(count);
    return {consumed == n_ ? zqStsOk : zqStsDstFull, static_cast<int32_t>(out_ - job_.dst), consumed};
  }

  const FastEncodeJob& job_;
  const uint8_t* const src_;
  const int32_t n_;
  Slot* const slots_;
  uint8_t* out_;
  uint8_t* const out_end_;
  const int64_t base_;  // stream position of src_[0]
};

template <typename Slot, History kHistory>
FastEncodeResult encode_with(const FastEncodeJob& job) {
  if (job.capacity >= 0) return FastEncoder<Slot, kHistory, true>(job).run();
  return FastEncoder<Slot, kHistory, false>(job).run();
}

}  // namespace

FastEncodeResult encode_fast(const FastEncodeJob& job) {
  switch (job.history) {
    case History::Prefix:
      return encode_with<int32_t, History::Prefix>(job);
    case History::Dictionary:
      return encode_with<int32_t, History::Dictionary>(job);
    case History::None:
      break;
  }
  if (job.wide_slots) return encode_with<int32_t, History::None>(job);
  return encode_with<uint16_t, History::None>(job);
}

}  // namespace zq::lz4
