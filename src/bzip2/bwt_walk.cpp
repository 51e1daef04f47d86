// bwt_walk.cpp - linking and walking the 32-bit entries that both
// Burrows-Wheeler inverses (the plain one and the fused block decoder) share.

#include "bzip2/bwt_walk.hpp"

namespace zq::bzip2 {

void link_entries(UnalignedWord* entries, int32_t n, uint32_t* starts) {
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t b = entries[i] & 0xFF;
    entries[starts[b]++] += uint32_t(i) << 8;
  }
}

void walk_entries(UnalignedWord* entries, int32_t n, int32_t index, uint8_t* dst) {
  uint32_t r = entries[index] >> 8;
  for (int32_t k = 0; k < n; ++k) {
    const uint32_t e = entries[r];
    dst[k] = uint8_t(e);
    r = e >> 8;
  }
}

}  // namespace zq::bzip2
