// lzop.hpp - lzop files (.lzo): members of method LZO1X-1 in 256 KiB blocks
// with an Adler-32 of each block's data, written block-parallel, and every
// LZO1X method lzop writes read back block-parallel with every checksum
// checked. A multi-file archive is members back to back, each naming its
// file; the output is the same for every thread count.
#pragma once

#include "formats/block_stream.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zqtool {

// What a member's header records, and what listing counts.
struct LzopMember {
  std::string name;     // the stored name, as recorded (may hold anything)
  uint32_t mode = 0;    // st_mode bits; 0 for standard input
  uint64_t mtime = 0;   // seconds
  uint32_t flags = 0;   // writing: only 0x400 (one of several files of an archive) is taken
  uint32_t method = 0;  // 1 LZO1X-1, 2 LZO1X-1(15), 3 LZO1X-999
  uint32_t level = 0;
  uint64_t size = 0;    // bytes of content (counted as the blocks go by)
  uint64_t packed = 0;  // bytes of block data
};

// Writes one member: its header (name, mode, mtime and the archive flag from
// `member`; an empty name with mode 0 marks standard input) and everything `source`
// gives, compressed on up to `threads` workers.
bool lzop_write_member(const ByteSource& source, const ByteSink& sink, const LzopMember& member, int threads,
                       std::string& error);

// Reads the members of an lzop file one after another.
class LzopReader {
 public:
  // `buffer_bytes`: how much is read ahead (small for a walk that seeks).
  LzopReader(const ByteSource& source, int threads, std::string& error, size_t buffer_bytes = size_t{64} << 10);
  ~LzopReader();
  LzopReader(const LzopReader&) = delete;
  LzopReader& operator=(const LzopReader&) = delete;
  // Reads the next member's header into `member`: 1 for a member, 0 at the
  // end of the input, -1 on an error (the message in `error`). The first
  // member must be there. Zero bytes after an end mark are passed over;
  // other bytes that start no member end the input, with warning() set.
  int next(LzopMember& member);
  const std::string& warning() const;
  // Decodes the blocks of the member just read onto `sink`, checking every
  // checksum; counts its size and packed bytes into `member`. A null sink
  // checks without writing.
  bool blocks(const ByteSink* sink, LzopMember& member);
  // Walks over the member's blocks without decoding them (listing); with a
  // seek function (a regular file) it seeks over the block data.
  bool skip_blocks(LzopMember& member);
  void set_seek(std::function<bool(uint64_t n)> seek);

 private:
  struct State;
  State* state_;
};

// The buffer forms: one member named `name` appended to out (threads
// workers), and every member of data[0 .. size) decoded, joined, to out.
bool lzop_compress_buffer(const uint8_t* data, size_t size, int threads, std::vector<uint8_t>& out,
                          std::string& error);
bool lzop_decompress_buffer(const uint8_t* data, size_t size, int threads, std::vector<uint8_t>& out,
                            std::string& error, std::string& warning);

// A stored name made safe to create in the output folder: its last path
// component; empty when that is empty, "." or ".." (the member is refused).
std::string lzop_safe_name(const std::string& stored);

}  // namespace zqtool
