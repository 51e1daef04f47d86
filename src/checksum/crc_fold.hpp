// crc_fold.hpp - what every folding kernel of the CRC-32 family shares: the
// multipliers that move a 128-bit lane forward and the CRC of a finished lane.
//
// A lane is a polynomial of degree below 128. Folding it forward by D bits
// multiplies each 64-bit half by x^n mod P for the n that moves it D bits on;
// the result has degree below 96, so it stays a lane and is XORed into the
// data D bits later. For the reflected CRCs the constants are reflected and
// shifted left one bit (the carry-less product of two reflected values lands
// one bit low); for the most-significant-bit-first bzip2 CRC each lane is
// byte-reversed on loading so that its bits run from x^127 down to x^0.
#pragma once

#include "checksum/crc_tables.hpp"
#include "kernels/byte_access.hpp"
#include "kernels/kernel_targets.hpp"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace zq::checksum {

// Multipliers for the low and the high 64-bit half of a lane.
struct FoldPair {
  uint64_t low_half;
  uint64_t high_half;
};

constexpr uint64_t reflected_constant(uint64_t n, uint32_t poly) { return uint64_t{x_pow_mod_reflected(n, poly)} << 1; }

// Reflected lanes: the low half holds the earlier bits and moves D + 32 bits
// (the extra 32 undo the one-bit-low product and the 32-bit register offset).
constexpr FoldPair reflected_fold(uint64_t distance_bits, uint32_t poly) {
  return {reflected_constant(distance_bits + 32, poly), reflected_constant(distance_bits - 32, poly)};
}

// Byte-reversed lanes: the high half holds the earlier bits and moves D + 64.
constexpr FoldPair msb_first_fold(uint64_t distance_bits, uint32_t poly) {
  return {x_pow_mod(distance_bits, poly), x_pow_mod(distance_bits + 64, poly)};
}

// The widely published CRC-32 folding constants for 512 and 128 bits.
static_assert(reflected_fold(512, kCrc32Poly).low_half == 0x154442BD4u &&
              reflected_fold(512, kCrc32Poly).high_half == 0x1C6E41596u);
static_assert(reflected_fold(128, kCrc32Poly).low_half == 0x1751997D0u &&
              reflected_fold(128, kCrc32Poly).high_half == 0x0CCAA009Eu);

// The quotient floor(x^64 / P), P with its x^32 term: the multiplier that
// turns a remainder problem on 64 bits into two carry-less products.
constexpr uint64_t barrett_quotient(uint32_t poly) {
  unsigned __int128 rest = static_cast<unsigned __int128>(1) << 64;
  const unsigned __int128 divisor = (static_cast<unsigned __int128>(1) << 32) | poly;
  uint64_t quotient = 0;
  for (int i = 32; i >= 0; --i) {
    if ((rest >> (32 + i)) & 1) {
      rest ^= divisor << i;
      quotient |= uint64_t{1} << i;
    }
  }
  return quotient;
}

// A 33-bit value (bit 32 set) with its 33 bits reversed, for reflected lanes.
constexpr uint64_t reflect33(uint64_t v) { return (uint64_t{reflect32(uint32_t(v))} << 1) | (v >> 32); }

static_assert(barrett_quotient(kCrc32Poly) == 0x104D101DFu);
static_assert(reflect33(barrett_quotient(kCrc32Poly)) == 0x1F7011641u);
static_assert(reflect33((uint64_t{1} << 32) | kCrc32Poly) == 0x1DB710641u);

// The register of a finished lane (16 bytes in message order): its CRC from
// a zero register.
inline uint32_t crc32_lane_register(const uint8_t* lane16) { return crc32_words8(0, lane16, 2); }
inline uint32_t bz2_lane_register(const uint8_t* lane16) {
  return byte_swap32(low_end_words4(kBz2ReversedTables, 0, lane16, 4));
}

// CRC-32C bytes with the instruction, the folds' short inputs and tails: 8,
// then 4, 2 and 1 bytes.
inline uint32_t crc32c_bytes(uint32_t reg, const uint8_t* p, size_t len) {
  uint64_t r = reg;
  for (; len >= 8; len -= 8, p += 8) r = _mm_crc32_u64(r, kernels::load_le64(p));
  uint32_t r32 = uint32_t(r);
  if (len & 4) {
    r32 = _mm_crc32_u32(r32, kernels::load_le32(p));
    p += 4;
  }
  if (len & 2) {
    r32 = _mm_crc32_u16(r32, uint16_t(p[0] | p[1] << 8));
    p += 2;
  }
  if (len & 1) r32 = _mm_crc32_u8(r32, *p);
  return r32;
}

}  // namespace zq::checksum
