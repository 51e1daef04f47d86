// byte_access.hpp - unaligned loads and stores of 16-, 32- and 64-bit words
// in the target's byte order, which is little-endian (x86-64): what every
// codec reads and writes its words with.
#pragma once

#include <cstdint>
#include <cstring>

namespace zq::kernels {

inline uint16_t load_le16(const uint8_t* p) {
  uint16_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
inline uint32_t load_le32(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
inline uint64_t load_le64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
inline void store_le16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void store_le32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void store_le64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace zq::kernels
