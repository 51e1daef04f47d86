// position_hash.hpp - the position hash the LZ encoders share: one CRC-32C
// step (reflected Castagnoli polynomial, no inversion before or after) over
// the little-endian 32-bit word at a position, exactly what the processor's
// 32-bit CRC-32C instruction computes. Each encoder states its start value and
// masks the result to its table size; the tests hold the instruction to the
// checksum family's table form.
#pragma once

#include "kernels/byte_access.hpp"

#include <nmmintrin.h>

#include <cstdint>

namespace zq::kernels {

inline uint32_t position_hash(uint32_t start, uint32_t word) { return _mm_crc32_u32(start, word); }

// The hash of the four bytes at p, before masking.
inline uint32_t position_hash_at(const uint8_t* p, uint32_t start = 0) { return position_hash(start, load_le32(p)); }

}  // namespace zq::kernels
