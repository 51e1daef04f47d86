// lz4_frame.hpp - the LZ4 frame format (magic 184D2204): writing frames with
// the library's block encoders and reading frames, skippable frames and
// legacy frames with its block decoders. Checksums are xxHash-32.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqtool {

struct Lz4FrameOptions {
  int level = 1;             // 1: fast encoder; 2..9: high compression at that level
  bool independent = false;  // blocks do not refer to earlier blocks
  bool content_checksum = true;
};

// Appends one frame holding data[0 .. size) to out.
bool lz4_frame_compress(const uint8_t* data, size_t size, const Lz4FrameOptions& options,
                        std::vector<uint8_t>& out, std::string& error);

// Decodes every frame of data[0 .. size) (frames, skippable frames and
// legacy frames, back to back) and appends the content to out. False with a
// message on a corrupt or truncated input.
bool lz4_frame_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error);

}  // namespace zqtool
