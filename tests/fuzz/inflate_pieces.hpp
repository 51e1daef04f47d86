// inflate_pieces.hpp - how the Inflate fuzz targets cut the stream module's
// work into pieces: one selector byte picks the output chunk and the input
// and output handed over per call.
#pragma once

#include "formats/inflate_stream.hpp"

#include <cstddef>
#include <cstdint>

namespace zqfuzz {

inline zqtool::InflateOptions inflate_pieces(uint8_t selector) {
  static constexpr size_t kChunks[] = {1, 7, 300, 4096, 40000, size_t{256} << 10, 65536, 33000};
  static constexpr uint32_t kInputs[] = {1, 2, 9, 17, UINT32_MAX, UINT32_MAX, 64, 5};
  static constexpr uint32_t kOutputs[] = {1, 3, 289, UINT32_MAX};
  zqtool::InflateOptions o;
  o.out_chunk = kChunks[selector & 7];
  o.max_in_per_call = kInputs[(selector >> 3) & 7];
  o.max_out_per_call = kOutputs[selector >> 6];
  return o;
}

}  // namespace zqfuzz
