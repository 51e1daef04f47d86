// lzop.cpp - lzop files (.lzo). Writes method LZO1X-1 blocks of up to
// 256 KiB with the library's encoder (stored where compression does not pay)
// and an Adler-32 of each block's data; reads every LZO1X method lzop writes
// with the library's checking decoder, verifying every checksum.

#include "formats/lzop.hpp"

#include "formats/byte_order.hpp"
#include "formats/checksums.hpp"

#include "zqdc.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace zqtool {
namespace {

constexpr uint8_t kMagic[9] = {0x89, 'L', 'Z', 'O', 0x00, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint16_t kFormatVersion = 0x1040;   // the lzop version whose layout we write
constexpr uint16_t kLibraryVersion = 0x20A0;  // the LZO1X format revision the streams follow
constexpr uint16_t kNeededVersion = 0x0940;   // the oldest lzop that reads this layout
constexpr uint16_t kLongHeaderVersion = 0x0940;  // from here on: needed version, level, mtime high
constexpr uint16_t kNewestReadable = 0x1040;

constexpr uint8_t kMethodLzo1x1 = 1;
constexpr uint8_t kMethodLzo1x1_15 = 2;
constexpr uint8_t kMethodLzo1x999 = 3;
constexpr uint8_t kLevelWritten = 5;  // what lzop records for method 1
constexpr uint8_t kMaxLevel = 9;

enum Flag : uint32_t {
  kAdler32Data = 0x1,
  kAdler32Compressed = 0x2,
  kStdin = 0x4,
  kExtraField = 0x40,
  kCrc32Data = 0x100,
  kCrc32Compressed = 0x200,
  kFilter = 0x800,
  kHeaderCrc32 = 0x1000,
};
constexpr uint32_t kKnownFlagBits = 0x3FFF;           // F_ADLER32_D .. F_H_PATH
constexpr uint32_t kCharsetAndOsBits = 0xFFF00000u;  // bits 20-23 character set, 24-31 OS
constexpr uint32_t kOsUnix = 0x03000000u;

constexpr uint32_t kBlockBytes = 256 * 1024;  // lzop's block size; readers refuse larger blocks
constexpr uint32_t kSplitMark = 0xFFFFFFFFu;
constexpr size_t kMaxNameBytes = 255;         // the name length is one byte

uint32_t adler32(const uint8_t* data, size_t size) { return adler32_update(1, data, size); }
uint32_t crc32(const uint8_t* data, size_t size) { return crc32_update(0, data, size); }

// --- writing ----------------------------------------------------------------

std::vector<uint8_t> file_header(const InputFile& in) {
  const bool from_stdin = in.path() == "-";
  std::string name;
  uint32_t mode = 0;
  uint32_t mtime = static_cast<uint32_t>(std::time(nullptr));
  if (!from_stdin) {
    name = base_name(in.path());
    if (name.size() > kMaxNameBytes) name.clear();
    mode = S_IFREG | in.mode();
    struct stat st {};
    if (stat(in.path().c_str(), &st) == 0) mtime = static_cast<uint32_t>(st.st_mtime);
  }
  std::vector<uint8_t> h(kMagic, kMagic + sizeof kMagic);
  const size_t checked_from = h.size();
  append_be16(h, kFormatVersion);
  append_be16(h, kLibraryVersion);
  append_be16(h, kNeededVersion);
  h.push_back(kMethodLzo1x1);
  h.push_back(kLevelWritten);
  append_be32(h, kOsUnix | kAdler32Data | (from_stdin ? uint32_t{kStdin} : 0u));
  append_be32(h, mode);
  append_be32(h, mtime);
  append_be32(h, 0);  // mtime, high half
  h.push_back(static_cast<uint8_t>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  append_be32(h, adler32(h.data() + checked_from, h.size() - checked_from));
  return h;
}

}  // namespace

bool lzop_compress(InputFile& in, OutputFile& out, std::string& error) {
  std::vector<uint8_t> block(kBlockBytes);
  std::vector<uint8_t> packed(ZQ_LZO_ENCODE_BOUND(kBlockBytes));
  auto state = std::make_unique<ZqLZOEncodeState>();
  std::vector<uint8_t> head;
  bool ok = out.write(file_header(in));
  while (ok) {
    const size_t got = in.read(block.data(), block.size());
    if (got == 0) break;
    // A cleared dictionary per block: each block's bytes depend on it alone.
    std::memset(state.get(), 0, sizeof(ZqLZOEncodeState));
    uint32_t packed_len = 0;
    if (zqsEncodeLZOInit_8u(0, 0, state.get()) != zqStsOk ||
        zqsEncodeLZO_8u(block.data(), static_cast<uint32_t>(got), packed.data(), &packed_len, state.get()) != zqStsOk) {
      error = "compression failed";
      return false;
    }
    const bool stored = packed_len >= got;
    head.clear();
    append_be32(head, static_cast<uint32_t>(got));
    append_be32(head, stored ? static_cast<uint32_t>(got) : packed_len);
    append_be32(head, adler32(block.data(), got));
    ok = out.write(head) && (stored ? out.write(block.data(), got) : out.write(packed.data(), packed_len));
  }
  if (ok && !in.failed()) {
    head.assign(4, 0);  // the end mark
    ok = out.write(head);
  }
  if (!ok && error.empty()) error = in.failed() ? "read error" : "write error";
  return ok;
}

// --- reading ----------------------------------------------------------------

namespace {

// Reads exact amounts and keeps the header bytes that the header checksum covers.
class Reader {
 public:
  explicit Reader(InputFile& in) : in_(in) {}
  bool bytes(uint8_t* to, size_t n) {
    if (in_.read(to, n) != n) return false;
    if (recording_) recorded_.insert(recorded_.end(), to, to + n);
    return true;
  }
  bool be32(uint32_t& v) {
    uint8_t b[4];
    if (!bytes(b, 4)) return false;
    v = load_be32(b);
    return true;
  }
  bool be16(uint32_t& v) {
    uint8_t b[2];
    if (!bytes(b, 2)) return false;
    v = load_be16(b);
    return true;
  }
  bool byte(uint32_t& v) {
    uint8_t b;
    if (!bytes(&b, 1)) return false;
    v = b;
    return true;
  }
  void record() {
    recorded_.clear();
    recording_ = true;
  }
  const std::vector<uint8_t>& stop_recording() {
    recording_ = false;
    return recorded_;
  }

 private:
  InputFile& in_;
  bool recording_ = false;
  std::vector<uint8_t> recorded_;
};

struct Header {
  uint32_t flags = 0;
  uint32_t method = 0;
};

uint32_t header_checksum(const Header& h, const std::vector<uint8_t>& bytes) {
  return (h.flags & kHeaderCrc32) ? crc32(bytes.data(), bytes.size()) : adler32(bytes.data(), bytes.size());
}

// Reads the header after the magic.
bool read_header(Reader& r, Header& h, std::string& error) {
  const auto truncated = [&error] {
    error = "truncated lzop header";
    return false;
  };
  r.record();
  uint32_t version = 0, library = 0, needed = 0, level = 0, skip = 0, name_len = 0;
  if (!r.be16(version) || !r.be16(library)) return truncated();
  const bool long_header = version >= kLongHeaderVersion;
  if (long_header && !r.be16(needed)) return truncated();
  if (!r.byte(h.method) || (long_header && !r.byte(level)) || !r.be32(h.flags)) return truncated();
  if (needed > kNewestReadable) {
    error = "needs a newer lzop format version";
    return false;
  }
  if (h.method != kMethodLzo1x1 && h.method != kMethodLzo1x1_15 && h.method != kMethodLzo1x999) {
    error = "unsupported compression method " + std::to_string(h.method);
    return false;
  }
  if (level > kMaxLevel || (h.flags & ~(kKnownFlagBits | kCharsetAndOsBits)) != 0) {
    error = "unknown level or flags in lzop header";
    return false;
  }
  if (h.flags & kFilter) {
    error = "filtered lzop files are not supported";
    return false;
  }
  if (!r.be32(skip) || !r.be32(skip) || (long_header && !r.be32(skip)) || !r.byte(name_len)) return truncated();
  std::vector<uint8_t> name(name_len);
  if (name_len && !r.bytes(name.data(), name_len)) return truncated();
  const uint32_t expected = header_checksum(h, r.stop_recording());
  uint32_t stored = 0;
  if (!r.be32(stored)) return truncated();
  if (stored != expected) {
    error = "lzop header checksum mismatch";
    return false;
  }
  if (h.flags & kExtraField) {
    uint32_t extra_len = 0, extra_sum = 0;
    r.record();
    if (!r.be32(extra_len) || extra_len > kBlockBytes) return truncated();
    std::vector<uint8_t> extra(extra_len);
    if ((extra_len && !r.bytes(extra.data(), extra_len))) return truncated();
    const uint32_t extra_expected = header_checksum(h, r.stop_recording());
    if (!r.be32(extra_sum)) return truncated();
    if (extra_sum != extra_expected) {
      error = "lzop extra field checksum mismatch";
      return false;
    }
  }
  return true;
}

// Checks the Adler-32 and CRC-32 values that `data_flag`/`crc_flag` announce.
struct Sums {
  uint32_t adler = 0;
  uint32_t crc = 0;
};

bool read_sums(Reader& r, uint32_t flags, uint32_t adler_flag, uint32_t crc_flag, Sums& s) {
  return (!(flags & adler_flag) || r.be32(s.adler)) && (!(flags & crc_flag) || r.be32(s.crc));
}

bool sums_match(const uint8_t* data, size_t size, uint32_t flags, uint32_t adler_flag, uint32_t crc_flag,
                const Sums& s) {
  return (!(flags & adler_flag) || adler32(data, size) == s.adler) &&
         (!(flags & crc_flag) || crc32(data, size) == s.crc);
}

bool read_blocks(Reader& r, const Header& h, OutputFile& out, std::string& error) {
  std::vector<uint8_t> packed(kBlockBytes);
  std::vector<uint8_t> block(kBlockBytes);
  for (;;) {
    uint32_t size = 0, packed_size = 0;
    if (!r.be32(size)) {
      error = "missing end mark";
      return false;
    }
    if (size == 0) return true;
    if (size == kSplitMark) {
      error = "split lzop files are not supported";
      return false;
    }
    if (size > kBlockBytes) {
      error = "block larger than 256 KiB";
      return false;
    }
    Sums data_sums, packed_sums;
    if (!r.be32(packed_size) || !read_sums(r, h.flags, kAdler32Data, kCrc32Data, data_sums)) {
      error = "truncated block header";
      return false;
    }
    if (packed_size == 0 || packed_size > size) {
      error = "corrupt block header";
      return false;
    }
    const bool stored = packed_size == size;
    if (!stored && !read_sums(r, h.flags, kAdler32Compressed, kCrc32Compressed, packed_sums)) {
      error = "truncated block header";
      return false;
    }
    uint8_t* const data = stored ? block.data() : packed.data();
    if (!r.bytes(data, packed_size)) {
      error = "truncated block";
      return false;
    }
    if (!stored) {
      if (!sums_match(packed.data(), packed_size, h.flags, kAdler32Compressed, kCrc32Compressed, packed_sums)) {
        error = "checksum mismatch in compressed block";
        return false;
      }
      uint32_t decoded = size;
      if (zqsDecodeLZOSafe_8u(packed.data(), packed_size, block.data(), &decoded) != zqStsOk || decoded != size) {
        error = "corrupt compressed block";
        return false;
      }
    }
    if (!sums_match(block.data(), size, h.flags, kAdler32Data, kCrc32Data, data_sums)) {
      error = "checksum mismatch in decompressed block";
      return false;
    }
    if (!out.write(block.data(), size)) {
      error = "write error";
      return false;
    }
  }
}

// After an end mark: nothing, zero bytes (ignored), or another lzop file.
enum class After { kEnd, kAnotherFile, kGarbage };

After what_follows(InputFile& in) {
  uint8_t b = 0;
  if (in.read(&b, 1) == 0) return After::kEnd;
  if (b == kMagic[0]) {
    uint8_t rest[sizeof kMagic - 1];
    return in.read(rest, sizeof rest) == sizeof rest && std::memcmp(rest, kMagic + 1, sizeof rest) == 0
               ? After::kAnotherFile
               : After::kGarbage;
  }
  while (b == 0)
    if (in.read(&b, 1) == 0) return After::kEnd;
  return After::kGarbage;
}

}  // namespace

bool lzop_decompress(InputFile& in, OutputFile& out, std::string& error) {
  uint8_t magic[sizeof kMagic];
  if (in.read(magic, sizeof magic) != sizeof magic || std::memcmp(magic, kMagic, sizeof magic) != 0) {
    error = "not in lzop format";
    return false;
  }
  Reader reader(in);
  for (;;) {  // one turn per file joined to the one before
    Header header;
    if (!read_header(reader, header, error) || !read_blocks(reader, header, out, error)) return false;
    switch (what_follows(in)) {
      case After::kEnd:
        if (in.failed()) error = "read error";
        return !in.failed();
      case After::kAnotherFile:
        continue;
      case After::kGarbage:
        error = "trailing garbage after the end mark";
        return false;
    }
  }
}

}  // namespace zqtool
