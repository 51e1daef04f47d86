// gzip.cpp - zq gzip and zq zlib: .gz files (RFC 1952) and .zz zlib streams
// (RFC 1950), compressed with the library's Deflate encoders on every core
// and decoded with its Inflate, both in bounded memory whatever the size.

#include "formats/deflate_parallel.hpp"
#include "formats/gzip_format.hpp"
#include "formats/terminal_progress.hpp"
#include "guarded.hpp"
#include "gzip_list.hpp"
#include "io.hpp"
#include "stream_threads.hpp"
#include "verbs.hpp"

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace zqtool {
namespace {

enum class Container { Gzip, Zlib };

struct Flags {
  CommonFlags common;
  bool fastest = false;
};

// Blocks of the reading and writing threads when decompressing.
constexpr size_t kIoBlock = size_t{256} << 10;
constexpr size_t kIoDepth = 4;
constexpr size_t kThreadStack = size_t{2} << 20;

int usage(const char* verb) {
  std::fprintf(stderr, "usage: zq %s [-d] [-1..-9] [--fastest] [-T N] [-c] [-f] [FILE...]\n"
                       "  writes FILE%s, or restores FILE from it with -d; - or no FILE is standard input\n"
                       "  -T N: compress on N threads (default: all cores); the output is the same for every N\n%s",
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

bool compress(Container container, const DeflateOptions& options, int threads, InputFile& in, OutputFile& out,
              std::string& error) {
  std::vector<uint8_t> head;
  if (container == Container::Gzip) append_gzip_header(head, options, header_for(in));
  else append_zlib_header(head, options);
  if (!out.write(head)) return error = "write error", false;
  const uint64_t total = in.size();
  TerminalProgress terminal(total, options.terminal_progress);
  ParallelDeflateResult result;
  const bool ok = deflate_parallel(
      [&in](uint8_t* buf, size_t n) { return in.read(buf, n); },
      [&out](const uint8_t* p, size_t n) { return out.write(p, n); }, options, threads,
      container == Container::Gzip ? StreamChecksum::Crc32 : StreamChecksum::Adler32, result, error,
      [&](uint64_t done) { terminal.update(done, total); });
  if (!ok) return false;
  if (in.failed()) return error = in.read_error(), false;
  std::vector<uint8_t> tail;
  if (container == Container::Gzip) append_gzip_trailer(tail, result.check, result.size);
  else append_zlib_trailer(tail, result.check);
  if (!out.write(tail)) return error = "write error", false;
  return true;
}

bool decompress(Container container, InputFile& in, OutputFile& out, std::string& error, std::string& warning) {
  ReadAhead reader([&in](uint8_t* buf, size_t n) { return in.read(buf, n); }, kIoBlock, kIoDepth);
  std::vector<uint8_t> block;
  size_t block_used = 0;
  InputStream stream(
      [&](uint8_t* buf, size_t capacity) {
        // Hands out what is left of the reader's current block, then the next.
        if (block_used == block.size()) {
          if (!reader.next(block)) return size_t{0};
          block_used = 0;
        }
        const size_t n = std::min(capacity, block.size() - block_used);
        std::memcpy(buf, block.data() + block_used, n);
        block_used += n;
        return n;
      },
      kIoBlock);
  WriteBehind writer([&out](const uint8_t* p, size_t n) { return out.write(p, n); }, kIoDepth);
  std::vector<uint8_t> pending;
  const InflateSink sink = [&](const uint8_t* p, size_t n) {
    pending.insert(pending.end(), p, p + n);
    return pending.size() < kIoBlock || writer.put(pending);
  };
  GzipHeader recorded;
  const bool ok = container == Container::Gzip ? gunzip(stream, sink, error, warning, {}, &recorded)
                                               : zlib_decompress(stream, sink, error, warning);
  // What the first member says of the original file (-N restores it).
  if (container == Container::Gzip) out.set_recorded(recorded.name, recorded.mtime);
  if (!ok) {
    if (error == "output refused") error = "write error";
    return false;
  }
  if ((!pending.empty() && !writer.put(pending)) || !writer.finish()) return error = "write error", false;
  return true;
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
  const int threads = flags.common.threads > 0 ? flags.common.threads : default_threads();
  // Every thread allocates from one arena: the few buffers each chunk needs
  // are reused, and the address space stays near what is in use (a memory
  // limit such as ulimit -v counts each extra arena's 64 MiB reservation).
  mallopt(M_ARENA_MAX, 1);
  // For the same reason the threads get stacks of 2 MiB (plenty for the
  // encoders) in place of the usual 8 MiB reservation each.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, kThreadStack) == 0) pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }

  const Transform compress_one = [&](InputFile& in, OutputFile& out, std::string& error) {
    return guarded(error, [&] { return compress(container, options, threads, in, out, error); });
  };
  const Transform decompress_one = [&](InputFile& in, OutputFile& out, std::string& error) {
    std::string warning;
    const bool ok =
        guarded(error, [&] { return decompress(container, in, out, error, warning); });
    if (ok && !warning.empty()) in.warn(warning);
    return ok;
  };
  const std::vector<std::string> suffixes = {container == Container::Gzip ? ".gz" : ".zz"};
  return run_on_files(flags.common, suffixes, compress_one, decompress_one,
                      container == Container::Gzip ? Lister(gzip_list) : Lister());
}

}  // namespace

int gzip_main(int argc, char** argv) { return run(argc, argv, Container::Gzip); }

int zlib_main(int argc, char** argv) { return run(argc, argv, Container::Zlib); }

}  // namespace zqtool
