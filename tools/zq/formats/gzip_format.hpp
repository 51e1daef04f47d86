// gzip_format.hpp - the gzip (RFC 1952) and zlib (RFC 1950) containers around
// raw Deflate: header parsing and writing, CRC-32/ISIZE and Adler-32
// trailers, several gzip members in one file.
#pragma once

#include "formats/deflate_stream.hpp"
#include "formats/inflate_stream.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zqtool {

// Decodes every gzip member of data[0..size) to `sink`. Trailing zero bytes
// are ignored; other trailing bytes that do not start a member are ignored
// with `warning` set. False with a message on a bad header, corrupt data, a
// checksum or length mismatch, or a truncated member.
bool gunzip(const uint8_t* data, size_t size, const InflateSink& sink, std::string& error, std::string& warning,
            const InflateOptions& options = {});

// Decodes one zlib stream. A preset dictionary (FDICT) is refused.
bool zlib_decompress(const uint8_t* data, size_t size, const InflateSink& sink, std::string& error,
                     std::string& warning, const InflateOptions& options = {});

struct GzipHeader {
  std::string name;    // FNAME; empty: none
  uint32_t mtime = 0;  // 0: none
};

// Appends one gzip member (header with FNAME when named, OS 3, XFL by level)
// holding the raw Deflate stream of data.
bool gzip_compress(const uint8_t* data, size_t size, const DeflateOptions& options, const GzipHeader& header,
                   std::vector<uint8_t>& out, std::string& error);

// Appends one zlib stream (32 KiB window, FLEVEL by level).
bool zlib_compress(const uint8_t* data, size_t size, const DeflateOptions& options, std::vector<uint8_t>& out,
                   std::string& error);

}  // namespace zqtool
