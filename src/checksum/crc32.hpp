// crc32.hpp - the code paths of the CRC-32 family. Each takes and returns the
// bare register (no complement); every path of one CRC gives the same
// register for the same input, and each is correct for every length
// (including 0); the entry points only choose among them.
//
// The folding (carry-less multiplication) paths come in one kernel per
// kernel set: the AVX2 set's 128-bit PCLMULQDQ, the AVX2 + VPCLMULQDQ set's
// 256-bit and the AVX-512 set's 512-bit folds. A kernel of a set runs only on
// a processor that has that set.
#pragma once

#include "kernels/core_services.hpp"

#include <cstddef>
#include <cstdint>

namespace zq::checksum {

// CRC-32 (reflected register).
uint32_t crc32_table(uint32_t reg, const uint8_t* src, size_t len);
uint32_t crc32_fold(uint32_t reg, const uint8_t* src, size_t len);          // 128-bit folds (AVX2 set)
uint32_t crc32_fold_vpclmul(uint32_t reg, const uint8_t* src, size_t len);  // 256-bit folds
uint32_t crc32_fold_avx512(uint32_t reg, const uint8_t* src, size_t len);   // 512-bit folds

// bzip2 CRC (register in its natural most-significant-bit-first order).
uint32_t bz2_table(uint32_t reg, const uint8_t* src, size_t len);
uint32_t bz2_fold(uint32_t reg, const uint8_t* src, size_t len);
uint32_t bz2_fold_vpclmul(uint32_t reg, const uint8_t* src, size_t len);
uint32_t bz2_fold_avx512(uint32_t reg, const uint8_t* src, size_t len);

// CRC-32C (reflected register).
uint32_t crc32c_table(uint32_t reg, const uint8_t* src, size_t len);
uint32_t crc32c_instruction(uint32_t reg, const uint8_t* src, size_t len);  // CRC-32C instruction
uint32_t crc32c_combined(uint32_t reg, const uint8_t* src, size_t len);     // instruction + carry-less multiply
uint32_t crc32c_fold_vpclmul(uint32_t reg, const uint8_t* src, size_t len);  // 256-bit folds + instruction
uint32_t crc32c_fold_avx512(uint32_t reg, const uint8_t* src, size_t len);   // 512-bit folds + instruction

using CrcKernel = uint32_t (*)(uint32_t reg, const uint8_t* src, size_t len);

// The folding kernel of each CRC for a kernel set.
CrcKernel crc32_fold_kernel(kernels::KernelSet set);
CrcKernel bz2_fold_kernel(kernels::KernelSet set);
CrcKernel crc32c_combined_kernel(kernels::KernelSet set);

}  // namespace zq::checksum
