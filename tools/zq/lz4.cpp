// lz4.cpp - zq lz4: LZ4 frame files (.lz4), compressed with the library's
// fast (-1) or high-compression (-2 .. -9) block encoders, linked blocks by
// default, and decoded with its block decoders.

#include "io.hpp"
#include "lz4_frame.hpp"
#include "verbs.hpp"

#include <string>

namespace zqtool {

int lz4_main(int argc, char** argv) {
  CommonFlags common;
  Lz4FrameOptions options;
  bool only_files = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (only_files || arg == "-" || arg.empty() || arg[0] != '-') common.files.push_back(arg);
    else if (arg == "--") only_files = true;
    else if (arg == "--independent") options.independent = true;
    else if (arg == "--no-frame-crc") options.content_checksum = false;
    else if (!parse_common_flag(arg, common)) {
      report("lz4: unknown option '" + arg + "' (usage: zq lz4 [-d] [-c] [-f] [-1..-9] [--independent] "
             "[--no-frame-crc] FILE...)");
      return 1;
    }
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
