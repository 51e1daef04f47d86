// deflate_stream.hpp - whole-stream raw Deflate compression built from the
// library's matchers, table builder, header generator and Huffman coder. The
// gzip and zlib verbs wrap its output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zqtool {

struct DeflateOptions {
  int level = 6;         // zq's -1 .. -9
  bool fastest = false;  // the one-pass encoder
  // Called now and then with the bytes consumed so far (for a progress line).
  // Without it, a large input shows its progress on standard error when that
  // is a terminal (terminal_progress false turns this off).
  std::function<void(uint64_t done, uint64_t total)> progress;
  bool terminal_progress = true;
  // Tuning knobs for tests and the benchmark; 0 keeps the level's choice.
  int matcher_level = -1;    // a matcher level 0..29 (its own row) in place of the mapping of `level`
  uint32_t block_items = 0;  // items per block, at most 65535
};

// The matcher level that zq's -1 .. -9 run (see deflate_stream.cpp); -1 and
// -6 run level 1's greedy and level 6's lazy search with parameters of their
// own.
int matcher_level_for(int zq_level);

// The levels in words, for the usage text of the gzip and zlib verbs.
extern const char* const kDeflateLevelHelp;

// Appends the raw Deflate stream of data[0..size) to `out`. False with a
// message when the library reports an error. Each calling thread keeps one
// DeflateScratch from call to call.
bool deflate_raw(const uint8_t* data, size_t size, const DeflateOptions& options, std::vector<uint8_t>& out,
                 std::string& error);

// The matcher's hash tables and item arrays (about 1 MB), which one thread
// reuses from chunk to chunk.
struct DeflateScratch {
  DeflateScratch();
  ~DeflateScratch();
  struct Tables;
  std::unique_ptr<Tables> tables;
};

// Appends one independent piece of a raw Deflate stream for data[0..size):
// its matches reach back at most into the `dict_size` bytes directly in front
// of data[0] in the same buffer (the last 32 KiB of them are used), and into
// nothing else, so pieces can be made on any thread and concatenated. With
// `final` the piece's last block is the stream's final block; otherwise the
// piece ends with an empty stored block, on a byte boundary. Each piece holds
// at least one block, and --fastest gives each piece its own code tables
// from its own counts. The progress fields of `options` are not used.
bool deflate_chunk(const uint8_t* data, size_t size, size_t dict_size, bool final, const DeflateOptions& options,
                   DeflateScratch& scratch, std::vector<uint8_t>& out, std::string& error);

}  // namespace zqtool
