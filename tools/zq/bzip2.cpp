// bzip2.cpp - zq bzip2: .bz2 files, compressed and restored with the
// library's bzip2 stages on every core.

#include "formats/bzip2_format.hpp"
#include "io.hpp"
#include "verbs.hpp"

#include <cstdio>
#include <string>

namespace zqtool {

// Turns parsed arguments into Bzip2Options and two transforms that run_on_files applies to the
// files; its result is returned, while arguments that do not parse return 2.
int bzip2_main(int argc, char** argv) {
  CommonFlags common;
  if (!parse_verb_arguments("bzip2", argc, argv, common)) {
    std::fprintf(stderr, "usage: zq bzip2 [-d|-t|-l] [-1..-9] [-T N] [-cfkqv] [--rm] [-S SUF] [FILE...]\n"
                         "  (zq bzip2 --help tells more)\n");
    return 2;
  }
  Bzip2Options options;
  options.threads = common.threads;
  // A level of 0 or less leaves the default of Bzip2Options in place.
  if (common.level > 0) options.level = common.level;

  // Both lambdas hold options by reference, so it must outlive run_on_files.
  const Transform compress = [&](InputFile& in, OutputFile& out, std::string& error) {
    return bzip2_compress(in, out, options, error);
  };
  const Transform decompress = [&](InputFile& in, OutputFile& out, std::string& error) {
    return bzip2_decompress(in, out, options, error);
  };
  return run_on_files(common, {".bz2", ".bz"}, compress, decompress);
}

}  // namespace zqtool
