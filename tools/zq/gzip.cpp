// gzip.cpp - zq gzip (not built yet).

#include "io.hpp"
#include "verbs.hpp"

namespace zqtool {

int gzip_main(int, char**) {
  report("gzip: not built yet");
  return 1;
}

int zlib_main(int, char**) {
  report("zlib: not built yet");
  return 1;
}
}  // namespace zqtool
