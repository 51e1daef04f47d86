// gzip_list.cpp - the gzip -l row: the header at the start, the trailer at
// the end, nothing in between decoded.

#include "gzip_list.hpp"

#include "formats/gzip_format.hpp"

#include <cstring>

namespace zqtool {

bool gzip_list(InputFile& in, std::vector<ListEntry>& rows, std::string& error) {
  constexpr size_t kTrailer = 8;
  InputStream stream([&in](uint8_t* buf, size_t n) { return in.read(buf, n); }, size_t{64} << 10);
  GzipHeader header;
  if (!read_gzip_header(stream, header, error)) return in.failed() ? (error = in.read_error(), false) : false;
  const uint64_t header_size = stream.position();
  // The last 8 bytes of the file: the trailer of its last member.
  uint8_t tail[kTrailer] = {};
  uint64_t total = header_size;
  for (;;) {
    const size_t n = stream.available();
    if (n >= kTrailer) {
      std::memcpy(tail, stream.data() + n - kTrailer, kTrailer);
    } else if (n > 0) {
      std::memmove(tail, tail + n, kTrailer - n);
      std::memcpy(tail + kTrailer - n, stream.data(), n);
    }
    total += n;
    stream.skip(n);
    if (!stream.fill()) break;
  }
  if (in.failed()) return error = in.read_error(), false;
  if (total < header_size + kTrailer) return error = "unexpected end of file", false;
  ListEntry row;
  row.compressed = total;
  row.uncompressed = static_cast<uint32_t>(tail[4] | tail[5] << 8 | tail[6] << 16 | static_cast<uint32_t>(tail[7]) << 24);
  row.name = header.name;
  row.overhead = header_size + kTrailer;
  rows.push_back(row);
  return true;
}

}  // namespace zqtool
