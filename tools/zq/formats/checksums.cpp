// checksums.cpp - the library's 32-bit-length checksums over any length, and
// their combination over two pieces.

#include "formats/checksums.hpp"

#include "zqdc.h"

#include <algorithm>
#include <array>

namespace zqtool {
namespace {

constexpr size_t kChecksumPiece = size_t{1} << 30;

// Runs one of the library's checksums over any length, in pieces that fit its
// 32-bit length (a piece of at least one byte each).
template <ZqStatus (*Update)(const uint8_t*, int32_t, uint32_t*)>
uint32_t checksum_in_pieces(uint32_t value, const uint8_t* data, size_t size) {
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(size - done, kChecksumPiece);
    Update(data + done, static_cast<int32_t>(n), &value);
    done += n;
  }
  return value;
}

// CRC-32 arithmetic over GF(2): polynomials of degree below 32 in the
// reflected order the CRC uses (x^0 in bit 31, x^31 in bit 0), reduced
// modulo the CRC polynomial.
constexpr uint32_t kCrcPolynomial = 0xEDB88320;  // reflected
constexpr uint32_t kOne = 1u << 31;              // the polynomial 1

// a * b modulo the CRC polynomial.
constexpr uint32_t multiply_mod(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = kOne; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kCrcPolynomial : b >> 1;  // b * x
  }
  return product;
}

// x^(2^k) modulo the polynomial, k = 0..63: each the square of the one before.
constexpr std::array<uint32_t, 64> kPowersOfX = [] {
  std::array<uint32_t, 64> t{};
  t[0] = kOne >> 1;  // x
  for (size_t k = 1; k < t.size(); ++k) t[k] = multiply_mod(t[k - 1], t[k - 1]);
  return t;
}();

// x^(8 n) modulo the polynomial: the bits of n pick the squares.
constexpr uint32_t x_to_8n(uint64_t n) {
  uint32_t p = kOne;
  for (size_t k = 3; n != 0; n >>= 1, ++k)
    if (n & 1) p = multiply_mod(kPowersOfX[k % kPowersOfX.size()], p);
  return p;
}

constexpr uint32_t kAdlerModulus = 65521;

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size) {
  return checksum_in_pieces<zqsCRC32_8u>(crc, data, size);
}

uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t size) {
  return checksum_in_pieces<zqsAdler32_8u>(adler, data, size);
}

// The CRC of A followed by B is CRC(A) * x^(8 |B|) + CRC(B): the register
// after A goes through |B| more bytes of shifting, and the pre- and
// post-inversions of the two pieces cancel out.
uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_size) {
  return multiply_mod(x_to_8n(second_size), first) ^ second;
}

// With A = 1 + the sum of the bytes and B = the sum of the running A values:
// A(AB) = A(A) + A(B) - 1 and B(AB) = B(A) + B(B) + |B| (A(A) - 1), modulo 65521.
uint32_t adler32_combine(uint32_t first, uint32_t second, uint64_t second_size) {
  const uint64_t m = kAdlerModulus;
  const uint64_t a1 = first & 0xFFFF, b1 = first >> 16, a2 = second & 0xFFFF, b2 = second >> 16;
  const uint64_t a = (a1 + a2 + m - 1) % m;
  const uint64_t b = (b1 + b2 + (second_size % m) * ((a1 + m - 1) % m)) % m;
  return static_cast<uint32_t>(a | b << 16);
}

}  // namespace zqtool
