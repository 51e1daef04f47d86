// checksums.hpp - the library's CRC-32 and Adler-32 over lengths of any size,
// as the container formats check and write them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zqtool {

// Each continues `value` over `size` bytes (fed in pieces that fit the
// library's 32-bit length); CRC-32 starts from 0, Adler-32 from 1.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);
uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t size);

}  // namespace zqtool
