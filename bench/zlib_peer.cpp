// zlib_peer.cpp - zlib raw Deflate compression and checking for the benchmark,
// and libdeflate's raw Deflate compression.

#include "zlib_peer.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace zqbench {

std::vector<uint8_t> libdeflate_raw_deflate(const std::vector<uint8_t>& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (!c) std::abort();
  // The bound covers the worst case for this compressor and length, so the call below does not run
  // out of room, which it would report as size 0.
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()));
  out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

std::vector<uint8_t> zlib_raw_deflate(const std::vector<uint8_t>& in, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  // The bound depends on the settings made by deflateInit2, so it is asked for afterwards. With
  // that much room a single Z_FINISH call completes the stream, and any other result aborts.
  std::vector<uint8_t> out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool zlib_inflates_to(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& original) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  // The spare byte gives a stream that decodes to more than `original` somewhere to show it:
  // total_out then differs. It also keeps the buffer non-empty when `original` is empty.
  std::vector<uint8_t> out(original.size() + 1);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  // The verdict is stored first so that inflateEnd releases zlib's memory on failure as well as on
  // success.
  const bool ok = rc == Z_STREAM_END && z.total_out == original.size() &&
                  std::equal(original.begin(), original.end(), out.begin());
  inflateEnd(&z);
  return ok;
}

}  // namespace zqbench
