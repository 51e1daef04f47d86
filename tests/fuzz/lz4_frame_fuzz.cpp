// lz4_frame_fuzz.cpp - libFuzzer target for the tool's LZ4 frame reader
// (descriptors, size words, stored, linked and independent blocks, block
// and content checksums, skippable and legacy frames, and the frame lister).
// For a sample, the same bytes are read on three workers: the output and the
// error must be those of one thread. A frame that decodes and is written
// again by the tool (one or three workers alike) must read back to the same
// content.

#include "formats/lz4_frame.hpp"
#include "fuzz_support.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool list(const uint8_t* data, size_t size) {
  const zqtool::ByteSource source = zqtool::MemorySource(data, size);
  std::vector<zqtool::Lz4FrameInfo> frames;
  std::string error;
  const bool ok = zqtool::lz4_frame_list(source, frames, error);
  zqfuzz::require(ok || !error.empty());
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> content;
  std::string error, warning;
  const bool ok = zqtool::lz4_frame_decompress(data, size, content, error, warning);
  zqfuzz::require(ok || !error.empty());
  // Whatever decodes also lists.
  zqfuzz::require(list(data, size) || !ok);
  if (size % 4 == 0) {
    std::vector<uint8_t> content_many;
    std::string error_many, warning_many;
    const bool ok_many = zqtool::lz4_frame_decompress(data, size, content_many, error_many, warning_many, 3);
    zqfuzz::require(ok_many == ok && error_many == error && warning_many == warning &&
                    (!ok || content_many == content));
  }
  if (!ok) return 0;
  zqtool::Lz4FrameOptions options;
  options.level = 1 + static_cast<int>(size % 12);
  options.independent = size % 2 == 0;
  options.block_checksum = size % 3 == 0;
  options.block_code = 4 + static_cast<int>(size / 7 % 4);
  options.write_content_size = size % 5 == 0;
  std::vector<uint8_t> frame, frame_many, again;
  zqfuzz::require(zqtool::lz4_frame_compress(content.data(), content.size(), options, frame, error));
  if (size % 8 == 0) {
    options.threads = 3;
    zqfuzz::require(zqtool::lz4_frame_compress(content.data(), content.size(), options, frame_many, error) &&
                    frame_many == frame);
  }
  std::string warning_again;
  zqfuzz::require(zqtool::lz4_frame_decompress(frame.data(), frame.size(), again, error, warning_again) &&
                  again == content && warning_again.empty());
  return 0;
}
