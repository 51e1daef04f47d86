// lz4.cpp - zq lz4: LZ4 frame files (.lz4), compressed with the library's
// fast (-1) or high-compression (-2 .. -12) block encoders and decoded with
// its block decoders, streaming, on every core.

#include "formats/lz4_frame.hpp"
#include "io.hpp"
#include "ordered_pool.hpp"
#include "verbs.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace zqtool {
namespace {

constexpr const char* kHelp =
    "usage: zq lz4 [options] [FILE...]\n"
    "  writes FILE.lz4 (LZ4 frame format), or restores FILE from FILE.lz4 with -d;\n"
    "  - or no FILE is standard input. Input files are kept.\n"
    "  -d, --decompress   restore          -c, --stdout  write to standard output\n"
    "  -f, --force        overwrite        -t, --test    check files, write nothing\n"
    "  -l, --list         list the frames of .lz4 files\n"
    "  -1                 fast encoder (default)\n"
    "  -2 .. -9           high-compression encoder at that level\n"
    "  -10 .. -12         the strongest high-compression level (the same as -9)\n"
    "  -B4 .. -B7         largest block: 64 KiB, 256 KiB, 1 MiB, 4 MiB (default -B7;\n"
    "                     an input that fits a smaller block gets the smallest that holds it)\n"
    "  -BD                linked blocks (each may refer to the 64 KiB before it)\n"
    "  -BI, --independent independent blocks (default)\n"
    "  -BX                a checksum after every block\n"
    "  --content-size     record the input's size (regular files only)\n"
    "  --no-frame-crc     no checksum of the content\n"
    "  -T N, --threads=N  threads (default: every core); the output is the same for every N\n";

int usage(FILE* to) {
  std::fputs(kHelp, to);
  return to == stdout ? 0 : 2;
}

bool parse_count(const std::string& text, int& value) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 0 || n > 4096) return false;
  value = static_cast<int>(n);
  return true;
}

std::string who(const std::string& path) { return path == "-" ? "(stdin)" : path; }

ByteSource source_of(InputFile& in) {
  return [&in](uint8_t* buf, size_t capacity, bool& failed) {
    const size_t n = in.read(buf, capacity);
    failed = in.failed();
    return n;
  };
}

// Runs `job`, turning the failures that can escape it into a message.
template <class Job>
bool guarded(std::string& error, Job&& job) {
  try {
    return job();
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::system_error& e) {
    error = e.what();
  }
  return false;
}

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

int list_files(const std::vector<std::string>& files) {
  int rc = 0;
  std::printf("%10s %14s %5s %11s %13s %9s   %s\n", "Frames", "Type", "Block", "Compressed", "Uncompressed",
              "Ratio", "Filename");
  for (const std::string& file : files) {
    std::string error;
    auto in = InputFile::open(file, error);
    if (!in) {
      report(who(file) + ": " + error);
      rc = 1;
      continue;
    }
    std::vector<Lz4FrameInfo> frames;
    if (!guarded(error, [&] { return lz4_frame_list(source_of(*in), frames, error); })) {
      report(who(file) + ": " + error);
      rc = 1;
      continue;
    }
    uint64_t compressed = 0, content = 0;
    bool sizes_known = true;
    std::string type, block;
    for (const Lz4FrameInfo& f : frames) {
      compressed += f.compressed;
      if (f.kind == Lz4FrameInfo::kSkippable) continue;
      if (f.content_size) content += *f.content_size;
      else sizes_known = false;
      const std::string t = f.kind == Lz4FrameInfo::kLegacy ? "LegacyFrame" : "LZ4Frame";
      const std::string b = f.kind == Lz4FrameInfo::kLegacy
                                ? "-"
                                : "B" + std::to_string(f.block_code) + (f.independent ? "I" : "D");
      type = type.empty() || type == t ? t : "Mixed";
      block = block.empty() || block == b ? b : "-";
    }
    if (type.empty()) type = "SkippableFrame", block = "-";
    const bool ratio = sizes_known && content > 0;
    std::printf("%10zu %14s %5s %11s %13s %9s   %s\n", frames.size(), type.c_str(), block.c_str(),
                human(compressed).c_str(), sizes_known ? human(content).c_str() : "-",
                ratio ? (std::to_string(compressed * 10000 / content / 100) + "." +
                         std::to_string(compressed * 10000 / content % 100 / 10) +
                         std::to_string(compressed * 10000 / content % 10) + "%")
                            .c_str()
                      : "-",
                file.c_str());
  }
  return rc;
}

}  // namespace

int lz4_main(int argc, char** argv) {
  Lz4FrameOptions options;
  bool content_size = false, list = false, test = false;
  int threads = 0;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      for (; i < argc; ++i) rest.push_back(argv[i]);
      break;
    }
    bool ok = true;
    if (arg == "-h" || arg == "--help") return usage(stdout);
    if (arg == "-T") ok = i + 1 < argc && parse_count(argv[++i], threads);
    else if (arg.rfind("-T", 0) == 0) ok = parse_count(arg.substr(2), threads);
    else if (arg.rfind("--threads=", 0) == 0) ok = parse_count(arg.substr(10), threads);
    else if (arg == "-10" || arg == "-11" || arg == "-12") options.level = 9;
    else if (arg.size() == 3 && arg[0] == '-' && arg[1] == 'B' && arg[2] >= '4' && arg[2] <= '7')
      options.block_code = arg[2] - '0';
    else if (arg == "-BD") options.independent = false;
    else if (arg == "-BI" || arg == "--independent") options.independent = true;
    else if (arg == "-BX") options.block_checksum = true;
    else if (arg == "--content-size") content_size = true;
    else if (arg == "--no-content-size") content_size = false;
    else if (arg == "--no-frame-crc") options.content_checksum = false;
    else if (arg == "-l" || arg == "--list") list = true;
    else if (arg == "-t" || arg == "--test") test = true;
    else rest.push_back(argv[i]);
    if (!ok) {
      report("lz4: bad thread count in '" + arg + "'");
      return usage(stderr);
    }
  }
  CommonFlags common;
  if (!parse_verb_arguments("lz4", static_cast<int>(rest.size()), rest.data(), common)) return usage(stderr);
  if (common.level > 0) options.level = common.level;
  options.threads = threads > 0 ? threads : usable_cores();
  if (list) {
    if (common.files.empty()) common.files.push_back("-");
    return list_files(common.files);
  }

  const Transform compress = [&](InputFile& in, OutputFile& out, std::string& error) {
    Lz4FrameOptions o = options;
    struct stat st {};
    if (in.path() != "-" && stat(in.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      o.content_size = static_cast<uint64_t>(st.st_size);
    o.write_content_size = content_size;
    const ByteSink sink = [&out](const uint8_t* p, size_t n) { return out.write(p, n); };
    return guarded(error, [&] { return lz4_frame_write(source_of(in), sink, o, error); });
  };
  const Transform decompress = [&](InputFile& in, OutputFile& out, std::string& error) {
    const ByteSink sink = [&out](const uint8_t* p, size_t n) { return out.write(p, n); };
    return guarded(error, [&] { return lz4_frame_read(source_of(in), sink, options.threads, error); });
  };
  if (test) {
    if (common.files.empty()) common.files.push_back("-");
    int rc = 0;
    for (const std::string& file : common.files) {
      std::string error;
      auto in = InputFile::open(file, error);
      const ByteSink discard = [](const uint8_t*, size_t) { return true; };
      if (!in || !guarded(error, [&] { return lz4_frame_read(source_of(*in), discard, options.threads, error); })) {
        report(who(file) + ": " + error);
        rc = 1;
      }
    }
    return rc;
  }
  return run_on_files(common, {".lz4"}, compress, decompress);
}

}  // namespace zqtool
