// values_in_use.hpp - the alphabet of a block: the byte values its 256-entry
// in-use table marks, which the alphabet reduction ranks and the decoders
// map ranks back to.
#pragma once

#include <cstdint>

namespace zq::bzip2 {

// Writes the values in use (an entry counts when it is not 0), in increasing
// order, to values[0..count) and returns count. values[count] may be
// overwritten as well (with an unused value) when count is below 256.
inline uint32_t list_values_in_use(const uint8_t* in_use, uint8_t* values) {
  uint32_t count = 0;
  for (int v = 0; v < 256; ++v) {
    values[count] = uint8_t(v);
    count += in_use[v] != 0;
  }
  return count;
}

}  // namespace zq::bzip2
