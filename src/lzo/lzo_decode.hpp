// lzo_decode.hpp - LZO1X decoding inside the library: the stream decoder
// (one or more streams back to back) and the multi-part container around it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq::lzo {

// How far a copy may write past its own end, inside the capacity.
enum class Spill {
  kAllowed,    // blocks of up to 32 bytes wherever the capacity leaves room
  kForbidden,  // nothing past the decoded bytes is touched
};

// Decodes LZO1X streams written back to back from src[0, src_len) into
// dst[0, capacity). On success stores the number of bytes decoded and returns
// true; on corrupt data or data that does not fit returns false (dst then
// holds what was decoded before the fault). Never reads or writes outside the
// two ranges. src_len must be at least 1.
template <Spill kSpill>
bool decode_streams(const uint8_t* src, size_t src_len, uint8_t* dst, size_t capacity, size_t* decoded);

// True when src[0, src_len) is a multi-part container.
bool is_container(const uint8_t* src, size_t src_len);

// Decodes a container that is_container accepted, each part into its own
// slice; false when any part fails or the total exceeds the capacity.
bool decode_container(const uint8_t* src, size_t src_len, uint8_t* dst, size_t capacity, size_t* decoded);

}  // namespace zq::lzo
