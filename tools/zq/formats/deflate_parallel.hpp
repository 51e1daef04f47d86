// deflate_parallel.hpp - a raw Deflate stream of any length in bounded
// memory, made on several threads: the input is cut into chunks of 128 KiB,
// each compressed on its own with the 32 KiB before it as its dictionary
// and ending on a byte boundary (the last one with the final block), and
// the pieces are written in order. The chunks do not depend on the thread
// count, so neither does the output. The checksum of the container is
// summed per chunk on the workers and combined in order.
#pragma once

#include "formats/deflate_stream.hpp"
#include "stream_threads.hpp"

#include <cstdint>
#include <string>

namespace zqtool {

enum class StreamChecksum { Crc32, Adler32 };

struct ParallelDeflateResult {
  uint32_t check = 0;  // CRC-32 or Adler-32 of the whole input
  uint64_t size = 0;   // input bytes
};

// Bytes of input per chunk.
constexpr size_t kDeflateChunk = size_t{128} << 10;

// Reads `read` to its end and writes the raw Deflate stream to `write`.
// `progress`, when set, is called with the input bytes written out so far.
// False with a message when the encoder fails or a write is refused (then
// "write error"); an allocation failure is thrown (std::bad_alloc).
bool deflate_parallel(const ReadFunction& read, const WriteFunction& write, const DeflateOptions& options,
                      int threads, StreamChecksum checksum, ParallelDeflateResult& result, std::string& error,
                      const std::function<void(uint64_t)>& progress = {});

}  // namespace zqtool
