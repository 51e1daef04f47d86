// crc_math.hpp - compile-time arithmetic over GF(2) polynomials modulo a CRC
// polynomial, and the lookup tables and multiplication constants that follow
// from it. Every table and constant of the CRC-32 family is built here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zq::checksum {

// The generator polynomials in their most-significant-bit-first form (the
// x^32 term is implicit).
inline constexpr uint32_t kCrc32Poly = 0x04C11DB7;   // CRC-32 (zlib, gzip) and bzip2
inline constexpr uint32_t kCrc32cPoly = 0x1EDC6F41;  // CRC-32C (Castagnoli)

constexpr uint32_t reflect32(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

constexpr uint32_t byte_swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// a * b mod P, both in most-significant-bit-first form (bit i is x^i).
constexpr uint32_t mul_mod(uint32_t a, uint32_t b, uint32_t poly) {
  uint32_t product = 0;
  for (int i = 31; i >= 0; --i) {
    product = (product << 1) ^ ((product >> 31) ? poly : 0u);
    if ((b >> i) & 1u) product ^= a;
  }
  return product;
}

// x^n mod P in most-significant-bit-first form, by square and multiply.
constexpr uint32_t x_pow_mod(uint64_t n, uint32_t poly) {
  uint32_t result = 1;  // x^0
  uint32_t square = 2;  // x^1
  for (; n != 0; n >>= 1) {
    if (n & 1) result = mul_mod(result, square, poly);
    square = mul_mod(square, square, poly);
  }
  return result;
}

// x^n mod P with its bits reflected: the form a reflected CRC register uses.
constexpr uint32_t x_pow_mod_reflected(uint64_t n, uint32_t poly) { return reflect32(x_pow_mod(n, poly)); }

static_assert(x_pow_mod(31, kCrc32Poly) == 0x80000000u);
static_assert(x_pow_mod(32, kCrc32Poly) == kCrc32Poly);
static_assert(mul_mod(x_pow_mod(40, kCrc32cPoly), x_pow_mod(50, kCrc32cPoly), kCrc32cPoly) ==
              x_pow_mod(90, kCrc32cPoly));

template <size_t N>
using CrcTables = std::array<std::array<uint32_t, 256>, N>;

// Tables for a register whose low byte meets the next input byte: table 0
// shifts one byte through the register; table k gives the effect of a byte
// followed by k zero bytes, so N bytes are consumed per step.
template <size_t N>
constexpr CrcTables<N> low_end_tables(const std::array<uint32_t, 256>& byte_table) {
  CrcTables<N> t{};
  t[0] = byte_table;
  for (size_t k = 1; k < N; ++k)
    for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

// Reflected (least significant bit first) byte table: entry i is the
// register after shifting byte i through a zero register.
constexpr std::array<uint32_t, 256> reflected_byte_table(uint32_t poly) {
  const uint32_t reflected = reflect32(poly);
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1u) ? reflected : 0u);
    t[i] = r;
  }
  return t;
}

// Most-significant-bit-first byte table: entry i is the register after
// shifting byte i (entering at the top) through a zero register.
constexpr std::array<uint32_t, 256> msb_first_byte_table(uint32_t poly) {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r << 1) ^ ((r >> 31) ? poly : 0u);
    t[i] = r;
  }
  return t;
}

// The bzip2 register held byte-reversed consumes bytes at its low end like a
// reflected one; its byte table is the byte-reversed most-significant-first one.
constexpr std::array<uint32_t, 256> byte_reversed_table(const std::array<uint32_t, 256>& msb_table) {
  std::array<uint32_t, 256> t{};
  for (size_t i = 0; i < 256; ++i) t[i] = byte_swap32(msb_table[i]);
  return t;
}

// Shifting a reflected register through `n_bytes` zero bytes is linear in its
// 32 bits: four tables, one per register byte, give the shifted register.
constexpr CrcTables<4> zero_shift_tables(uint64_t n_bytes, uint32_t poly) {
  // Register bit i stands for x^(31 - i); its image is x^(31 - i + 8n) mod P.
  std::array<uint32_t, 32> image{};
  for (int i = 0; i < 32; ++i) image[i] = x_pow_mod_reflected(31 - i + 8 * n_bytes, poly);
  CrcTables<4> t{};
  for (int k = 0; k < 4; ++k)
    for (uint32_t v = 0; v < 256; ++v) {
      uint32_t r = 0;
      for (int bit = 0; bit < 8; ++bit)
        if ((v >> bit) & 1u) r ^= image[8 * k + bit];
      t[k][v] = r;
    }
  return t;
}

}  // namespace zq::checksum
