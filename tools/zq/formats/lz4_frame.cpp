// lz4_frame.cpp - LZ4 frames around the library's LZ4 blocks: descriptor and
// header checksum, size words with stored blocks where compression does not
// pay, linked or independent blocks, block and content checksums; both
// directions stream block by block on a pool of workers.
//
// Writing: every block is encoded by itself. A linked block gets the 64 KiB
// of input before it as history: the worker first runs the encoder over that
// history (output discarded) so that its tables know it, then encodes the
// block at stream position 64 KiB. A block's bytes thus depend only on its
// own input and history, whichever worker encodes it.
//
// Reading: independent blocks (and legacy frames) are decoded by the workers
// and written in order; linked blocks are decoded in order by the reading
// thread with the last 64 KiB of output before them, while another thread
// writes. Errors are reported in the order of the input, so they are the same
// for every thread count.

#include "formats/lz4_frame.hpp"

#include "formats/byte_order.hpp"
#include "ordered_pool.hpp"

#include "zqdc.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace zqtool {
namespace {

constexpr uint32_t kFrameMagic = 0x184D2204;
constexpr uint32_t kLegacyMagic = 0x184C2102;
constexpr uint32_t kSkippableMagic = 0x184D2A50;  // .. 0x184D2A5F
constexpr uint32_t kSkippableMask = 0xFFFFFFF0;
constexpr size_t kLegacyBlock = size_t{8} << 20;
constexpr uint32_t kStoredBit = 0x80000000u;
constexpr size_t kHistory = 65536;  // what a linked block may reach back

// FLG bits.
constexpr uint8_t kVersion = 0x40;
constexpr uint8_t kVersionMask = 0xC0;
constexpr uint8_t kIndependent = 0x20;
constexpr uint8_t kBlockChecksum = 0x10;
constexpr uint8_t kContentSize = 0x08;
constexpr uint8_t kContentChecksum = 0x04;
constexpr uint8_t kReserved = 0x02;
constexpr uint8_t kDictId = 0x01;

// BD block-size codes 4..7: 64 KiB << 2 * (code - 4).
constexpr size_t block_max_of(int code) { return size_t{65536} << (2 * (code - 4)); }
static_assert(block_max_of(7) == size_t{4} << 20);

// The longest LZ4 block for n input bytes.
constexpr size_t block_bound(size_t n) { return n + n / 255 + 16; }
// A legacy block holds 8 MiB at most, so its compressed form no more than this.
constexpr size_t kLegacyPackedMax = block_bound(kLegacyBlock);

uint8_t header_checksum(const uint8_t* descriptor, size_t len) {
  return static_cast<uint8_t>(XXH32(descriptor, len, 0) >> 8);
}

struct Xxh32 {
  Xxh32() : state(XXH32_createState()) {
    if (!state) throw std::bad_alloc();
    XXH32_reset(state.get(), 0);
  }
  void reset() { XXH32_reset(state.get(), 0); }
  void update(const uint8_t* p, size_t n) { XXH32_update(state.get(), p, n); }
  uint32_t digest() const { return XXH32_digest(state.get()); }
  struct Free {
    void operator()(XXH32_state_t* s) const { XXH32_freeState(s); }
  };
  std::unique_ptr<XXH32_state_t, Free> state;
};

// --- writing ----------------------------------------------------------------

struct EncodeJob {
  ByteBuffer input;    // [history | block]
  size_t history = 0;  // bytes before the block
  ByteBuffer record;   // the block as the frame holds it: size word, data, checksum
};

// A worker's tables, kept from block to block.
struct EncoderTables {
  EncoderTables() : fast(4096), head(32768), chain(65536) {
    tables[0] = head.data();
    tables[1] = chain.data();
  }
  std::vector<uint32_t> fast;  // the fast encoders' 16 KiB table
  std::vector<int32_t> head, chain;
  int32_t* tables[2];
  ByteBuffer scratch;  // the discarded encoding of the history
};

// Encodes job.input's block into job.record: compressed when that makes it
// shorter, else stored.
void encode_block(EncodeJob& job, EncoderTables& t, const Lz4FrameOptions& options) {
  const uint8_t* const src = job.input.data() + job.history;
  const size_t n = job.input.size() - job.history;
  const size_t checksum_len = options.block_checksum ? 4 : 0;
  job.record.resize(4 + n + checksum_len);
  uint8_t* const dst = job.record.data() + 4;
  const int32_t history = static_cast<int32_t>(job.history);
  int32_t src_len = static_cast<int32_t>(n);
  int32_t len = static_cast<int32_t>(n) - 1;  // it must shrink to pay
  bool packed = false;
  if (len >= 1) {
    ZqLZ4HashTable* const fast = reinterpret_cast<ZqLZ4HashTable*>(t.fast.data());
    if (options.level <= 1) {
      if (history == 0) {
        packed = zqsEncodeLZ4Safe_8u(src, &src_len, dst, &len, fast) == zqStsOk;
      } else {
        t.scratch.resize(block_bound(job.history));
        int32_t primed = 0;
        zqsEncodeLZ4Dict_8u(job.input.data(), 0, history, t.scratch.data(), &primed, fast, nullptr, 0);
        packed = zqsEncodeLZ4DictSafe_8u(src, history, &src_len, dst, &len, fast, nullptr, 0) == zqStsOk &&
                 src_len == static_cast<int32_t>(n);
      }
    } else {
      const int32_t level = std::min(options.level, 9);
      zqsEncodeLZ4HCHashTableInit_8u(t.tables);
      if (history > 0) {
        t.scratch.resize(block_bound(job.history));
        int32_t history_len = history;
        int32_t primed = static_cast<int32_t>(t.scratch.size());
        zqsEncodeLZ4HC_8u(job.input.data(), 0, &history_len, t.scratch.data(), &primed, t.tables, nullptr, 0, level);
      }
      packed = zqsEncodeLZ4HC_8u(src, history, &src_len, dst, &len, t.tables, nullptr, 0, level) == zqStsOk;
    }
  }
  size_t data_len = n;
  if (packed) {
    data_len = static_cast<size_t>(len);
    store_le32(job.record.data(), static_cast<uint32_t>(data_len));
  } else {
    std::memcpy(dst, src, n);
    store_le32(job.record.data(), static_cast<uint32_t>(n) | kStoredBit);
  }
  if (checksum_len) store_le32(dst + data_len, XXH32(dst, data_len, 0));
  job.record.resize(4 + data_len + checksum_len);
}

// The number of jobs a pool of `threads` holds: one waiting per worker keeps
// every worker busy while the oldest is written.
size_t pool_capacity(int threads) { return threads <= 1 ? 1 : static_cast<size_t>(threads) + 1; }

}  // namespace

bool lz4_frame_write(const ByteSource& source, const ByteSink& sink, const Lz4FrameOptions& options,
                     std::string& error) {
  const int threads = std::max(1, options.threads);
  int code = std::clamp(options.block_code, 4, 7);
  const size_t block_max = block_max_of(code);
  bool read_failed = false;

  // The first block decides the header: an input that ends within it gets
  // the smallest block size that holds it, and no linking.
  EncodeJob first;
  first.input.resize(block_max);
  const size_t first_len = read_full(source, first.input.data(), block_max, read_failed);
  if (read_failed) return error = "read error", false;
  first.input.resize(first_len);
  const bool whole = first_len < block_max;
  if (whole)
    while (code > 4 && block_max_of(code - 1) >= first_len) --code;
  const bool independent = options.independent || whole;
  const bool with_size = options.write_content_size && options.content_size.has_value();

  std::vector<uint8_t> header;
  append_le32(header, kFrameMagic);
  header.push_back(static_cast<uint8_t>(kVersion | (independent ? kIndependent : 0) |
                                        (options.block_checksum ? kBlockChecksum : 0) |
                                        (with_size ? kContentSize : 0) |
                                        (options.content_checksum ? kContentChecksum : 0)));
  header.push_back(static_cast<uint8_t>(code << 4));
  if (with_size)
    append_le64(header, *options.content_size);
  header.push_back(header_checksum(header.data() + 4, header.size() - 4));
  if (!sink(header.data(), header.size())) return error = "write error", false;

  std::vector<std::unique_ptr<EncoderTables>> tables(static_cast<size_t>(threads));
  OrderedPool<EncodeJob> pool(threads, pool_capacity(threads), [&](EncodeJob& job, int worker) {
    auto& t = tables[static_cast<size_t>(worker)];
    if (!t) t = std::make_unique<EncoderTables>();
    encode_block(job, *t, options);
  });
  std::vector<EncodeJob> spare;
  bool write_failed = false;
  const auto write_oldest = [&] {
    EncodeJob done = pool.collect();
    if (!write_failed && !sink(done.record.data(), done.record.size())) write_failed = true;
    spare.push_back(std::move(done));
  };

  Xxh32 content;
  uint64_t total = 0;
  std::vector<uint8_t> tail;  // the last 64 KiB of input, for the next linked block
  EncodeJob job = std::move(first);
  size_t got = first_len;
  while (got > 0 && !write_failed) {
    const uint8_t* block = job.input.data() + job.history;
    content.update(block, got);
    total += got;
    if (!independent) {
      const size_t keep = std::min(kHistory, job.input.size());
      tail.assign(job.input.data() + job.input.size() - keep, job.input.data() + job.input.size());
    }
    pool.submit(std::move(job));
    if (got < block_max) break;  // the input ended within this block

    // The oldest block is written before the next is read, so that no more
    // blocks than the pool holds are ever in memory.
    if (pool.full()) write_oldest();
    if (!spare.empty()) {
      job = std::move(spare.back());
      spare.pop_back();
    } else {
      job = EncodeJob{};
    }
    job.history = tail.size();
    job.input.resize(job.history + block_max);
    if (!tail.empty()) std::memcpy(job.input.data(), tail.data(), tail.size());
    got = read_full(source, job.input.data() + job.history, block_max, read_failed);
    if (read_failed) break;
    job.input.resize(job.history + got);
  }
  while (pool.pending() > 0) write_oldest();
  if (read_failed) return error = "read error", false;
  if (write_failed) return error = "write error", false;
  if (with_size && total != *options.content_size)
    return error = "the input changed size while it was read", false;

  std::vector<uint8_t> trailer;
  append_le32(trailer, 0);
  if (options.content_checksum) append_le32(trailer, content.digest());
  if (!sink(trailer.data(), trailer.size())) return error = "write error", false;
  return true;
}

// --- reading ----------------------------------------------------------------

namespace {

// An independent block (or a legacy block) for a worker to check and decode.
struct DecodeJob {
  ByteBuffer input;  // the block's data, then its checksum if any
  size_t data_len = 0;
  bool stored = false, checksum = false;
  size_t block_max = 0;
  ByteBuffer output;
  const char* error = nullptr;  // set when the block is damaged
};

void decode_job(DecodeJob& job) {
  const uint8_t* const data = job.input.data();
  if (job.checksum && XXH32(data, job.data_len, 0) != load_le32(data + job.data_len)) {
    job.error = "LZ4 block checksum mismatch";
    return;
  }
  if (job.stored) {
    job.output.resize(job.data_len);
    if (job.data_len) std::memcpy(job.output.data(), data, job.data_len);
    return;
  }
  job.output.resize(job.block_max);
  // A match of offset 0 leaves its bytes as they were: clear them first, so
  // a damaged block decodes to the same bytes whatever buffer it lands in.
  std::memset(job.output.data(), 0, job.block_max);
  int32_t out_len = static_cast<int32_t>(job.block_max);
  if (job.data_len == 0 ||
      zqsDecodeLZ4_8u(data, static_cast<int32_t>(job.data_len), job.output.data(), &out_len) != zqStsOk) {
    job.error = "corrupt LZ4 block";
    job.output.resize(0);
    return;
  }
  job.output.resize(static_cast<size_t>(out_len));
}

// Decoding a block takes a core a fraction of the time that reading it and
// checksumming its output take the other two threads, so more workers than
// this only hold more blocks in memory.
constexpr int kMaxDecodeWorkers = 4;

class FrameReader {
 public:
  FrameReader(const ByteSource& source, const ByteSink& sink, int threads, std::string& error, std::string& warning)
      : in_(source), sink_(sink), threads_(std::clamp(threads, 1, kMaxDecodeWorkers)), error_(error),
        warning_(warning),
        pool_(threads_, pool_capacity(threads_), [](DecodeJob& job, int) { decode_job(job); }) {
    // With several threads, a writer thread takes the output and its
    // content checksum off the thread that reads and hands out blocks.
    if (threads_ > 1)
      writer_.emplace(sink_, 2, [this](const uint8_t* p, size_t n) { content_.update(p, n); },
                      pool_capacity(threads_) + 2);
  }

  bool run() {
    const bool ok = frames();
    // After a failure, blocks still queued are dropped (a success leaves none).
    while (pool_.pending() > 0) pool_.collect();
    if (writer_ && !writer_->finish() && ok) return fail("write error");
    if (ok && write_failed_) return fail("write error");
    return ok;
  }

 private:
  bool frames() {
    if (in_.at_end()) return in_.failed() ? fail("read error") : fail("empty input: not an LZ4 file");
    bool first = true;
    while (!in_.at_end()) {
      const bool whole_magic = in_.want(4);
      if (in_.failed()) return fail("read error");
      const uint32_t magic = whole_magic ? load_le32(in_.peek()) : 0;
      bool ok;
      if (whole_magic && magic == kFrameMagic) ok = frame();
      else if (whole_magic && (magic & kSkippableMask) == kSkippableMagic) ok = skippable();
      else if (whole_magic && magic == kLegacyMagic) ok = legacy();
      else if (first) return fail("not an LZ4 file");
      else return trailing();
      if (!ok) return false;
      first = false;
    }
    if (in_.failed()) return fail("read error");
    return true;
  }

  // Bytes after the last frame that start none: zeros are passed over, other
  // bytes end the input with a warning.
  bool trailing() {
    if (!settle()) return false;
    while (in_.want(1)) {
      const uint8_t* p = in_.peek();
      const size_t n = in_.available();
      for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) {
          warning_ = "trailing garbage ignored";
          return true;
        }
      }
      in_.consume(n);
    }
    return in_.failed() ? fail("read error") : true;
  }

  // Every parse error waits for the blocks before it: one of them may have
  // failed first.
  bool fail(const char* message) {
    if (!settle()) return false;
    error_ = message;
    return false;
  }
  bool truncated() { return in_.failed() ? fail("read error") : fail("truncated LZ4 file"); }

  // Collects and writes every pending job; false (with its message) at the
  // first damaged one.
  bool settle() {
    while (pool_.pending() > 0) {
      DecodeJob job = pool_.collect();
      if (job.error) {
        error_ = job.error;
        while (pool_.pending() > 0) pool_.collect();
        return false;
      }
      input_spare_.push_back(std::move(job.input));
      output_of_frame(std::move(job.output));
    }
    return true;
  }

  void output_of_frame(ByteBuffer&& out) {
    if (!writer_) content_.update(out.data(), out.size());
    produced_ += out.size();
    const size_t n = out.size();
    emit(std::move(out), 0, n);
  }

  void emit(ByteBuffer&& buffer, size_t offset, size_t size) {
    if (write_failed_) return;
    if (writer_) {
      if (!writer_->put(std::move(buffer), offset, size)) write_failed_ = true;
      return;
    }
    if (size && !sink_(buffer.data() + offset, size)) write_failed_ = true;
    spare_.push_back(std::move(buffer));
  }

  ByteBuffer fresh_buffer() {
    if (writer_) return writer_->take_free();
    if (spare_.empty()) return {};
    ByteBuffer b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }

  bool submit(DecodeJob&& job) {
    pool_.submit(std::move(job));
    return !write_failed_ || fail("write error");
  }

  // A job to fill with the next block. The oldest pending block is written
  // first when the pool is full, so that no more blocks than the pool holds
  // are ever in memory; false when that block was damaged.
  bool new_job(DecodeJob& job) {
    if (pool_.full()) {
      DecodeJob done = pool_.collect();
      if (done.error) {
        error_ = done.error;
        while (pool_.pending() > 0) pool_.collect();
        return false;
      }
      input_spare_.push_back(std::move(done.input));
      output_of_frame(std::move(done.output));
    }
    job = DecodeJob{};
    if (!input_spare_.empty()) {
      job.input = std::move(input_spare_.back());
      input_spare_.pop_back();
    }
    job.output = fresh_buffer();
    return true;
  }

  bool skippable() {
    if (!in_.want(8)) return truncated();
    const uint32_t n = load_le32(in_.peek() + 4);
    in_.consume(8);
    if (!in_.skip(n)) return truncated();
    return true;
  }

  bool legacy() {
    in_.consume(4);
    if (writer_ && !writer_->drain()) return fail("write error");  // done with the frame before
    content_.reset();
    produced_ = 0;
    while (in_.want(4)) {
      const uint32_t n = load_le32(in_.peek());
      // Another frame, or zero bytes after the last block, end the frame.
      if (n == 0 || n == kFrameMagic || n == kLegacyMagic || (n & kSkippableMask) == kSkippableMagic) break;
      in_.consume(4);
      if (n > kLegacyPackedMax) return fail("corrupt LZ4 block");
      DecodeJob job;
      if (!new_job(job)) return false;
      job.input.resize(n);
      if (!in_.read(job.input.data(), n)) return truncated();
      job.data_len = n;
      job.block_max = kLegacyBlock;
      if (!submit(std::move(job))) return false;
    }
    if (in_.failed()) return fail("read error");
    return settle();
  }

  bool frame() {
    if (!in_.want(7)) return truncated();
    uint8_t descriptor[15];
    std::memcpy(descriptor, in_.peek() + 4, 3);
    const uint8_t flg = descriptor[0], bd = descriptor[1];
    if ((flg & kVersionMask) != kVersion) return fail("unsupported LZ4 frame version");
    if ((flg & kReserved) || (bd & 0x8F)) return fail("reserved bits set in the LZ4 frame descriptor");
    const int code = bd >> 4;
    if (code < 4) return fail("invalid block size in the LZ4 frame descriptor");
    if (flg & kDictId) return fail("frames that need a dictionary are not supported");
    const size_t descriptor_len = 2 + ((flg & kContentSize) ? 8 : 0);
    if (!in_.want(4 + descriptor_len + 1)) return truncated();
    std::memcpy(descriptor, in_.peek() + 4, descriptor_len + 1);
    if (header_checksum(descriptor, descriptor_len) != descriptor[descriptor_len])
      return fail("LZ4 frame header checksum mismatch");
    uint64_t content_size = 0;
    if (flg & kContentSize)
      for (int i = 7; i >= 0; --i) content_size = content_size << 8 | descriptor[2 + i];
    in_.consume(4 + descriptor_len + 1);

    const size_t block_max = block_max_of(code);
    const bool independent = (flg & kIndependent) != 0;
    const bool checksum = (flg & kBlockChecksum) != 0;
    const size_t checksum_len = checksum ? 4 : 0;
    if (writer_ && !writer_->drain()) return fail("write error");  // done with the frame before
    content_.reset();
    produced_ = 0;
    tail_.resize(0);
    for (;;) {
      uint8_t word_bytes[4];
      if (!in_.read(word_bytes, 4)) return truncated();
      const uint32_t word = load_le32(word_bytes);
      if (word == 0) break;
      const size_t n = word & ~kStoredBit;
      const bool stored = (word & kStoredBit) != 0;
      if (n > block_max) return fail("LZ4 block larger than the frame's block size");
      DecodeJob job;
      if (!new_job(job)) return false;
      job.input.resize(n + checksum_len);
      if (!in_.read(job.input.data(), n + checksum_len)) return truncated();
      job.data_len = n;
      job.stored = stored;
      job.checksum = checksum;
      job.block_max = block_max;
      if (independent) {
        if (!submit(std::move(job))) return false;
      } else if (!linked_block(job)) {
        return false;
      }
    }
    if (!settle()) return false;
    if ((flg & kContentSize) && produced_ != content_size) return fail("LZ4 content size mismatch");
    if (writer_ && !writer_->drain()) return fail("write error");  // the checksum has seen every byte
    if (flg & kContentChecksum) {
      uint8_t sum[4];
      if (!in_.read(sum, 4)) return truncated();
      if (content_.digest() != load_le32(sum)) return fail("LZ4 content checksum mismatch");
    }
    if (write_failed_) return fail("write error");
    return true;
  }

  // Decodes a linked block here, after the last 64 KiB of the frame's output.
  bool linked_block(DecodeJob& job) {
    const uint8_t* const data = job.input.data();
    if (job.checksum && XXH32(data, job.data_len, 0) != load_le32(data + job.data_len))
      return fail("LZ4 block checksum mismatch");
    const size_t history = tail_.size();
    ByteBuffer out = std::move(job.output);
    out.resize(history + (job.stored ? job.data_len : job.block_max));
    if (history) std::memcpy(out.data(), tail_.data(), history);
    size_t n = job.data_len;
    if (job.stored) {
      if (n) std::memcpy(out.data() + history, data, n);
    } else {
      int32_t src_len = static_cast<int32_t>(job.data_len);
      int32_t out_len = static_cast<int32_t>(job.block_max);
      std::memset(out.data() + history, 0, job.block_max);  // offset-0 matches, as above
      if (job.data_len == 0 || zqsDecodeLZ4Dict_8u(data, &src_len, out.data(), static_cast<int32_t>(history),
                                                   &out_len, nullptr, 0) != zqStsOk)
        return fail("corrupt LZ4 block");
      n = static_cast<size_t>(out_len);
    }
    const size_t end = history + n;
    const size_t keep = std::min(kHistory, end);
    tail_.resize(keep);
    std::memcpy(tail_.data(), out.data() + end - keep, keep);
    input_spare_.push_back(std::move(job.input));
    if (!writer_) content_.update(out.data() + history, n);
    produced_ += n;
    emit(std::move(out), history, n);
    return !write_failed_ || fail("write error");
  }

  ByteReader in_;
  const ByteSink& sink_;
  const int threads_;
  std::string& error_;
  std::string& warning_;
  OrderedPool<DecodeJob> pool_;
  Xxh32 content_;  // before the writer thread, which updates it
  std::optional<WriterThread> writer_;
  std::vector<ByteBuffer> spare_;
  std::vector<ByteBuffer> input_spare_;
  ByteBuffer tail_;  // the frame's last 64 KiB of output (linked frames)
  uint64_t produced_ = 0;
  bool write_failed_ = false;
};

}  // namespace

bool lz4_frame_read(const ByteSource& source, const ByteSink& sink, int threads, std::string& error,
                    std::string& warning) {
  return FrameReader(source, sink, threads, error, warning).run();
}

bool lz4_frame_list(const ByteSource& source, std::vector<Lz4FrameInfo>& frames, std::string& error) {
  ByteReader in(source);
  const auto fail = [&](const char* message) {
    error = in.failed() ? "read error" : message;
    return false;
  };
  if (in.at_end()) return fail("empty input: not an LZ4 file");
  while (!in.at_end()) {
    const uint64_t start = in.position();
    if (!in.want(4)) {
      if (frames.empty()) return fail("not an LZ4 file");
      break;
    }
    const uint32_t magic = load_le32(in.peek());
    Lz4FrameInfo info;
    if ((magic & kSkippableMask) == kSkippableMagic) {
      info.kind = Lz4FrameInfo::kSkippable;
      if (!in.want(8)) return fail("truncated LZ4 file");
      const uint32_t n = load_le32(in.peek() + 4);
      in.consume(8);
      if (!in.skip(n)) return fail("truncated LZ4 file");
    } else if (magic == kLegacyMagic) {
      info.kind = Lz4FrameInfo::kLegacy;
      info.independent = true;
      in.consume(4);
      while (in.want(4)) {
        const uint32_t n = load_le32(in.peek());
        if (n == 0 || n == kFrameMagic || n == kLegacyMagic || (n & kSkippableMask) == kSkippableMagic) break;
        in.consume(4);
        if (!in.skip(n)) return fail("truncated LZ4 file");
        ++info.blocks;
      }
    } else if (magic == kFrameMagic) {
      if (!in.want(7)) return fail("truncated LZ4 file");
      const uint8_t flg = in.peek()[4], bd = in.peek()[5];
      if ((flg & kVersionMask) != kVersion || (flg & kReserved) || (bd & 0x8F) || (bd >> 4) < 4)
        return fail("damaged LZ4 frame descriptor");
      const size_t descriptor_len = 2 + ((flg & kContentSize) ? 8 : 0) + ((flg & kDictId) ? 4 : 0);
      if (!in.want(4 + descriptor_len + 1)) return fail("truncated LZ4 file");
      if (header_checksum(in.peek() + 4, descriptor_len) != in.peek()[4 + descriptor_len])
        return fail("LZ4 frame header checksum mismatch");
      if (flg & kContentSize) {
        uint64_t size = 0;
        for (int i = 7; i >= 0; --i) size = size << 8 | in.peek()[6 + i];
        info.content_size = size;
      }
      info.block_code = bd >> 4;
      info.independent = (flg & kIndependent) != 0;
      info.block_checksum = (flg & kBlockChecksum) != 0;
      info.content_checksum = (flg & kContentChecksum) != 0;
      in.consume(4 + descriptor_len + 1);
      for (;;) {
        uint8_t w[4];
        if (!in.read(w, 4)) return fail("truncated LZ4 file");
        const uint32_t word = load_le32(w);
        if (word == 0) break;
        const size_t n = word & ~kStoredBit;
        if (n > block_max_of(info.block_code)) return fail("LZ4 block larger than the frame's block size");
        if (!in.skip(n + (info.block_checksum ? 4 : 0))) return fail("truncated LZ4 file");
        ++info.blocks;
      }
      if (info.content_checksum && !in.skip(4)) return fail("truncated LZ4 file");
    } else if (frames.empty()) {
      return fail("not an LZ4 file");
    } else {
      break;  // trailing bytes, as the reader passes them over
    }
    info.compressed = in.position() - start;
    frames.push_back(info);
  }
  if (in.failed()) return fail("read error");
  return true;
}

bool lz4_frame_compress(const uint8_t* data, size_t size, const Lz4FrameOptions& options,
                        std::vector<uint8_t>& out, std::string& error) {
  const ByteSource source = MemorySource(data, size);
  const ByteSink sink = append_to(out);
  Lz4FrameOptions known = options;
  known.content_size = size;
  return lz4_frame_write(source, sink, known, error);
}

bool lz4_frame_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error,
                          std::string& warning, int threads) {
  const ByteSource source = MemorySource(data, size);
  const ByteSink sink = append_to(out);
  return lz4_frame_read(source, sink, threads, error, warning);
}

bool lz4_frame_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error,
                          int threads) {
  std::string warning;
  return lz4_frame_decompress(data, size, out, error, warning, threads);
}

}  // namespace zqtool
