// deflate_stream.hpp - whole-stream raw Deflate compression built from the
// library's matchers, table builder, header generator and Huffman coder. The
// gzip and zlib verbs wrap its output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zqtool {

struct DeflateOptions {
  int level = 6;         // zq's -1 .. -9
  bool fastest = false;  // the one-pass encoder
  // Called now and then with the bytes consumed so far (for a progress line).
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// Appends the raw Deflate stream of data[0..size) to `out`. False with a
// message when the library reports an error.
bool deflate_raw(const uint8_t* data, size_t size, const DeflateOptions& options, std::vector<uint8_t>& out,
                 std::string& error);

}  // namespace zqtool
