// lz77_codes.hpp - the RFC 1951 length and distance codes: which code a match
// length or distance takes, and each code's base and extra-bit count. Every
// table is computed at compile time from the format's rules.
#pragma once

#include <array>
#include <cstdint>

namespace zq::deflate {

inline constexpr int kMinMatch = 3;
inline constexpr int kMaxMatch = 258;
inline constexpr int kLengthCodes = 29;    // symbols 257..285
inline constexpr int kDistanceCodes = 30;  // codes 0..29
inline constexpr int kLitLenSymbols = 286;
inline constexpr int kFirstLengthSymbol = 257;
inline constexpr int kEndOfBlock = 256;

// Length code c (symbol 257 + c): codes 0..7 carry no extra bits, then each
// group of four carries one more bit, and the last code stands for 258 alone.
constexpr int length_extra_bits(int code) { return (code < 8 || code == kLengthCodes - 1) ? 0 : (code - 4) / 4; }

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

}  // namespace zq::deflate
