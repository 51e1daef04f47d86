// lz4_frame_fuzz.cpp - libFuzzer target for the tool's LZ4 frame reader
// (descriptors, size words, stored, linked and independent blocks,
// checksums, skippable and legacy frames). A frame that decodes and is
// written again by the tool must read back to the same content.

#include "formats/lz4_frame.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> content;
  std::string error;
  if (!zqtool::lz4_frame_decompress(data, size, content, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  zqtool::Lz4FrameOptions options;
  options.level = 1 + static_cast<int>(size % 9);
  options.independent = size % 2 == 0;
  std::vector<uint8_t> frame, again;
  if (!zqtool::lz4_frame_compress(content.data(), content.size(), options, frame, error) ||
      !zqtool::lz4_frame_decompress(frame.data(), frame.size(), again, error) || again != content)
    std::abort();
  return 0;
}
