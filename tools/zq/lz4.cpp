// lz4.cpp - zq lz4: LZ4 frame files (.lz4), compressed with the library's
// fast (-1) or high-compression (-2 .. -9) block encoders, linked blocks by
// default, and decoded with its block decoders.

#include "io.hpp"
#include "formats/lz4_frame.hpp"
#include "verbs.hpp"

#include <cstdio>
#include <string>

namespace zqtool {

int lz4_main(int argc, char** argv) {
  CommonFlags common;
  Lz4FrameOptions options;
  const auto own_flag = [&](const std::string& arg) {
    if (arg == "--independent") return options.independent = true;
    if (arg == "--no-frame-crc") return !(options.content_checksum = false);
    return false;
  };
  if (!parse_verb_arguments("lz4", argc, argv, common, own_flag)) {
    std::fprintf(stderr, "usage: zq lz4 [-d] [-c] [-f] [-1..-9] [--independent] [--no-frame-crc] [FILE...]\n");
    return 2;
  }
  if (common.level > 0) options.level = common.level;

  const Transform compress = [&](InputFile& in, OutputFile& out, std::string& error) {
    std::vector<uint8_t> data, packed;
    if (!in.read_all(data)) return error = "read error", false;
    if (!lz4_frame_compress(data.data(), data.size(), options, packed, error)) return false;
    if (!out.write(packed)) return error = "write error", false;
    return true;
  };
  const Transform decompress = [&](InputFile& in, OutputFile& out, std::string& error) {
    std::vector<uint8_t> data, content;
    if (!in.read_all(data)) return error = "read error", false;
    if (!lz4_frame_decompress(data.data(), data.size(), content, error)) return false;
    if (!out.write(content)) return error = "write error", false;
    return true;
  };
  return run_on_files(common, {".lz4"}, compress, decompress);
}

}  // namespace zqtool
