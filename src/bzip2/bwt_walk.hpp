// bwt_walk.hpp - the last step of both Burrows-Wheeler inverses: building the
// successor links over 32-bit entries (block byte in the low 8 bits, link in
// the upper 24) and walking them into the output.
#pragma once

#include <cstdint>

namespace zq::bzip2 {

// The caller's work buffers carry no alignment promise.
typedef uint32_t __attribute__((aligned(1), may_alias)) UnalignedWord;

// Entries hold a 24-bit link: blocks up to 2^24 - 1 bytes.
inline constexpr int32_t kPackedLimit = int32_t{1} << 24;

// Turns byte counts into start places: counts[c] becomes the number of bytes
// below c.
inline void counts_to_starts(uint32_t* counts) {
  uint32_t sum = 0;
  for (int c = 0; c < 256; ++c) {
    const uint32_t k = counts[c];
    counts[c] = sum;
    sum += k;
  }
}

// entries[0, n) hold the block's bytes in their low 8 bits and zeros above;
// starts[] the start place of every byte value. Adds to the entry at the next
// place of every entry i's byte the link i << 8 (equal bytes keep their
// order). Every entry's upper 24 bits are set exactly once: the places form a
// permutation of [0, n).
void link_entries(UnalignedWord* entries, int32_t n, uint32_t* starts);

// Writes the n bytes of the walk that starts at the link of entry `index`:
// r = link(index); n times: output byte(r), r = link(r). entries[] are linked
// by link_entries (so every link is below n) and may be overwritten. index < n.
void walk_entries(UnalignedWord* entries, int32_t n, int32_t index, uint8_t* dst);

}  // namespace zq::bzip2
