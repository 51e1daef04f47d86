// checksum.cpp - zq checksum: Adler-32, CRC-32, CRC-32C or the bzip2 CRC of files.

#include "io.hpp"
#include "verbs.hpp"

namespace zqtool {

int checksum_main(int, char**) {
  report("checksum: not built yet");
  return 1;
}

}  // namespace zqtool
