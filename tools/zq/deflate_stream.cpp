// deflate_stream.cpp - raw Deflate compression (not built yet).

#include "deflate_stream.hpp"

namespace zqtool {

bool deflate_raw(const uint8_t*, size_t, const DeflateOptions&, std::vector<uint8_t>&, std::string& error) {
  error = "Deflate compression is not built yet";
  return false;
}

}  // namespace zqtool
