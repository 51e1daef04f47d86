// lzop.hpp - lzop files: one file's compression (method LZO1X-1, 256 KiB
// blocks, an Adler-32 of each block's data) and the decompression of every
// LZO1X method lzop writes, joined files included, every checksum checked.
#pragma once

#include "io.hpp"

#include <string>

namespace zqtool {

// Each reads `in` and writes `out`; on failure it returns false with a
// message for the user in `error`.
bool lzop_compress(InputFile& in, OutputFile& out, std::string& error);
bool lzop_decompress(InputFile& in, OutputFile& out, std::string& error);

}  // namespace zqtool
