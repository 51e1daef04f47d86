// bzip2_format.hpp - .bz2 files written and read with the library's bzip2
// stages: the stream's constants and the two directions. Blocks are
// independent, so both directions run on several threads; the output is the
// same whatever the number of threads.
#pragma once

#include "io.hpp"

#include <cstdint>
#include <string>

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
};

// Compresses `in` into one bzip2 stream on `out` (bzip2_write.cpp).
bool bzip2_compress(InputFile& in, OutputFile& out, const Bzip2Options& options, std::string& error);

// Restores every bzip2 stream of `in` onto `out` (bzip2_read.cpp).
bool bzip2_decompress(InputFile& in, OutputFile& out, const Bzip2Options& options, std::string& error);

}  // namespace zqtool
