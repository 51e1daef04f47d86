// checksum_diff_fuzz.cpp - differential libFuzzer target for the checksums:
// Adler-32, CRC-32, the bzip2 CRC and CRC-32C over the input, fed in pieces
// whose sizes and start alignments the input chooses, against zlib
// (adler32, crc32), libisal (isal_adler32, crc32_gzip_refl, crc32_ieee,
// crc32_iscsi) and a bitwise reference. Every value must agree.
//
// Input: byte 0: alignment offset (low 6 bits); byte 1: piece-size seed; then
// the data.

#include "fuzz_support.hpp"
#include "zqdc.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

using zqfuzz::Heap;
using zqfuzz::require;

uint32_t bitwise_crc_lsb(const uint8_t* p, size_t n, uint32_t poly_reflected, uint32_t reg) {
  for (size_t i = 0; i < n; ++i) {
    reg ^= p[i];
    for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ (poly_reflected & (0u - (reg & 1u)));
  }
  return reg;
}

uint32_t bitwise_crc_msb(const uint8_t* p, size_t n, uint32_t poly, uint32_t reg) {
  for (size_t i = 0; i < n; ++i) {
    reg ^= uint32_t{p[i]} << 24;
    for (int k = 0; k < 8; ++k) reg = (reg << 1) ^ (poly & (0u - (reg >> 31)));
  }
  return reg;
}

uint32_t bitwise_adler(const uint8_t* p, size_t n) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < n; ++i) {
    a = (a + p[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t offset = data[0] & 63;
  uint32_t seed = data[1] * 2654435761u + 1;
  const size_t n = size - 2;
  Heap buf(offset + n);
  uint8_t* p = buf.bytes + offset;
  if (n) std::memcpy(p, data + 2, n);

  uint32_t adler = 1, crc = 0, bz = 0, crcc = 0xFFFFFFFFu;
  for (size_t at = 0; at < n;) {
    seed = seed * 1103515245u + 12345u;
    const size_t piece = std::min<size_t>(n - at, (seed >> 8) % 4 == 0 ? (seed >> 12) % 4096 + 1 : (seed >> 12) % 97 + 1);
    // Each piece copied to its own exact heap buffer: no read outside it.
    Heap chunk(piece);
    std::memcpy(chunk.bytes, p + at, piece);
    require(zqsAdler32_8u(chunk.bytes, static_cast<int32_t>(piece), &adler) == zqStsOk);
    require(zqsCRC32_8u(chunk.bytes, static_cast<int32_t>(piece), &crc) == zqStsOk);
    require(zqsCRC32_BZ2_8u(chunk.bytes, static_cast<int32_t>(piece), &bz) == zqStsOk);
    require(zqsCRC32C_8u(chunk.bytes, static_cast<uint32_t>(piece), &crcc) == zqStsOk);
    at += piece;
  }
  // The whole input in one call at the chosen alignment.
  uint32_t adler1 = 1, crc1 = 0, bz1 = 0, crcc1 = 0xFFFFFFFFu;
  if (n) {
    require(zqsAdler32_8u(p, static_cast<int32_t>(n), &adler1) == zqStsOk);
    require(zqsCRC32_8u(p, static_cast<int32_t>(n), &crc1) == zqStsOk);
    require(zqsCRC32_BZ2_8u(p, static_cast<int32_t>(n), &bz1) == zqStsOk);
    require(zqsCRC32C_8u(p, static_cast<uint32_t>(n), &crcc1) == zqStsOk);
  }
  require(adler == adler1 && crc == crc1 && bz == bz1 && crcc == crcc1);

  require(adler == adler32(1, p, static_cast<uInt>(n)));
  require(adler == isal_adler32(1, p, n));
  require(adler == bitwise_adler(p, n));
  require(crc == crc32(0, p, static_cast<uInt>(n)));
  require(crc == crc32_gzip_refl(0, p, n));
  require(crc == ~bitwise_crc_lsb(p, n, 0xEDB88320u, 0xFFFFFFFFu));
  require(bz == crc32_ieee(0, p, n));
  require(bz == ~bitwise_crc_msb(p, n, 0x04C11DB7u, 0xFFFFFFFFu));
  require(crcc == crc32_iscsi(p, static_cast<int>(n), 0xFFFFFFFFu));
  require(crcc == bitwise_crc_lsb(p, n, 0x82F63B78u, 0xFFFFFFFFu));
  return 0;
}
