// huff_common.hpp - what the bzip2 Huffman encoder and decoder share: the
// format's limits, the byte-offset record layouts (so a record may live at any
// address and be copied), and unaligned loads and stores into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq::bzip2 {

// The format: RUNA, RUNB, up to 255 move-to-front values and end-of-block.
inline constexpr int32_t kMaxAlphaSize = 258;
inline constexpr int32_t kMinGroups = 2;
inline constexpr int32_t kMaxGroups = 6;
inline constexpr int32_t kGroupSize = 50;           // symbols per selector
inline constexpr int32_t kMaxSelectors = 32767;     // the 15-bit count field
inline constexpr int32_t kMaxBlockSymbols = kMaxSelectors * kGroupSize;
inline constexpr int32_t kEncodeMaxCodeLen = 17;    // what our encoder writes
inline constexpr int32_t kDecodeMaxCodeLen = 20;    // what a context may declare

inline int32_t selectors_for(int64_t symbols) { return int32_t((symbols + kGroupSize - 1) / kGroupSize); }

// Whether a caller's bit-accumulator count is one the 32-bit code word can
// hold: 0 to 32 bits.
inline bool accumulator_ok(const int32_t* pCodeLenBits) { return *pCodeLenBits >= 0 && *pCodeLenBits <= 32; }

template <typename T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Keeps only the `count` pending bits of a left-aligned accumulator word.
inline uint32_t pending_bits(uint32_t word, int32_t count) {
  return count <= 0 ? 0u : count >= 32 ? word : word & ~(~0u >> count);
}

// --- encoder record -------------------------------------------------------
// header (alphaSize, nSelectors, nGroups, symbol count of Init, reserved),
// codes 6 x 258 u32, lengths 6 x 258 u8, then nSelectors selectors and
// nSelectors move-to-front selectors.
namespace enc {
inline constexpr size_t kAlphaSize = 0;
inline constexpr size_t kSelectors = 4;
inline constexpr size_t kGroups = 8;
inline constexpr size_t kSymbols = 12;
inline constexpr size_t kHeaderBytes = 40;
inline constexpr size_t kCodes = kHeaderBytes;
inline constexpr size_t kLengths = kCodes + 4 * kMaxGroups * kMaxAlphaSize;
inline constexpr size_t kSelectorArea = kLengths + kMaxGroups * kMaxAlphaSize;
static_assert(kSelectorArea == 7780);
}  // namespace enc

// --- decoder record -------------------------------------------------------
namespace dec {
// The first kQuickBits bits of the stream index a table of 2^kQuickBits
// 32-bit entries per table. An entry holds the one or two whole codes that
// those bits begin with (two when the second also fits), so that short codes
// decode two at a time:
//   bits 0-4 the length of both codes (of the first alone when it is one;
//   kept lowest so that the shift by it needs no masking), 6-10 the first
//   length, 11-12 the symbol count (0: the first code is longer, or
//   unlisted), 13 set when the entry's symbols end with the end-of-block
//   symbol, 14-22 the first symbol, 23-31 the second.
// 11 bits keep one table at 8 KiB, and the six at 48 KiB.
inline constexpr int32_t kQuickBits = 11;
inline constexpr int32_t kQuickEntries = 1 << kQuickBits;
inline constexpr int32_t kLimitSlots = kDecodeMaxCodeLen + 1;  // lengths 0..20

inline constexpr size_t kPhase = 0;         // 0 header, 1 selectors, 2 code lengths
inline constexpr size_t kCounter = 4;       // selectors read (phase 1), table (phase 2)
inline constexpr size_t kSymbol = 8;        // phase 2: symbols of the table done, -1: start length due
inline constexpr size_t kCurLen = 12;       // phase 2: the running length
inline constexpr size_t kWalk = 16;         // phase 2: 0 between symbols, 1 walking up, 2 walking down
inline constexpr size_t kGroups = 20;
inline constexpr size_t kSelectors = 24;
inline constexpr size_t kAlphaSize = 28;
inline constexpr size_t kGroup = 32;        // decoder: current group
inline constexpr size_t kInGroup = 36;      // decoder: symbols done in the group
inline constexpr size_t kReady = 40;        // 1 once a context was read completely
inline constexpr size_t kHeaderBytes = 64;
inline constexpr size_t kLengths = kHeaderBytes;                         // 258 u8 (+ pad)
inline constexpr size_t kQuick = kLengths + 264;                         // 6 x 2048 u32
inline constexpr size_t kLimit = kQuick + 4 * kMaxGroups * kQuickEntries;  // 6 x 21 u64
inline constexpr size_t kBase = kLimit + 8 * kMaxGroups * kLimitSlots;     // 6 x 21 i32
inline constexpr size_t kPerm = kBase + 4 * kMaxGroups * kLimitSlots;      // 6 x 258 u16
inline constexpr size_t kMaxLen = kPerm + 2 * kMaxGroups * kMaxAlphaSize;  // 6 x i32
inline constexpr size_t kSelectorArea = kMaxLen + 4 * kMaxGroups;
static_assert(kSelectorArea == 54112);
}  // namespace dec

}  // namespace zq::bzip2
