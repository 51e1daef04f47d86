// merged_codes.hpp - the code tables the Deflate encoders write with: each
// literal's code, each match length's code merged with its extra bits, each
// short distance's code merged with its extra bits. Built per call from the
// caller's tables, or at compile time for the RFC 1951 fixed codes.
#pragma once

#include "deflate_common/bit_writer.hpp"
#include "deflate_common/rfc1951.hpp"
#include "zqdc.h"

#include <array>
#include <cstdint>

namespace zq::deflate_common {

inline constexpr uint32_t kNearDistances = 256;  // distances with a merged entry
inline constexpr uint32_t kLongestCode = 15;

struct Codes {
  std::array<Code, 256> literal{};
  std::array<Code, 256> length{};                // symbol 257 + code and extra bits, by length - 3
  std::array<Code, kNearDistances> near_dist{};  // code and extra bits, by distance - 1
  std::array<Code, kDistanceCodes> dist{};       // the code alone, for longer distances

  // The code and extra bits of a distance above kNearDistances.
  constexpr Code far_distance(uint32_t distance) const {
    const uint32_t code = kDistanceCodeFar[(distance - 1) >> 7];
    const Code c = dist[code];
    return Code{c.bits | (distance - 1 - kDistanceBaseMinus1[code]) << c.count,
                c.count + static_cast<uint32_t>(distance_extra_bits(static_cast<int>(code)))};
  }
  constexpr Code distance(uint32_t distance) const {
    return distance <= kNearDistances ? near_dist[distance - 1] : far_distance(distance);
  }
};

// Fills the merged entries from one code per literal/length symbol and per
// distance code. Codes are cut to kLongestCode bits and to their length, so a
// table outside the format cannot make a code overrun the bit accumulator.
template <typename LitLenCode, typename DistCode>
constexpr Codes merge_codes(LitLenCode lit_len_code, DistCode dist_code) {
  Codes c;
  for (uint32_t b = 0; b < 256; ++b) c.literal[b] = lit_len_code(b);
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t code = kLengthCode[i];
    const Code sym = lit_len_code(kFirstLengthSymbol + code);
    c.length[i] = Code{sym.bits | (i - kLengthBaseMinus3[code]) << sym.count,
                       sym.count + static_cast<uint32_t>(length_extra_bits(static_cast<int>(code)))};
  }
  for (uint32_t code = 0; code < kDistanceCodes; ++code) c.dist[code] = dist_code(code);
  for (uint32_t i = 0; i < kNearDistances; ++i) {
    const uint32_t code = kDistanceCodeNear[i];
    const Code d = c.dist[code];
    c.near_dist[i] = Code{d.bits | (i - kDistanceBaseMinus1[code]) << d.count,
                          d.count + static_cast<uint32_t>(distance_extra_bits(static_cast<int>(code)))};
  }
  return c;
}

constexpr Code from_entry(const ZqDeflateHuffEntry& e) {
  const uint32_t count = e.codeLen < kLongestCode ? e.codeLen : kLongestCode;
  return Code{e.value & ((1u << count) - 1), count};
}

inline Codes codes_from_tables(const ZqDeflateHuffEntry* lit_len, const ZqDeflateHuffEntry* dist) {
  return merge_codes([lit_len](uint32_t s) { return from_entry(lit_len[s]); },
                     [dist](uint32_t s) { return from_entry(dist[s]); });
}

// RFC 1951 fixed codes; every distance code is its own 5-bit number.
constexpr Code fixed_lit_len_code(uint32_t s) {
  return Code{reverse_bits(kFixedLitLenCodes[s], fixed_lit_len_bits(s)), fixed_lit_len_bits(s)};
}
inline constexpr Codes kFixedCodes = merge_codes(
    fixed_lit_len_code, [](uint32_t code) { return Code{reverse_bits(code, kFixedDistBits), kFixedDistBits}; });

static_assert(kFixedCodes.literal['A'].bits == reverse_bits(0x30 + 'A', 8) && kFixedCodes.literal[200].count == 9);
// Length 3 is symbol 257 (0000001); length 258 is symbol 285 (11000101), no extra bits.
static_assert(kFixedCodes.length[0].bits == reverse_bits(1, 7) && kFixedCodes.length[0].count == 7);
static_assert(kFixedCodes.length[255].bits == reverse_bits(0xC5, 8) && kFixedCodes.length[255].count == 8);
// Length 12 is symbol 265 (0001001) with the extra bit 1.
static_assert(kFixedCodes.length[9].bits == (reverse_bits(9, 7) | 1u << 7) && kFixedCodes.length[9].count == 8);
// Distance 32768 is code 29 with the 13 extra bits 8191.
static_assert(kFixedCodes.distance(32768).bits == (reverse_bits(29, 5) | 8191u << 5));
static_assert(kFixedCodes.distance(5).count == 6 && kFixedCodes.distance(256).count == 5 + 6);

}  // namespace zq::deflate_common
