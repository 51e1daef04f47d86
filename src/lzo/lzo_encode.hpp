// lzo_encode.hpp - LZO1X encoding inside the library: the one-probe greedy
// encoder behind zqsEncodeLZO_8u.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq::lzo {

inline constexpr size_t kDictionaryEntries = 32768;  // 15 bits of the position hash

// Writes src[0, src_len) as one LZO1X stream at dst (room for the worst case
// is the caller's duty) and returns its length; 0 for an empty input.
// `dictionary` holds kDictionaryEntries positions, checked before use.
size_t encode(const uint8_t* src, size_t src_len, uint8_t* dst, uint32_t* dictionary);

}  // namespace zq::lzo
