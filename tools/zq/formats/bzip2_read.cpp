// bzip2_read.cpp - zq bzip2 -d: .bz2 streams decoded with the library's
// stages (Huffman context and codes, the fused block decoder, run-length
// decoding, the bzip2 CRC). On several threads, workers take slabs of the
// input, look for block magics at every bit offset and decode each candidate
// ahead; the stream parser accepts a worker's block only where the previous
// block ended exactly, and decodes anything else itself, so the output and
// the errors are those of one thread.

#include "formats/bzip2_read.hpp"

#include "formats/bzip2_format.hpp"
#include "formats/block_stream.hpp"
#include "formats/bzip2_scan.hpp"
#include "ordered_pool.hpp"

#include <zqdc.h>

#include <algorithm>
#include <utility>
#include <mutex>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

namespace zqtool {
namespace {

using namespace bzip2_format;

constexpr int32_t kMaxBlock = block_limit(9);
// The most selectors the 15-bit field can announce: the Huffman state is
// sized for them, so no count in the stream outgrows it.
constexpr int32_t kMaxSelectors = (1 << 15) - 1;
constexpr int32_t kSymbolsPerSelector = 50;

// The longest block a stream can hold, in bytes: header (magic, CRC,
// randomised bit, origPtr, the full in-use map), the table context (counts,
// selectors of at most five one-bits and a zero, 258 code lengths per table
// that each walk at most 19 steps of two bits plus the closing zero), and
// one code of at most 20 bits per symbol, the end-of-block symbol included.
constexpr uint64_t kMaxBlockBits = 48 + 32 + 1 + 24 + 16 + 16 * 16 + 3 + 15 + uint64_t{kMaxSelectors} * 6 +
                                   6 * (5 + 258 * (19 * 2 + 1)) + (uint64_t{kMaxBlock} + 1) * 20;
// Bytes from a block's first byte that always hold it and the 48 bits after
// it (the next magic, which also feeds the Huffman decoder's look-ahead).
constexpr uint64_t kMaxBlockSpan = (kMaxBlockBits + 7) / 8 + 1 + 8;
static_assert(kMaxBlockSpan < (uint64_t{1} << 31), "a block's bytes fit the library's 32-bit lengths");

constexpr size_t kChunkBytes = size_t{256} << 10;
// Slabs are not cut smaller than this for small inputs: a block at -9 takes
// about a quarter of a megabyte of text, and a slab with no block start in
// it is wasted work for its thread.
constexpr uint64_t kSmallestSlab = uint64_t{128} << 10;

// Output buffers handed back by the parser once written, for the next
// blocks: a block's output is about a megabyte, and fresh memory for each
// costs page faults on every core. Buffers of unusual size are not kept.
class BufferPool {
 public:
  explicit BufferPool(size_t keep) : keep_(keep) {}
  ByteBuffer take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return {};
    ByteBuffer b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void give(ByteBuffer&& b) {
    if (b.capacity() == 0 || b.capacity() > kLargest) return;
    b.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() < keep_) free_.push_back(std::move(b));
  }

 private:
  static constexpr size_t kLargest = size_t{4} << 20;
  const size_t keep_;
  std::mutex mutex_;
  std::vector<ByteBuffer> free_;
};

// --- Input --------------------------------------------------------------

// Input bytes held in fixed chunks; a view shares the chunks it covers, so
// workers keep their bytes alive while the parser drops what it has passed.
struct Chunk {
  uint64_t offset;
  std::shared_ptr<const ByteBuffer> bytes;
};

struct InputView {
  std::vector<Chunk> chunks;
  uint64_t begin = 0, end = 0;

  // Copies bytes [from, to), which the view holds, to `dst`.
  void copy(uint64_t from, uint64_t to, uint8_t* dst) const {
    for (const Chunk& c : chunks) {
      const uint64_t c_end = c.offset + c.bytes->size();
      const uint64_t lo = std::max(from, c.offset), hi = std::min(to, c_end);
      if (lo >= hi) continue;
      std::memcpy(dst + (lo - from), c.bytes->data() + (lo - c.offset), hi - lo);
    }
  }
};

class InputChunks {
 public:
  explicit InputChunks(const Bzip2Source& source) : source_(source) {}

  // Reads until at least `end` bytes are stored or the input ends.
  void fill_to(uint64_t end) {
    while (end_ < end && !eof_) read_chunk();
  }
  uint64_t stored_end() const { return end_; }
  bool eof() const { return eof_; }
  bool failed() const { return failed_; }

  // The stored chunks that cover [from, to) (clipped to what is stored).
  InputView view(uint64_t from, uint64_t to) const {
    InputView v;
    v.begin = from;
    v.end = std::min(to, end_);
    for (const Chunk& c : chunks_)
      if (c.offset < v.end && c.offset + c.bytes->size() > from) v.chunks.push_back(c);
    return v;
  }
  void release_before(uint64_t offset) {
    while (!chunks_.empty() && chunks_.front().offset + chunks_.front().bytes->size() <= offset) chunks_.pop_front();
  }

 private:
  void read_chunk() {
    auto bytes = std::make_shared<ByteBuffer>(kChunkBytes);
    size_t n = 0;
    while (n < kChunkBytes) {
      bool failed = false;
      const size_t got = source_(bytes->data() + n, kChunkBytes - n, failed);
      if (failed) failed_ = true;
      if (got == 0) {
        eof_ = true;
        break;
      }
      n += got;
    }
    bytes->resize(n);
    if (n == 0) return;
    chunks_.push_back({end_, std::move(bytes)});
    end_ += n;
  }

  const Bzip2Source& source_;
  std::deque<Chunk> chunks_;
  uint64_t end_ = 0;
  bool eof_ = false, failed_ = false;
};

// --- One block ----------------------------------------------------------

enum class BlockStatus { Ok, Truncated, Corrupt };

struct DecodedBlock {
  uint64_t start_bit = 0;  // of its magic, from the start of the input
  uint64_t end_bit = 0;    // just past its end-of-block code
  BlockStatus status = BlockStatus::Corrupt;
  std::string error;
  uint32_t crc = 0;        // as stored, and checked
  int32_t coded_length = 0;  // bytes before run-length decoding
  ByteBuffer bytes;
};

// The library's work areas for one block, kept per thread. They are left
// uninitialised (the stages write before they read), so the pages of a
// small block's decoding are the only ones ever touched.
struct BlockScratch {
  template <class T>
  static std::unique_ptr<T[]> area(size_t n) {
    return std::unique_ptr<T[]>(new T[n]);
  }
  std::unique_ptr<uint8_t[]> huff_state, block_work, coded;
  std::unique_ptr<uint16_t[]> symbols;
  ByteBuffer input;  // a block's input bytes, made contiguous
  ByteBuffer slab;   // a slab's bytes, searched for block magics
  ZqRLEState_BZ2 rle{};

  BlockScratch() {
    int32_t size = 0;
    zqsDecodeHuffGetSize_BZ2_8u16u(kMaxSelectors * kSymbolsPerSelector, &size);
    huff_state = area<uint8_t>(static_cast<size_t>(size));
    zqsDecodeBlockGetSize_BZ2_8u(kMaxBlock, &size);
    block_work = area<uint8_t>(static_cast<size_t>(size));
    coded = area<uint8_t>(kMaxBlock);
    symbols = area<uint16_t>(kMaxBlock + 1);  // every symbol gives a byte; one more for the end-of-block symbol
  }
  ZqHuffDecState_BZ2* huff() { return reinterpret_cast<ZqHuffDecState_BZ2*>(huff_state.get()); }
};

bool fail(DecodedBlock& block, BlockStatus status, const char* message) {
  block.status = status;
  block.error = message;
  return false;
}

// Undoes the initial run-length coding of `len` bytes into block.bytes.
bool run_length_decode(const uint8_t* src, int32_t len, BlockScratch& scratch, DecodedBlock& block) {
  ByteBuffer& out = block.bytes;
  out.resize(static_cast<size_t>(len) + static_cast<size_t>(len) / 8 + 1024);
  zqsDecodeRLEStateInit_BZ2_8u(&scratch.rle);
  size_t written = 0;
  const auto step = [&](bool flush) {
    if (written == out.size()) out.resize(out.size() * 2);
    uint8_t* dst = out.data() + written;
    int32_t space = static_cast<int32_t>(std::min<size_t>(out.size() - written, INT32_MAX));
    const ZqStatus st = flush ? zqsDecodeRLEStateFlush_BZ2_8u(&scratch.rle, &dst, &space)
                              : zqsDecodeRLEState_BZ2_8u(&src, &len, &dst, &space, &scratch.rle);
    written = static_cast<size_t>(dst - out.data());
    return st;
  };
  while (len > 0) {
    const ZqStatus st = step(false);
    if (st == zqStsOk) break;
    if (st != zqStsDstFull) return fail(block, BlockStatus::Corrupt, "corrupt block: run-length decoding failed");
  }
  for (;;) {
    const ZqStatus st = step(true);
    if (st == zqStsOk) break;
    if (st != zqStsDstFull) return fail(block, BlockStatus::Corrupt, "corrupt block: run-length decoding failed");
  }
  out.resize(written);
  return true;
}

// Decodes the block whose magic starts `bit` bits into data[0..size); the
// block holds at most `capacity` bytes before run-length decoding. Positions
// in `block` are from the input's start, data[0] being input byte `base`.
bool decode_block(const uint8_t* data, size_t size, uint64_t base, uint64_t bit, int32_t capacity,
                  BlockScratch& scratch, DecodedBlock& block) {
  block.start_bit = base * 8 + bit;
  block.bytes.clear();
  BitReader bits(data, size, bit + 48);
  block.crc = bits.get(32);
  const bool randomised = bits.get(1) != 0;
  const int32_t orig_ptr = static_cast<int32_t>(bits.get(24));
  uint8_t in_use[256] = {};
  uint32_t n_in_use = 0;
  const uint32_t ranges = bits.get(16);
  for (int i = 0; i < 16; ++i) {
    if (!(ranges & (0x8000u >> i))) continue;
    const uint32_t word = bits.get(16);
    for (int j = 0; j < 16; ++j) {
      const bool used = (word & (0x8000u >> j)) != 0;
      in_use[16 * i + j] = used;
      n_in_use += used;
    }
  }
  if (bits.overrun()) return fail(block, BlockStatus::Truncated, "unexpected end of file");
  if (randomised) return fail(block, BlockStatus::Corrupt, "randomised blocks are not supported");
  if (n_in_use == 0) return fail(block, BlockStatus::Corrupt, "corrupt block: no byte values in use");
  if (orig_ptr >= capacity) return fail(block, BlockStatus::Corrupt, "corrupt block: origin pointer out of range");

  // Hand the bit position over as the library's left-aligned accumulator:
  // the rest of the current byte, then whole bytes from the next one.
  const uint64_t pos = bits.position();
  size_t next = static_cast<size_t>(pos / 8);
  const int skip = static_cast<int>(pos % 8);
  uint32_t code = 0;
  int32_t code_bits = 0;
  if (skip) {
    code = static_cast<uint32_t>(data[next]) << (24 + skip);
    code_bits = 8 - skip;
    ++next;
  }
  if (next >= size) return fail(block, BlockStatus::Truncated, "unexpected end of file");
  const uint8_t* src = data + next;
  int32_t src_len = static_cast<int32_t>(std::min<size_t>(size - next, INT32_MAX));

  ZqHuffDecState_BZ2* huff = scratch.huff();
  zqsDecodeHuffInit_BZ2_8u16u(static_cast<int32_t>(n_in_use) + 2, huff);
  ZqStatus st = zqsUnpackHuffContext_BZ2_8u16u(&code, &code_bits, &src, &src_len, huff);
  if (st == zqStsSrcEnded) return fail(block, BlockStatus::Truncated, "unexpected end of file");
  if (st != zqStsOk) return fail(block, BlockStatus::Corrupt, "corrupt block: bad Huffman tables");
  int32_t n_symbols = capacity + 1;
  if (src_len == 0) return fail(block, BlockStatus::Truncated, "unexpected end of file");
  st = zqsDecodeHuff_BZ2_8u16u(&code, &code_bits, &src, &src_len, scratch.symbols.get(), &n_symbols, huff);
  if (st == zqStsSrcEnded) return fail(block, BlockStatus::Truncated, "unexpected end of file");
  if (st == zqStsDstFull) return fail(block, BlockStatus::Corrupt, "corrupt block: too many symbols");
  if (st != zqStsOk) return fail(block, BlockStatus::Corrupt, "corrupt block: bad Huffman codes");
  block.end_bit = base * 8 + static_cast<uint64_t>(src - data) * 8 - static_cast<uint64_t>(code_bits);
  if (n_symbols == 0) return fail(block, BlockStatus::Corrupt, "corrupt block: no symbols");

  int32_t coded_length = capacity;
  st = zqsDecodeBlock_BZ2_16u8u(scratch.symbols.get(), n_symbols, scratch.coded.get(), &coded_length, orig_ptr,
                                n_in_use, in_use, scratch.block_work.get());
  if (st != zqStsOk) return fail(block, BlockStatus::Corrupt, "corrupt block: bad symbols or origin pointer");
  block.coded_length = coded_length;
  if (!run_length_decode(scratch.coded.get(), coded_length, scratch, block)) return false;

  uint32_t crc = 0;
  for (size_t done = 0; done < block.bytes.size();) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(block.bytes.size() - done, size_t{1} << 30));
    zqsCRC32_BZ2_8u(block.bytes.data() + done, n, &crc);
    done += static_cast<size_t>(n);
  }
  if (crc != block.crc) return fail(block, BlockStatus::Corrupt, "block CRC mismatch");
  block.status = BlockStatus::Ok;
  block.error.clear();
  return true;
}

// Decodes the block at `bit` (from the input's start) out of `view`. Nearly
// every block is shorter than its capacity plus an eighth (incompressible
// data grows by a few bytes per thousand): that much is copied first, and
// everything the view holds only for a block that runs past it.
void decode_from_view(const InputView& view, uint64_t bit, int32_t capacity, BlockScratch& scratch,
                      DecodedBlock& block) {
  const uint64_t from = bit / 8;
  const uint64_t first_copy = uint64_t(capacity) + uint64_t(capacity) / 8 + 1024;
  const uint64_t last = std::min(view.end, from + kMaxBlockSpan);
  uint64_t to = std::min(last, from + first_copy);
  for (;;) {
    scratch.input.resize(static_cast<size_t>(to - from));
    view.copy(from, to, scratch.input.data());
    decode_block(scratch.input.data(), scratch.input.size(), from, bit % 8, capacity, scratch, block);
    if (block.status != BlockStatus::Truncated || to >= last) return;
    to = last;
  }
}

// --- Workers ------------------------------------------------------------

// One slab of the input: the blocks whose magic starts in its bytes
// [first, first + slab), decoded from a view that reaches kMaxBlockSpan
// bytes further.
struct SlabJob {
  uint64_t index = 0, first = 0, slab = 0;
  size_t output_budget = 0;
  InputView view;
  std::vector<DecodedBlock> blocks;  // in order of their start
};

// A magic inside compressed data is a chance of 2^-48 per bit, so real
// files hold next to none; input made of magics would otherwise have the
// workers try each one. After this many failures in a slab the parser
// decodes what it needs of that slab itself.
constexpr int kMaxFalseStarts = 8;

void decode_slab(SlabJob& job, BlockScratch& scratch, BufferPool& buffers, const std::atomic<bool>& stop) {
  // The slab and the 47 bits after it hold every magic that starts in it.
  const uint64_t from = job.first, to = std::min(job.view.end, from + job.slab + 6);
  ByteBuffer& bytes = scratch.slab;
  bytes.resize(static_cast<size_t>(to - from));
  job.view.copy(from, to, bytes.data());
  std::vector<uint64_t> starts;
  find_magic(bytes.data(), bytes.size(), 0, job.slab * 8, kBlockMagic, starts);
  size_t output = 0;
  uint64_t covered = 0;  // the end of the last block that decoded soundly
  int false_starts = 0;
  for (const uint64_t start : starts) {
    if (stop || output > job.output_budget || false_starts == kMaxFalseStarts) break;
    const uint64_t bit = from * 8 + start;
    if (bit < covered) continue;  // inside a block whose CRC matched: not a start
    DecodedBlock block;
    block.bytes = buffers.take();
    decode_from_view(job.view, bit, kMaxBlock, scratch, block);
    if (block.status != BlockStatus::Ok) {  // a false start, or a damaged block the parser will name
      buffers.give(std::move(block.bytes));
      ++false_starts;
      continue;
    }
    covered = block.end_bit;
    output += block.bytes.size();
    job.blocks.push_back(std::move(block));
  }
}

// --- Streams ------------------------------------------------------------

class StreamReader {
 public:
  StreamReader(const Bzip2Source& source, const Bzip2Sink& sink, const Bzip2ReadOptions& options)
      : input_(source), sink_(sink), slab_(std::max<size_t>(options.slab_bytes, 64)),
        slab_output_budget_(options.slab_output_budget),
        // More workers than four per core cannot go faster, and each holds
        // a few megabytes of work areas.
        threads_(std::min(bzip2_thread_count(options.threads), 4 * usable_cores())),
        // Enough for every slab in flight with a few blocks each.
        buffers_(8 * static_cast<size_t>(threads_) + 2) {}
  // Running slabs stop at their next block; waiting ones are dropped.
  ~StreamReader() { stop_ = true; }

  bool run(std::string& error, std::string& warning) {
    const bool ok = streams(error, warning);
    if (input_.failed()) {
      error = "read error";
      return false;
    }
    return ok;
  }

 private:
  bool streams(std::string& error, std::string& warning) {
    uint64_t pos = 0;  // byte offset of the next stream
    for (bool first = true;; first = false) {
      input_.fill_to(pos + 4);
      const uint64_t avail = input_.stored_end() - pos;
      if (avail == 0 && !first) return true;
      uint8_t head[4] = {};
      const InputView v = input_.view(pos, pos + 4);
      v.copy(pos, v.end, head);
      const size_t n = static_cast<size_t>(std::min<uint64_t>(avail, 4));
      const bool magic = n == 4 && std::memcmp(head, kStreamMagic, 3) == 0 && head[3] >= '1' && head[3] <= '9';
      if (!magic) {
        // A cut-off stream header is a truncated file; zero bytes after the
        // last stream (padding) are ignored, other bytes are garbage ignored
        // with a warning.
        const bool prefix = n < 4 && std::memcmp(head, kStreamMagic, std::min<size_t>(n, 3)) == 0;
        if (prefix) error = "unexpected end of file";
        else if (first) error = "not a bzip2 file";
        else if (only_zeros_from(pos)) return true;
        else {
          warning = "trailing garbage after the last stream ignored";
          return true;
        }
        return false;
      }
      uint64_t end_bit = 0;
      if (!stream((pos + 4) * 8, head[3] - '0', end_bit, error)) return false;
      pos = (end_bit + 7) / 8;
    }
  }

  // Whether every byte from `pos` to the end of the input is zero (reads
  // chunk by chunk, dropping each).
  bool only_zeros_from(uint64_t pos) {
    std::vector<uint8_t> bytes;
    for (;;) {
      input_.fill_to(pos + kChunkBytes);
      const uint64_t end = input_.stored_end();
      if (pos >= end) return true;
      bytes.resize(static_cast<size_t>(end - pos));
      input_.view(pos, end).copy(pos, end, bytes.data());
      for (const uint8_t b : bytes)
        if (b != 0) return false;
      input_.release_before(end);
      pos = end;
    }
  }

  // Decodes one stream's blocks from `bit` up to its end-of-stream record.
  bool stream(uint64_t bit, int level, uint64_t& end_bit, std::string& error) {
    uint32_t combined = 0;
    for (;;) {
      uint64_t magic = 0;
      if (!read_bits(bit, 48, magic)) return error = "unexpected end of file", false;
      if (magic == kEndMagic) {
        uint64_t stored = 0;
        if (!read_bits(bit + 48, 32, stored)) return error = "unexpected end of file", false;
        if (stored != combined) return error = "stream CRC mismatch", false;
        end_bit = bit + 80;
        return true;
      }
      if (magic != kBlockMagic) return error = "corrupt stream: no block or end-of-stream magic", false;
      DecodedBlock block = take_block(bit, level);
      if (block.status != BlockStatus::Ok) return error = block.error, false;
      if (!sink_(block.bytes.data(), block.bytes.size())) return error = "write error", false;
      buffers_.give(std::move(block.bytes));
      combined = combine_crc(combined, block.crc);
      bit = block.end_bit;
    }
  }

  // Reads `count` bits (at most 48) at `bit`; false past the end of the input.
  bool read_bits(uint64_t bit, int count, uint64_t& value) {
    const uint64_t from = bit / 8, to = (bit + static_cast<uint64_t>(count) + 7) / 8;
    input_.fill_to(to);
    if (input_.stored_end() < to) return false;
    uint8_t bytes[8] = {};
    input_.view(from, to).copy(from, to, bytes);
    BitReader reader(bytes, static_cast<size_t>(to - from), bit % 8);
    value = count > 32 ? (uint64_t{reader.get(count - 32)} << 32) | reader.get(32) : reader.get(count);
    return true;
  }

  // The block whose magic starts at `bit`: a worker's, when one decoded a
  // sound block of this stream's size there, else decoded here.
  DecodedBlock take_block(uint64_t bit, int level) {
    const bool parallel = start_workers();
    input_.release_before(bit / 8 / slab_ * slab_);  // the slab's own bytes stay for its job
    const int32_t capacity = block_limit(level);
    if (parallel && find_slab(bit / 8 / slab_)) {
      for (DecodedBlock& b : current_->blocks) {
        if (b.start_bit != bit) continue;
        if (b.coded_length <= capacity) return std::move(b);
        break;
      }
    }
    if (!scratch_) scratch_ = std::make_unique<BlockScratch>();
    input_.fill_to(bit / 8 + kMaxBlockSpan);
    DecodedBlock block;
    block.bytes = buffers_.take();
    decode_from_view(input_.view(bit / 8, bit / 8 + kMaxBlockSpan), bit, capacity, *scratch_, block);
    return block;
  }

  // Starts the workers once the input is seen to hold more than one slab
  // (a single slab would go to one worker anyway). An input that ends
  // within a slab per thread is cut into smaller slabs, so that every thread
  // gets some, and gets no more threads than slabs: starting a thread costs
  // more than decoding a small file.
  bool start_workers() {
    if (pool_ || threads_ <= 1) return pool_ != nullptr;
    const uint64_t ahead = static_cast<uint64_t>(threads_) * slab_;
    input_.fill_to(ahead + 1);
    if (input_.stored_end() <= ahead) {
      const uint64_t size = input_.stored_end();
      slab_ = std::min(slab_, std::max(kSmallestSlab, size / static_cast<uint64_t>(threads_)));
      threads_ = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(threads_), (size + slab_ - 1) / slab_));
      if (threads_ <= 1) return false;
    }
    worker_scratch_.resize(static_cast<size_t>(threads_));
    // Two slabs per thread keep every worker busy while the parser waits
    // for the oldest.
    pool_ = std::make_unique<OrderedPool<SlabJob>>(threads_, 2 * static_cast<size_t>(threads_),
                                                   [this](SlabJob& job, int worker) {
                                                     auto& scratch = worker_scratch_[static_cast<size_t>(worker)];
                                                     if (!scratch) scratch = std::make_unique<BlockScratch>();
                                                     decode_slab(job, *scratch, buffers_, stop_);
                                                   });
    return true;
  }

  // Makes current_ the finished job of slab `index`; false when there is
  // none (the slab lies past the end of the input).
  bool find_slab(uint64_t index) {
    for (;;) {
      if (current_ && current_->index >= index) return current_->index == index;
      current_.reset();
      if (pool_->pending() == 0 && next_slab_ < index) next_slab_ = index;  // nothing queued to pass over
      queue_slabs();
      if (pool_->pending() == 0) return false;
      current_ = pool_->collect();
      queue_slabs();
    }
  }

  // Queues the following slabs while the pool has room and the input goes on.
  void queue_slabs() {
    while (!pool_->full()) {
      const uint64_t first = next_slab_ * slab_;
      input_.fill_to(first + slab_ + kMaxBlockSpan);
      if (input_.stored_end() <= first) return;
      SlabJob job;
      job.index = next_slab_;
      job.first = first;
      job.slab = slab_;
      job.output_budget = slab_output_budget_;
      job.view = input_.view(first, first + slab_ + kMaxBlockSpan);
      pool_->submit(std::move(job));
      ++next_slab_;
    }
  }

  InputChunks input_;
  const Bzip2Sink& sink_;
  uint64_t slab_;  // fixed once the workers start
  const size_t slab_output_budget_;
  int threads_ = 1;
  BufferPool buffers_;
  std::unique_ptr<BlockScratch> scratch_;  // the parser's own
  std::vector<std::unique_ptr<BlockScratch>> worker_scratch_;
  std::atomic<bool> stop_{false};
  std::optional<SlabJob> current_;  // the oldest collected slab
  uint64_t next_slab_ = 0;          // the next slab to queue
  std::unique_ptr<OrderedPool<SlabJob>> pool_;  // last: stopped and joined first
};

}  // namespace

int bzip2_thread_count(int requested) { return requested > 0 ? requested : usable_cores(); }

bool bzip2_read(const Bzip2Source& source, const Bzip2Sink& sink, const Bzip2ReadOptions& options,
                std::string& error, std::string& warning) {
  try {
    StreamReader reader(source, sink, options);
    return reader.run(error, warning);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::system_error& e) {
    error = std::string("cannot start threads: ") + e.what();
  }
  return false;
}

bool bzip2_read_buffer(const uint8_t* data, size_t size, std::vector<uint8_t>& out, const Bzip2ReadOptions& options,
                       std::string& error, std::string& warning) {
  size_t offset = 0;
  const Bzip2Source source = [&](uint8_t* buf, size_t capacity, bool&) {
    const size_t n = std::min(capacity, size - offset);
    if (n) std::memcpy(buf, data + offset, n);
    offset += n;
    return n;
  };
  const Bzip2Sink sink = [&](const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  };
  return bzip2_read(source, sink, options, error, warning);
}

bool bzip2_decompress(InputFile& in, OutputFile& out, const Bzip2Options& options, std::string& error) {
  Bzip2ReadOptions read_options;
  read_options.threads = options.threads;
  const Bzip2Source source = [&in](uint8_t* buf, size_t capacity, bool& failed) {
    const size_t n = in.read(buf, capacity);
    failed = in.failed();
    return n;
  };
  const Bzip2Sink sink = [&out](const uint8_t* p, size_t n) { return out.write(p, n); };
  std::string warning;
  if (!bzip2_read(source, sink, read_options, error, warning)) return false;
  if (!warning.empty()) in.warn(warning);
  return true;
}

}  // namespace zqtool
