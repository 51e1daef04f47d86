// checksums.hpp - the library's CRC-32 and Adler-32 over lengths of any size,
// as the container formats check and write them, and the combination of the
// checksums of two pieces into the checksum of both, which lets the pieces of
// a stream be summed on different threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zqtool {

// Each continues `value` over `size` bytes (fed in pieces that fit the
// library's 32-bit length); CRC-32 starts from 0, Adler-32 from 1.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);
uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t size);

// Given the checksum `first` of a piece A and `second` of a piece B of
// `second_size` bytes (each started from the checksum's start value), the
// checksum of A followed by B.
uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_size);
uint32_t adler32_combine(uint32_t first, uint32_t second, uint64_t second_size);

}  // namespace zqtool
