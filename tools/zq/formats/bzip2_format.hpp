// bzip2_format.hpp - .bz2 files written and read with the library's bzip2
// stages. Blocks are independent, so both directions run on several threads;
// the output is the same whatever the number of threads.
#pragma once

#include "io.hpp"

#include <string>

namespace zqtool {

struct Bzip2Options {
  int level = 9;     // 1..9: blocks of level x 100000 - 19 bytes after run-length coding
  int threads = 0;   // 0: every core the process may use
};

// Compresses `in` into one bzip2 stream on `out` (bzip2_write.cpp).
bool bzip2_compress(InputFile& in, OutputFile& out, const Bzip2Options& options, std::string& error);

// Restores every bzip2 stream of `in` onto `out` (bzip2_read.cpp).
bool bzip2_decompress(InputFile& in, OutputFile& out, const Bzip2Options& options, std::string& error);

}  // namespace zqtool
