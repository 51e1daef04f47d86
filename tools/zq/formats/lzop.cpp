// lzop.cpp - lzop files (.lzo). Writes method LZO1X-1 blocks of up to
// 256 KiB with the library's encoder (stored where compression does not pay)
// and an Adler-32 of each block's data; reads every LZO1X method lzop writes
// with the library's checking decoder, verifying every checksum. Blocks are
// independent, so both directions hand them to a pool of workers and write
// them back in order; each block's encoder starts from a cleared dictionary,
// so the bytes do not depend on which worker made them.

#include "formats/lzop.hpp"

#include "formats/byte_order.hpp"
#include "formats/checksums.hpp"
#include "ordered_pool.hpp"

#include "zqdc.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace zqtool {
namespace {

// Turns a byte stream into one archive member, and a run of members back into their content. The
// write side sends a header, cuts the input into jobs that encode_block turns into finished
// records, and collects them oldest first before closing with a zero size word. The read side
// parses headers on the calling thread and leaves checksums and decoding of each block to
// decode_job in the pool. After LzopReader::next returns 1, blocks or skip_blocks has to run to
// the end mark before next is called again, because all three advance one shared read position.
// The buffer functions at the end wrap both sides for data in memory.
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
  kMultipart = 0x400,
  kCrc32Data = 0x100,
  kCrc32Compressed = 0x200,
  kFilter = 0x800,
  kHeaderCrc32 = 0x1000,
};
// Together with kCharsetAndOsBits this leaves bits 14 to 19 uncovered; header() refuses a member
// that sets one of those.
constexpr uint32_t kKnownFlagBits = 0x3FFF;           // F_ADLER32_D .. F_H_PATH
constexpr uint32_t kCharsetAndOsBits = 0xFFF00000u;  // bits 20-23 character set, 24-31 OS
constexpr uint32_t kOsUnix = 0x03000000u;

constexpr uint32_t kBlockBytes = 256 * 1024;  // lzop's block size; readers refuse larger blocks
constexpr uint32_t kSplitMark = 0xFFFFFFFFu;
constexpr size_t kMaxNameBytes = 255;  // the name length is one byte

uint32_t adler32(const uint8_t* data, size_t size) { return adler32_update(1, data, size); }
uint32_t crc32(const uint8_t* data, size_t size) { return crc32_update(0, data, size); }

// Blocks in flight: two per worker keep every worker busy while the oldest
// is written, at about half a megabyte each.
size_t pool_capacity(int threads) { return threads <= 1 ? 1 : 2 * static_cast<size_t>(threads); }

// --- writing ----------------------------------------------------------------

std::vector<uint8_t> member_header(const LzopMember& m) {
  const bool from_stdin = m.name.empty() && m.mode == 0;
  // A name over 255 bytes is dropped whole, not cut, and goes out with length 0. The standard
  // input test above looks at the original name, so dropping a long one does not set kStdin.
  const std::string name = m.name.size() > kMaxNameBytes ? std::string() : m.name;
  std::vector<uint8_t> h(kMagic, kMagic + sizeof kMagic);
  // The header checksum starts after the 9 magic bytes, at the version field. The reader matches
  // this by consuming the magic before it begins recording.
  const size_t checked_from = h.size();
  append_be16(h, kFormatVersion);
  append_be16(h, kLibraryVersion);
  append_be16(h, kNeededVersion);
  h.push_back(kMethodLzo1x1);
  h.push_back(kLevelWritten);
  // Of the caller's flags just the multipart bit passes through. Checksum flags copied from a
  // member that was read would otherwise announce sums that encode_block does not write.
  append_be32(h, kOsUnix | kAdler32Data | (from_stdin ? uint32_t{kStdin} : 0u) | (m.flags & kMultipart));
  append_be32(h, m.mode);
  // The time is split into its low word first and its high word second: 0x100000005 is written as
  // 5, then 1.
  append_be32(h, static_cast<uint32_t>(m.mtime));
  append_be32(h, static_cast<uint32_t>(m.mtime >> 32));
  h.push_back(static_cast<uint8_t>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  append_be32(h, adler32(h.data() + checked_from, h.size() - checked_from));
  return h;
}

struct EncodeJob {
  ByteBuffer input;
  ByteBuffer record;  // lengths, checksum, data
};

// Holds one encoder's working memory on the heap. Its contents mean nothing between blocks, as
// encode_block clears them before each use.
struct EncoderState {
  EncoderState() : state(new ZqLZOEncodeState) {}
  std::unique_ptr<ZqLZOEncodeState> state;
};

// Builds a complete record in job.record: content size at offset 0, packed size at 4, Adler-32 of
// the content at 8, block data from 12. A 1000-byte input that packs to 400 gives a 412-byte
// record; one that does not shrink gives 1012. The input must hold 1 to kBlockBytes bytes, since a
// size of 0 would read as the end mark.
void encode_block(EncodeJob& job, ZqLZOEncodeState* state) {
  const uint32_t n = static_cast<uint32_t>(job.input.size());
  // Room for the worst case of a full block is made first, because the encoder writes straight
  // into the record; the last resize trims it to the bytes used.
  job.record.resize(12 + ZQ_LZO_ENCODE_BOUND(kBlockBytes));
  uint8_t* const data = job.record.data() + 12;
  // A cleared dictionary per block: each block's bytes depend on it alone.
  std::memset(state, 0, sizeof(ZqLZOEncodeState));
  uint32_t packed_len = 0;
  if (zqsEncodeLZOInit_8u(0, 0, state) != zqStsOk ||
      zqsEncodeLZO_8u(job.input.data(), n, data, &packed_len, state) != zqStsOk)
    packed_len = n;  // cannot happen with these arguments; stored is always sound
  // Equal lengths have to count as stored too: the reader takes packed == size to mean raw data,
  // so an encoded result of exactly n bytes would be misread.
  const bool stored = packed_len >= n;
  if (stored) {
    std::memcpy(data, job.input.data(), n);
    packed_len = n;
  }
  store_be32(job.record.data(), n);
  store_be32(job.record.data() + 4, packed_len);
  store_be32(job.record.data() + 8, adler32(job.input.data(), n));
  job.record.resize(12 + packed_len);
}

}  // namespace

bool lzop_write_member(const ByteSource& source, const ByteSink& sink, const LzopMember& member, int threads,
                       std::string& error) {
  threads = std::max(1, threads);
  const std::vector<uint8_t> header = member_header(member);
  if (!sink(header.data(), header.size())) return error = "write error", false;
  // One slot per worker number, filled at that worker's first job. The vector is declared before
  // the pool, so it is destroyed after the pool whose callback refers to it.
  std::vector<std::unique_ptr<EncoderState>> states(static_cast<size_t>(threads));
  OrderedPool<EncodeJob> pool(threads, pool_capacity(threads), [&](EncodeJob& job, int worker) {
    auto& s = states[static_cast<size_t>(worker)];
    if (!s) s = std::make_unique<EncoderState>();
    encode_block(job, s->state.get());
  });
  // Finished jobs come back here so that their buffers are reused for later blocks.
  std::vector<EncodeJob> spare;
  bool write_failed = false, read_failed = false;
  // After a failed write this still collects jobs but sends nothing more to the sink, so the final
  // loop can empty the pool without writing past a gap.
  const auto write_oldest = [&] {
    EncodeJob done = pool.collect();
    if (!write_failed && !sink(done.record.data(), done.record.size())) write_failed = true;
    spare.push_back(std::move(done));
  };
  while (!write_failed) {
    if (pool.full()) write_oldest();
    EncodeJob job;
    if (!spare.empty()) {
      job = std::move(spare.back());
      spare.pop_back();
    }
    job.input.resize(kBlockBytes);
    // A short count marks the end of the input: 600 KiB becomes blocks of 256, 256 and 88 KiB.
    // With exactly 512 KiB, a third read returns 0 and adds no block. Empty input yields just the
    // header and the end mark.
    const size_t got = read_full(source, job.input.data(), kBlockBytes, read_failed);
    // On a read error the partly filled job is dropped, but blocks already submitted are still
    // written below. The function then fails before the end mark, so the member stays visibly
    // incomplete.
    if (read_failed || got == 0) break;
    job.input.resize(got);
    pool.submit(std::move(job));
    if (got < kBlockBytes) break;
  }
  while (pool.pending() > 0) write_oldest();
  if (read_failed) return error = "read error", false;
  if (write_failed) return error = "write error", false;
  // A block size of zero ends the member.
  const uint8_t end_mark[4] = {0, 0, 0, 0};
  if (!sink(end_mark, 4)) return error = "write error", false;
  return true;
}

// --- reading ----------------------------------------------------------------

namespace {

struct Sums {
  uint32_t adler = 0;
  uint32_t crc = 0;
};

// A sum whose flag is clear counts as matching; when both flags are set, both sums must agree.
bool sums_match(const uint8_t* data, size_t size, uint32_t flags, uint32_t adler_flag, uint32_t crc_flag,
                const Sums& s) {
  return (!(flags & adler_flag) || adler32(data, size) == s.adler) &&
         (!(flags & crc_flag) || crc32(data, size) == s.crc);
}

// Carries one block from block_header to a worker and back to write_oldest. The flags are copied
// in so the worker needs no access to the member. A null error means the block is good, and output
// is left unused for stored blocks.
struct DecodeJob {
  ByteBuffer input;  // the block's data as stored
  uint32_t size = 0, packed = 0, flags = 0;
  Sums data_sums, packed_sums;
  ByteBuffer output;
  const char* error = nullptr;
};

void decode_job(DecodeJob& job) {
  const bool stored = job.packed == job.size;
  const uint8_t* content = job.input.data();
  // Sums over the packed bytes exist just for compressed blocks; block_header does not read them
  // for stored ones, so checking them there would compare against zeros.
  if (!stored) {
    if (!sums_match(job.input.data(), job.packed, job.flags, kAdler32Compressed, kCrc32Compressed,
                    job.packed_sums)) {
      job.error = "checksum mismatch in compressed block";
      return;
    }
    job.output.resize(job.size);
    // Goes in as the room in the output and comes back as the bytes produced. A block that decodes
    // cleanly but to fewer bytes than its header promises is still corrupt.
    uint32_t decoded = job.size;
    if (zqsDecodeLZOSafe_8u(job.input.data(), job.packed, job.output.data(), &decoded) != zqStsOk ||
        decoded != job.size) {
      job.error = "corrupt compressed block";
      return;
    }
    content = job.output.data();
  }
  if (!sums_match(content, job.size, job.flags, kAdler32Data, kCrc32Data, job.data_sums))
    job.error = "checksum mismatch in decompressed block";
}

}  // namespace

struct LzopReader::State {
  State(const ByteSource& source, int threads, std::string& error_out, size_t buffer_bytes)
      : in(source, buffer_bytes), error(error_out),
        pool(std::max(1, threads), pool_capacity(std::max(1, threads)), [](DecodeJob& j, int) { decode_job(j); }) {}

  // Sets the message and returns false so callers can return it directly. A failed source takes
  // precedence, so a header cut short by an I/O error is reported as a read error and not as a
  // truncated file.
  bool fail(const char* message) {
    error = in.failed() ? "read error" : message;
    return false;
  }

  // Reads exactly n header bytes, keeping them for the header checksum.
  bool take(uint8_t* to, size_t n) {
    if (!in.read(to, n)) return false;
    recorded.insert(recorded.end(), to, to + n);
    return true;
  }
  // Reads an n-byte big-endian number, n being at most 4, the size of the buffer: bytes 10 40 give
  // 0x1040. The bytes also go into the header recording.
  bool be(uint32_t& v, size_t n) {
    uint8_t b[4] = {};
    if (!take(b, n)) return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | b[i];
    return true;
  }

  // Finds the next magic and parses the header behind it. The first member must start at the very
  // first byte, so empty input or leading zeros are an error there, while after an end mark they
  // are a normal end or padding.
  int next(LzopMember& m) {
    if (!first) {
      // After an end mark: nothing, zero bytes (ignored), or another member.
      for (;;) {
        if (!in.want(1)) return in.failed() ? (fail("read error"), -1) : 0;
        if (in.peek()[0] != 0) break;
        in.consume(1);
      }
      // Fewer than 9 leftover bytes land here as well. Nothing is consumed, so calling next again
      // gives the same answer.
      if (!in.want(sizeof kMagic) || std::memcmp(in.peek(), kMagic, sizeof kMagic) != 0) {
        if (in.failed()) return fail("read error"), -1;
        warning = "trailing garbage ignored";
        return 0;
      }
    } else if (!in.want(sizeof kMagic) || std::memcmp(in.peek(), kMagic, sizeof kMagic) != 0) {
      return fail("not in lzop format"), -1;
    }
    first = false;
    in.consume(sizeof kMagic);
    return header(m) ? 1 : -1;
  }

  bool header(LzopMember& m) {
    // Clears everything from the previous member, including the size and packed counts that blocks
    // and skip_blocks add to.
    m = LzopMember{};
    recorded.clear();
    uint32_t version = 0, library = 0, needed = 0, skip = 0, name_len = 0, mtime_low = 0, mtime_high = 0;
    if (!be(version, 2) || !be(library, 2)) return fail("truncated lzop header");
    // Headers older than 0x0940 lack the needed version, the level and the high time word. Those
    // variables then keep their zeros, which pass the checks below.
    const bool long_header = version >= kLongHeaderVersion;
    if (long_header && !be(needed, 2)) return fail("truncated lzop header");
    if (!be(m.method, 1) || (long_header && !be(m.level, 1)) || !be(m.flags, 4))
      return fail("truncated lzop header");
    if (needed > kNewestReadable) return fail("needs a newer lzop format version");
    if (m.method != kMethodLzo1x1 && m.method != kMethodLzo1x1_15 && m.method != kMethodLzo1x999) {
      error = "unsupported compression method " + std::to_string(m.method);
      return false;
    }
    if (m.level > kMaxLevel || (m.flags & ~(kKnownFlagBits | kCharsetAndOsBits)) != 0)
      return fail("unknown level or flags in lzop header");
    if (m.flags & kFilter) return fail("filtered lzop files are not supported");
    if (!be(m.mode, 4) || !be(mtime_low, 4) || (long_header && !be(mtime_high, 4)) || !be(name_len, 1))
      return fail("truncated lzop header");
    (void)skip;
    m.mtime = uint64_t{mtime_high} << 32 | mtime_low;
    m.name.resize(name_len);
    if (name_len && !take(reinterpret_cast<uint8_t*>(m.name.data()), name_len))
      return fail("truncated lzop header");
    // Must be computed before the stored sum is read, because be() adds those four bytes to the
    // recording as well.
    const uint32_t expected = checksum(m.flags, recorded);
    uint32_t stored = 0;
    if (!be(stored, 4)) return fail("truncated lzop header");
    if (stored != expected) return fail("lzop header checksum mismatch");
    if (m.flags & kExtraField) {
      // The extra field has a checksum of its own over its length word and bytes, so recording
      // starts afresh. The length is bounded before the buffer is allocated.
      recorded.clear();
      uint32_t extra_len = 0, extra_sum = 0;
      if (!be(extra_len, 4)) return fail("truncated lzop header");
      if (extra_len > kBlockBytes) return fail("lzop extra field too long");
      std::vector<uint8_t> extra(extra_len);
      if (extra_len && !take(extra.data(), extra_len)) return fail("truncated lzop header");
      const uint32_t extra_expected = checksum(m.flags, recorded);
      if (!be(extra_sum, 4)) return fail("truncated lzop header");
      if (extra_sum != extra_expected) return fail("lzop extra field checksum mismatch");
    }
    return true;
  }

  static uint32_t checksum(uint32_t flags, const std::vector<uint8_t>& bytes) {
    return (flags & kHeaderCrc32) ? crc32(bytes.data(), bytes.size()) : adler32(bytes.data(), bytes.size());
  }

  // Reads one block header: 1 a block (sizes and sums in job), 0 the end
  // mark, -1 an error.
  int block_header(const LzopMember& m, DecodeJob& job) {
    uint8_t b[4];
    // The input may not simply stop between blocks; without a zero size word the member counts as
    // incomplete.
    if (!in.read(b, 4)) return fail("missing end mark"), -1;
    job.size = load_be32(b);
    if (job.size == 0) return 0;
    if (job.size == kSplitMark) return fail("split lzop files are not supported"), -1;
    // Bounds the buffers that are sized from this field later on.
    if (job.size > kBlockBytes) return fail("block larger than 256 KiB"), -1;
    const auto word = [&](uint32_t& v) {
      if (!in.read(b, 4)) return false;
      v = load_be32(b);
      return true;
    };
    // Reads the sums the member's flags announce, Adler-32 before CRC-32. With flags 0x1 and 0x2
    // set, a compressed block's header takes 16 bytes and a stored one's 12.
    const auto sums = [&](uint32_t adler_flag, uint32_t crc_flag, Sums& s) {
      return (!(m.flags & adler_flag) || word(s.adler)) && (!(m.flags & crc_flag) || word(s.crc));
    };
    if (!word(job.packed) || !sums(kAdler32Data, kCrc32Data, job.data_sums))
      return fail("truncated block header"), -1;
    // After this test, packed == size means stored and packed < size means compressed; the rest of
    // the reader relies on there being no third case.
    if (job.packed == 0 || job.packed > job.size) return fail("corrupt block header"), -1;
    if (job.packed < job.size && !sums(kAdler32Compressed, kCrc32Compressed, job.packed_sums))
      return fail("truncated block header"), -1;
    job.flags = m.flags;
    return 1;
  }

  // Collects the oldest block and writes it; false at a damaged one.
  bool write_oldest(const ByteSink* sink) {
    // Jobs are collected in file order, so the error reported is that of the earliest damaged
    // block, whichever worker finished first. Both failure paths empty the pool, leaving no job
    // behind.
    DecodeJob done = pool.collect();
    if (done.error) {
      error = done.error;
      while (pool.pending() > 0) pool.collect();
      return false;
    }
    const bool stored = done.packed == done.size;
    const uint8_t* content = stored ? done.input.data() : done.output.data();
    if (sink && !(*sink)(content, done.size)) {
      error = "write error";
      while (pool.pending() > 0) pool.collect();
      return false;
    }
    spare.push_back(std::move(done));
    return true;
  }

  bool settle(const ByteSink* sink) {
    while (pool.pending() > 0)
      if (!write_oldest(sink)) return false;
    return true;
  }

  // Reads blocks on the calling thread, submits them for decoding, and writes the oldest whenever
  // the pool is full. Each way out leaves the pool empty, which the next member depends on.
  bool blocks(const ByteSink* sink, LzopMember& m) {
    for (;;) {
      if (pool.full() && !write_oldest(sink)) return false;
      DecodeJob job;
      if (!spare.empty()) {
        job = std::move(spare.back());
        spare.pop_back();
        job.error = nullptr;
        job.data_sums = job.packed_sums = Sums{};
      }
      const int r = block_header(m, job);
      // Blocks ahead of the bad header are still written. If one of them proves damaged, its error
      // stands instead of the header's, since it comes first in the file.
      if (r < 0) {
        const std::string message = error;
        return settle(sink) && (error = message, false);
      }
      if (r == 0) return settle(sink);
      job.input.resize(job.packed);
      // Same order as above: earlier blocks are settled before the truncation is reported.
      if (!in.read(job.input.data(), job.packed)) {
        if (!settle(sink)) return false;
        return fail("truncated block");
      }
      // Counted as the block is read, before it is decoded, so after a failure the totals may
      // include blocks that were not written.
      m.size += job.size;
      m.packed += job.packed;
      pool.submit(std::move(job));
    }
  }

  // Runs on the calling thread without the pool. Block headers are still validated, but their
  // checksums are read past and not compared.
  bool skip_blocks(LzopMember& m) {
    for (;;) {
      DecodeJob job;
      const int r = block_header(m, job);
      if (r <= 0) return r == 0;
      if (!in.skip(job.packed)) return fail("truncated block");
      m.size += job.size;
      m.packed += job.packed;
    }
  }

  ByteReader in;
  // Refers to the caller's string, which must outlive the reader.
  std::string& error;
  std::string warning;
  OrderedPool<DecodeJob> pool;
  std::vector<DecodeJob> spare;
  std::vector<uint8_t> recorded;
  // Stays true until the first magic has been accepted; it separates a file of the wrong format
  // from trailing bytes after a member.
  bool first = true;
};

LzopReader::LzopReader(const ByteSource& source, int threads, std::string& error, size_t buffer_bytes)
    : state_(new State(source, threads, error, buffer_bytes)) {}
// State is defined just in this file, so the destructor has to be here too. The reader is its sole
// owner, copying being deleted.
LzopReader::~LzopReader() { delete state_; }
int LzopReader::next(LzopMember& member) { return state_->next(member); }
bool LzopReader::blocks(const ByteSink* sink, LzopMember& member) { return state_->blocks(sink, member); }
bool LzopReader::skip_blocks(LzopMember& member) { return state_->skip_blocks(member); }
const std::string& LzopReader::warning() const { return state_->warning; }
void LzopReader::set_seek(std::function<bool(uint64_t n)> seek) { state_->in.set_seek(std::move(seek)); }

// Keeps what follows the last slash: "a/b/c.txt" gives "c.txt", while "dir/" and "a/.." give an
// empty name. A name with a zero byte is also emptied, since C file calls would stop reading it
// there.
std::string lzop_safe_name(const std::string& stored) {
  const size_t slash = stored.find_last_of('/');
  std::string name = slash == std::string::npos ? stored : stored.substr(slash + 1);
  if (name == "." || name == ".." || name.find('\0') != std::string::npos) name.clear();
  return name;
}

bool lzop_compress_buffer(const uint8_t* data, size_t size, int threads, std::vector<uint8_t>& out,
                          std::string& error) {
  const ByteSource source = MemorySource(data, size);
  const ByteSink sink = append_to(out);
  LzopMember m;
  m.name = "data";
  // Octal for a regular file with permissions rw-r--r--. With a name and a mode set, the member is
  // not marked as standard input.
  m.mode = 0100644;
  return lzop_write_member(source, sink, m, threads, error);
}

// Appends the content of all members in order. On failure, out keeps what was decoded before the
// error, and warning is assigned just when the end of the input is reached.
bool lzop_decompress_buffer(const uint8_t* data, size_t size, int threads, std::vector<uint8_t>& out,
                            std::string& error, std::string& warning) {
  const ByteSource source = MemorySource(data, size);
  const ByteSink sink = append_to(out);
  LzopReader reader(source, threads, error);
  LzopMember m;
  for (;;) {
    const int r = reader.next(m);
    if (r < 0) return false;
    if (r == 0) return warning = reader.warning(), true;
    if (!reader.blocks(&sink, m)) return false;
  }
}

}  // namespace zqtool
