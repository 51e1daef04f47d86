// bzip2.cpp - zq bzip2: .bz2 files, compressed and restored with the
// library's bzip2 stages on every core.

#include "formats/bzip2_format.hpp"
#include "io.hpp"
#include "verbs.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zqtool {
namespace {

int usage() {
  std::fprintf(stderr,
               "usage: zq bzip2 [-d] [-1..-9] [-T N] [-c] [-f] [FILE...]\n"
               "  writes FILE.bz2, or restores FILE from it with -d; - or no FILE is standard input\n"
               "  -1..-9  block size of 100k..900k (default -9); -T N  threads (default: all cores)\n");
  return 2;
}

// Reads "-T N", "-TN" and "--threads=N" into `threads`; false for a bad count.
bool thread_count(const std::string& text, int& threads) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 0 || n > 4096) return false;
  threads = static_cast<int>(n);
  return true;
}

}  // namespace

int bzip2_main(int argc, char** argv) {
  Bzip2Options options;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      for (; i < argc; ++i) rest.push_back(argv[i]);
      break;
    }
    bool ok = true;
    if (arg == "-T") ok = i + 1 < argc && thread_count(argv[++i], options.threads);
    else if (arg.rfind("-T", 0) == 0) ok = thread_count(arg.substr(2), options.threads);
    else if (arg.rfind("--threads=", 0) == 0) ok = thread_count(arg.substr(10), options.threads);
    else rest.push_back(argv[i]);
    if (!ok) {
      report("bzip2: bad thread count in '" + arg + "'");
      return usage();
    }
  }
  CommonFlags common;
  if (!parse_verb_arguments("bzip2", static_cast<int>(rest.size()), rest.data(), common)) return usage();
  if (common.level > 0) options.level = common.level;

  const Transform compress = [&](InputFile& in, OutputFile& out, std::string& error) {
    return bzip2_compress(in, out, options, error);
  };
  const Transform decompress = [&](InputFile& in, OutputFile& out, std::string& error) {
    return bzip2_decompress(in, out, options, error);
  };
  return run_on_files(common, {".bz2", ".bz"}, compress, decompress);
}

}  // namespace zqtool
