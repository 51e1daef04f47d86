// lzo_container.cpp - the library's multi-part LZO container: a small header
// with the part count, the total length and the part lengths, then independent
// LZO1X streams, each decoded into its own slice of the output.

#include "kernels/position_hash.hpp"
#include "lzo/lzo_decode.hpp"

namespace zq::lzo {
namespace {

constexpr uint8_t kMagic = 0x55;             // the letter U
constexpr unsigned kMaxParts = 32;
constexpr size_t kTotalOffset = 3;           // after magic, count and check byte
constexpr size_t kFirstLengthOffset = 7;     // after the 4-byte total
constexpr size_t kEndMarkerLength = 3;       // 11 00 00
constexpr size_t kOnePartMinimum = kFirstLengthOffset + kEndMarkerLength;

using kernels::load_le32;

inline bool is_end_marker(const uint8_t* p) { return p[0] == 0x11 && p[1] == 0 && p[2] == 0; }

// Offset of the first part: the header and n - 1 part lengths.
inline size_t parts_offset(unsigned parts) { return kTotalOffset + 4 * size_t{parts}; }

// Decodes one part; an empty part is corrupt.
bool decode_part(const uint8_t* src, size_t src_len, uint8_t* dst, size_t capacity, size_t* decoded) {
  if (src_len == 0) return false;
  return decode_streams<Spill::kForbidden>(src, src_len, dst, capacity, decoded);
}

}  // namespace

bool is_container(const uint8_t* src, size_t src_len) {
  if (src_len <= 3 || src[0] != kMagic) return false;
  const unsigned parts = src[1];
  if (parts < 1 || parts > kMaxParts || src[2] != (parts ^ kMagic)) return false;
  if (parts == 1) return src_len >= kOnePartMinimum && is_end_marker(src + src_len - kEndMarkerLength);
  const size_t first = parts_offset(parts);
  if (src_len < first) return false;
  const size_t first_len = load_le32(src + kFirstLengthOffset);
  if (first_len > src_len - first) return false;
  // The three bytes before the end of part 0 (for a part shorter than that,
  // bytes of the header: never past the source).
  return is_end_marker(src + first + first_len - kEndMarkerLength);
}

bool decode_container(const uint8_t* src, size_t src_len, uint8_t* dst, size_t capacity, size_t* decoded) {
  const unsigned parts = src[1];
  const size_t total = load_le32(src + kTotalOffset);
  if (total > capacity) return false;
  const size_t slice = total / parts;
  const size_t first = parts == 1 ? kFirstLengthOffset : parts_offset(parts);

  bool ok = true;
  size_t sum = 0;
  uint64_t offset = first;  // 64 bits: part lengths may add up past 32
  for (unsigned i = 0; i < parts; ++i) {
    const bool last = i + 1 == parts;
    const uint64_t part_len = last ? (offset <= src_len ? src_len - offset : 0)
                                   : load_le32(src + kFirstLengthOffset + 4 * size_t{i});
    const size_t slice_len = last ? slice + total % parts : slice;
    size_t part_decoded = 0;
    if (offset > src_len || part_len > src_len - offset ||
        !decode_part(src + offset, part_len, dst + i * slice, slice_len, &part_decoded)) {
      ok = false;
    }
    sum += part_decoded;
    offset += part_len;
  }
  if (!ok) return false;
  *decoded = sum;
  return true;
}

}  // namespace zq::lzo
