// gzip_format.cpp - gzip members and zlib streams: their headers and
// trailers around the raw Deflate decoder and encoder, checked with the
// library's CRC-32 and Adler-32.

#include "formats/gzip_format.hpp"

#include "formats/byte_order.hpp"
#include "formats/checksums.hpp"

#include "zqdc.h"

#include <algorithm>

namespace zqtool {
namespace {

constexpr uint8_t kGzipId1 = 0x1F, kGzipId2 = 0x8B, kMethodDeflate = 8;
constexpr uint8_t kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;
constexpr uint8_t kFlagsReserved = 0xE0;
constexpr uint8_t kOsUnix = 3;
constexpr uint8_t kXflBest = 2, kXflFastest = 4;
constexpr size_t kGzipFixedHeader = 10, kGzipTrailer = 8, kZlibTrailer = 4;
constexpr uint8_t kZlibCmf32K = 0x78;  // CM 8, CINFO 7: a 32 KiB window
constexpr uint8_t kZlibFlagDict = 0x20;

bool fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

// Parses a gzip member header; `pos` ends at the Deflate data.
bool parse_gzip_header(const uint8_t* data, size_t size, size_t& pos, std::string& error) {
  if (size - pos < kGzipFixedHeader) return fail(error, "unexpected end of file in the gzip header");
  const uint8_t* h = data + pos;
  if (h[0] != kGzipId1 || h[1] != kGzipId2) return fail(error, "not in gzip format");
  if (h[2] != kMethodDeflate) return fail(error, "unknown compression method " + std::to_string(h[2]));
  const uint8_t flags = h[3];
  if (flags & kFlagsReserved) return fail(error, "reserved gzip header flags set");
  const size_t start = pos;
  pos += kGzipFixedHeader;
  if (flags & kFlagExtra) {
    if (size - pos < 2) return fail(error, "unexpected end of file in the gzip header");
    const size_t xlen = load_le16(data + pos);
    pos += 2;
    if (size - pos < xlen) return fail(error, "unexpected end of file in the gzip header");
    pos += xlen;
  }
  for (uint8_t field : {kFlagName, kFlagComment}) {
    if (!(flags & field)) continue;
    const uint8_t* end = std::find(data + pos, data + size, 0);
    if (end == data + size) return fail(error, "unexpected end of file in the gzip header");
    pos = static_cast<size_t>(end - data) + 1;
  }
  if (flags & kFlagHeaderCrc) {
    if (size - pos < 2) return fail(error, "unexpected end of file in the gzip header");
    const uint32_t want = load_le16(data + pos);
    if ((crc32_update(0, data + start, pos - start) & 0xFFFF) != want) return fail(error, "gzip header CRC mismatch");
    pos += 2;
  }
  return true;
}

// Runs the raw decoder over data[pos..) with a sink that also checksums.
template <typename Update>
bool inflate_checked(const uint8_t* data, size_t size, size_t& pos, const InflateSink& sink, uint32_t& check,
                     uint64_t& length, Update update, std::string& error, const InflateOptions& options) {
  size_t consumed = 0;
  const bool ok = inflate_raw(
      data + pos, size - pos,
      [&](const uint8_t* p, size_t n) {
        check = update(check, p, n);
        length += n;
        return sink(p, n);
      },
      consumed, error, options);
  pos += consumed;
  return ok;
}

}  // namespace

namespace {

}  // namespace

bool gunzip(const uint8_t* data, size_t size, const InflateSink& sink, std::string& error, std::string& warning,
            const InflateOptions& options) {
  if (size == 0) return fail(error, "unexpected end of file (empty input)");
  size_t pos = 0;
  do {
    if (!parse_gzip_header(data, size, pos, error)) return false;
    uint32_t crc = 0;
    uint64_t length = 0;
    if (!inflate_checked(data, size, pos, sink, crc, length, crc32_update, error, options)) return false;
    if (size - pos < kGzipTrailer) return fail(error, "unexpected end of file in the gzip trailer");
    if (load_le32(data + pos) != crc) return fail(error, "CRC-32 mismatch: the data is corrupt");
    if (load_le32(data + pos + 4) != static_cast<uint32_t>(length)) return fail(error, "length mismatch (ISIZE)");
    pos += kGzipTrailer;
    if (std::all_of(data + pos, data + size, [](uint8_t b) { return b == 0; })) return true;
  } while (size - pos >= 2 && data[pos] == kGzipId1 && data[pos + 1] == kGzipId2);
  warning = "trailing garbage ignored";
  return true;
}

bool zlib_decompress(const uint8_t* data, size_t size, const InflateSink& sink, std::string& error,
                     std::string& warning, const InflateOptions& options) {
  if (size < 2) return fail(error, "unexpected end of file in the zlib header");
  const uint8_t cmf = data[0], flg = data[1];
  if ((cmf & 15) != kMethodDeflate) return fail(error, "not a zlib stream (compression method is not 8)");
  if ((cmf >> 4) > 7) return fail(error, "not a zlib stream (window larger than 32 KiB)");
  if ((cmf * 256u + flg) % 31 != 0) return fail(error, "not a zlib stream (header check failed)");
  if (flg & kZlibFlagDict) return fail(error, "the stream needs a preset dictionary (FDICT), which zq does not support");
  size_t pos = 2;
  uint32_t adler = 1;
  uint64_t length = 0;
  if (!inflate_checked(data, size, pos, sink, adler, length, adler32_update, error, options)) return false;
  if (size - pos < kZlibTrailer) return fail(error, "unexpected end of file in the zlib trailer");
  if (load_be32(data + pos) != adler) return fail(error, "Adler-32 mismatch: the data is corrupt");
  pos += kZlibTrailer;
  if (pos != size) warning = "trailing garbage ignored";
  return true;
}

bool gzip_compress(const uint8_t* data, size_t size, const DeflateOptions& options, const GzipHeader& header,
                   std::vector<uint8_t>& out, std::string& error) {
  const uint8_t flags = header.name.empty() ? 0 : kFlagName;
  const uint8_t xfl = options.fastest || options.level <= 1 ? kXflFastest : options.level >= 9 ? kXflBest : 0;
  out.insert(out.end(), {kGzipId1, kGzipId2, kMethodDeflate, flags});
  append_le32(out, header.mtime);
  out.insert(out.end(), {xfl, kOsUnix});
  if (flags & kFlagName) {
    out.insert(out.end(), header.name.begin(), header.name.end());
    out.push_back(0);
  }
  if (!deflate_raw(data, size, options, out, error)) return false;
  append_le32(out, crc32_update(0, data, size));
  append_le32(out, static_cast<uint32_t>(size));
  return true;
}

bool zlib_compress(const uint8_t* data, size_t size, const DeflateOptions& options, std::vector<uint8_t>& out,
                   std::string& error) {
  const int level = options.fastest ? 1 : options.level;
  const uint32_t flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  uint32_t flg = flevel << 6;
  flg += (31 - (kZlibCmf32K * 256u + flg) % 31) % 31;
  out.push_back(kZlibCmf32K);
  out.push_back(static_cast<uint8_t>(flg));
  if (!deflate_raw(data, size, options, out, error)) return false;
  append_be32(out, adler32_update(1, data, size));
  return true;
}

}  // namespace zqtool
