// bzip2_format.hpp - .bz2 files written and read with the library's bzip2
// stages: the stream's constants and the two directions. Blocks are
// independent, so both directions run on several threads; the output is the
// same whatever the number of threads.
#pragma once

#include "io.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zqtool {

namespace bzip2_format {
// "BZh" and a level digit '1'..'9' open a stream.
constexpr uint8_t kStreamMagic[3] = {'B', 'Z', 'h'};
// 48-bit magics, most significant bit first: a block, and the stream's end
// (followed by the combined CRC and zero bits up to a byte boundary).
constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;
// A block holds at most level x 100000 bytes after run-length coding; the
// writer ends it 19 bytes earlier.
constexpr int32_t block_limit(int level) { return level * 100000; }
constexpr int32_t block_target(int level) { return level * 100000 - 19; }
// The stream CRC: c = rotl(c, 1) ^ blockCRC for each block, from 0.
constexpr uint32_t combine_crc(uint32_t combined, uint32_t block_crc) {
  return ((combined << 1) | (combined >> 31)) ^ block_crc;
}
}  // namespace bzip2_format

struct Bzip2Options {
  int level = 9;    // 1..9
  int threads = 0;  // 0: every core the process may use
  // Compression: called after each block is written with the input bytes
  // consumed so far and `total` below (for a progress line). Without it, a
  // large input shows its progress on standard error when that is a terminal
  // (terminal_progress false turns this off).
  std::function<void(uint64_t done, uint64_t total)> progress;
  uint64_t total = 0;  // the input's size when known (0: unknown)
  bool terminal_progress = true;
};

// Where compression reads its input: up to `capacity` bytes into `buf`, the
// number read, 0 at the end. And where it writes: false stops with an error.
using Bzip2Input = std::function<size_t(uint8_t* buf, size_t capacity)>;
using Bzip2Output = std::function<bool(const uint8_t* data, size_t size)>;

// Compresses everything `source` gives into one bzip2 stream on `sink`, block
// by block: memory stays within a few blocks per thread whatever the input.
// The stream is the same for every thread count. False with a message on a
// library failure or a refused write (bzip2_write.cpp).
bool bzip2_compress_stream(const Bzip2Input& source, const Bzip2Output& sink, const Bzip2Options& options,
                           std::string& error);
// The same for a buffer, the stream appended to `out`.
bool bzip2_compress_buffer(const uint8_t* data, size_t size, const Bzip2Options& options, std::vector<uint8_t>& out,
                           std::string& error);

// Compresses `in` into one bzip2 stream on `out` (bzip2_write.cpp).
bool bzip2_compress(InputFile& in, OutputFile& out, const Bzip2Options& options, std::string& error);

// Restores every bzip2 stream of `in` onto `out` (bzip2_read.cpp).
bool bzip2_decompress(InputFile& in, OutputFile& out, const Bzip2Options& options, std::string& error);

}  // namespace zqtool
