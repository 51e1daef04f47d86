// rfc1951.hpp - the facts of the RFC 1951 format that the Deflate encoders,
// the fastest encoder and Inflate all use: the alphabets, which code a match
// length or distance takes and each code's base and extra-bit count, the
// fixed code lengths, the order of the code-length code's lengths, bit
// reversal and canonical codes. Every table is computed at compile time from
// the format's rules.
#pragma once

#include <array>
#include <cstdint>

namespace zq::deflate_common {

inline constexpr int kMinMatch = 3;
inline constexpr int kMaxMatch = 258;
inline constexpr int kLengthCodes = 29;    // symbols 257..285
inline constexpr int kDistanceCodes = 30;  // codes 0..29
inline constexpr int kLitLenSymbols = 286;
inline constexpr int kFirstLengthSymbol = 257;
inline constexpr int kEndOfBlock = 256;
inline constexpr int kLitLenCodeSpace = 288;     // 286 and 287 have fixed codes but are reserved
inline constexpr int kDistanceCodeSpace = 32;    // 30 and 31 likewise
inline constexpr int kMaxCodeLen = 15;
inline constexpr int kCodeLenSymbols = 19;
inline constexpr int kMaxWindowSize = 32768;

// Length code c (symbol 257 + c): codes 0..7 carry no extra bits, then each
// group of four carries one more bit, and the last code stands for 258 alone.
constexpr int length_extra_bits(int code) { return (code < 8 || code == kLengthCodes - 1) ? 0 : (code - 4) / 4; }

// The same for a literal/length symbol (257 + code); 0 for literals and end of block.
constexpr uint32_t length_symbol_extra_bits(uint32_t symbol) {
  return symbol <= static_cast<uint32_t>(kEndOfBlock) ? 0
                                                      : static_cast<uint32_t>(length_extra_bits(static_cast<int>(symbol) - kFirstLengthSymbol));
}

// Distance code c: codes 0..3 carry no extra bits, then each pair one more.
constexpr int distance_extra_bits(int code) { return code < 4 ? 0 : (code - 2) / 2; }

// Base of each length code minus 3, so that the extra-bit value is L - 3 - base.
inline constexpr std::array<uint16_t, kLengthCodes> kLengthBaseMinus3 = [] {
  std::array<uint16_t, kLengthCodes> base{};
  int length = kMinMatch;
  for (int code = 0; code < kLengthCodes - 1; ++code) {
    base[code] = static_cast<uint16_t>(length - kMinMatch);
    length += 1 << length_extra_bits(code);
  }
  base[kLengthCodes - 1] = kMaxMatch - kMinMatch;
  return base;
}();

// Base of each distance code minus 1, so that the extra-bit value is d - 1 - base.
inline constexpr std::array<uint16_t, kDistanceCodes> kDistanceBaseMinus1 = [] {
  std::array<uint16_t, kDistanceCodes> base{};
  int distance = 1;
  for (int code = 0; code < kDistanceCodes; ++code) {
    base[code] = static_cast<uint16_t>(distance - 1);
    distance += 1 << distance_extra_bits(code);
  }
  return base;
}();

// The code of a match length, indexed by length - 3.
inline constexpr std::array<uint8_t, 256> kLengthCode = [] {
  std::array<uint8_t, 256> table{};
  for (int code = 0; code < kLengthCodes; ++code) {
    for (int k = 0; k < (1 << length_extra_bits(code)); ++k) {
      int index = kLengthBaseMinus3[code] + k;
      if (index < 256) table[index] = static_cast<uint8_t>(code);
    }
  }
  table[kMaxMatch - kMinMatch] = kLengthCodes - 1;  // 258 has a code of its own
  return table;
}();

constexpr int distance_code_slow(uint32_t distance) {
  int code = 0;
  while (code + 1 < kDistanceCodes && kDistanceBaseMinus1[code + 1] <= distance - 1) ++code;
  return code;
}

// The code of a distance d: kDistanceCodeNear[d - 1] for d <= 256, else
// kDistanceCodeFar[(d - 1) >> 7] (every code from 16 up spans a multiple of 128).
inline constexpr std::array<uint8_t, 256> kDistanceCodeNear = [] {
  std::array<uint8_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(distance_code_slow(i + 1));
  return table;
}();
inline constexpr std::array<uint8_t, 256> kDistanceCodeFar = [] {
  std::array<uint8_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(distance_code_slow((i << 7) + 1));
  return table;
}();

constexpr int distance_code(uint32_t distance) {
  return distance <= 256 ? kDistanceCodeNear[distance - 1] : kDistanceCodeFar[(distance - 1) >> 7];
}

static_assert(kLengthBaseMinus3[8] == 11 - 3 && kLengthBaseMinus3[27] == 227 - 3);
static_assert(kLengthCode[0] == 0 && kLengthCode[10 - 3] == 7 && kLengthCode[11 - 3] == 8);
static_assert(kLengthCode[257 - 3] == 27 && kLengthCode[258 - 3] == 28);
static_assert(kDistanceBaseMinus1[4] == 5 - 1 && kDistanceBaseMinus1[29] == 24577 - 1);
static_assert(distance_code(1) == 0 && distance_code(5) == 4 && distance_code(256) == 15);
static_assert(distance_code(257) == 16 && distance_code(32768) == 29 && distance_code(24577) == 29);
static_assert(distance_code(24576) == 28);


// The length of a match for length symbol `symbol` (257..285) with no extra bits.
constexpr uint32_t length_symbol_base(uint32_t symbol) { return kLengthBaseMinus3[symbol - kFirstLengthSymbol] + 3u; }
// The distance for distance code `code` with no extra bits.
constexpr uint32_t distance_code_base(uint32_t code) { return kDistanceBaseMinus1[code] + 1u; }
static_assert(length_symbol_base(257) == 3 && length_symbol_base(264) == 10 && length_symbol_base(265) == 11);
static_assert(length_symbol_base(284) == 227 && length_symbol_extra_bits(284) == 5 && length_symbol_base(285) == 258);
static_assert(length_symbol_extra_bits(285) == 0 && length_symbol_extra_bits(265) == 1 && length_symbol_extra_bits(256) == 0);
static_assert(distance_code_base(4) == 5 && distance_code_base(29) == 24577 && distance_extra_bits(29) == 13);

// --- the code-length code (dynamic block headers) ---------------------------

inline constexpr int kRepeatPrevious = 16;  // 2 extra bits: 3..6 copies of the previous length
inline constexpr int kZeroRunShort = 17;    // 3 extra bits: 3..10 zeros
inline constexpr int kZeroRunLong = 18;     // 7 extra bits: 11..138 zeros
constexpr int code_length_extra_bits(int symbol) {
  return symbol == kRepeatPrevious ? 2 : symbol == kZeroRunShort ? 3 : symbol == kZeroRunLong ? 7 : 0;
}
// The order in which the code-length code's lengths are sent.
inline constexpr std::array<uint8_t, kCodeLenSymbols> kCodeLenOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

// --- fixed codes -------------------------------------------------------------

// Literals 0..143 take 8 bits, 144..255 9 bits, symbols 256..279 7 bits,
// 280..287 8 bits; every distance code takes 5 bits.
constexpr uint32_t fixed_lit_len_bits(uint32_t symbol) {
  if (symbol < 144) return 8;
  if (symbol < 256) return 9;
  if (symbol < 280) return 7;
  return 8;
}
inline constexpr uint32_t kFixedDistBits = 5;

// --- bit reversal and canonical codes -----------------------------------------

constexpr uint32_t reverse_byte_slow(uint32_t b) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
  return r;
}
inline constexpr std::array<uint8_t, 256> kReversedByte = [] {
  std::array<uint8_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(reverse_byte_slow(b));
  return t;
}();
static_assert(kReversedByte[0x01] == 0x80 && kReversedByte[0x0F] == 0xF0 && kReversedByte[0x35] == 0xAC);

// Reverses the low `n` bits of `v` (n 1..16), a byte at a time.
constexpr uint32_t reverse_bits(uint32_t v, uint32_t n) {
  const uint32_t r16 = static_cast<uint32_t>(kReversedByte[v & 0xFF]) << 8 | kReversedByte[(v >> 8) & 0xFF];
  return r16 >> (16 - n);
}
static_assert(reverse_bits(1, 1) == 1 && reverse_bits(0x30 + 65, 8) == reverse_byte_slow(0x30 + 65));
static_assert(reverse_bits(0b110, 3) == 0b011 && reverse_bits(0x4001, 15) == 0x4001 && reverse_bits(1, 15) == 0x4000);

// Canonical codes (RFC 1951 section 3.2.2), MSB-first values, for `count`
// lengths of at most kMaxCodeLen; symbols of length 0 are left alone.
template <typename Lens, typename Codes>
constexpr void canonical_codes(const Lens& lens, uint32_t count, Codes& codes) {
  uint32_t bl_count[kMaxCodeLen + 1] = {};
  for (uint32_t i = 0; i < count; ++i) ++bl_count[lens[i]];
  bl_count[0] = 0;
  uint32_t next[kMaxCodeLen + 2] = {};
  uint32_t c = 0;
  for (uint32_t len = 1; len <= static_cast<uint32_t>(kMaxCodeLen); ++len) {
    c = (c + bl_count[len - 1]) << 1;
    next[len] = c;
  }
  for (uint32_t i = 0; i < count; ++i)
    if (lens[i]) codes[i] = next[lens[i]]++;
}

// The fixed literal/length codes, MSB-first.
inline constexpr std::array<uint32_t, kLitLenCodeSpace> kFixedLitLenCodes = [] {
  std::array<uint32_t, kLitLenCodeSpace> lens{};
  std::array<uint32_t, kLitLenCodeSpace> codes{};
  for (uint32_t s = 0; s < static_cast<uint32_t>(kLitLenCodeSpace); ++s) lens[s] = fixed_lit_len_bits(s);
  canonical_codes(lens, kLitLenCodeSpace, codes);
  return codes;
}();
static_assert(kFixedLitLenCodes[0] == 0x30 && kFixedLitLenCodes[144] == 0x190 && kFixedLitLenCodes[256] == 0);
static_assert(kFixedLitLenCodes[280] == 0xC0 && kFixedLitLenCodes[287] == 0xC7);

}  // namespace zq::deflate_common
