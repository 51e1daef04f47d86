// lzo_encode.cpp - LZO1X encoder: CRC-32C position hash into a one-probe
// dictionary, greedy matching, and the LZO1X literal-run and match encodings.

#include "lzo/lzo_encode.hpp"

#include "kernels/position_hash.hpp"
#include "kernels/match_length.hpp"

#include <immintrin.h>

#include <bit>
#include <cstring>

namespace zq::lzo {
namespace {

constexpr size_t kMinMatch = 4;
constexpr size_t kMaxDistance = 49151;         // 16384 + the largest 15-bit far-match offset
constexpr size_t kTailLiterals = 13;           // no match reaches into the last 13 input bytes
constexpr size_t kFirstScanPosition = 4;       // positions 0..3 never start a match
constexpr uint32_t kHashMask = kDictionaryEntries - 1;
constexpr size_t kShortMatchMaxLen = 8;        // one-byte-distance forms hold lengths up to 8
constexpr size_t kShortMatchMaxDistance = 2048;
constexpr size_t kMiddleMaxDistance = 16384;
constexpr size_t kMiddleMaxInlineLen = 33;     // 0x20 | (L - 2) holds L up to 33
constexpr size_t kFarMaxInlineLen = 9;         // 0x10 | (L - 2) holds L up to 9
constexpr size_t kRunMaxInline = 18;           // a byte n - 3 holds runs of 4..18
constexpr size_t kFirstRunMaxInline = 238;     // a first byte n + 17 holds runs up to 238
constexpr size_t kExtensionStep = 255;
constexpr size_t kInsideMargin = kMinMatch + 8;  // a match starting before scan_end - 12 is not cut in 12 bytes

static_assert(kMiddleMaxInlineLen == 31 + 2 && kFarMaxInlineLen == 7 + 2);
static_assert(kFirstRunMaxInline == 255 - 17);
static_assert(kMaxDistance == 16384 + 0x7FFF);

using kernels::load_le32;
using kernels::load_le64;

inline uint32_t position_hash(uint32_t word) { return kernels::position_hash(0, word) & kHashMask; }

// Writes `extra` as a length extension: a zero byte per 255 above 255, then the rest.
inline uint8_t* put_extension(uint8_t* out, size_t extra) {
  if (extra > kExtensionStep) {
    const size_t zeros = (extra - 1) / kExtensionStep;
    std::memset(out, 0, zeros);
    out += zeros;
    extra -= zeros * kExtensionStep;
  }
  *out++ = static_cast<uint8_t>(extra);
  return out;
}

// The literal-run header in the middle of the stream; runs of 1..3 go into the
// two low bits of the byte two places back (the preceding match's last
// distance byte).
inline uint8_t* put_run_header(uint8_t* out, size_t len) {
  if (len <= 3) {
    out[-2] = static_cast<uint8_t>(out[-2] | len);
  } else if (len <= kRunMaxInline) {
    *out++ = static_cast<uint8_t>(len - 3);
  } else {
    *out++ = 0;
    out = put_extension(out, len - kRunMaxInline);
  }
  return out;
}

// A literal run that is followed by a match. The match (2 bytes or more),
// the final run of 13 or more literals with its header and the end marker
// always follow, at least 19 bytes, so writing up to 15 bytes past the run
// stays inside the stream and is overwritten later; reads end at most 15
// bytes past the run, inside the match (4 or more) and the 13 tail bytes.
inline uint8_t* put_middle_run(uint8_t* out, const uint8_t* from, size_t len) {
  out = put_run_header(out, len);
  std::memcpy(out, from, 16);
  for (size_t i = 16; i < len; i += 16) std::memcpy(out + i, from + i, 16);
  return out + len;
}

// The three forms a match takes without a length extension, chosen with
// conditional moves and written as one 32-bit store (the bytes past the form
// are overwritten later: a match is always followed by the final run and the
// end marker). Which form a match takes follows the data; as branches the
// choice was mispredicted often, and the compiler turns a plain selection
// back into branches, hence the moves in asm (about 7% on text).
inline uint8_t* put_inline_match(uint8_t* out, size_t len, size_t dist) {
  const uint32_t l = static_cast<uint32_t>(len);
  const uint32_t near = static_cast<uint32_t>(dist - 1);
  // The middle and far forms differ only in the distance they carry (D - 1,
  // or D - 16384 with its bit 14 moved into the first byte) and in their
  // marker (0x20, 0x10): the second and third bytes are that distance << 2.
  // Bit 14 of the far distance also lands in the fourth byte, which is not
  // part of the form.
  uint32_t carried = static_cast<uint32_t>(dist - kMiddleMaxDistance);
  uint32_t marker = 0x10;
  asm("cmpq %[middle_max], %[dist]\n\tcmovbel %[near], %[carried]\n\tcmovbel %[near_marker], %[marker]"
      : [carried] "+r"(carried), [marker] "+r"(marker)
      : [dist] "r"(dist), [middle_max] "i"(kMiddleMaxDistance), [near] "r"(near), [near_marker] "r"(0x20u)
      : "cc");
  uint32_t word = (carried << 10) | (carried >> 11 & 8) | marker | (l - 2);
  // The short form: the 3 low bits of D - 1 at bits 2..4, the rest in the
  // second byte. It applies when (D - 1) >> 3 and (L - 1) << 5 both fit in
  // a byte, and is one byte shorter.
  const uint32_t length_bits = (l - 1) << 5;
  const uint32_t short_form = length_bits | _pdep_u32(near, 0xFF1C);
  const uint32_t short_test = (near >> 3) | length_bits;
  asm("cmpl $256, %[test]\n\t"
      "cmovbl %[short_form], %[word]\n\t"
      "movl %[word], (%[out])\n\t"
      "leaq 3(%[out]), %[out]\n\t"
      "sbbq $0, %[out]"
      : [out] "+r"(out), [word] "+r"(word)
      : [test] "r"(short_test), [short_form] "r"(short_form)
      : "cc", "memory");
  return out;
}

// The forms of matches too long for the inline forms, with their length
// extensions.
[[gnu::noinline]] uint8_t* put_long_match(uint8_t* out, size_t len, size_t dist) {
  if (len <= kShortMatchMaxLen && dist <= kShortMatchMaxDistance) {
    const size_t d = dist - 1;
    *out++ = static_cast<uint8_t>(((len - 1) << 5) | ((d & 7) << 2));
    *out++ = static_cast<uint8_t>(d >> 3);
    return out;
  }
  if (dist <= kMiddleMaxDistance) {
    const size_t d = dist - 1;
    if (len <= kMiddleMaxInlineLen) {
      *out++ = static_cast<uint8_t>(0x20 | (len - 2));
    } else {
      *out++ = 0x20;
      out = put_extension(out, len - kMiddleMaxInlineLen);
    }
    *out++ = static_cast<uint8_t>(d << 2);
    *out++ = static_cast<uint8_t>(d >> 6);
    return out;
  }
  const size_t e = dist - kMiddleMaxDistance;
  const uint8_t high_bit = static_cast<uint8_t>((e & 0x4000) >> 11);
  if (len <= kFarMaxInlineLen) {
    *out++ = static_cast<uint8_t>(0x10 | high_bit | (len - 2));
  } else {
    *out++ = static_cast<uint8_t>(0x10 | high_bit);
    out = put_extension(out, len - kFarMaxInlineLen);
  }
  *out++ = static_cast<uint8_t>(e << 2);
  *out++ = static_cast<uint8_t>(e >> 6);
  return out;
}

[[gnu::always_inline]] inline uint8_t* put_match(uint8_t* out, size_t len, size_t dist) {
  if (len <= kFarMaxInlineLen || (len <= kMiddleMaxInlineLen && dist <= kMiddleMaxDistance)) [[likely]]
    return put_inline_match(out, len, dist);
  return put_long_match(out, len, dist);
}

// Number of equal bytes at a and b beyond the first `known`, up to `limit`:
// one 8-byte step settles most matches, then 32-byte steps, then 8-byte
// steps near the limit. Reads at most 7 bytes past b + limit - 1 (the 13
// tail bytes cover them).
inline size_t match_length(const uint8_t* a, const uint8_t* b, size_t known, size_t limit) {
  size_t len = known;
  if (len < limit) {
    const uint64_t diff = load_le64(a + len) ^ load_le64(b + len);
    if (diff != 0) {
      len += static_cast<size_t>(std::countr_zero(diff)) / 8;
      return len < limit ? len : limit;
    }
    len = kernels::extend_equal_32(a, b, len + 8, limit);
    if (len < limit && a[len] != b[len]) return len;
  }
  while (len < limit) {
    const uint64_t diff = load_le64(a + len) ^ load_le64(b + len);
    if (diff != 0) {
      len += static_cast<size_t>(std::countr_zero(diff)) / 8;
      return len < limit ? len : limit;
    }
    len += 8;
  }
  return limit;
}

// Where the probe of a candidate at pos reads: the candidate when offset (its
// place in the window) is below limit, else pos + 1, which lies inside the
// input and never past what pos itself may read, whatever a stale entry
// holds. A conditional move in asm: as a branch the window test would
// mispredict on data with few matches, the compiler turns the plain form back
// into one, and a pos + 1 of its own would cost the match path a register.
inline size_t probe_from(size_t offset, size_t limit, size_t candidate, size_t pos) {
  size_t from;
  asm("leaq 1(%[pos]), %[from]\n\tcmpq %[limit], %[offset]\n\tcmovb %[candidate], %[from]"
      : [from] "=&r"(from)
      : [pos] "r"(pos), [offset] "r"(offset), [limit] "er"(limit), [candidate] "r"(candidate)
      : "cc");
  return from;
}

// Where a run of pairs of positions stopped. At the end (pos + 1 reached
// the end), candidate is kNoCandidate. Else pos is the position whose probe
// passed, already entered with the positions before it, and candidate its
// candidate; diff0 is 0 when it is the first of its pair, whose second
// position (candidate1, slot1) is then not entered yet.
constexpr size_t kNoCandidate = ~size_t{0};

struct PairStop {
  size_t pos;
  size_t candidate;
  size_t candidate1;
  size_t slot1;
  uint32_t diff0;
};

// The head of a pair step: stops at last; hashes pos and pos + 1, reads
// both entries and enters pos (pos + 1 is entered once pos has failed).
// The first step takes the words at pos and pos + 1 from the caller (after
// a match they come from the bytes its length was measured on, without a
// load on the path from one match to the next), later steps load them.
// Each step also fetches the entry that pos + 4 will read: when pos starts
// a match of 4 bytes (the commonest), the fetch has begun before its probe
// passed, and the probe after the match finds the entry in the cache.
#define ZQ_LZO_PAIR_PROBES \
        "jmp 3f\n" \
        "1:\n\t" \
        "movl (%[src],%[pos]), %k[w0]\n\t" \
        "movl 1(%[src],%[pos]), %k[w1]\n" \
        "3:\n\t" \
        "cmpq %[last], %[pos]\n\t" \
        "jae 7f\n\t" \
        "xorl %k[c0], %k[c0]\n\t" \
        "crc32l 4(%[src],%[pos]), %k[c0]\n\t" \
        "andl $0x7fff, %k[c0]\n\t" \
        "prefetcht0 (%[dict],%[c0],4)\n\t" \
        "xorl %k[h0], %k[h0]\n\t" \
        "crc32l %k[w0], %k[h0]\n\t" \
        "xorl %k[h1], %k[h1]\n\t" \
        "crc32l %k[w1], %k[h1]\n\t" \
        "andl $0x7fff, %k[h0]\n\t" \
        "andl $0x7fff, %k[h1]\n\t" \
        "movl (%[dict],%[h0],4), %k[c0]\n\t" \
        "movl %k[pos], (%[dict],%[h0],4)\n\t" \
        "movl (%[dict],%[h1],4), %k[c1]\n\t"

// The end of a pair step, with h0 / tmp the places the probes of pos /
// pos + 1 read: a probe that passes stops the scan with its candidate in
// c0 (7: the scan reached last, c0 = -1); else `step` and the next pair.
#define ZQ_LZO_PAIR_NEXT(step) \
        "xorl (%[src],%[h0]), %k[w0]\n\t" \
        "jz 2f\n\t" \
        "xorl (%[src],%[tmp]), %k[w1]\n\t" \
        "leal 1(%k[pos]), %k[tmp]\n\t" \
        "movl %k[tmp], (%[dict],%[h1],4)\n\t" \
        "jz 5f\n\t" \
        "addq $2, %[pos]\n\t" \
        step \
        "jmp 1b\n" \
        "5:\n\t" \
        "addq $1, %[pos]\n\t" \
        "movq %[c1], %[c0]\n\t" \
        "jmp 2f\n" \
        "7:\n\t" \
        "movq $-1, %[c0]\n" \
        "2:"

// Scans pairs of positions from pos while pos < last (pos + 1 < end),
// entering both positions of a pair where neither probe passes, and
// returns where it stopped. A probe reads the candidate when it lies in
// the window, else the bytes one past its position (as probe_from does).
// In asm: the compiler kept spilling the loop's values to the stack at
// every step.
template <bool kFirstWindow>
[[gnu::always_inline]] inline PairStop scan_pairs(const uint8_t* src, uint32_t* dict, size_t pos, size_t last,
                                                  uint64_t words) {
  static_assert(kMaxDistance == 49151 && kHashMask == 0x7FFF);
  PairStop stop;
  // The asm reads and writes only the low 32 bits of w0 and w1.
  size_t w0 = words, w1 = words >> 8, h0, h1, c0, c1, tmp;
  if constexpr (kFirstWindow) {
    // Up to kMaxDistance every candidate before the position lies in the
    // window: the probe reads it when it is below the position, and an
    // empty entry (0) is left to the C++ test.
    asm volatile(
        ZQ_LZO_PAIR_PROBES
        "leaq 1(%[pos]), %[h0]\n\t"
        "cmpq %[pos], %[c0]\n\t"
        "cmovbq %[c0], %[h0]\n\t"
        "leaq 2(%[pos]), %[tmp]\n\t"
        "cmpq %[pos], %[c1]\n\t"
        "cmovbeq %[c1], %[tmp]\n\t"
        ZQ_LZO_PAIR_NEXT("")
        : [pos] "+r"(pos), [w0] "+r"(w0), [w1] "+r"(w1), [h0] "=&r"(h0), [h1] "=&r"(h1), [c0] "=&r"(c0),
          [c1] "=&r"(c1), [tmp] "=&r"(tmp)
        : [src] "r"(src), [dict] "r"(dict), [last] "r"(last)
        : "cc", "memory");
  } else {
    // A candidate of pos lies in the window when candidate + base < 49151;
    // for pos + 1 the test is < 49152, which also lets the one candidate
    // just outside through to the C++ test.
    size_t base = kMaxDistance - pos;
    asm volatile(
        ZQ_LZO_PAIR_PROBES
        "leaq (%[c0],%[base]), %[tmp]\n\t"
        "cmpq $49151, %[tmp]\n\t"
        "leaq 1(%[pos]), %[h0]\n\t"
        "cmovbq %[c0], %[h0]\n\t"
        "leaq (%[c1],%[base]), %[tmp]\n\t"
        "cmpq $49152, %[tmp]\n\t"
        "leaq 2(%[pos]), %[tmp]\n\t"
        "cmovbq %[c1], %[tmp]\n\t"
        ZQ_LZO_PAIR_NEXT("subq $2, %[base]\n\t")
        : [pos] "+r"(pos), [w0] "+r"(w0), [w1] "+r"(w1), [h0] "=&r"(h0), [h1] "=&r"(h1), [c0] "=&r"(c0),
          [c1] "=&r"(c1), [base] "+r"(base), [tmp] "=&r"(tmp)
        : [src] "r"(src), [dict] "r"(dict), [last] "r"(last)
        : "cc", "memory");
  }
  stop.pos = pos;
  stop.candidate = c0;
  stop.candidate1 = c1;
  stop.slot1 = h1;
  stop.diff0 = static_cast<uint32_t>(w0);
  return stop;
}

#undef ZQ_LZO_PAIR_PROBES
#undef ZQ_LZO_PAIR_NEXT

// The greedy scan over one input: the output so far and the pending literals.
class Scanner {
 public:
  Scanner(const uint8_t* src, size_t scan_end, uint8_t* dst, uint32_t* dictionary)
      : src_(src), scan_end_(scan_end), dictionary_(dictionary), out_(dst) {}

  // Every position from kFirstScanPosition to scan_end: match_end and on have
  // no room left for a match and only enter the dictionary. Up to
  // kMaxDistance an empty entry (0) lies inside the window and is tested for.
  void run() {
    const size_t match_end = scan_end_ > kMinMatch - 1 ? scan_end_ - (kMinMatch - 1) : 0;
    scan<true>(match_end < kMaxDistance + 1 ? match_end : kMaxDistance + 1);
    scan<false>(match_end);
    for (; pos_ < scan_end_; ++pos_) dictionary_[position_hash(load_le32(src_ + pos_))] = static_cast<uint32_t>(pos_);
  }

  uint8_t* out() const { return out_; }
  size_t run_start() const { return run_start_; }

 private:
  // Works on locals: the byte stores to the output may alias the members as
  // far as the compiler knows, which would send them through memory.
  template <bool kEmptyInWindow>
  [[gnu::noinline]] void scan(size_t end) {
    const uint8_t* const src = src_;
    uint32_t* const dict = dictionary_;
    uint8_t* out = out_;
    size_t pos = pos_;
    size_t run_start = run_start_;
    // One load and compare per position decide the common case; offset is
    // the candidate's place in the window (unsigned wrap: below the window
    // start, or at or past pos, it is large). Equal bytes at pos + 1 pass the
    // compare for an outside candidate, so a passing one is tested again,
    // and up to kMaxDistance so is an empty entry.
    const auto accepted = [](size_t offset, size_t candidate) {
      return offset < kMaxDistance && (!kEmptyInWindow || candidate != 0);
    };
    // The lambdas are inlined by force: left to itself the compiler calls
    // them out of line.
    const auto put = [&](size_t candidate, size_t len) __attribute__((always_inline)) {
      if (pos > run_start) out = put_middle_run(out, src + run_start, pos - run_start);
      out = put_match(out, len, pos - candidate);
      pos += len;
      run_start = pos;
    };
    // Most matches in text are 4 or 5 bytes long: the entries that the
    // positions there will read are fetched while the length is measured
    // (pos + 4's already by the pair scan), which takes a cache miss off
    // the path from one match to the next.
    const auto prefetch_next = [&]() __attribute__((always_inline)) {
      __builtin_prefetch(dict + position_hash(load_le32(src + pos + kMinMatch + 1)), 1);
    };
    const auto take = [&](size_t candidate) __attribute__((always_inline)) {
      __builtin_prefetch(dict + position_hash(load_le32(src + pos + kMinMatch)), 1);
      prefetch_next();
      put(candidate, match_length(src + candidate, src + pos, kMinMatch, scan_end_ - pos));
    };
    // The bytes at pos (at least 5) for the next pair scan: after a match
    // of up to 11 bytes they are cut from the bytes the length was measured
    // on, which takes a load off the path from one match to the next.
    uint64_t words = 0;
    // For a match that starts at least 13 bytes before scan_end: the limit
    // cannot cut its first 12 bytes, so the 8-byte compare after the 4 known
    // ones is taken as it is, and the limit only matters when all 8 agree
    // (about 8% of the matches in text). That saves loading and applying
    // the limit on every match.
    const auto take_inside = [&](size_t candidate) __attribute__((always_inline)) {
      prefetch_next();
      const uint64_t ahead = load_le64(src + pos + kMinMatch);
      const uint64_t further = load_le64(src + pos + kMinMatch + 8);
      const uint64_t diff = load_le64(src + candidate + kMinMatch) ^ ahead;
      size_t len;
      if (diff != 0) [[likely]] {
        const unsigned shift = static_cast<unsigned>(std::countr_zero(diff)) & 0x38;
        len = kMinMatch + shift / 8;
        words = ahead >> shift | (further << 8) << (56 - shift);
      } else {
        len = match_length(src + candidate, src + pos, kMinMatch + 8, scan_end_ - pos);
        words = load_le64(src + pos + len);
      }
      put(candidate, len);
    };
    // Two positions per step while both fit and lie 13 bytes or more
    // before scan_end, then one at a time. The second position's entry is
    // read after the first's is written and written only when the first
    // starts no match, as one position at a time would do. The pair scan
    // alone tests pos against its end (also after a match moved pos past
    // it) and returns kNoCandidate there.
    const size_t inside_end = scan_end_ > kInsideMargin ? scan_end_ - kInsideMargin : 0;
    const size_t pair_end = end < inside_end ? end : inside_end;
    if (pos + 1 < pair_end) words = load_le64(src + pos);
    if (pos + 1 < pair_end) for (;;) {  // left when the pair scan reaches its end
      const PairStop stop = scan_pairs<kEmptyInWindow>(src, dict, pos, pair_end - 1, words);
      pos = stop.pos;
      if (stop.candidate == kNoCandidate) break;
      const size_t offset = stop.candidate - (pos - kMaxDistance);
      if (accepted(offset, stop.candidate)) [[likely]] {
        take_inside(stop.candidate);
        continue;
      }
      if (stop.diff0 == 0) {
        // The first of the pair passed the compare only: its second
        // position is entered and probed here as the loop would have.
        dict[stop.slot1] = static_cast<uint32_t>(pos + 1);
        ++pos;
        const size_t offset1 = stop.candidate1 - (pos - kMaxDistance);
        if (load_le32(src + probe_from(offset1, kMaxDistance, stop.candidate1, pos)) == load_le32(src + pos) &&
            accepted(offset1, stop.candidate1)) {
          take_inside(stop.candidate1);
          continue;
        }
      }
      ++pos;
      words = load_le64(src + pos);
    }
    while (pos < end) {
      const uint32_t word = load_le32(src + pos);
      const uint32_t h = position_hash(word);
      const size_t candidate = dict[h];
      dict[h] = static_cast<uint32_t>(pos);
      const size_t offset = candidate - (pos - kMaxDistance);
      if (load_le32(src + probe_from(offset, kMaxDistance, candidate, pos)) == word && accepted(offset, candidate)) {
        take(candidate);
      } else {
        ++pos;
      }
    }
    out_ = out;
    pos_ = pos;
    run_start_ = run_start;
  }

  const uint8_t* const src_;
  const size_t scan_end_;
  uint32_t* const dictionary_;
  uint8_t* out_;
  size_t pos_ = kFirstScanPosition;
  size_t run_start_ = 0;
};

}  // namespace

size_t encode(const uint8_t* src, size_t src_len, uint8_t* dst, uint32_t* dictionary) {
  if (src_len == 0) return 0;
  uint8_t* out = dst;
  size_t run_start = 0;
  if (src_len > kTailLiterals) {
    Scanner scanner(src, src_len - kTailLiterals, dst, dictionary);
    scanner.run();
    out = scanner.out();
    run_start = scanner.run_start();
  }
  const size_t tail = src_len - run_start;
  if (out != dst) {
    out = put_run_header(out, tail);
  } else if (tail <= kFirstRunMaxInline) {
    *out++ = static_cast<uint8_t>(tail + 17);
  } else {
    *out++ = 0;
    out = put_extension(out, tail - kRunMaxInline);
  }
  std::memcpy(out, src + run_start, tail);
  out += tail;
  *out++ = 0x11;
  *out++ = 0;
  *out++ = 0;
  return static_cast<size_t>(out - dst);
}

}  // namespace zq::lzo
