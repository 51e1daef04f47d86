// inflate_decode.cpp - decodes the Huffman-coded data of one Deflate block,
// resumably: a byte-at-a-time step machine that can stop anywhere, and a fast
// loop with a 64-bit bit buffer for the stretches where plenty of input and
// output space remain. One template serves the fixed, two-level and direct
// table layouts.

#include "inflate/inflate_tables.hpp"
#include "api/checks.hpp"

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
  static constexpr uint32_t kRootLiteralBits = kMaxDirectLitBits;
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

inline constexpr uint32_t kCopyChunk = 32;
// Input: one unaligned 64-bit load per symbol. Output: the longest match
// rounded up to whole 32-byte pieces.
inline constexpr size_t kFastInMargin = sizeof(uint64_t);
inline constexpr size_t kFastOutMargin = (kMaxMatch + kCopyChunk - 1) / kCopyChunk * kCopyChunk;

inline uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline bool fast_room(const Cursor& c) {
  return static_cast<size_t>(c.in_end - c.in) >= kFastInMargin &&
         static_cast<size_t>(c.out_end - c.out) >= kFastOutMargin;
}

// Copies an in-buffer match of `len` at `dist`, overshooting by up to one
// piece (the room check leaves space for it).
inline uint8_t* copy_near(uint8_t* out, uint32_t dist, uint32_t len) {
  uint8_t* const end = out + len;
  const uint8_t* from = out - dist;
  if (dist >= kCopyChunk) {
    do {
      std::memcpy(out, from, kCopyChunk);
      out += kCopyChunk;
      from += kCopyChunk;
    } while (out < end);
  } else if (dist == 1) {
    const uint8_t b = *from;
    do {
      std::memset(out, b, kCopyChunk);
      out += kCopyChunk;
    } while (out < end);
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
    do *out++ = *from++;
    while (out < end);
  }
  return end;
}

// Decodes whole symbols while the room check holds. Works on a 64-bit buffer
// that may hold stale bits above nbits (they equal the input bytes at those
// positions); on leaving, gives back every whole byte read ahead.
template <typename T>
Outcome fast_loop(Cursor& c, const T& tables) {
  // Everything the loop reads lives in locals: byte stores may alias any
  // memory, so fields read through references would be reloaded after each.
  const T t = tables;
  const uint8_t* const in_start = c.in;
  const uint8_t* in = c.in;
  const uint8_t* const in_limit = c.in_end - kFastInMargin;
  uint64_t bits = c.bits;
  uint32_t nbits = c.nbits;
  uint8_t* out = c.out;
  uint8_t* const out_limit = c.out_end - kFastOutMargin;
  // A distance is within the output history while it is at most out - history_start.
  const uintptr_t history_start = reinterpret_cast<uintptr_t>(c.out_begin) - c.dst_idx;
  Outcome result = Outcome::kSlowPath;
  // Each turn starts with at least 56 bits held and the next literal/length
  // entry already looked up; a literal is followed by the next lookup before
  // the refill, so the table load does not wait for the refill.
  auto refill = [&] {
    bits |= load_u64(in) << nbits;
    in += (63 - nbits) >> 3;
    nbits |= 56;
  };
  refill();
  // The literal test needs no pointer check: in the two-level layout a root
  // literal has at most 10 bits and a pointer looks like a longer one; direct
  // literals have at most 11.
  constexpr uint32_t kRootLiteralFlags = T::kRootLiteralBits;
  Entry e = t.lit().root(bits);
  while (in <= in_limit && out <= out_limit) {
    if (e.flags - 1u < kRootLiteralFlags) [[likely]] {  // kind 0: the flags are the bit count
      bits >>= e.flags;
      nbits -= e.flags;
      *out++ = static_cast<uint8_t>(e.value);
      e = t.lit().root(bits);  // 56 - 15 bits are still held
      // Two more root literals before the refill: root literals have at most
      // 11 bits, and 56 - 3 * 11 bits still cover the next root lookup.
      if (e.flags - 1u < kRootLiteralFlags) {
        bits >>= e.flags;
        nbits -= e.flags;
        *out++ = static_cast<uint8_t>(e.value);
        e = t.lit().root(bits);
        if (e.flags - 1u < kRootLiteralFlags) {
          bits >>= e.flags;
          nbits -= e.flags;
          *out++ = static_cast<uint8_t>(e.value);
          e = t.lit().root(bits);
        }
      }
      refill();
      continue;
    }
    if constexpr (decltype(t.lit())::kPointers) {
      if (is_pointer(e.flags)) {
        e = t.lit().second(e, bits);
        if (e.flags - 1u < kMaxCodeLen) {
          bits >>= e.flags;
          nbits -= e.flags;
          *out++ = static_cast<uint8_t>(e.value);
          refill();
          e = t.lit().root(bits);
          continue;
        }
      }
    }
    const uint32_t n = entry_bits(e.flags);
    const uint32_t kind = entry_kind(e.flags);
    const uint32_t len_extra = kind - kKindLengthBase;  // a length has 0 to 5 extra bits
    if (len_extra > 5) [[unlikely]] {
      if (kind == T::kEnd && n) {
        bits >>= n;
        nbits -= n;
        result = Outcome::kEndOfBlock;
      } else {
        result = Outcome::kCorrupt;  // an all-zero entry or an impossible kind
      }
      break;
    }
    // A length (15 + 5 bits) and a distance (15 + 13 bits) fit in 56 bits.
    const uint32_t length = e.value + kMinMatch + static_cast<uint32_t>((bits >> n) & ((1u << len_extra) - 1));
    bits >>= n + len_extra;
    nbits -= n + len_extra;
    const Entry d = lookup(t.dist(), bits);
    const uint32_t dist_bits = entry_bits(d.flags);
    const uint32_t dist_extra = entry_kind(d.flags);
    // An all-zero entry gives distance 0, which the history check refuses.
    if (dist_extra > kMaxDistExtraBits) {
      result = Outcome::kCorrupt;
      break;
    }
    const uint32_t dist = d.value + static_cast<uint32_t>((bits >> dist_bits) & ((1u << dist_extra) - 1));
    bits >>= dist_bits + dist_extra;
    nbits -= dist_bits + dist_extra;
    // The next entry does not depend on the copy: look it up first, so that
    // its load is under way while the copy runs (and survives a mispredicted
    // copy loop).
    refill();
    e = t.lit().root(bits);
    if (dist > reinterpret_cast<uintptr_t>(out) - history_start || dist == 0) [[unlikely]] {
      c.out = out;
      c.value = length;
      c.distance = dist;
      if (copy_match(c) == Outcome::kCorrupt) {
        result = Outcome::kCorrupt;
        break;
      }
      out = c.out;
    } else {
      out = copy_near(out, dist, length);
    }
  }
  // Give back the whole bytes read ahead (never more than this loop took).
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

// --- the step machine ------------------------------------------------------------

template <typename T>
Outcome decode(Cursor& c, const T& t) {
  for (;;) {
    switch (c.step) {
      case kSymbol: {
        if (fast_room(c)) {
          const Outcome r = fast_loop(c, t);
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
