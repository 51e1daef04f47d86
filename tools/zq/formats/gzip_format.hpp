// gzip_format.hpp - the gzip (RFC 1952) and zlib (RFC 1950) containers around
// raw Deflate: header parsing and writing, CRC-32/ISIZE and Adler-32
// trailers, several gzip members in one file, read from a stream in pieces.
#pragma once

#include "formats/deflate_stream.hpp"
#include "formats/inflate_stream.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zqtool {

struct GzipHeader {
  std::string name;    // FNAME; empty: none
  uint32_t mtime = 0;  // 0: none
};

// Decodes every gzip member of `in` to `sink`, reading it to its end.
// Trailing zero bytes are ignored; other trailing bytes that do not start a
// member are ignored with `warning` set. False with a message on a bad
// header, corrupt data, a checksum or length mismatch, or a truncated member.
// `first`, when given, receives the first member's FNAME (up to 4096 bytes)
// and MTIME once its header is read.
bool gunzip(InputStream& in, const InflateSink& sink, std::string& error, std::string& warning,
            const InflateOptions& options = {}, GzipHeader* first = nullptr);

// Decodes one zlib stream; zero bytes behind it are ignored, other bytes
// are ignored with `warning` set. A preset dictionary (FDICT) is refused.
bool zlib_decompress(InputStream& in, const InflateSink& sink, std::string& error, std::string& warning,
                     const InflateOptions& options = {});

// Reads the gzip member header at the front of `in` (FNAME, its first 4096
// bytes, and MTIME into `header`), leaving the stream at the Deflate data;
// false with a message on a bad or truncated header.
bool read_gzip_header(InputStream& in, GzipHeader& header, std::string& error);

// The same over one buffer data[0..size).
bool gunzip(const uint8_t* data, size_t size, const InflateSink& sink, std::string& error, std::string& warning,
            const InflateOptions& options = {});
bool zlib_decompress(const uint8_t* data, size_t size, const InflateSink& sink, std::string& error,
                     std::string& warning, const InflateOptions& options = {});

// The gzip member header (FNAME when named, OS 3, XFL by level) and trailer
// (CRC-32 and the size modulo 2^32) around a raw Deflate stream.
void append_gzip_header(std::vector<uint8_t>& out, const DeflateOptions& options, const GzipHeader& header);
void append_gzip_trailer(std::vector<uint8_t>& out, uint32_t crc, uint64_t size);

// The zlib header (32 KiB window, FLEVEL by level) and Adler-32 trailer.
void append_zlib_header(std::vector<uint8_t>& out, const DeflateOptions& options);
void append_zlib_trailer(std::vector<uint8_t>& out, uint32_t adler);

}  // namespace zqtool
