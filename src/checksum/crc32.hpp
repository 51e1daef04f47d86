// crc32.hpp - the code paths of the CRC-32 family. Each takes and returns the
// bare register (no complement); every path of one CRC gives the same
// register for the same input, the entry points only choose among them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq::checksum {

// CRC-32 (reflected register).
uint32_t crc32_table(uint32_t reg, const uint8_t* src, size_t len);
uint32_t crc32_fold(uint32_t reg, const uint8_t* src, size_t len);  // carry-less multiplication

// bzip2 CRC (register in its natural most-significant-bit-first order).
uint32_t bz2_table(uint32_t reg, const uint8_t* src, size_t len);
uint32_t bz2_fold(uint32_t reg, const uint8_t* src, size_t len);  // carry-less multiplication

// CRC-32C (reflected register).
uint32_t crc32c_table(uint32_t reg, const uint8_t* src, size_t len);
uint32_t crc32c_instruction(uint32_t reg, const uint8_t* src, size_t len);  // CRC-32C instruction
uint32_t crc32c_combined(uint32_t reg, const uint8_t* src, size_t len);     // instruction + carry-less multiply

}  // namespace zq::checksum
