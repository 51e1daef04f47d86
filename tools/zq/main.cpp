// main.cpp - zq: writes and reads real compressed file formats with zqdc.

#include "verbs.hpp"

#include "zqcore.h"
#include "zqdc.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace {

// Looks up the first argument in a constant table and calls the matching entry with the arguments
// that follow it; what the entry returns becomes the exit status. The usage text prints its list
// of verbs from the same table, so a new entry becomes callable and documented at once. Help and
// version requests are answered before the lookup, and an exception that gets this far ends as one
// line on stderr and status 1.
struct Verb {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

constexpr Verb kVerbs[] = {
    {"checksum", zqtool::checksum_main, "[--adler32|--crc32|--crc32c|--crc32-bzip2] [FILE...]  print checksums"},
    {"gzip", zqtool::gzip_main, "[options] [FILE...]  gzip files (.gz)"},
    {"zlib", zqtool::zlib_main, "[options] [FILE...]  zlib streams (.zz)"},
    {"lz4", zqtool::lz4_main, "[options] [FILE...]  LZ4 frame files (.lz4)"},
    {"lzo", zqtool::lzo_main, "[options] [FILE...]  lzop files (.lzo)"},
    {"bzip2", zqtool::bzip2_main, "[options] [FILE...]  bzip2 files (.bz2)"},
};

// The stream decides the status: help that was asked for goes to stdout and gives 0, help shown
// after a mistake goes to stderr and gives 2.
int usage(FILE* to) {
  std::fprintf(to, "usage: zq VERB [options] [FILE...]\n\nverbs:\n");
  for (const Verb& v : kVerbs) std::fprintf(to, "  %-9s %s\n", v.name, v.summary);
  std::fprintf(to, "\nzq VERB --help prints the complete usage of a verb: -d decompress, -c to standard\n"
                   "output, -t test, -l list, -k keep (the default), --rm, -S, -n/-N, -T N, -v, -q, -f.\n"
                   "exit status: 0 success, 1 an error, 2 a warning or a usage error.\n");
  std::fprintf(to, "\nzq --version prints the library version and the kernel set it runs\n"
                   "(the widest the processor has; ZQ_CPU=avx2, avx2-vpclmul or avx512 caps it).\n");
  return to == stdout ? 0 : 2;
}

int run(int argc, char** argv) {
  if (argc < 2) return usage(stderr);
  if (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) return usage(stdout);
  if (!std::strcmp(argv[1], "--version")) {
    const ZqLibraryVersion* v = zqdcGetLibVersion();
    std::printf("zq with %s %s, %s kernels\n", v->name, v->version, zqKernelSetName(zqGetKernelSet()));
    return 0;
  }
  // For "zq gzip -d a.gz", argc 4 becomes 2 and the verb's argv[0] is "-d", so a verb must not
  // skip its first element.
  for (const Verb& v : kVerbs)
    if (!std::strcmp(argv[1], v.name)) return v.run(argc - 2, argv + 2);
  std::fprintf(stderr, "zq: unknown verb '%s'\n", argv[1]);
  return usage(stderr);
}

}  // namespace

// No exception leaves: each file's job catches its own (its temporary file
// removed); this catches what escapes the parsing or a verb's set-up.
int main(int argc, char** argv) {
  // std::bad_alloc derives from std::exception, so its handler must stay first to be reached.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zq: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zq: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "zq: internal error\n");
  }
  return 1;
}
