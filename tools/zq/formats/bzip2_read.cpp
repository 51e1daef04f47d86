// bzip2_read.cpp - placeholder until the bzip2 stages land.

#include "formats/bzip2_format.hpp"

namespace zqtool {

bool bzip2_decompress(InputFile&, OutputFile&, const Bzip2Options&, std::string& error) {
  error = "bzip2 is not built yet";
  return false;
}

}  // namespace zqtool
