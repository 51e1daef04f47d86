// lz4.cpp - zq lz4: LZ4 frame files (.lz4), compressed with the library's
// fast (-1) or high-compression (-2 .. -12) block encoders and decoded with
// its block decoders, streaming, on every core; -l lists the frames in the
// columns of lz4 --list.

#include "file_streams.hpp"
#include "formats/lz4_frame.hpp"
#include "guarded.hpp"
#include "io.hpp"
#include "verbs.hpp"

#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace zqtool {
namespace {

// Divides by 1024 until the value drops below 1024 or the unit reaches T, so larger sizes stay in
// T. Plain byte counts print whole and without a unit: 1000 gives "1000", 1536 gives "1.50K".
std::string human(uint64_t n) {
  const char* units[] = {"", "K", "M", "G", "T"};
  double v = static_cast<double>(n);
  int u = 0;
  while (v >= 1024 && u < 4) v /= 1024, ++u;
  char buf[32];
  if (u == 0) std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n));
  else std::snprintf(buf, sizeof buf, "%.2f%s", v, units[u]);
  return buf;
}

// One line of -l for a file: its frames, their kind and block mode, the
// compressed size, the content size when every frame records it, the ratio.
bool list_file(InputFile& in, std::string& error) {
  std::vector<Lz4FrameInfo> frames;
  if (!lz4_frame_list(source_of(in), frames, error)) return false;
  uint64_t compressed = 0, content = 0;
  bool sizes_known = true;
  std::string type, block;
  for (const Lz4FrameInfo& f : frames) {
    compressed += f.compressed;
    // Skippable frames count toward the frame total and the compressed size, but have no say in
    // the type, the block mode or whether the content size is known.
    if (f.kind == Lz4FrameInfo::kSkippable) continue;
    if (f.content_size) content += *f.content_size;
    else sizes_known = false;
    const std::string t = f.kind == Lz4FrameInfo::kLegacy ? "LegacyFrame" : "LZ4Frame";
    const std::string b =
        f.kind == Lz4FrameInfo::kLegacy ? "-" : "B" + std::to_string(f.block_code) + (f.independent ? "I" : "D");
    // "Mixed" sticks: no later frame's type equals it. The "-" for differing block modes sticks
    // the same way.
    type = type.empty() || type == t ? t : "Mixed";
    block = block.empty() || block == b ? b : "-";
  }
  // Still empty when no frame other than skippable ones was seen.
  if (type.empty()) type = "SkippableFrame", block = "-";
  char ratio[32] = "-";
  // Compressed over content, so 512 bytes holding 2048 print as 25.00%. The test on content also
  // avoids a division by zero.
  if (sizes_known && content > 0)
    std::snprintf(ratio, sizeof ratio, "%.2f%%", 100.0 * static_cast<double>(compressed) / static_cast<double>(content));
  std::printf("%10zu %14s %5s %11s %13s %9s   %s\n", frames.size(), type.c_str(), block.c_str(),
              human(compressed).c_str(), sizes_known ? human(content).c_str() : "-", ratio,
              in.display_name().c_str());
  return true;
}

int list_files(const CommonFlags& flags) {
  std::vector<std::string> files = flags.files;
  if (files.empty()) files.push_back("-");
  // The column widths match those of the row list_file prints; change both together.
  std::printf("%10s %14s %5s %11s %13s %9s   %s\n", "Frames", "Type", "Block", "Compressed", "Uncompressed",
              "Ratio", "Filename");
  int rc = 0;
  for (const std::string& file : files) {
    std::string error;
    auto in = InputFile::open(file, error);
    bool ok = in.has_value();
    if (ok) {
      ok = guarded(error, [&] { return list_file(*in, error); });
      // A failed read also makes the frame walk fail, so the system's reason replaces the less
      // useful format message.
      if (!ok && in->failed()) error = in->read_error();
    }
    if (!ok) {
      // The name comes from the argument because `in` is empty when the open failed. The loop then
      // goes on to the next file.
      report((file == "-" ? std::string("(stdin)") : file) + ": " + error);
      rc = 1;
    }
  }
  return rc;
}

}  // namespace

int lz4_main(int argc, char** argv) {
  CommonFlags common;
  // Must be set before parsing, which refuses levels above it.
  common.max_level = 12;
  Lz4FrameOptions options;
  bool content_size = false;
  const OwnFlag own = [&](const std::string& arg) {
    if (arg.size() == 3 && arg[0] == '-' && arg[1] == 'B' && arg[2] >= '4' && arg[2] <= '7')
      options.block_code = arg[2] - '0';
    else if (arg == "-BD") options.independent = false;
    else if (arg == "-BI" || arg == "--independent") options.independent = true;
    else if (arg == "-BX") options.block_checksum = true;
    else if (arg == "--content-size") content_size = true;
    else if (arg == "--no-content-size") content_size = false;
    else if (arg == "--no-frame-crc") options.content_checksum = false;
    else return false;
    return true;
  };
  if (!parse_verb_arguments("lz4", argc, argv, common, own)) {
    std::fprintf(stderr, "usage: zq lz4 [-d|-t|-l] [-1..-12] [-B4..-B7] [-BD|-BI] [-BX] [--content-size]\n"
                         "              [--no-frame-crc] [-T N] [-cfkqv] [--rm] [-S SUF] [FILE...]\n"
                         "  (zq lz4 --help tells more)\n");
    return 2;
  }
  // Levels 10 to 12 are the strongest high-compression level.
  if (common.level > 0) options.level = common.level > 9 ? 9 : common.level;
  options.threads = common.threads;
  // Listing ends here, so run_on_files below never sees -l and needs no lister.
  if (common.list) return list_files(common);

  const Transform compress = [&](InputFile& in, OutputFile& out, std::string& error) {
    // A copy for each input, so that the size of a regular file does not carry over to a pipe that
    // follows it.
    Lz4FrameOptions o = options;
    if (in.is_regular()) o.content_size = in.size();
    o.write_content_size = content_size;
    return lz4_frame_write(source_of(in), sink_of(out), o, error);
  };
  const Transform decompress = [&](InputFile& in, OutputFile& out, std::string& error) {
    std::string warning;
    // A warning is passed on only after a successful decode; it turns the file's status into 2,
    // while a failure reports its error alone.
    if (!lz4_frame_read(source_of(in), sink_of(out), options.threads, error, warning)) return false;
    if (!warning.empty()) in.warn(warning);
    return true;
  };
  return run_on_files(common, {".lz4"}, compress, decompress);
}

}  // namespace zqtool
