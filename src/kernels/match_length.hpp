// match_length.hpp - the length of the common prefix of two byte runs, eight
// bytes at a time: what the LZ encoders measure a match with.
#pragma once

#include "kernels/position_hash.hpp"

#include <bit>
#include <cstdint>

namespace zq::kernels {

// Number of equal leading bytes of a and b, at most `limit`; reads no byte
// at or past a + limit, b + limit.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n + 8 <= limit) {
    const uint64_t diff = load_le64(a + n) ^ load_le64(b + n);
    if (diff != 0) return n + (static_cast<uint32_t>(std::countr_zero(diff)) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace zq::kernels
