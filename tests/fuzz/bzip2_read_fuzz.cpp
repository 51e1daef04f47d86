// bzip2_read_fuzz.cpp - libFuzzer target for the tool's .bz2 reader (stream
// and block headers, the library's Huffman, block and run-length decoders,
// CRCs, several streams, trailing bytes). Every input is read on one thread
// and, for a sample, on three with slabs small enough that block starts are
// looked for and decoded ahead everywhere: both must agree byte for byte,
// error message included.

#include "formats/bzip2_read.hpp"
#include "fuzz_support.hpp"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zqtool::Bzip2ReadOptions one;
  std::vector<uint8_t> out;
  std::string error, warning;
  const bool ok = zqtool::bzip2_read_buffer(data, size, out, one, error, warning);
  zqfuzz::require(ok || !error.empty());
  if (size % 16 == 0) {
    zqtool::Bzip2ReadOptions many;
    many.threads = 3;
    many.slab_bytes = 64 + size % 500;
    std::vector<uint8_t> out_many;
    std::string error_many, warning_many;
    const bool ok_many = zqtool::bzip2_read_buffer(data, size, out_many, many, error_many, warning_many);
    zqfuzz::require(ok_many == ok && error_many == error && warning_many == warning);
    zqfuzz::require(!ok || out_many == out);
  }
  return 0;
}
