// gzip_format.cpp - gzip members and zlib streams: their headers and
// trailers around the raw Deflate decoder and encoder, checked with the
// library's CRC-32 and Adler-32.

#include "formats/gzip_format.hpp"

#include "formats/byte_order.hpp"
#include "formats/checksums.hpp"

#include "zqdc.h"

#include <algorithm>
#include <cstring>

namespace zqtool {
namespace {

constexpr uint8_t kGzipId1 = 0x1F, kGzipId2 = 0x8B, kMethodDeflate = 8;
constexpr uint8_t kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;
// Covers bits 5 to 7. Bit 0 is in none of these masks, so a header that sets it is accepted and
// the bit has no effect.
constexpr uint8_t kFlagsReserved = 0xE0;
constexpr uint8_t kOsUnix = 3;
constexpr uint8_t kXflBest = 2, kXflFastest = 4;
constexpr size_t kGzipFixedHeader = 10, kGzipTrailer = 8, kZlibTrailer = 4;
constexpr uint8_t kZlibCmf32K = 0x78;  // CM 8, CINFO 7: a 32 KiB window
constexpr uint8_t kZlibFlagDict = 0x20;

// Always returns false, so a caller can set the message and leave in one `return fail(...)`.
bool fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

// Takes header bytes from the stream, keeping their CRC-32 for FHCRC.
class HeaderReader {
 public:
  explicit HeaderReader(InputStream& in) : in_(in) {}

  bool take(uint8_t* dst, size_t n) {
    // Nothing is consumed or checksummed unless all n bytes can be held at once, which also makes
    // them contiguous for the copy.
    if (!in_.ensure(n)) return false;
    std::memcpy(dst, in_.data(), n);
    crc_ = crc32_update(crc_, in_.data(), n);
    in_.skip(n);
    return true;
  }
  // Skips n bytes, or up to and including a zero byte when `to_zero`
  // (keeping the first kMaxKept bytes before it in `kept` when given).
  bool skip(size_t n, bool to_zero, std::string* kept = nullptr) {
    if (!to_zero && n == 0) return true;
    for (;;) {
      // A field may span several refills, so each pass handles only the bytes held now. Running
      // out of input before the field ends returns false.
      if (!in_.available() && !in_.fill()) return false;
      size_t part = std::min(n, in_.available());
      bool done = part == n;
      if (to_zero) {
        const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(in_.data(), 0, in_.available()));
        // The terminator counts as skipped and checksummed but is not kept: with "a.txt" and its
        // zero byte in front, part is 6 and 5 bytes go to `kept`. Without a zero in the held
        // bytes, all of them belong to the field and the loop goes on.
        part = zero ? static_cast<size_t>(zero - in_.data()) + 1 : in_.available();
        done = zero != nullptr;
      }
      crc_ = crc32_update(crc_, in_.data(), part);
      if (kept && kept->size() < kMaxKept)
        kept->append(reinterpret_cast<const char*>(in_.data()),
                     std::min(part - (done ? 1 : 0), kMaxKept - kept->size()));
      in_.skip(part);
      // In `to_zero` mode n has no meaning and stays as passed; only the zero byte ends the loop.
      n -= to_zero ? 0 : part;
      if (done) return true;
    }
  }
  uint32_t crc() const { return crc_; }
  static constexpr size_t kMaxKept = 4096;

 private:
  InputStream& in_;
  uint32_t crc_ = 0;
};

// Parses a gzip member header; the stream ends up at the Deflate data.
// FNAME (its first 4096 bytes) and MTIME go to `recorded` when given.
bool parse_gzip_header(InputStream& in, std::string& error, GzipHeader* recorded) {
  const char* const truncated = "unexpected end of file in the gzip header";
  HeaderReader r(in);
  uint8_t h[kGzipFixedHeader];
  if (!r.take(h, kGzipFixedHeader)) return fail(error, truncated);
  if (h[0] != kGzipId1 || h[1] != kGzipId2) return fail(error, "not in gzip format");
  if (h[2] != kMethodDeflate) return fail(error, "unknown compression method " + std::to_string(h[2]));
  const uint8_t flags = h[3];
  if (flags & kFlagsReserved) return fail(error, "reserved gzip header flags set");
  if (flags & kFlagExtra) {
    uint8_t x[2];
    // The two length bytes pass through take() as well, because the header CRC covers them. A
    // length of 0 is valid and skips nothing.
    if (!r.take(x, 2) || !r.skip(load_le16(x), false)) return fail(error, truncated);
  }
  // Must come before the name is read: the assignment clears any old name, and skip() then appends
  // to it. A header that fails later leaves `recorded` partly filled.
  if (recorded) *recorded = GzipHeader{{}, load_le32(h + 4)};
  // The optional fields carry no tags, so their order is fixed: extra field, name, comment, header
  // CRC. A comment is skipped without being kept, but still enters the CRC.
  for (uint8_t field : {kFlagName, kFlagComment})
    if ((flags & field) && !r.skip(0, true, field == kFlagName && recorded ? &recorded->name : nullptr))
      return fail(error, truncated);
  if (flags & kFlagHeaderCrc) {
    // Taken before the stored value is read, since take() would add those two bytes to the running
    // CRC. Only the low 16 bits are stored in the header.
    const uint32_t have = r.crc() & 0xFFFF;
    uint8_t c[2];
    if (!r.take(c, 2)) return fail(error, truncated);
    if (have != load_le16(c)) return fail(error, "gzip header CRC mismatch");
  }
  return true;
}

// Runs the raw decoder over the stream with a sink that also checksums.
template <typename Update>
bool inflate_checked(InputStream& in, const InflateSink& sink, uint32_t& check, uint64_t& length, Update update,
                     std::string& error, const InflateOptions& options) {
  // `check` and `length` are updated by reference, so the caller chooses their starting values and
  // reads the totals afterwards. A sink that returns false stops the decoder, and that surfaces as
  // a failure here.
  return inflate_raw(
      in,
      [&](const uint8_t* p, size_t n) {
        check = update(check, p, n);
        length += n;
        return sink(p, n);
      },
      error, options);
}

// True when nothing but zero bytes is left (reading the input to its end).
bool only_zeros_left(InputStream& in) {
  for (;;) {
    if (!in.available() && !in.fill()) return true;
    const uint8_t* p = in.data();
    // On a nonzero byte the held bytes stay unskipped, so the caller still has to drain the
    // stream.
    if (!std::all_of(p, p + in.available(), [](uint8_t b) { return b == 0; })) return false;
    in.skip(in.available());
  }
}

// Skips the rest of the input.
void drain(InputStream& in) {
  do in.skip(in.available());
  while (in.fill());
}

}  // namespace

bool gunzip(InputStream& in, const InflateSink& sink, std::string& error, std::string& warning,
            const InflateOptions& options, GzipHeader* first) {
  if (in.at_end()) return fail(error, "unexpected end of file (empty input)");
  for (bool is_first = true;; is_first = false) {
    if (!parse_gzip_header(in, error, is_first ? first : nullptr)) return false;
    // Both totals restart for each member, because every trailer describes only its own member's
    // output.
    uint32_t crc = 0;
    uint64_t length = 0;
    if (!inflate_checked(in, sink, crc, length, crc32_update, error, options)) return false;
    // inflate_raw leaves the stream on the byte behind the Deflate data, so the trailer starts
    // right here. By now the sink has already received the member's output, so a mismatch below
    // can only be reported, not undone.
    if (!in.ensure(kGzipTrailer)) return fail(error, "unexpected end of file in the gzip trailer");
    if (load_le32(in.data()) != crc) return fail(error, "CRC-32 mismatch: the data is corrupt");
    // ISIZE holds the length modulo 2^32: 5 GiB of output (5368709120 bytes) must match a stored
    // 1073741824.
    if (load_le32(in.data() + 4) != static_cast<uint32_t>(length)) return fail(error, "length mismatch (ISIZE)");
    in.skip(kGzipTrailer);
    // Another member, the end, zero padding, or trailing garbage.
    if (in.at_end()) return true;
    // The result is ignored on purpose of the test below: a single leftover byte fails the size
    // check and is judged as padding or garbage.
    in.ensure(2);
    // The two ID bytes are only peeked at, since parse_gzip_header reads them again. From here on
    // a bad header is an error, not trailing garbage.
    if (in.available() >= 2 && in.data()[0] == kGzipId1 && in.data()[1] == kGzipId2) continue;
    if (only_zeros_left(in)) return true;
    drain(in);
    warning = "trailing garbage ignored";
    return true;
  }
}

bool zlib_decompress(InputStream& in, const InflateSink& sink, std::string& error, std::string& warning,
                     const InflateOptions& options) {
  if (!in.ensure(2)) return fail(error, "unexpected end of file in the zlib header");
  const uint8_t cmf = in.data()[0], flg = in.data()[1];
  if ((cmf & 15) != kMethodDeflate) return fail(error, "not a zlib stream (compression method is not 8)");
  if ((cmf >> 4) > 7) return fail(error, "not a zlib stream (window larger than 32 KiB)");
  // The two header bytes, read as a big-endian number, must be a multiple of 31: 0x78 0x9C gives
  // 30876 = 31 * 996.
  if ((cmf * 256u + flg) % 31 != 0) return fail(error, "not a zlib stream (header check failed)");
  if (flg & kZlibFlagDict) return fail(error, "the stream needs a preset dictionary (FDICT), which zq does not support");
  in.skip(2);
  // Adler-32 starts at 1, unlike the CRC-32 above, which starts at 0. The length is counted only
  // because inflate_checked requires it; a zlib trailer holds none.
  uint32_t adler = 1;
  uint64_t length = 0;
  if (!inflate_checked(in, sink, adler, length, adler32_update, error, options)) return false;
  if (!in.ensure(kZlibTrailer)) return fail(error, "unexpected end of file in the zlib trailer");
  // The zlib trailer is big-endian, while the gzip trailer is little-endian.
  if (load_be32(in.data()) != adler) return fail(error, "Adler-32 mismatch: the data is corrupt");
  in.skip(kZlibTrailer);
  if (!in.at_end() && !only_zeros_left(in)) {
    drain(in);
    warning = "trailing garbage ignored";
  }
  return true;
}

bool read_gzip_header(InputStream& in, GzipHeader& header, std::string& error) {
  return parse_gzip_header(in, error, &header);
}

bool gunzip(const uint8_t* data, size_t size, const InflateSink& sink, std::string& error, std::string& warning,
            const InflateOptions& options) {
  // The stream reads straight from the caller's memory, which must stay valid until the call
  // returns.
  InputStream in(data, size);
  return gunzip(in, sink, error, warning, options);
}

bool zlib_decompress(const uint8_t* data, size_t size, const InflateSink& sink, std::string& error,
                     std::string& warning, const InflateOptions& options) {
  InputStream in(data, size);
  return zlib_decompress(in, sink, error, warning, options);
}

void append_gzip_header(std::vector<uint8_t>& out, const DeflateOptions& options, const GzipHeader& header) {
  const uint8_t flags = header.name.empty() ? 0 : kFlagName;
  // `fastest` takes precedence over the level, so fastest with level 9 still writes kXflFastest.
  // Levels 2 to 8 write 0.
  const uint8_t xfl = options.fastest || options.level <= 1 ? kXflFastest : options.level >= 9 ? kXflBest : 0;
  out.insert(out.end(), {kGzipId1, kGzipId2, kMethodDeflate, flags});
  append_le32(out, header.mtime);
  out.insert(out.end(), {xfl, kOsUnix});
  // The name is ended by a zero byte, so it must not contain one itself; a reader would take the
  // rest for Deflate data.
  if (flags & kFlagName) {
    out.insert(out.end(), header.name.begin(), header.name.end());
    out.push_back(0);
  }
}

// `crc` and `size` describe the uncompressed data, as gunzip checks them against its output.
void append_gzip_trailer(std::vector<uint8_t>& out, uint32_t crc, uint64_t size) {
  append_le32(out, crc);
  append_le32(out, static_cast<uint32_t>(size));
}

void append_zlib_header(std::vector<uint8_t>& out, const DeflateOptions& options) {
  const int level = options.fastest ? 1 : options.level;
  const uint32_t flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  uint32_t flg = flevel << 6;
  // Rounds the header up to a multiple of 31. For level 6, flg is 128 and 30720 + 128 leaves
  // remainder 3, so 28 is added and the byte becomes 0x9C. The outer % 31 turns an addition of 31
  // into 0, and at most 30 fits the low five bits, leaving the FDICT and FLEVEL bits untouched.
  flg += (31 - (kZlibCmf32K * 256u + flg) % 31) % 31;
  out.push_back(kZlibCmf32K);
  out.push_back(static_cast<uint8_t>(flg));
}

void append_zlib_trailer(std::vector<uint8_t>& out, uint32_t adler) { append_be32(out, adler); }

}  // namespace zqtool
