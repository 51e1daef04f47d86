// inflate_tables.hpp - the Inflate decoding-table layouts shared by the table
// builder and the block decoder: RFC 1951's length and distance alphabets,
// the entry formats, the two-level and direct layouts inside
// ZqInflateState::tables, and the built-in fixed-code tables (computed here at
// compile time from the fixed code lengths).
#pragma once

#include "deflate_common/rfc1951.hpp"
#include "kernels/byte_access.hpp"
#include "zqdc.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace zq::inflate {

// --- RFC 1951 alphabets ----------------------------------------------------
// The format's facts are the shared ones, held here as the unsigned values
// the table builder and the decoder compute with.

using deflate_common::canonical_codes;
using deflate_common::distance_code_base;
using deflate_common::fixed_lit_len_bits;
using deflate_common::kFixedDistBits;
using deflate_common::length_symbol_base;
using deflate_common::length_symbol_extra_bits;
using deflate_common::reverse_bits;

inline constexpr uint32_t kNumLitLenSymbols = deflate_common::kLitLenCodeSpace;  // 286 and 287 are reserved
inline constexpr uint32_t kNumDistSymbols = deflate_common::kDistanceCodes;      // 30 and 31 are reserved
inline constexpr uint32_t kEndOfBlock = deflate_common::kEndOfBlock;
inline constexpr uint32_t kFirstLengthSymbol = deflate_common::kFirstLengthSymbol;
inline constexpr uint32_t kFirstReservedLitLen = deflate_common::kLitLenSymbols;
inline constexpr uint32_t kMaxCodeLen = deflate_common::kMaxCodeLen;
inline constexpr uint32_t kMinMatch = deflate_common::kMinMatch;
inline constexpr uint32_t kMaxMatch = deflate_common::kMaxMatch;

constexpr uint32_t dist_extra_bits(uint32_t sym) { return static_cast<uint32_t>(deflate_common::distance_extra_bits(static_cast<int>(sym))); }

// --- entry formats -----------------------------------------------------------
// Every entry is a flags byte and a value. The low nibble of the flags is the
// number of input bits the entry consumes; the high nibble is the kind.
//   literal/length: 0 literal (value = the byte), 8 + e length with e extra
//   bits still to read (value = length - 3), 6 end of block in the two-level
//   layout, 15 end of block in the direct layout.
//   distance: the high nibble is the number of extra bits still to read; the
//   value is the 16-bit distance (base, or exact when folded).
// A first-level entry of the two-level layout whose low nibble exceeds the
// 10-bit root is a pointer: the low nibble is the longest code length under
// its prefix, the value the start of its second-level block (halved for
// literal/lengths). An all-zero entry is a bit pattern that no code uses.

inline constexpr uint32_t kKindLiteral = 0;
inline constexpr uint32_t kKindEndTwoLevel = 6;
inline constexpr uint32_t kKindLengthBase = 8;
inline constexpr uint32_t kKindEndDirect = 15;
inline constexpr uint32_t kMaxDistExtraBits = 13;

constexpr uint8_t entry_flags(uint32_t kind, uint32_t bits) { return static_cast<uint8_t>(kind << 4 | bits); }
constexpr uint32_t entry_bits(uint32_t flags) { return flags & 15; }
constexpr uint32_t entry_kind(uint32_t flags) { return flags >> 4; }

// --- layouts -----------------------------------------------------------------

inline constexpr uint32_t kRootBits = 10;
inline constexpr uint32_t kRootSize = 1u << kRootBits;
inline constexpr uint32_t kLitSecondSize = 512;
inline constexpr uint32_t kDistSecondSize = 256;
inline constexpr uint32_t kFoldLimitBits = 10;  // code + extra bits that may be folded
inline constexpr uint32_t kMaxDirectLitBits = 11;
inline constexpr uint32_t kMaxDirectDistBits = 10;

// Two-level layout: byte offsets of the four arrays inside `tables`.
inline constexpr uint32_t kLitEntries = kRootSize + kLitSecondSize;
inline constexpr uint32_t kDistEntries = kRootSize + kDistSecondSize;
inline constexpr uint32_t kLitValueOffset = 0;
inline constexpr uint32_t kLitFlagsOffset = kLitValueOffset + kLitEntries;
inline constexpr uint32_t kDistValueOffset = kLitFlagsOffset + kLitEntries;
inline constexpr uint32_t kDistFlagsOffset = kDistValueOffset + 2 * kDistEntries;
inline constexpr uint32_t kTwoLevelBytes = kDistFlagsOffset + kDistEntries;
static_assert(kTwoLevelBytes == 6912);

// Direct layout: 2^M two-byte literal/length entries, then 2^D distance flags,
// and the 16-bit distance bases 1024 bytes after the start of the flags.
inline constexpr uint32_t kDirectDistValueGap = 1024;
constexpr uint32_t direct_dist_flags_offset(uint32_t lit_bits) { return 2u << lit_bits; }
inline constexpr uint32_t kDirectMaxBytes =
    direct_dist_flags_offset(kMaxDirectLitBits) + kDirectDistValueGap + (2u << kMaxDirectDistBits);

inline constexpr uint32_t kTablesBytes = sizeof(ZqInflateState::tables);
static_assert(kTwoLevelBytes <= kTablesBytes && kDirectMaxBytes == kTablesBytes);

inline uint16_t load_u16(const uint8_t* p) { return kernels::load_le16(p); }
inline void store_u16(uint8_t* p, uint16_t v) { kernels::store_le16(p, v); }

// The entry of literal/length symbol `sym` for a code of `bits` bits, with
// `folded` extra-bit value applied (folded_bits of them) or none.
struct Entry {
  uint8_t flags;
  uint16_t value;
};
constexpr Entry lit_entry(uint32_t sym, uint32_t bits, uint32_t end_kind) {
  if (sym < kEndOfBlock) return {entry_flags(kKindLiteral, bits), static_cast<uint16_t>(sym)};
  if (sym == kEndOfBlock) return {entry_flags(end_kind, bits), 0};
  return {entry_flags(kKindLengthBase + length_symbol_extra_bits(sym), bits),
          static_cast<uint16_t>(length_symbol_base(sym) - kMinMatch)};
}
constexpr Entry dist_entry(uint32_t sym, uint32_t bits) {
  return {entry_flags(dist_extra_bits(sym), bits), static_cast<uint16_t>(distance_code_base(sym))};
}

// Writes the first-level entries of one code of `len` <= 10 bits (reversed
// code `rev`) into a 10-bit root. A length or distance symbol with `extra`
// extra bits is folded when code and extra bits fit in 10: each extra-bit
// value gets its own entries of kind `folded_kind` holding the exact value.
// `put(index, flags, value)` stores one entry.
template <typename Put>
constexpr void put_root_code(uint32_t rev, uint32_t len, Entry e, uint32_t extra, uint32_t folded_kind,
                             Put&& put) {
  if (extra && len + extra <= kFoldLimitBits) {
    const uint32_t total = len + extra;
    for (uint32_t x = 0; x < (1u << extra); ++x)
      for (uint32_t i = rev | (x << len); i < kRootSize; i += 1u << total)
        put(i, entry_flags(folded_kind, total), static_cast<uint16_t>(e.value + x));
    return;
  }
  for (uint32_t i = rev; i < kRootSize; i += 1u << len) put(i, e.flags, e.value);
}

// --- built-in fixed-code tables ------------------------------------------------

// The fixed-code tables in the two-level layout (with an empty second
// level), so that one decoder view serves them and the caller's tables.
struct FixedTables {
  std::array<uint8_t, kTwoLevelBytes> bytes{};
  constexpr uint8_t lit_value(uint32_t i) const { return bytes[kLitValueOffset + i]; }
  constexpr uint8_t lit_flags(uint32_t i) const { return bytes[kLitFlagsOffset + i]; }
  constexpr uint16_t dist_value(uint32_t i) const {
    return static_cast<uint16_t>(bytes[kDistValueOffset + 2 * i] | bytes[kDistValueOffset + 2 * i + 1] << 8);
  }
  constexpr uint8_t dist_flags(uint32_t i) const { return bytes[kDistFlagsOffset + i]; }
};

inline constexpr uint32_t kFixedDistLen = kFixedDistBits;

constexpr FixedTables make_fixed_tables() {
  FixedTables t;
  std::array<uint32_t, kNumLitLenSymbols> lens{};
  std::array<uint32_t, kNumLitLenSymbols> codes{};
  for (uint32_t s = 0; s < kNumLitLenSymbols; ++s) lens[s] = fixed_lit_len_bits(s);
  canonical_codes(lens, kNumLitLenSymbols, codes);
  for (uint32_t s = 0; s < kFirstReservedLitLen; ++s) {
    const Entry e = lit_entry(s, lens[s], kKindEndTwoLevel);
    const uint32_t extra = length_symbol_extra_bits(s);
    put_root_code(reverse_bits(codes[s], lens[s]), lens[s], e, extra, kKindLengthBase,
                  [&t](uint32_t i, uint8_t f, uint16_t v) {
                    t.bytes[kLitFlagsOffset + i] = f;
                    t.bytes[kLitValueOffset + i] = static_cast<uint8_t>(v);
                  });
  }
  // Distance symbols 30 and 31 have codes in the fixed code but stay all-zero.
  for (uint32_t s = 0; s < kNumDistSymbols; ++s) {
    put_root_code(reverse_bits(s, kFixedDistLen), kFixedDistLen, dist_entry(s, kFixedDistLen), dist_extra_bits(s), 0,
                  [&t](uint32_t i, uint8_t f, uint16_t v) {
                    // 16-bit values are stored little-endian, as on the target.
                    t.bytes[kDistFlagsOffset + i] = f;
                    t.bytes[kDistValueOffset + 2 * i] = static_cast<uint8_t>(v);
                    t.bytes[kDistValueOffset + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
                  });
  }
  return t;
}

inline constexpr FixedTables kFixedTables = make_fixed_tables();

// Known entries: 'A' (65) has the 8-bit code 0x30 + 65; end of block is the
// 7-bit code 0; 258 (symbol 285, code 0xC5) folds nothing; distance 1 is code 0.
static_assert(kFixedTables.lit_flags(reverse_bits(0x30 + 65, 8)) == entry_flags(kKindLiteral, 8));
static_assert(kFixedTables.lit_value(reverse_bits(0x30 + 65, 8)) == 65);
static_assert(kFixedTables.lit_flags(0) == entry_flags(kKindEndTwoLevel, 7));
static_assert(kFixedTables.lit_flags(reverse_bits(0xC5, 8)) == entry_flags(kKindLengthBase, 8));
static_assert(kFixedTables.lit_value(reverse_bits(0xC5, 8)) == 255);
static_assert(kFixedTables.dist_value(0) == 1 && kFixedTables.dist_flags(0) == entry_flags(0, 5));
// Length 11 (symbol 265, 7-bit code 9, one extra bit) folds to 8 bits; its
// extra bit 1 gives length 12.
static_assert(kFixedTables.lit_flags(reverse_bits(9, 7) | 1 << 7) == entry_flags(kKindLengthBase, 8));
static_assert(kFixedTables.lit_value(reverse_bits(9, 7) | 1 << 7) == 12 - kMinMatch);
// Reserved symbols: distance 30 and literal/length 286 stay all-zero.
static_assert(kFixedTables.dist_flags(reverse_bits(30, 5)) == 0);
static_assert(kFixedTables.lit_flags(reverse_bits(0xC6, 8)) == 0);

// Checks code lengths and builds the tables (the work of
// zqsInflateBuildHuffTable after its argument checks).
ZqStatus build_huff_table(const uint16_t* code_lens, uint32_t num_lit_len, uint32_t num_dist, ZqInflateState& state);

}  // namespace zq::inflate
