// inflate_decode.cpp - decodes the Huffman-coded data of one Deflate block,
// resumably: a byte-at-a-time step machine that can stop anywhere, and a fast
// loop with a 64-bit bit buffer for the stretches where plenty of input and
// output space remain. One template serves the fixed, two-level and direct
// table layouts.

#include "inflate/inflate_tables.hpp"
#include "api/checks.hpp"
#include "kernels/period_copy.hpp"

#include <immintrin.h>

#include <cstring>

namespace zq::inflate {
namespace {

// --- table views ---------------------------------------------------------------

// kRev5[x] is x reversed in 5 bits: second-level blocks are indexed by the
// bits after the root in code order, at most 15 - 10 of them.
inline constexpr uint32_t kMaxSecondBits = kMaxCodeLen - kRootBits;
constexpr std::array<uint8_t, 1u << kMaxSecondBits> make_rev5() {
  std::array<uint8_t, 1u << kMaxSecondBits> r{};
  for (uint32_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(reverse_bits(i, kMaxSecondBits));
  return r;
}
inline constexpr auto kRev5 = make_rev5();
static_assert(kRev5[1] == 16 && kRev5[6] == 12);

inline uint32_t second_index(uint32_t longest, uint64_t bits) {
  return kRev5[(bits >> kRootBits) & ((1u << kMaxSecondBits) - 1)] >> (kMaxCodeLen - longest);
}

// Two-level views over one base pointer (the caller's tables or the fixed
// ones, which have no pointers). Pointer values are half the block start for
// literal/lengths; indices stay inside the 6912 bytes whatever entries hold.
struct TwoLevelLit {
  static constexpr bool kPointers = true;
  const uint8_t* flags;
  const uint8_t* values;
  uint32_t root_bits() const { return kRootBits; }
  Entry at(uint32_t i) const { return {flags[i], values[i]}; }
  Entry root(uint64_t bits) const { return at(bits & (kRootSize - 1)); }
  Entry second(Entry ptr, uint64_t bits) const {
    return at(kRootSize + 2u * ptr.value + second_index(entry_bits(ptr.flags), bits));
  }
};

struct TwoLevelDist {
  static constexpr bool kPointers = true;
  const uint8_t* flags;
  const uint8_t* values;  // 16-bit entries
  uint32_t root_bits() const { return kRootBits; }
  Entry at(uint32_t i) const { return {flags[i], load_u16(values + 2 * i)}; }
  Entry root(uint64_t bits) const { return at(bits & (kRootSize - 1)); }
  Entry second(Entry ptr, uint64_t bits) const {
    return at(kRootSize + (ptr.value & (kDistSecondSize - 1)) + second_index(entry_bits(ptr.flags), bits));
  }
};

struct DirectLit {
  static constexpr bool kPointers = false;
  const uint8_t* entries;  // flags byte, value byte
  uint32_t bits;
  uint32_t root_bits() const { return bits; }
  Entry root(uint64_t b) const {
    const uint32_t i = b & ((1u << bits) - 1);
    return {entries[2 * i], entries[2 * i + 1]};
  }
  Entry second(Entry e, uint64_t) const { return e; }
};

struct DirectDist {
  static constexpr bool kPointers = false;
  const uint8_t* flags;  // the values follow 1024 bytes later
  uint32_t bits;
  uint32_t root_bits() const { return bits; }
  Entry root(uint64_t b) const {
    const uint32_t i = b & ((1u << bits) - 1);
    return {flags[i], load_u16(flags + kDirectDistValueGap + 2 * i)};
  }
  Entry second(Entry e, uint64_t) const { return e; }
};

struct TwoLevelTables {
  static constexpr uint32_t kEnd = kKindEndTwoLevel;
  static constexpr uint32_t kRootLiteralBits = kRootBits;
  TwoLevelLit lit_view;
  TwoLevelDist dist_view;
  explicit TwoLevelTables(const uint8_t* base)
      : lit_view{base + kLitFlagsOffset, base + kLitValueOffset},
        dist_view{base + kDistFlagsOffset, base + kDistValueOffset} {}
  TwoLevelLit lit() const { return lit_view; }
  TwoLevelDist dist() const { return dist_view; }
};

struct DirectTables {
  static constexpr uint32_t kEnd = kKindEndDirect;
  // A caller's direct table may give a literal up to 15 bits; the step
  // machine takes them as literals too.
  static constexpr uint32_t kRootLiteralBits = kMaxCodeLen;
  const uint8_t* base;
  uint32_t lit_bits;
  uint32_t dist_bits;
  DirectLit lit() const { return {base, lit_bits}; }
  DirectDist dist() const { return {base + direct_dist_flags_offset(lit_bits), dist_bits}; }
};

// A root entry of the two-level layout that points to the second level: kind
// 0 and more bits than the root.
constexpr bool is_pointer(uint32_t flags) { return flags > kRootBits && flags <= kMaxCodeLen; }

template <typename A>
inline Entry lookup(const A& a, uint64_t bits) {
  const Entry e = a.root(bits);
  if constexpr (A::kPointers) {
    if (is_pointer(e.flags)) [[unlikely]]
      return a.second(e, bits);
  }
  return e;
}

// --- the cursor and the steps ----------------------------------------------------

enum Step : uint32_t { kSymbol = 1, kLengthExtra = 2, kDistSymbol = 3, kDistExtra = 4, kCopy = 5, kLiteral = 6 };

// kSlowPath: the fast loop ran out of room; kMatchDone: a whole match was copied.
enum class Outcome { kEndOfBlock, kInputAtBoundary, kSuspended, kCorrupt, kSlowPath, kMatchDone };

struct Cursor {
  const uint8_t* in;
  const uint8_t* in_end;
  uint64_t bits;  // valid bits below nbits, zero above (outside the fast loop)
  uint32_t nbits;
  uint8_t* out;
  uint8_t* out_begin;
  uint8_t* out_end;
  uint32_t dst_idx;
  const uint8_t* window;
  uint32_t window_size;
  uint32_t win_idx;
  uint32_t step;
  uint32_t value;     // literal, length or length still to copy
  uint32_t extra;     // extra bits to read
  uint32_t distance;  // distance base or distance
};

inline void append_byte(Cursor& c) {
  c.bits |= static_cast<uint64_t>(*c.in++) << c.nbits;
  c.nbits += 8;
}

inline uint32_t take_bits(Cursor& c, uint32_t n) {
  const uint32_t v = static_cast<uint32_t>(c.bits & ((uint64_t{1} << n) - 1));
  c.bits >>= n;
  c.nbits -= n;
  return v;
}

// Decodes one symbol byte by byte. False when the input ends first (the bits
// stay held). An all-zero entry needs the whole root (or second level) and is
// returned once that many bits are held, for the caller to refuse.
template <typename A>
bool slow_decode(Cursor& c, const A& a, Entry& out) {
  if (c.nbits < 11)
    for (uint32_t n = (18 - c.nbits) / 8; n && c.in < c.in_end; --n) append_byte(c);
  for (;;) {
    Entry e = a.root(c.bits);
    uint32_t need = entry_bits(e.flags);
    if constexpr (A::kPointers) {
      if (is_pointer(e.flags)) {
        while (c.nbits <= need && c.in < c.in_end) append_byte(c);
        e = a.second(e, c.bits);
        need = entry_bits(e.flags) ? entry_bits(e.flags) : need;
      }
    }
    if (!need) need = a.root_bits();
    if (need <= c.nbits) {
      out = e;
      return true;
    }
    if (c.in == c.in_end) return false;
    append_byte(c);
  }
}

// Reads `n` extra bits byte by byte; false when the input ends first.
bool slow_extra(Cursor& c, uint32_t n, uint32_t& v) {
  while (c.nbits <= n && c.in < c.in_end) append_byte(c);
  if (c.nbits < n) return false;
  v = take_bits(c, n);
  return true;
}

// Copies as much of the pending match (c.value bytes at c.distance) as fits,
// from the window, the earlier output in the buffer and this call's output.
// Exact: writes nothing past the match.
Outcome copy_match(Cursor& c) {
  const uint32_t d = c.distance;
  const uint64_t in_buffer = c.dst_idx + static_cast<uint64_t>(c.out - c.out_begin);
  if (d == 0 || (d > in_buffer && (!c.window || d - in_buffer > c.window_size))) return Outcome::kCorrupt;
  while (c.value) {
    const uint32_t space = static_cast<uint32_t>(c.out_end - c.out);
    if (!space) return Outcome::kSuspended;
    const uint64_t held = c.dst_idx + static_cast<uint64_t>(c.out - c.out_begin);
    uint32_t n = c.value < space ? c.value : space;
    if (d > held) {
      const uint32_t back = static_cast<uint32_t>(d - held);  // into the window, from its newest byte
      const uint32_t pos = back <= c.win_idx ? c.win_idx - back : c.window_size - (back - c.win_idx);
      const uint32_t run = (back <= c.win_idx ? c.win_idx : c.window_size) - pos;
      if (run < n) n = run;
      std::memmove(c.out, c.window + pos, n);
    } else if (d >= n) {
      std::memcpy(c.out, c.out - d, n);
    } else {
      for (uint32_t i = 0; i < n; ++i) c.out[i] = c.out[static_cast<int64_t>(i) - d];
    }
    c.out += n;
    c.value -= n;
  }
  c.step = kSymbol;
  return Outcome::kMatchDone;
}

// --- the fast loop ------------------------------------------------------------
//
// While plenty of input and output space remain, whole symbols are decoded
// with a 64-bit bit buffer refilled without branches, and matches are copied
// in pieces that may run past their end (into the room the loop keeps).

inline constexpr uint32_t kCopyChunk = 32;
// The longest length an entry can name: a caller's table may hold any value
// byte with five extra bits, beyond the format's 258.
inline constexpr uint32_t kLongestEntryLength = 255 + kMinMatch + 31;
static_assert(kLongestEntryLength >= kMaxMatch);

inline uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Both roots are first rewritten, once per call, into 32-bit entries that
// carry everything the loop needs in one load:
//   literal:  bit 15 set; bits 0-7 the bits consumed, bits 16-23 the byte;
//   length or distance: bits 0-7 code plus extra bits, bits 8-11 the code
//             bits, bits 16-31 the base length (value + 3) or distance;
//   end of block (bit 12, bits 0-7 the bits consumed), second-level pointer
//             (bit 13), corrupt (bit 14).
// Second-level entries are read in the state's own layout when a pointer is
// met. Every entry decodes as the step machine decodes the state's entry.

inline constexpr uint32_t kWideLiteral = 0x8000;
inline constexpr uint32_t kWideEnd = 0x1000;
inline constexpr uint32_t kWidePointer = 0x2000;
inline constexpr uint32_t kWideCorrupt = 0x4000;
inline constexpr uint32_t kWideSpecial = kWideEnd | kWidePointer | kWideCorrupt;
inline constexpr uint32_t kWideMaxLitBits = kMaxDirectLitBits;
inline constexpr uint32_t kWideMaxDistBits = kRootBits;
static_assert(kMaxDirectDistBits <= kWideMaxDistBits);
// The loop runs while a turn cannot pass the ends: a turn may refill twice
// (after literals, then after a match), each with one unaligned 64-bit load,
// and write two literals and then the longest length an entry can name,
// rounded up to whole 32-byte pieces.
inline constexpr size_t kWideInMargin = 2 * sizeof(uint64_t);
inline constexpr size_t kWideOutMargin = (kLongestEntryLength + kCopyChunk - 1) / kCopyChunk * kCopyChunk + 8;

// The wide form of one literal/length entry; with `root_pointers`, an entry
// of kind 0 with more bits than the 10-bit root points to the second level.
template <uint32_t EndKind>
inline uint32_t widen_lit(uint32_t flags, uint32_t value, bool root_pointers) {
  const uint32_t n = entry_bits(flags), kind = entry_kind(flags);
  if (!n) return kWideCorrupt;
  if (kind == kKindLiteral) {
    if (root_pointers && n > kRootBits) return kWidePointer;
    return kWideLiteral | value << 16 | n;
  }
  if (kind == EndKind) return kWideEnd | n;
  const uint32_t extra = kind - kKindLengthBase;
  if (extra > 5) return kWideCorrupt;
  return (value + kMinMatch) << 16 | n << 8 | (n + extra);
}

// The wide form of one distance entry.
inline uint32_t widen_dist(uint32_t flags, uint32_t value, bool root_pointers) {
  const uint32_t n = entry_bits(flags), extra = entry_kind(flags);
  if (!n || extra > kMaxDistExtraBits) return kWideCorrupt;
  if (root_pointers && is_pointer(flags)) return kWidePointer;
  return value << 16 | n << 8 | (n + extra);
}

// In the loop a literal entry also carries the width of the literal/length
// index in bits 8-15, beside the bits it consumes in bits 0-7: those two
// bytes are the control of one bit-field extract that takes the next index
// straight from the bits before the literal, one step shorter than a shift
// and a mask after it. kLoopLiteral (bit 30, above any base length) marks
// such an entry in place of kWideLiteral.
inline constexpr uint32_t kLoopLiteral = 1u << 30;
inline uint32_t index_width(uint32_t mask) { return static_cast<uint32_t>(__builtin_popcount(mask)); }

inline uint32_t loop_literal(uint32_t e, uint32_t lit_mask) {
  if (!(e & kWideLiteral)) return e;
  return (e & ~kWideLiteral) | kLoopLiteral | index_width(lit_mask) << 8;
}

// The same for 32 entries at once, in bytes: `f` and `v` hold 32 flags and
// value bytes (literal/lengths) in order. The wide entries' low two bytes are
// worked out 32 at a time, then joined with their high halves into 32-bit
// entries, as widen_lit and widen_dist give them; literals come out as the
// loop takes them (loop_literal, for an index of `index_bits`).
inline constexpr uint32_t kWideGroup = 32;  // entries widened at a time
inline __m256i lanes_of_bytes(const std::array<uint8_t, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}
inline constexpr std::array<uint8_t, 16> kIsLengthKind = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};

// Writes 32 wide entries from their low bytes `b0`, second bytes `b1` (in
// entry order) and high 16-bit halves `h_lo`, `h_hi` (entries 0-7 and 16-23,
// then 8-15 and 24-31, as byte unpacking orders them); with `mirror`, also
// `mirror` entries further on.
inline void store_wide32(uint32_t* out, __m256i b0, __m256i b1, __m256i h_lo, __m256i h_hi, uint32_t mirror = 0) {
  const __m256i l_lo = _mm256_unpacklo_epi8(b0, b1);
  const __m256i l_hi = _mm256_unpackhi_epi8(b0, b1);
  const __m256i a = _mm256_unpacklo_epi16(l_lo, h_lo);  // entries 0-3 | 16-19
  const __m256i b = _mm256_unpackhi_epi16(l_lo, h_lo);  // 4-7 | 20-23
  const __m256i c = _mm256_unpacklo_epi16(l_hi, h_hi);  // 8-11 | 24-27
  const __m256i d = _mm256_unpackhi_epi16(l_hi, h_hi);  // 12-15 | 28-31
  const __m256i w0 = _mm256_permute2x128_si256(a, b, 0x20), w1 = _mm256_permute2x128_si256(c, d, 0x20);
  const __m256i w2 = _mm256_permute2x128_si256(a, b, 0x31), w3 = _mm256_permute2x128_si256(c, d, 0x31);
  for (uint32_t* o : {out, out + mirror}) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), w0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 8), w1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16), w2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 24), w3);
    if (!mirror) break;
  }
}

template <uint32_t EndKind>
inline void widen_lit32(uint32_t* out, __m256i f, __m256i v, bool root_pointers, uint32_t index_bits,
                        uint32_t mirror = 0) {
  const __m256i low = _mm256_set1_epi8(15), zero = _mm256_setzero_si256();
  const __m256i n = _mm256_and_si256(f, low);
  const __m256i kind = _mm256_and_si256(_mm256_srli_epi16(f, 4), low);
  const __m256i no_bits = _mm256_cmpeq_epi8(n, zero);
  const __m256i kind0 = _mm256_andnot_si256(no_bits, _mm256_cmpeq_epi8(kind, zero));
  const __m256i ptr = root_pointers ? _mm256_and_si256(kind0, _mm256_cmpgt_epi8(n, _mm256_set1_epi8(kRootBits))) : zero;
  const __m256i lit = _mm256_andnot_si256(ptr, kind0);
  const __m256i end =
      _mm256_andnot_si256(no_bits, _mm256_cmpeq_epi8(kind, _mm256_set1_epi8(static_cast<char>(EndKind))));
  const __m256i len = _mm256_andnot_si256(no_bits, _mm256_shuffle_epi8(lanes_of_bytes(kIsLengthKind), kind));
  const __m256i lit_end = _mm256_or_si256(lit, end);
  const __m256i b0 = _mm256_or_si256(
      _mm256_and_si256(n, lit_end),
      _mm256_and_si256(_mm256_sub_epi8(_mm256_add_epi8(n, kind), _mm256_set1_epi8(kKindLengthBase)), len));
  const __m256i known = _mm256_or_si256(_mm256_or_si256(lit_end, ptr), len);
  __m256i b1 = _mm256_and_si256(n, len);
  b1 = _mm256_or_si256(b1, _mm256_and_si256(lit, _mm256_set1_epi8(static_cast<char>(index_bits))));
  b1 = _mm256_or_si256(b1, _mm256_and_si256(ptr, _mm256_set1_epi8(kWidePointer >> 8)));
  b1 = _mm256_or_si256(b1, _mm256_and_si256(end, _mm256_set1_epi8(kWideEnd >> 8)));
  b1 = _mm256_or_si256(b1, _mm256_andnot_si256(known, _mm256_set1_epi8(kWideCorrupt >> 8)));
  // High halves: the literal with its loop mark, or the length's value + 3,
  // else 0.
  const __m256i vb = _mm256_and_si256(v, _mm256_or_si256(lit, len));
  const __m256i add = _mm256_and_si256(len, _mm256_set1_epi8(kMinMatch));
  const __m256i mark = _mm256_and_si256(lit, _mm256_set1_epi8(static_cast<char>(kLoopLiteral >> 24)));
  const __m256i h_lo = _mm256_add_epi16(_mm256_unpacklo_epi8(vb, zero), _mm256_unpacklo_epi8(add, mark));
  const __m256i h_hi = _mm256_add_epi16(_mm256_unpackhi_epi8(vb, zero), _mm256_unpackhi_epi8(add, mark));
  store_wide32(out, b0, b1, h_lo, h_hi, mirror);
}

// Distances: `f` 32 flags bytes, `v0` and `v1` their 16-bit values (entries
// 0-15 and 16-31).
inline void widen_dist32(uint32_t* out, __m256i f, __m256i v0, __m256i v1, bool root_pointers) {
  const __m256i low = _mm256_set1_epi8(15), zero = _mm256_setzero_si256();
  const __m256i n = _mm256_and_si256(f, low);
  const __m256i extra = _mm256_and_si256(_mm256_srli_epi16(f, 4), low);
  const __m256i corrupt =
      _mm256_or_si256(_mm256_cmpeq_epi8(n, zero), _mm256_cmpgt_epi8(extra, _mm256_set1_epi8(kMaxDistExtraBits)));
  // flags 11 to 15: no extra bits and more bits than the root
  const __m256i ptr = root_pointers ? _mm256_andnot_si256(corrupt, _mm256_and_si256(_mm256_cmpeq_epi8(extra, zero),
                                                                                    _mm256_cmpgt_epi8(n, _mm256_set1_epi8(kRootBits))))
                                    : zero;
  const __m256i valid = _mm256_andnot_si256(_mm256_or_si256(corrupt, ptr), _mm256_set1_epi8(-1));
  const __m256i b0 = _mm256_and_si256(_mm256_add_epi8(n, extra), valid);
  __m256i b1 = _mm256_and_si256(n, valid);
  b1 = _mm256_or_si256(b1, _mm256_and_si256(ptr, _mm256_set1_epi8(kWidePointer >> 8)));
  b1 = _mm256_or_si256(b1, _mm256_and_si256(corrupt, _mm256_set1_epi8(kWideCorrupt >> 8)));
  const __m256i h_lo = _mm256_and_si256(_mm256_permute2x128_si256(v0, v1, 0x20), _mm256_unpacklo_epi8(valid, valid));
  const __m256i h_hi = _mm256_and_si256(_mm256_permute2x128_si256(v0, v1, 0x31), _mm256_unpackhi_epi8(valid, valid));
  store_wide32(out, b0, b1, h_lo, h_hi);
}

inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The wide roots of one call. Whole groups of 32 entries are written, also
// past a root smaller than 32 (reading inside `tables`); the masks keep
// lookups inside each root.
struct WideRoots {
  uint32_t lit[1u << kWideMaxLitBits];
  uint32_t dist[1u << kWideMaxDistBits];
  uint32_t lit_mask;
  uint32_t dist_mask;
};

// The bits of the smallest root that the 10-bit root repeats: k such that no
// entry consumes more than k bits and entry i equals entry i mod 2^k
// throughout, as the builder's tables do when no code, fold or pointer needs
// more. At least 3 (one group of eight).
inline uint32_t repeat_bits(const uint8_t* flags, const uint8_t* values, size_t value_bytes) {
  __m256i longest = _mm256_setzero_si256();
  for (uint32_t i = 0; i < kRootSize; i += 32)
    longest = _mm256_max_epu8(longest, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(flags + i)),
                                                        _mm256_set1_epi8(15)));
  __m128i m = _mm_max_epu8(_mm256_castsi256_si128(longest), _mm256_extracti128_si256(longest, 1));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
  uint32_t k = static_cast<uint32_t>(_mm_cvtsi128_si32(m)) & 0xFF;
  if (k >= kRootBits) return kRootBits;
  if (k < 3) k = 3;
  const size_t period = size_t{1} << k;
  // a[j] == a[j - period] for every j >= period: the whole root repeats.
  if (std::memcmp(flags + period, flags, kRootSize - period) != 0 ||
      std::memcmp(values + period * value_bytes, values, (kRootSize - period) * value_bytes) != 0)
    return kRootBits;
  return k;
}

// With codes longer than the root, the literal/length root gets one more
// bit: the 10-bit root twice, and where a root entry points to the second
// level, the second-level entry of an 11-bit code under that prefix and
// that next bit takes its place (the step machine reads the same entry with
// 11 bits held). Longer codes keep the pointer. The caller has widened the
// root into both halves.
inline void widen_lit_root_by_one_bit(const TwoLevelTables& t, WideRoots& w) {
  static_assert(kWideMaxLitBits == kRootBits + 1);
  for (uint32_t i = 0; i < kRootSize; i += 32) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.lit_view.flags + i));
    // pointers: kind 0 and 11 to 15 bits, i.e. flags 11 to 15
    const __m256i ptr = _mm256_and_si256(_mm256_cmpgt_epi8(f, _mm256_set1_epi8(static_cast<char>(kRootBits))),
                                         _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(kMaxCodeLen + 1)), f));
    for (uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(ptr)); m; m &= m - 1) {
      const uint32_t r = i + static_cast<uint32_t>(__builtin_ctz(m));
      const Entry p = t.lit_view.at(r);
      const uint32_t longest = entry_bits(p.flags);
      for (uint32_t b = 0; b < 2; ++b) {
        const Entry s2 = t.lit_view.at(kRootSize + 2u * p.value + (b << (longest - kRootBits - 1)));
        if (entry_bits(s2.flags) == kRootBits + 1)
          w.lit[r | b << kRootBits] =
              loop_literal(widen_lit<kKindEndTwoLevel>(s2.flags, s2.value, false), (1u << kWideMaxLitBits) - 1);
      }
    }
  }
  w.lit_mask = (1u << kWideMaxLitBits) - 1;
}

inline void build_wide(const TwoLevelTables& t, WideRoots& w) {
  const uint32_t lit_size = 1u << repeat_bits(t.lit_view.flags, t.lit_view.values, 1);
  const uint32_t dist_size = 1u << repeat_bits(t.dist_view.flags, t.dist_view.values, 2);
  // A whole 10-bit root is widened into both halves of the 11-bit one.
  const uint32_t mirror = lit_size == kRootSize ? kRootSize : 0;
  const uint32_t index_bits = index_width(lit_size - 1) + (mirror ? 1 : 0);
  for (uint32_t i = 0; i < lit_size; i += kWideGroup)
    widen_lit32<kKindEndTwoLevel>(w.lit + i, load32(t.lit_view.flags + i), load32(t.lit_view.values + i), true,
                                  index_bits, mirror);
  for (uint32_t i = 0; i < dist_size; i += kWideGroup)
    widen_dist32(w.dist + i, load32(t.dist_view.flags + i), load32(t.dist_view.values + 2 * i),
                 load32(t.dist_view.values + 2 * i + 32), true);
  w.lit_mask = lit_size - 1;
  w.dist_mask = dist_size - 1;
  if (lit_size == kRootSize) widen_lit_root_by_one_bit(t, w);
}

inline void build_wide(const DirectTables& t, WideRoots& w) {
  const uint32_t lit_size = 1u << t.lit_bits, dist_size = 1u << t.dist_bits;
  const __m256i low_bytes = _mm256_set1_epi16(0xFF);
  for (uint32_t i = 0; i < lit_size; i += kWideGroup) {
    // flags byte, then value byte: split into 32 flags and 32 values in order
    const __m256i p0 = load32(t.base + 2 * i), p1 = load32(t.base + 2 * i + 32);
    const __m256i f = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_and_si256(p0, low_bytes), _mm256_and_si256(p1, low_bytes)), 0xD8);
    const __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(p0, 8), _mm256_srli_epi16(p1, 8)), 0xD8);
    widen_lit32<kKindEndDirect>(w.lit + i, f, v, false, t.lit_bits);
  }
  const uint8_t* const flags = t.base + direct_dist_flags_offset(t.lit_bits);
  for (uint32_t i = 0; i < dist_size; i += kWideGroup)
    widen_dist32(w.dist + i, load32(flags + i), load32(flags + kDirectDistValueGap + 2 * i),
                 load32(flags + kDirectDistValueGap + 2 * i + 32), false);
  w.lit_mask = lit_size - 1;
  w.dist_mask = dist_size - 1;
}

// Copies an in-buffer match of `len` at `dist` (1 <= dist, len <= 289),
// overshooting by less than 32 bytes.
inline uint8_t* copy_near_wide(uint8_t* out, uint32_t dist, uint32_t len) {
  uint8_t* const end = out + len;
  const uint8_t* from = out - dist;
  if (dist >= kCopyChunk) [[likely]] {
    std::memcpy(out, from, kCopyChunk);
    if (len > kCopyChunk) [[unlikely]] {
      out += kCopyChunk;
      from += kCopyChunk;
      do {
        std::memcpy(out, from, kCopyChunk);
        out += kCopyChunk;
        from += kCopyChunk;
      } while (out < end);
    }
  } else if (dist >= kCopyChunk / 2) {
    do {
      std::memcpy(out, from, kCopyChunk / 2);
      out += kCopyChunk / 2;
      from += kCopyChunk / 2;
    } while (out < end);
  } else if (dist >= sizeof(uint64_t)) {
    do {
      std::memcpy(out, from, sizeof(uint64_t));
      out += sizeof(uint64_t);
      from += sizeof(uint64_t);
    } while (out < end);
  } else {
    kernels::repeat_period(out, dist, len);
  }
  return end;
}

// The first 32 bytes of a match at any distance, without a branch on it:
// byte i of the output is byte i mod dist of the history it repeats. With
// a = the 16 bytes at out - dist and b = the 16 after them, the low half is
// a shuffled and the high half a and b shuffled and joined; masks index a
// distance of 1..31, or 32 for every longer one (a and b as they are). Mask
// bytes 0x80 give zero.
struct FirstPieceMasks {
  alignas(16) uint8_t low[kCopyChunk + 1][16];
  alignas(16) uint8_t high_a[kCopyChunk + 1][16];
  alignas(16) uint8_t high_b[kCopyChunk + 1][16];
};
constexpr FirstPieceMasks make_first_piece_masks() {
  FirstPieceMasks m{};
  for (uint32_t d = 1; d <= kCopyChunk; ++d)
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t hi = i + 16;
      const uint32_t from = d == kCopyChunk ? hi : hi % d;  // offset in the 32 history bytes
      m.low[d][i] = static_cast<uint8_t>(d >= 16 ? i : i % d);
      m.high_a[d][i] = from < 16 ? static_cast<uint8_t>(from) : 0x80;
      m.high_b[d][i] = from >= 16 ? static_cast<uint8_t>(from - 16) : 0x80;
    }
  return m;
}
inline constexpr FirstPieceMasks kFirstPieceMasks = make_first_piece_masks();
static_assert(kFirstPieceMasks.low[3][4] == 1 && kFirstPieceMasks.high_a[20][5] == 1 &&
              kFirstPieceMasks.high_b[20][3] == 3 && kFirstPieceMasks.high_b[32][7] == 7 &&
              kFirstPieceMasks.high_a[32][7] == 0x80);

// Copies an in-buffer match of `len` at `dist` (1 <= dist, len <= 289): the
// first 32 bytes in one piece, the rest (rarely any) by copy_near_wide.
// Reads the 32 bytes from out - dist (below distance 32 also some not yet
// written, which the masks drop) and writes less than 32 past the end.
inline uint8_t* copy_match_wide(uint8_t* out, uint32_t dist, uint32_t len) {
  const uint8_t* const from = out - dist;
  const uint32_t d = dist < kCopyChunk ? dist : kCopyChunk;
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
  const __m128i low = _mm_shuffle_epi8(a, _mm_load_si128(reinterpret_cast<const __m128i*>(kFirstPieceMasks.low[d])));
  const __m128i high =
      _mm_or_si128(_mm_shuffle_epi8(a, _mm_load_si128(reinterpret_cast<const __m128i*>(kFirstPieceMasks.high_a[d]))),
                   _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(kFirstPieceMasks.high_b[d]))));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
  if (len > kCopyChunk) [[unlikely]]
    copy_near_wide(out + kCopyChunk, dist, len - kCopyChunk);
  return out + len;
}

// Decodes whole symbols while the room check holds. The 64-bit buffer may
// hold stale bits above the count (they equal the input bytes at those
// positions); on leaving, every whole byte read ahead goes back to the input,
// so that the bits fit `code` again. The bit count is kept modulo 256
// (whole entries are subtracted from it); its true value never leaves 0 to
// 63.
template <typename T>
Outcome wide_loop(Cursor& c, const T& tables, const WideRoots& w) {
  const T t = tables;
  const uint8_t* const in_start = c.in;
  const uint8_t* in = c.in;
  // A turn may refill twice (after literals, then after a match) and write
  // two literals before a match.
  const uint8_t* const in_limit = c.in_end - kWideInMargin;
  uint64_t bits = c.bits;
  uint32_t nbits = c.nbits;
  uint8_t* out = c.out;
  uint8_t* const out_limit = c.out_end - kWideOutMargin;
  const uintptr_t history_start = reinterpret_cast<uintptr_t>(c.out_begin) - c.dst_idx;
  const uint32_t lit_mask = w.lit_mask, dist_mask = w.dist_mask;
  Outcome result = Outcome::kSlowPath;
  auto refill = [&] {
    bits |= load_u64(in) << (nbits & 63);
    in += (~nbits & 63) >> 3;
    nbits |= 56;
  };
  auto consume = [&](uint32_t e) {
    bits >>= e & 63;
    nbits -= e;
  };
  // The value of a length or distance entry with its extra bits, from the
  // bits as they were before the entry was consumed.
  auto with_extra = [](uint32_t e, uint64_t before) {
    return (e >> 16) + static_cast<uint32_t>(_bzhi_u64(before, e & 0xFF) >> ((e >> 8) & 63));
  };
  refill();
  uint32_t e = w.lit[bits & lit_mask];
  while (in <= in_limit && out <= out_limit) {
    // The entry at the top is consumed before it is tested, so that the
    // path that follows a mispredicted test starts from the shifted bits;
    // `before` keeps the bits from the entry on (for extra bits and the
    // second level). Special entries consume no bits here, except the end
    // of block.
    uint64_t before = bits;
    consume(e);
    uint64_t ahead = bits;
    if (e & kLoopLiteral) [[likely]] {
      // Up to three literals before the refill: each consumes at most 15
      // bits, and 56 - 3 * 15 still cover a root. Each next entry is found
      // from the bits before the literal.
      *out++ = static_cast<uint8_t>(e >> 16);
      e = w.lit[__bextr_u64(before, e)];
      if (e & kLoopLiteral) {
        before = bits;
        consume(e);
        *out++ = static_cast<uint8_t>(e >> 16);
        e = w.lit[__bextr_u64(before, e)];
        if (e & kLoopLiteral) {
          before = bits;
          consume(e);
          *out++ = static_cast<uint8_t>(e >> 16);
          e = w.lit[__bextr_u64(before, e)];
          refill();
          continue;
        }
      }
      // Not a literal: on to the length with the bits refilled. All 64
      // bits were stream bits after the last refill, and at most two
      // literals (30 bits) went since: the length (20 bits) and the
      // distance entry's index (10 more) are taken from the bits before
      // this refill, off its path.
      const uint64_t held = bits;
      refill();
      consume(e);
      before = held;
      ahead = held >> (e & 63);
    }
    if (e & kWideSpecial) [[unlikely]] {
      if constexpr (decltype(t.lit())::kPointers) {
        if (e & kWidePointer) {
          // Second-level entries count their bits from the root.
          const Entry s = t.lit().second(t.lit().root(bits), bits);
          e = loop_literal(widen_lit<T::kEnd>(s.flags, s.value, false), lit_mask);
          before = bits;
          consume(e);
          ahead = bits;
          if (e & kLoopLiteral) {
            *out++ = static_cast<uint8_t>(e >> 16);
            refill();
            e = w.lit[bits & lit_mask];
            continue;
          }
        }
      }
      if (e & kWideEnd) {
        result = Outcome::kEndOfBlock;
        break;
      }
      if (e & kWideSpecial) {
        result = Outcome::kCorrupt;
        break;
      }
    }
    // A length (15 + 5 bits) and a distance (15 + 13 bits) fit in 56 bits.
    const uint32_t length = with_extra(e, before);
    uint32_t d = w.dist[ahead & dist_mask];
    if (d & kWideSpecial) [[unlikely]] {
      if constexpr (decltype(t.dist())::kPointers) {
        if (d & kWidePointer) {
          const Entry s = t.dist().second(t.dist().root(bits), bits);
          d = widen_dist(s.flags, s.value, false);
        }
      }
      if (d & kWideSpecial) {
        result = Outcome::kCorrupt;
        break;
      }
    }
    const uint64_t dist_bits = bits;
    consume(d);
    const uint32_t dist = with_extra(d, dist_bits);
    // The next entry is looked up before the refill, off the refill's path:
    // the match began with 64 input bits in the buffer and used at most 48.
    e = w.lit[bits & lit_mask];
    refill();
    if (dist - 1 >= reinterpret_cast<uintptr_t>(out) - history_start) [[unlikely]] {
      c.out = out;
      c.value = length;
      c.distance = dist;
      if (copy_match(c) == Outcome::kCorrupt) {
        result = Outcome::kCorrupt;
        break;
      }
      out = c.out;
    } else {
      out = copy_match_wide(out, dist, length);
    }
  }
  nbits &= 0xFF;
  size_t give_back = nbits >> 3;
  if (give_back > static_cast<size_t>(in - in_start)) give_back = static_cast<size_t>(in - in_start);
  in -= give_back;
  nbits -= static_cast<uint32_t>(give_back * 8);
  c.in = in;
  c.bits = nbits == 64 ? bits : bits & ((uint64_t{1} << nbits) - 1);
  c.nbits = nbits;
  c.out = out;
  c.step = kSymbol;
  return result;
}

inline bool wide_room(const Cursor& c) {
  return static_cast<size_t>(c.in_end - c.in) >= kWideInMargin &&
         static_cast<size_t>(c.out_end - c.out) >= kWideOutMargin;
}

// --- the step machine ------------------------------------------------------------

template <typename T>
Outcome decode(Cursor& c, const T& t) {
  WideRoots wide;
  bool wide_built = false;
  for (;;) {
    switch (c.step) {
      case kSymbol: {
        if (wide_room(c)) {
          if (!wide_built) build_wide(t, wide);
          wide_built = true;
          const Outcome r = wide_loop(c, t, wide);
          if (r != Outcome::kSlowPath) return r;
        }
        Entry e;
        if (!slow_decode(c, t.lit(), e)) return Outcome::kInputAtBoundary;
        const uint32_t n = entry_bits(e.flags), kind = entry_kind(e.flags);
        if (!n) return Outcome::kCorrupt;
        take_bits(c, n);
        if (kind == kKindLiteral) {
          c.value = e.value;
          c.step = kLiteral;
        } else if (kind == T::kEnd) {
          return Outcome::kEndOfBlock;
        } else if (kind >= kKindLengthBase && kind <= kKindLengthBase + 5) {
          c.value = e.value + kMinMatch;
          c.extra = kind - kKindLengthBase;
          c.step = c.extra ? kLengthExtra : kDistSymbol;
        } else {
          return Outcome::kCorrupt;
        }
        break;
      }
      case kLiteral:
        if (c.out == c.out_end) return Outcome::kSuspended;
        *c.out++ = static_cast<uint8_t>(c.value);
        c.step = kSymbol;
        break;
      case kLengthExtra: {
        uint32_t v;
        if (c.extra > 5) return Outcome::kCorrupt;
        if (!slow_extra(c, c.extra, v)) return Outcome::kSuspended;
        c.value += v;
        c.step = kDistSymbol;
        break;
      }
      case kDistSymbol: {
        Entry e;
        if (!slow_decode(c, t.dist(), e)) return Outcome::kSuspended;
        const uint32_t n = entry_bits(e.flags), extra = entry_kind(e.flags);
        if (!n || extra > kMaxDistExtraBits) return Outcome::kCorrupt;
        take_bits(c, n);
        c.distance = e.value;
        c.extra = extra;
        c.step = extra ? kDistExtra : kCopy;
        break;
      }
      case kDistExtra: {
        uint32_t v;
        if (c.extra > kMaxDistExtraBits) return Outcome::kCorrupt;
        if (!slow_extra(c, c.extra, v)) return Outcome::kSuspended;
        c.distance += v;
        c.step = kCopy;
        break;
      }
      case kCopy: {
        const Outcome r = copy_match(c);
        if (r != Outcome::kMatchDone) return r;
        break;
      }
      default:
        return Outcome::kCorrupt;
    }
  }
}

Outcome decode_with_state(Cursor& c, const ZqInflateState& s) {
  if (s.tableKind == 2) return decode(c, DirectTables{s.tables, s.maxLitLenBits, s.maxDistBits});
  return decode(c, TwoLevelTables{s.tableKind == 1 ? s.tables : kFixedTables.bytes.data()});
}

bool usable_tables(const ZqInflateState& s) {
  if (s.tableKind > 2) return false;
  if (s.tableKind == 2)
    return s.maxLitLenBits >= 1 && s.maxLitLenBits <= kMaxDirectLitBits && s.maxDistBits <= kMaxDirectDistBits;
  return true;
}

}  // namespace

ZqStatus inflate_block(const uint8_t** src, uint32_t* src_len, uint32_t* code, uint32_t* code_bits, uint32_t win_idx,
                       uint8_t** dst, uint32_t* dst_len, uint32_t dst_idx, int32_t* mode, ZqInflateState& state) {
  if (!usable_tables(state)) return zqStsBadStream;
  const bool resume = *mode == 2;
  if (resume && (state.resumeStep < kLengthExtra || state.resumeStep > kLiteral)) return zqStsBadStream;
  Cursor c{};
  c.in = *src;
  c.in_end = *src + *src_len;
  c.nbits = *code_bits;
  c.bits = c.nbits == 32 ? *code : *code & ((uint32_t{1} << c.nbits) - 1);
  c.out = c.out_begin = *dst;
  c.out_end = *dst + *dst_len;
  c.dst_idx = dst_idx;
  c.window = state.window;
  c.window_size = state.window ? state.windowSize : 0;
  c.win_idx = state.window ? win_idx : 0;
  c.step = resume ? state.resumeStep : kSymbol;
  if (resume) {
    c.value = state.resumeValue;
    c.extra = state.resumeBits;
    c.distance = state.resumeDistance;
  }
  const Outcome r = decode_with_state(c, state);
  *src = c.in;
  *src_len = static_cast<uint32_t>(c.in_end - c.in);
  *code = static_cast<uint32_t>(c.bits);
  *code_bits = c.nbits;
  *dst = c.out;
  *dst_len = static_cast<uint32_t>(c.out_end - c.out);
  switch (r) {
    case Outcome::kEndOfBlock:
      *mode = 0;
      return zqStsOk;
    case Outcome::kInputAtBoundary:
      *mode = 1;
      return zqStsOk;
    case Outcome::kSuspended:
      state.resumeStep = c.step;
      state.resumeValue = c.value;
      state.resumeBits = c.extra;
      state.resumeDistance = c.distance;
      *mode = 2;
      return zqStsOk;
    default:
      return zqStsBadStream;
  }
}

}  // namespace zq::inflate

ZQ_EXPORT ZqStatus zqsInflate_8u(const uint8_t** src, uint32_t* srcLen, uint32_t* code, uint32_t* codeBits,
                                 int32_t winIdx, uint8_t** dst, uint32_t* dstLen, int32_t dstIdx, int32_t* mode,
                                 ZqInflateState* state) {
  using namespace zq::api;
  if (any_null(src, srcLen, code, codeBits, dst, dstLen, mode, state)) return zqStsNullPtr;
  if (any_null(*src)) return zqStsNullPtr;
  if (any_null(*dst)) return zqStsNullPtr;
  if (*codeBits > 32 || static_cast<uint32_t>(winIdx) > state->windowSize) return zqStsBadSize;
  return zq::inflate::inflate_block(src, srcLen, code, codeBits, static_cast<uint32_t>(winIdx), dst, dstLen,
                                             static_cast<uint32_t>(dstIdx), mode, *state);
}
