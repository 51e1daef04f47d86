// gzip.cpp - zq gzip and zq zlib: .gz files (RFC 1952) and .zz zlib streams
// (RFC 1950), compressed with the library's Deflate encoders and decoded with
// its Inflate.

#include "formats/deflate_stream.hpp"
#include "formats/gzip_format.hpp"
#include "io.hpp"
#include "verbs.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace zqtool {
namespace {

enum class Container { Gzip, Zlib };

struct Flags {
  CommonFlags common;
  bool fastest = false;
};

int usage(const char* verb) {
  std::fprintf(stderr, "usage: zq %s [-d] [-1..-9] [--fastest] [-c] [-f] [FILE...]\n"
                       "  writes FILE%s, or restores FILE from it with -d; - or no FILE is standard input\n%s",
               verb, std::strcmp(verb, "gzip") == 0 ? ".gz" : ".zz", kDeflateLevelHelp);
  return 2;
}

// The base name and modification time that gzip records for a named input
// (none for standard input, a pipe, or with -n).
GzipHeader header_for(const InputFile& in) {
  GzipHeader header;
  header.name = in.stored_name();
  header.mtime = in.stored_mtime();
  return header;
}

int run(int argc, char** argv, Container container) {
  const char* verb = container == Container::Gzip ? "gzip" : "zlib";
  Flags flags;
  if (!parse_verb_arguments(verb, argc, argv, flags.common,
                            [&](const std::string& arg) { return arg == "--fastest" && (flags.fastest = true); }))
    return usage(verb);
  DeflateOptions options;
  options.level = flags.common.level < 0 ? 6 : flags.common.level;
  options.fastest = flags.fastest;

  const Transform compress = [&](InputFile& in, OutputFile& out, std::string& error) {
    std::vector<uint8_t> data, packed;
    if (!in.read_all(data)) return error = "read error", false;
    const bool ok = container == Container::Gzip
                        ? gzip_compress(data.data(), data.size(), options, header_for(in), packed, error)
                        : zlib_compress(data.data(), data.size(), options, packed, error);
    if (!ok) return false;
    if (!out.write(packed)) return error = "write error", false;
    return true;
  };
  const Transform decompress = [&](InputFile& in, OutputFile& out, std::string& error) {
    std::vector<uint8_t> data;
    if (!in.read_all(data)) return error = "read error", false;
    const InflateSink sink = [&out](const uint8_t* p, size_t n) { return out.write(p, n); };
    std::string warning;
    const bool ok = container == Container::Gzip ? gunzip(data.data(), data.size(), sink, error, warning)
                                                 : zlib_decompress(data.data(), data.size(), sink, error, warning);
    if (!ok) {
      if (error == "output refused") error = "write error";
      return false;
    }
    if (!warning.empty()) in.warn(warning);
    return true;
  };
  const std::vector<std::string> suffixes = {container == Container::Gzip ? ".gz" : ".zz"};
  return run_on_files(flags.common, suffixes, compress, decompress);
}

}  // namespace

int gzip_main(int argc, char** argv) { return run(argc, argv, Container::Gzip); }

int zlib_main(int argc, char** argv) { return run(argc, argv, Container::Zlib); }

}  // namespace zqtool
