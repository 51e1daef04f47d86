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

// counts[c] = the number of bytes of value c in bytes[0, n).
void count_bytes(const uint8_t* bytes, int32_t n, uint32_t* counts);

// Writes entries[0, n): entry p holds bytes[p] in its low 8 bits and, above
// them, the link j of the p-th byte in sorted order (byte values in
// increasing order, equal bytes in their order in bytes[]). counts[] are the
// byte counts of bytes[0, n). The links form a permutation of [0, n).
void link_bytes(const uint8_t* bytes, int32_t n, const uint32_t* counts, UnalignedWord* entries);

// Writes the n bytes of the walk that starts at the link of entry `index`:
// r = link(index); n times: output byte(r), r = link(r). entries[] are linked
// by link_bytes (so every link is below n) and may be overwritten. index < n.
void walk_entries(UnalignedWord* entries, int32_t n, int32_t index, uint8_t* dst);

}  // namespace zq::bzip2
