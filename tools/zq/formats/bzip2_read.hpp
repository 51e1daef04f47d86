// bzip2_read.hpp - the .bz2 reader's core, apart from files: streams of
// blocks decoded by the library's stages, on one thread or on several with
// blocks found by their magic and decoded ahead; the output is the same
// either way. bzip2_decompress (bzip2_format.hpp) runs it over a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zqtool {

// Supplies up to `capacity` input bytes at `buf`; 0 at the end. It sets
// `failed` (and returns 0) on a read error.
using Bzip2Source = std::function<size_t(uint8_t* buf, size_t capacity, bool& failed)>;
// Receives decoded bytes in order; false stops decoding ("write error").
using Bzip2Sink = std::function<bool(const uint8_t* data, size_t size)>;

struct Bzip2ReadOptions {
  int threads = 1;  // 0: every core the process may use
  // Bytes of input handed to one worker at a time (blocks that begin in
  // them are decoded there); tests make it small to cut blocks everywhere.
  size_t slab_bytes = size_t{512} << 10;
  // A worker stops decoding a slab's blocks once it holds this much output
  // (a block of long runs expands to up to 46 MB); the parser decodes the
  // rest of that slab itself. This bounds memory to about two slabs' output
  // per thread.
  size_t slab_output_budget = size_t{16} << 20;
};

// Decodes every bzip2 stream that `source` delivers, passing the output to
// `sink`. False with a message for the user on damaged, truncated or
// unsupported input; `warning` is set (and the result is true) when bytes
// that start no stream follow the last one.
bool bzip2_read(const Bzip2Source& source, const Bzip2Sink& sink, const Bzip2ReadOptions& options,
                std::string& error, std::string& warning);

// The same over a buffer, appending the output to `out`.
bool bzip2_read_buffer(const uint8_t* data, size_t size, std::vector<uint8_t>& out, const Bzip2ReadOptions& options,
                       std::string& error, std::string& warning);

// The number of threads the options ask for (0: the cores this process may use).
int bzip2_thread_count(int requested);

}  // namespace zqtool
