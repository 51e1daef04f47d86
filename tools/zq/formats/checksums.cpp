// checksums.cpp - the library's 32-bit-length checksums over any length.

#include "formats/checksums.hpp"

#include "zqdc.h"

#include <algorithm>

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

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size) {
  return checksum_in_pieces<zqsCRC32_8u>(crc, data, size);
}

uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t size) {
  return checksum_in_pieces<zqsAdler32_8u>(adler, data, size);
}

}  // namespace zqtool
