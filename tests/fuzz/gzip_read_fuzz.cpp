// gzip_read_fuzz.cpp - libFuzzer target for the tool's gzip and zlib readers
// (member headers with their optional fields, several members, trailers,
// trailing bytes, the raw Inflate stream behind them) over arbitrary bytes.
// The first byte picks the container and how the decoder's work is cut, the
// second the sizes of the pieces the input arrives in; the rest is the file.
// Read from one buffer and read from a source in pieces through a small
// refilled buffer, the verdict, message, warning and output must agree (after
// a fault, the output up to where the shorter one stopped).

#include "formats/gzip_format.hpp"
#include "fuzz_support.hpp"
#include "inflate_pieces.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxOutput = size_t{4} << 20;  // decompression bombs stop here

struct Result {
  bool ok = false;
  std::string error, warning;
  std::vector<uint8_t> out;
  zqtool::GzipHeader first;  // what the first member records
};

zqtool::InflateSink collect(Result& r) {
  return [&r](const uint8_t* p, size_t n) {
    if (r.out.size() + n > kMaxOutput) return false;
    r.out.insert(r.out.end(), p, p + n);
    return true;
  };
}

Result read(bool zlib, zqtool::InputStream& in, const zqtool::InflateOptions& options) {
  Result r;
  r.ok = zlib ? zqtool::zlib_decompress(in, collect(r), r.error, r.warning, options)
              : zqtool::gunzip(in, collect(r), r.error, r.warning, options, &r.first);
  zqfuzz::require(r.ok || !r.error.empty());
  zqfuzz::require(!r.ok || r.error.empty());
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t selector = data[0], seed = data[1];
  const bool zlib = selector & 1;
  const zqtool::InflateOptions options = zqfuzz::inflate_pieces(selector);
  const zqfuzz::Heap file(data + 2, size - 2);
  const size_t file_size = size - 2;

  zqtool::InputStream whole_in(file.bytes, file_size);
  const Result whole = read(zlib, whole_in, options);

  zqfuzz::Sizes sizes(seed, {3, 40, 700, 70000});
  size_t at = 0;
  zqtool::InputStream pieces_in(
      [&](uint8_t* buf, size_t capacity) {
        const size_t n = std::min({capacity, file_size - at, static_cast<size_t>(sizes.next())});
        // Each piece from its own exact-size buffer: no read strays past it.
        const zqfuzz::Heap piece(file.bytes + at, n);
        std::memcpy(buf, piece.bytes, n);
        at += n;
        return n;
      },
      32 + seed % 97);
  const Result pieces = read(zlib, pieces_in, options);
  zqfuzz::require(pieces.ok == whole.ok && pieces.error == whole.error && pieces.warning == whole.warning);
  // After a fault, how much decoded output reached the sink first depends on
  // how far the decoder's steps had got: one output is a prefix of the other.
  if (whole.ok) {
    zqfuzz::require(pieces.out == whole.out);
  } else {
    const size_t common = std::min(pieces.out.size(), whole.out.size());
    zqfuzz::require(std::equal(whole.out.begin(), whole.out.begin() + common, pieces.out.begin()));
  }
  zqfuzz::require(pieces.first.name == whole.first.name && pieces.first.mtime == whole.first.mtime);
  zqfuzz::require(whole.first.name.size() <= 4096);
  return 0;
}
