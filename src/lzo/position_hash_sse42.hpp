// position_hash_sse42.hpp - the LZO encoder's position hash with the processor's
// CRC-32C instruction; equal to crc32c_word_scalar for every word.
#pragma once

#include <nmmintrin.h>

#include <cstdint>

namespace zq::lzo {

inline uint32_t crc32c_word_sse42(uint32_t crc, uint32_t word) { return _mm_crc32_u32(crc, word); }

}  // namespace zq::lzo
