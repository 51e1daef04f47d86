// inflate_diff_fuzz.cpp - differential libFuzzer target for raw Deflate: the
// same bytes are decoded by the tool's inflate stream (which drives
// zqsInflate_8u, in pieces whose sizes the input chooses), by zlib's raw
// inflate and by libdeflate_deflate_decompress_ex. All three must agree on
// acceptance, on the decoded bytes and on the number of input bytes the
// stream occupies (libdeflate only where it agrees with zlib, see below). Outputs past 1 MiB are not compared.
//
// Input: one byte choosing the pieces, then the stream.

#include "fuzz_support.hpp"
#include "formats/inflate_stream.hpp"
#include "inflate_pieces.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxOutput = 1 << 20;

using zqfuzz::Heap;
using zqfuzz::require;

struct Result {
  bool ok = false;
  bool too_big = false;
  std::vector<uint8_t> out;
  size_t consumed = 0;
};

Result ours(const uint8_t* data, size_t size, const zqtool::InflateOptions& options) {
  Result r;
  std::string error;
  r.ok = zqtool::inflate_raw(
      data, size,
      [&r](const uint8_t* p, size_t n) {
        if (r.out.size() + n > kMaxOutput) return r.too_big = true, false;
        r.out.insert(r.out.end(), p, p + n);
        return true;
      },
      r.consumed, error, options);
  return r;
}

Result zlib_raw(const uint8_t* data, size_t size) {
  Result r;
  z_stream z{};
  require(inflateInit2(&z, -15) == Z_OK);
  static std::vector<uint8_t> buf(kMaxOutput + 1);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = buf.data();
  z.avail_out = static_cast<uInt>(buf.size());
  const int rc = inflate(&z, Z_FINISH);
  r.ok = rc == Z_STREAM_END;
  r.too_big = rc == Z_BUF_ERROR && z.avail_out == 0;
  r.out.assign(buf.data(), buf.data() + z.total_out);
  r.consumed = z.total_in;
  inflateEnd(&z);
  return r;
}

Result libdeflate_raw(const uint8_t* data, size_t size) {
  static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Result r;
  static std::vector<uint8_t> buf(kMaxOutput);
  size_t in = 0, out = 0;
  const libdeflate_result rc = libdeflate_deflate_decompress_ex(d, data, size, buf.data(), buf.size(), &in, &out);
  r.ok = rc == LIBDEFLATE_SUCCESS;
  r.too_big = rc == LIBDEFLATE_INSUFFICIENT_SPACE;
  if (r.ok) r.out.assign(buf.data(), buf.data() + out);
  r.consumed = in;
  return r;
}

void agree(const Result& a, const Result& b) {
  if (a.too_big || b.too_big) return;
  require(a.ok == b.ok);
  if (a.ok) require(a.out == b.out && a.consumed == b.consumed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Heap src(size - 1);
  std::memcpy(src.bytes, data + 1, size - 1);
  const size_t n = size - 1;
  const Result a = ours(src.bytes, n, zqfuzz::inflate_pieces(data[0]));
  const Result z = zlib_raw(src.bytes, n);
  const Result l = libdeflate_raw(src.bytes, n);
  if (std::getenv("ZQ_FUZZ_DEBUG"))
    std::fprintf(stderr, "ours %d/%zu/%zu zlib %d/%zu/%zu libdeflate %d/%zu/%zu\n", a.ok, a.out.size(), a.consumed, z.ok,
                 z.out.size(), z.consumed, l.ok, l.out.size(), l.consumed);
  agree(a, z);
  // libdeflate accepts some streams that zlib refuses (incomplete Huffman
  // codes among them); against it we compare only where it agrees with zlib.
  if (z.ok == l.ok || z.too_big || l.too_big) agree(a, l);
  return 0;
}
