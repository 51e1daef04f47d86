// lzo.cpp - zq lzo: lzop files (.lzo), written and read by formats/lzop.

#include "formats/lzop.hpp"
#include "io.hpp"
#include "verbs.hpp"

#include <cstdio>

namespace zqtool {
namespace {

int usage() {
  std::fprintf(stderr, "usage: zq lzo [-d] [-c] [-f] [-k] [-1..-9] [FILE...]\n"
                       "  writes FILE.lzo in lzop format (LZO1X-1), or restores FILE from FILE.lzo with -d;\n"
                       "  - or no FILE is standard input\n");
  return 2;
}

}  // namespace

int lzo_main(int argc, char** argv) {
  CommonFlags flags;
  if (!parse_verb_arguments("lzo", argc, argv, flags)) return usage();
  return run_on_files(flags, {".lzo"}, lzop_compress, lzop_decompress);
}

}  // namespace zqtool
