// byte_order.hpp - the container formats' fixed-width fields: little- and
// big-endian loads from bytes, stores into bytes, and appends to a growing
// header or trailer.
#pragma once

#include <cstdint>
#include <vector>

namespace zqtool {

// Builds and splits integers one byte at a time by shifting, so results depend on neither the
// host's byte order nor the alignment of p; loads and stores check no length, so the caller must
// provide all 2 or 4 bytes.
inline uint32_t load_le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
inline uint32_t load_le32(const uint8_t* p) {
  // Widening before the shift matters: a plain uint8_t promotes to signed int, where 0x80 << 24
  // does not fit.
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t load_be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline void append_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void append_le64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Bits above the low 16 are dropped silently: 0x12345 appends 0x23, 0x45.
inline void append_be16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void append_be32(std::vector<uint8_t>& out, uint32_t v) {
  // The index must stay signed, or i >= 0 would never end the loop.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace zqtool
