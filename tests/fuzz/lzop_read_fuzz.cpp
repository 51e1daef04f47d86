// lzop_read_fuzz.cpp - libFuzzer target for the tool's lzop reader (member
// headers and their checksums, extra fields, block headers, stored and
// compressed blocks through the library's checking decoder, every checksum
// flag, joined members and what follows the last end mark). Every input is
// read on one thread and, for a sample, on three: output and error must
// agree. The header walk that listing uses must accept what decodes, and
// what decodes must come back from the tool's own writer.

#include "formats/lzop.hpp"
#include "fuzz_support.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Walks the members as listing does; true when it gets through them all.
bool walk(const uint8_t* data, size_t size) {
  const zqtool::ByteSource source = zqtool::MemorySource(data, size);
  std::string error;
  zqtool::LzopReader reader(source, 1, error);
  for (;;) {
    zqtool::LzopMember m;
    const int r = reader.next(m);
    if (r <= 0) {
      zqfuzz::require(r == 0 || !error.empty());
      return r == 0;
    }
    zqtool::lzop_safe_name(m.name);
    if (!reader.skip_blocks(m)) {
      zqfuzz::require(!error.empty());
      return false;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  std::string error, warning;
  const bool ok = zqtool::lzop_decompress_buffer(data, size, 1, out, error, warning);
  zqfuzz::require(ok || !error.empty());
  zqfuzz::require(walk(data, size) || !ok);
  if (size % 4 == 0) {
    std::vector<uint8_t> out_many;
    std::string error_many, warning_many;
    const bool ok_many = zqtool::lzop_decompress_buffer(data, size, 3, out_many, error_many, warning_many);
    zqfuzz::require(ok_many == ok && error_many == error && warning_many == warning && (!ok || out_many == out));
  }
  if (!ok) return 0;
  std::vector<uint8_t> file, again;
  zqfuzz::require(zqtool::lzop_compress_buffer(out.data(), out.size(), 1 + static_cast<int>(size % 3), file, error));
  std::string warning_again;
  zqfuzz::require(zqtool::lzop_decompress_buffer(file.data(), file.size(), 1, again, error, warning_again) &&
                  again == out && warning_again.empty());
  return 0;
}
