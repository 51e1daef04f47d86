// lz4_frame.hpp - the LZ4 frame format (magic 184D2204): frames written with
// the library's block encoders and frames, skippable frames and legacy
// frames read with its block decoders, streaming in both directions in
// memory bounded by a few blocks per thread. Checksums are xxHash-32.
#pragma once

#include "formats/block_stream.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zqtool {

struct Lz4FrameOptions {
  // 1: the fast encoder; 2..9: high compression at that level; 10..12 are
  // the strongest high-compression level (9), the library having no stronger.
  int level = 1;
  bool independent = true;  // blocks do not refer to earlier blocks
  bool content_checksum = true;
  bool block_checksum = false;
  // The largest block, as the code 4..7 (64 KiB, 256 KiB, 1 MiB, 4 MiB). An
  // input that ends within its first block gets the smallest code that holds
  // it.
  int block_code = 7;
  // The input's size when it is known in advance: written into the frame
  // when `write_content_size`, and an input of another length is then an
  // error (the frame would lie).
  std::optional<uint64_t> content_size;
  bool write_content_size = false;
  int threads = 1;  // workers; the frame is the same for every count
};

// Compresses everything `source` gives into one frame on `sink`. Linked
// blocks see the 64 KiB of input before them as a dictionary, so every block
// is encoded on its own and the output does not depend on the thread count.
bool lz4_frame_write(const ByteSource& source, const ByteSink& sink, const Lz4FrameOptions& options,
                     std::string& error);

// Decodes every frame that `source` delivers (frames, skippable frames and
// legacy frames, back to back) onto `sink`. Independent blocks decode on up
// to `threads` workers (at most 4: decoding outruns the reading and the
// content checksum beyond that); linked blocks in order. With more than one
// thread, the output and its checksum go to a writer thread of their own. The output and the error are the same for every thread count.
// Zero bytes after the last frame are passed over; other bytes that start no
// frame end the input with `warning` set (the result is true).
bool lz4_frame_read(const ByteSource& source, const ByteSink& sink, int threads, std::string& error,
                    std::string& warning);

// What lz4_frame_list reports for each frame of a file.
struct Lz4FrameInfo {
  enum Kind { kFrame, kSkippable, kLegacy } kind = kFrame;
  uint64_t compressed = 0;                 // bytes of the file it takes
  std::optional<uint64_t> content_size;    // declared in the header
  int block_code = 0;                      // 4..7 (frames only)
  bool independent = false, block_checksum = false, content_checksum = false;
  uint64_t blocks = 0;
};
// Walks the frames of `source` without decoding them (trailing bytes are
// passed over, as the reader does); false with a message on a damaged or
// truncated file.
bool lz4_frame_list(const ByteSource& source, std::vector<Lz4FrameInfo>& frames, std::string& error);

// The buffer forms: one frame holding data[0 .. size) appended to out, and
// every frame of data[0 .. size) decoded and appended to out.
bool lz4_frame_compress(const uint8_t* data, size_t size, const Lz4FrameOptions& options,
                        std::vector<uint8_t>& out, std::string& error);
bool lz4_frame_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error,
                          std::string& warning, int threads = 1);
// The same, a warning left unsaid.
bool lz4_frame_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error,
                          int threads = 1);

}  // namespace zqtool
