// file_streams.hpp - a verb's input and output files as the byte source and
// sink that the block formats stream through.
#pragma once

#include "formats/block_stream.hpp"
#include "io.hpp"

namespace zqtool {

inline ByteSource source_of(InputFile& in) {
  return [&in](uint8_t* buf, size_t capacity, bool& failed) {
    const size_t n = in.read(buf, capacity);
    failed = in.failed();
    return n;
  };
}

inline ByteSink sink_of(OutputFile& out) {
  return [&out](const uint8_t* p, size_t n) { return out.write(p, n); };
}

}  // namespace zqtool
