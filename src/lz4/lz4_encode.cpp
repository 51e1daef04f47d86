// lz4_encode.cpp - the fast LZ4 block encoder: one candidate per hash slot,
// positions entered three at a time, an accelerated advance through data that
// does not match. Serves the plain, prefix and dictionary entry points.

#include "lz4/lz4_encode.hpp"

#include "lz4/lz4_sequence.hpp"
#include "lz4/lz4_wide_avx2.hpp"

#include <immintrin.h>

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

// The main search of a self-contained block, where every slot names an
// earlier source position: from q on, three positions per batch, the first
// position whose candidate matches (c its candidate), or -1 once q reaches
// search_end. Written out in assembly: the compiler's version of this loop
// keeps values on the stack and copies registers, about half again the
// instructions per batch.
template <typename Slot, bool kAccelerate>
[[gnu::always_inline]] inline int32_t search_plain(const uint8_t* src, Slot* slots, uint32_t q, int32_t search_end,
                                                   uint32_t& c) {
  constexpr bool kWide = sizeof(Slot) == 4;
  uint64_t at = q;
  uint64_t w0, w1, w2, h0, h1, h2, c0, c1, c2;
  [[maybe_unused]] uint64_t skip = 1 << kAccelerateShift;
  const auto end = static_cast<uint32_t>(search_end);
  // One batch: the three words and fifth bytes, their slots, the three
  // candidates read before the three positions are stored, then the
  // tests in order (with 32-bit slots, a candidate whose four bytes
  // agree is also tested for its distance).
#define ZQ_LZ4_BATCH(LOAD_SLOT, STORE_SLOT_Q, STORE_SLOT_H0, SCALE)                                \
  "1:\n\t"                                                                                         \
  "cmpl %[end], %k[at]\n\t"                                                                        \
  "jae 9f\n\t"                                                                                     \
  "movl (%[src],%[at]), %k[w0]\n\t"                                                                \
  "movzbl 4(%[src],%[at]), %k[h0]\n\t"                                                             \
  "movl 1(%[src],%[at]), %k[w1]\n\t"                                                               \
  "movzbl 5(%[src],%[at]), %k[h1]\n\t"                                                             \
  "movl 2(%[src],%[at]), %k[w2]\n\t"                                                               \
  "movzbl 6(%[src],%[at]), %k[h2]\n\t"                                                             \
  "crc32l %k[w0], %k[h0]\n\t"                                                                      \
  "crc32l %k[w1], %k[h1]\n\t"                                                                      \
  "crc32l %k[w2], %k[h2]\n\t"                                                                      \
  "andl $0xfff, %k[h0]\n\t"                                                                        \
  "andl $0xfff, %k[h1]\n\t"                                                                        \
  "andl $0xfff, %k[h2]\n\t" LOAD_SLOT " (%[slots],%[h0]," SCALE "), %k[c0]\n\t" LOAD_SLOT          \
  " (%[slots],%[h1]," SCALE "), %k[c1]\n\t" LOAD_SLOT " (%[slots],%[h2]," SCALE                    \
  "), %k[c2]\n\t" STORE_SLOT_Q ", (%[slots],%[h0]," SCALE ")\n\t"                                  \
  "leal 1(%[at]), %k[h0]\n\t" STORE_SLOT_H0 ", (%[slots],%[h1]," SCALE ")\n\t"                     \
  "leal 2(%[at]), %k[h0]\n\t" STORE_SLOT_H0 ", (%[slots],%[h2]," SCALE ")\n\t"                     \
  "cmpl (%[src],%[c0]), %k[w0]\n\t"                                                                \
  "je 10f\n"                                                                                       \
  "11:\n\t"                                                                                        \
  "cmpl (%[src],%[c1]), %k[w1]\n\t"                                                                \
  "je 20f\n"                                                                                       \
  "21:\n\t"                                                                                        \
  "cmpl (%[src],%[c2]), %k[w2]\n\t"                                                                \
  "je 30f\n"                                                                                       \
  "31:\n\t"
#define ZQ_LZ4_ADVANCE_3 "addl $3, %k[at]\n\tjmp 1b\n"
#define ZQ_LZ4_ADVANCE_SKIP                                                                        \
  "movl %k[skip], %k[h0]\n\t"                                                                      \
  "shrl $3, %k[h0]\n\t"                                                                            \
  "leal 2(%[at],%[h0]), %k[at]\n\t"                                                                \
  "incl %k[skip]\n\t"                                                                              \
  "jmp 1b\n"
#define ZQ_LZ4_FOUND_NEAR                                                                          \
  "10:\n\t"                                                                                        \
  "jmp 8f\n"                                                                                       \
  "20:\n\t"                                                                                        \
  "movq %[c1], %[c0]\n\t"                                                                          \
  "incl %k[at]\n\t"                                                                                \
  "jmp 8f\n"                                                                                       \
  "30:\n\t"                                                                                        \
  "movq %[c2], %[c0]\n\t"                                                                          \
  "addl $2, %k[at]\n\t"                                                                            \
  "jmp 8f\n"
#define ZQ_LZ4_FOUND_WITHIN_64K                                                                    \
  "10:\n\t"                                                                                        \
  "movl %k[at], %k[h0]\n\t"                                                                        \
  "subl %k[c0], %k[h0]\n\t"                                                                        \
  "cmpl $0xffff, %k[h0]\n\t"                                                                       \
  "ja 11b\n\t"                                                                                     \
  "jmp 8f\n"                                                                                       \
  "20:\n\t"                                                                                        \
  "leal 1(%[at]), %k[h0]\n\t"                                                                      \
  "subl %k[c1], %k[h0]\n\t"                                                                        \
  "cmpl $0xffff, %k[h0]\n\t"                                                                       \
  "ja 21b\n\t"                                                                                     \
  "movq %[c1], %[c0]\n\t"                                                                          \
  "incl %k[at]\n\t"                                                                                \
  "jmp 8f\n"                                                                                       \
  "30:\n\t"                                                                                        \
  "leal 2(%[at]), %k[h0]\n\t"                                                                      \
  "subl %k[c2], %k[h0]\n\t"                                                                        \
  "cmpl $0xffff, %k[h0]\n\t"                                                                       \
  "ja 31b\n\t"                                                                                     \
  "movq %[c2], %[c0]\n\t"                                                                          \
  "addl $2, %k[at]\n\t"                                                                            \
  "jmp 8f\n"
#define ZQ_LZ4_END "9:\n\tmovq $-1, %[at]\n8:\n"
#define ZQ_LZ4_OPERANDS                                                                            \
  : [at] "+r"(at), [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [h0] "=&r"(h0), [h1] "=&r"(h1), \
  [h2] "=&r"(h2), [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2), [skip] "+r"(skip)                \
  : [src] "r"(src), [slots] "r"(slots), [end] "rm"(end)                                            \
  : "cc", "memory"
  if constexpr (kWide) {
    if constexpr (kAccelerate)
      asm volatile(ZQ_LZ4_BATCH("movl", "movl %k[at]", "movl %k[h0]", "4")
                       ZQ_LZ4_ADVANCE_SKIP ZQ_LZ4_FOUND_WITHIN_64K ZQ_LZ4_END ZQ_LZ4_OPERANDS);
    else
      asm volatile(ZQ_LZ4_BATCH("movl", "movl %k[at]", "movl %k[h0]", "4")
                       ZQ_LZ4_ADVANCE_3 ZQ_LZ4_FOUND_WITHIN_64K ZQ_LZ4_END ZQ_LZ4_OPERANDS);
  } else {
    asm volatile(ZQ_LZ4_BATCH("movzwl", "movw %w[at]", "movw %w[h0]", "2")
                     ZQ_LZ4_ADVANCE_3 ZQ_LZ4_FOUND_NEAR ZQ_LZ4_END ZQ_LZ4_OPERANDS);
  }
#undef ZQ_LZ4_BATCH
#undef ZQ_LZ4_ADVANCE_3
#undef ZQ_LZ4_ADVANCE_SKIP
#undef ZQ_LZ4_FOUND_NEAR
#undef ZQ_LZ4_FOUND_WITHIN_64K
#undef ZQ_LZ4_END
#undef ZQ_LZ4_OPERANDS
  c = static_cast<uint32_t>(c0);
  return static_cast<int32_t>(at);
}

// The final literal-only sequence: the literals from `anchor` to the end of
// the source, written at `out`; the safe encoder cuts it to the room before
// `out_end`. Once per block, so out of line for both encoders.
template <bool kSafe>
[[gnu::noinline]] FastEncodeResult finish_block(const FastEncodeJob& job, int32_t anchor, uint8_t* out,
                                                 const uint8_t* out_end) {
  size_t count = static_cast<size_t>(job.src_len - anchor);
  if (kSafe) {
    const size_t room = static_cast<size_t>(out_end - out);
    if (count > room - 1) count = room - 1;
    while (count + 1 + extension_bytes(count) > room) --count;
  }
  out = write_last_literals(out, job.src + anchor, count);
  const int32_t consumed = anchor + static_cast<int32_t>(count);
  return {consumed == job.src_len ? zqStsOk : zqStsDstFull, static_cast<int32_t>(out - job.dst), consumed};
}

// The blocks that may copy from history before them (a prefix of the
// stream or a dictionary), where slots hold stream positions.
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
      pos = accelerate ? search<true>(anchor, search_end, cand) : search<false>(anchor, search_end, cand);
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


 private:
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

  FastEncodeResult finish(int32_t anchor) { return finish_block<kSafe>(job_, anchor, out_, out_end_); }

  const FastEncodeJob& job_;
  const uint8_t* const src_;
  const int32_t n_;
  Slot* const slots_;
  uint8_t* out_;
  uint8_t* const out_end_;
  const int64_t base_;  // stream position of src_[0]
};

// The self-contained block: the same steps as FastEncoder::run with the
// encoder's state in locals, so that it stays in registers.
template <typename Slot, bool kSafe>
FastEncodeResult encode_plain(const FastEncodeJob& job) {
  constexpr bool kWide = sizeof(Slot) == 4;
  const uint8_t* const src = job.src;
  const int32_t n = job.src_len;
  Slot* const slots = reinterpret_cast<Slot*>(job.table);
  uint8_t* out = job.dst;
  uint8_t* const out_end = job.dst + (job.capacity > 0 ? job.capacity : 0);
  const int32_t search_end = n - kSearchMargin;
  const int32_t match_limit = n - kMatchEndMargin;
  int32_t anchor = 0;
  int32_t pos;
  uint32_t c;

  // Writes the literals [anchor, pos) and a match of len bytes at pos - c;
  // false when the safe encoder's estimate says it does not fit.
  // The plain encoder's sequences after the first copy literals 16 bytes at
  // a time: at least 15 bytes of block follow every run (the offset and the
  // final sequence's token and 12 literals), and anchor > 0 leaves a byte to
  // read before the run.
  const auto emit = [&]<bool kFirst>(int32_t len) {
    const size_t lit_len = static_cast<size_t>(pos - anchor);
    if (kSafe) {
      const size_t estimate = lit_len + 3 + extension_bytes(lit_len) + extension_bytes(static_cast<size_t>(len));
      if (static_cast<ptrdiff_t>(estimate) > (out_end - out) - kSafeRoomMargin) return false;
    }
    static_assert(kSafeRoomMargin > kWideWriteOverrun);
    const auto offset = static_cast<uint32_t>(pos) - c;
    if (kSafe || kFirst)
      out = write_sequence_wide(out, src + anchor, lit_len, offset, static_cast<size_t>(len));
    else
      out = write_sequence_wide16(out, src + anchor, lit_len, offset, static_cast<size_t>(len));
    return true;
  };
  const auto extend_forward = [&]() {
    return static_cast<int32_t>(kMinMatch + count_equal(src + pos + kMinMatch, src + c + kMinMatch,
                                                        static_cast<size_t>(match_limit - pos) - kMinMatch));
  };

  // The first match: one position at a time, never extended backwards.
  for (pos = 1;; ++pos) {
    if (pos >= search_end) goto last;
    const uint32_t word = load_le32(src + pos);
    Slot& slot = slots[hash_of(word, src[pos + 4])];
    c = slot;
    slot = static_cast<Slot>(pos);
    if (load_le32(src + c) == word && (!kWide || static_cast<uint32_t>(pos) - c <= kMaxOffset)) break;
  }
  {
    int32_t len = extend_forward();
    if (!emit.template operator()<true>(len)) goto last;
    int32_t last_literals = pos - anchor;
    anchor = pos + len;
    for (;;) {
      const bool accelerate = kWide && last_literals >= kAccelerateAfterLiterals;
      pos = accelerate ? search_plain<Slot, true>(src, slots, anchor, search_end, c)
                       : search_plain<Slot, false>(src, slots, anchor, search_end, c);
      if (pos < 0) goto last;
      len = extend_forward();
      const int32_t match_end = pos + len;
      // Backward extension, within the literals and the source. With 8 bytes
      // before the candidate one compare settles the usual 0 to 7 bytes and
      // the literals bound them (the candidate's side has those 8 bytes).
      const uint32_t lits = static_cast<uint32_t>(pos - anchor);
      uint32_t back;
      if (c >= 8) [[likely]] {
        const uint64_t diff = load_le64(src + pos - 8) ^ load_le64(src + c - 8);
        // lzcnt gives 64 for equal words with no test of its own.
        const auto equal = static_cast<uint32_t>(_lzcnt_u64(diff)) >> 3;  // 8 when all agree
        back = equal < lits ? equal : lits;
        if (back == 8) [[unlikely]] {
          const uint32_t limit = lits < c ? lits : c;
          back += static_cast<uint32_t>(count_equal_backward(src + pos - 8, src + c - 8, limit - 8));
        }
      } else {
        back = static_cast<uint32_t>(count_equal_backward(src + pos, src + c, lits < c ? lits : c));
      }
      pos -= back;
      c -= back;
      len += back;
      if (!emit.template operator()<false>(len)) goto last;
      last_literals = pos - anchor;
      anchor = match_end;
    }
  }

last:
  return finish_block<kSafe>(job, anchor, out, out_end);
}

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
  const bool safe = job.capacity >= 0;
  if (job.wide_slots) return safe ? encode_plain<int32_t, true>(job) : encode_plain<int32_t, false>(job);
  return safe ? encode_plain<uint16_t, true>(job) : encode_plain<uint16_t, false>(job);
}

}  // namespace zq::lz4
