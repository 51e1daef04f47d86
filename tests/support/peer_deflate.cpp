// peer_deflate.cpp - zlib and libdeflate as encoders of test streams.

#include "support/peer_deflate.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

namespace zqtest {

// Runs zlib and libdeflate over whole buffers in single calls, two encoders and one decoder. Each
// output vector is sized up front, from the library's bound or the expected size, then cut to the
// bytes really written. Failures of zlib's encoder show as test expectations, those of its decoder
// as a false result.
std::vector<uint8_t> zlib_raw_deflate(const std::vector<uint8_t>& data, int level, int strategy, int window_bits) {
  z_stream z{};
  // Negative window bits ask zlib for a raw stream, without header or checksum.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -window_bits, 8, strategy), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<uint8_t> libdeflate_raw_deflate(const std::vector<uint8_t>& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, data.size()));
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

bool zlib_inflate_raw(const std::vector<uint8_t>& stream, size_t expected_size, std::vector<uint8_t>& out,
                      const std::vector<uint8_t>& dictionary) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  if (!dictionary.empty() &&
      inflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK) {
    inflateEnd(&z);
    return false;
  }
  // With expected_size 10, a stream of 11 bytes still ends normally and returns 11, so the caller
  // must compare the output itself.
  out.assign(expected_size + 1, 0);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  // Input left over after the final block means trailing bytes, which also count as failure.
  return rc == Z_STREAM_END && z.avail_in == 0;
}

}  // namespace zqtest
