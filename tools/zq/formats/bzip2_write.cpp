// bzip2_write.cpp - .bz2 compression with the library's bzip2 stages, on
// every core. The reading thread runs the run-length coder, which decides
// where blocks end, and the block CRC over the original bytes; each block is
// then compressed on its own into a bit string (forward transform, alphabet
// reduction, move-to-front, zero-run and Huffman coding) by the ordered pool,
// and the writer joins the bit strings in input order. Blocks are the same
// whatever the thread count, so the stream is too.

#include "formats/block_stream.hpp"
#include "formats/bzip2_bits.hpp"
#include "formats/bzip2_format.hpp"
#include "formats/terminal_progress.hpp"
#include "guarded.hpp"
#include "ordered_pool.hpp"

#include "zqdc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace zqtool {
namespace {

using bzip2_format::MsbBits;

// Input is read in pieces of this size and run-length coded as it comes.
constexpr size_t kReadChunk = size_t{1} << 20;
// Each worker has up to two blocks waiting or done behind the one it runs,
// so the writer and the reader never keep the workers idle.
constexpr size_t kJobsPerThread = 3;

// The alphabet of one block: RUNA, RUNB, the values 1..255 of the move-to-front
// output as symbols 2..256 (at most nInUse of them) and the end-of-block symbol.
constexpr int kMaxAlphabet = 258;

// The block header's fixed part: magic, CRC, randomised bit, origPtr, the
// first word of the in-use bitmap; then up to 16 words of 16 bits.
constexpr size_t kHeaderBits = 48 + 32 + 1 + 24 + 16 + 16 * 16;
// The table context: nGroups, nSelectors, a selector of at most 6 bits per
// 50 symbols, and for each of 6 tables a 5-bit start and, per symbol, at most
// 16 steps of 2 bits (lengths run 1..17) and the closing 0.
constexpr size_t context_bytes(size_t symbols) {
  return (3 + 15 + 6 * ((symbols + 49) / 50) + 6 * (5 + kMaxAlphabet * (2 * 16 + 1))) / 8 + 1;
}
// The codes: at most 17 bits a symbol.
constexpr size_t code_bytes(size_t symbols) { return (17 * symbols) / 8 + 1; }

// A block on its way through the pool.
struct BlockJob {
  std::vector<uint8_t> rle;  // the block after run-length coding
  uint32_t crc = 0;          // of the original bytes
  uint64_t original = 0;     // original bytes in the block
  std::array<uint8_t, 256> in_use{};
  // Filled by the worker: the block's bits, from its magic to its last code.
  std::vector<uint8_t> bits;
  uint64_t bit_count = 0;
  std::string error;
};

// A grow-only buffer whose bytes are never cleared (the stages write all
// they read).
template <class T>
class Scratch {
 public:
  T* get(size_t count) {
    if (count > capacity_) {
      data_.reset(new T[count]);
      capacity_ = count;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<T[]> data_;
  size_t capacity_ = 0;
};

// What one worker keeps between blocks.
struct WorkerScratch {
  Scratch<uint8_t> bwt_work;
  Scratch<uint8_t> bwt;
  Scratch<uint16_t> symbols;
  Scratch<uint8_t> huff_state;
};

std::string failed(const char* stage, ZqStatus st) {
  return std::string(stage) + " failed (status " + std::to_string(st) + ")";
}

void put_in_use_bitmap(MsbBits& out, const std::array<uint8_t, 256>& in_use) {
  uint32_t words = 0;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      if (in_use[static_cast<size_t>(16 * i + j)]) words |= 0x8000u >> i;
  out.put(words, 16);
  for (int i = 0; i < 16; ++i) {
    if (!(words & (0x8000u >> i))) continue;
    uint32_t word = 0;
    for (int j = 0; j < 16; ++j)
      if (in_use[static_cast<size_t>(16 * i + j)]) word |= 0x8000u >> j;
    out.put(word, 16);
  }
}

// Compresses one run-length coded block into job.bits; on a library failure
// job.error says which stage.
void compress_block(BlockJob& job, WorkerScratch& s) {
  const int32_t n = static_cast<int32_t>(job.rle.size());
  int32_t work_size = 0;
  ZqStatus st = zqsBWTFwdGetSize_8u(n, &work_size);
  if (st != zqStsOk) return void(job.error = failed("forward transform size", st));
  uint8_t* bwt = s.bwt.get(static_cast<size_t>(n));
  int32_t orig_ptr = 0;
  st = zqsBWTFwd_8u(job.rle.data(), bwt, n, &orig_ptr, s.bwt_work.get(static_cast<size_t>(work_size)));
  if (st != zqStsOk) return void(job.error = failed("forward transform", st));

  int32_t n_in_use = 0;
  st = zqsReduceDictionary_8u_I(job.in_use.data(), bwt, n, &n_in_use);
  if (st != zqStsOk) return void(job.error = failed("alphabet reduction", st));
  ZqMTFState mtf;
  if ((st = zqsMTFInit_8u(&mtf)) != zqStsOk || (st = zqsMTFFwd_8u(bwt, bwt, n, &mtf)) != zqStsOk)
    return void(job.error = failed("move-to-front", st));

  // A zero run never takes more symbols than its bytes, so n + 1 symbols
  // hold the block and the end-of-block symbol.
  uint16_t* symbols = s.symbols.get(static_cast<size_t>(n) + 1);
  std::array<uint32_t, kMaxAlphabet> freq{};
  const uint8_t* mtf_next = bwt;
  int32_t mtf_left = n;
  int32_t n_symbols = n;
  st = zqsEncodeZ1Z2_BZ2_8u16u(&mtf_next, &mtf_left, symbols, &n_symbols, freq.data());
  if (st != zqStsOk || mtf_left != 0) return void(job.error = failed("zero-run coding", st));
  const int32_t alpha_size = n_in_use + 2;
  const int32_t end_of_block = alpha_size - 1;
  symbols[n_symbols++] = static_cast<uint16_t>(end_of_block);
  ++freq[static_cast<size_t>(end_of_block)];

  int32_t state_size = 0;
  st = zqsEncodeHuffGetSize_BZ2_16u8u(n_symbols, &state_size);
  if (st != zqStsOk) return void(job.error = failed("Huffman state size", st));
  auto* huff = reinterpret_cast<ZqHuffEncState_BZ2*>(s.huff_state.get(static_cast<size_t>(state_size)));
  st = zqsEncodeHuffInit_BZ2_16u8u(alpha_size, freq.data(), symbols, n_symbols, huff);
  if (st != zqStsOk) return void(job.error = failed("Huffman table construction", st));

  MsbBits out(std::move(job.bits));  // a recycled job brings its old buffer
  out.bytes().reserve(kHeaderBits / 8 + context_bytes(static_cast<size_t>(n_symbols)) +
                      code_bytes(static_cast<size_t>(n_symbols)) + 16);
  out.put(bzip2_format::kBlockMagic, 48);
  out.put(job.crc, 32);
  out.put(0, 1);  // not randomised
  out.put(static_cast<uint32_t>(orig_ptr), 24);
  put_in_use_bitmap(out, job.in_use);

  uint32_t code = 0;
  int32_t code_bits = 0;
  out.hand_over(code, code_bits);
  size_t base = out.bytes().size();
  int32_t room = static_cast<int32_t>(context_bytes(static_cast<size_t>(n_symbols)));
  uint8_t* dst = out.grow_by(static_cast<size_t>(room));
  st = zqsPackHuffContext_BZ2_16u8u(&code, &code_bits, dst, &room, huff);
  if (st != zqStsOk) return void(job.error = failed("Huffman context", st));
  out.shrink_to(base + static_cast<size_t>(room));

  base = out.bytes().size();
  room = static_cast<int32_t>(code_bytes(static_cast<size_t>(n_symbols)));
  dst = out.grow_by(static_cast<size_t>(room));
  const uint16_t* sym_next = symbols;
  int32_t sym_left = n_symbols;
  st = zqsEncodeHuff_BZ2_16u8u(&code, &code_bits, &sym_next, &sym_left, dst, &room, huff);
  if (st != zqStsOk) return void(job.error = failed("Huffman coding", st));
  out.shrink_to(base + static_cast<size_t>(room));
  out.take_back(code, code_bits);

  job.bit_count = out.bit_count();
  out.align();
  job.bits = std::move(out.bytes());
}

// The stream around the blocks, written as the blocks come back.
class StreamWriter {
 public:
  StreamWriter(const Bzip2Output& sink, const Bzip2Options& options)
      : sink_(sink), options_(options), terminal_(options.total, options.terminal_progress && !options.progress) {}

  bool header(int level, std::string& error) {
    for (uint8_t c : bzip2_format::kStreamMagic) bits_.put(c, 8);
    bits_.put(static_cast<uint32_t>('0' + level), 8);
    return drain(error);
  }
  bool block(const BlockJob& job, std::string& error) {
    if (!job.error.empty()) return error = job.error, false;
    combined_ = bzip2_format::combine_crc(combined_, job.crc);
    bits_.append(job.bits.data(), job.bit_count);
    done_ += job.original;
    if (!drain(error)) return false;
    if (options_.progress) options_.progress(done_, options_.total);
    terminal_.update(done_, options_.total);
    return true;
  }
  bool end(std::string& error) {
    bits_.put(bzip2_format::kEndMagic, 48);
    bits_.put(combined_, 32);
    bits_.align();
    return drain(error);
  }

 private:
  bool drain(std::string& error) {
    std::vector<uint8_t>& bytes = bits_.bytes();
    if (!bytes.empty() && !sink_(bytes.data(), bytes.size())) return error = "write error", false;
    bytes.clear();
    return true;
  }

  const Bzip2Output& sink_;
  const Bzip2Options& options_;
  TerminalProgress terminal_;
  MsbBits bits_;
  uint32_t combined_ = 0;
  uint64_t done_ = 0;
};

// Cuts the input into blocks: the run-length coder fills each block up to the
// target size and the block CRC covers the bytes it consumed for it.
class BlockCutter {
 public:
  explicit BlockCutter(int level) : target_(bzip2_format::block_target(level)), limit_(bzip2_format::block_limit(level)) {
    start();
  }

  // Codes input[0..size) into blocks; `ready` takes each full block.
  template <class Ready>
  bool feed(const uint8_t* input, size_t size, Ready&& ready, std::string& error) {
    while (size > 0) {
      const uint8_t* next = input;
      int32_t left = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
      const int32_t given = left;
      int32_t written = target_ - fill_;
      ZqStatus st = zqsEncodeRLE_BZ2_8u(&next, &left, job_.rle.data() + fill_, &written, &rle_);
      if (st != zqStsOk && st != zqStsDstFull) return error = failed("run-length coding", st), false;
      const int32_t consumed = given - left;
      if (consumed > 0 && (st = zqsCRC32_BZ2_8u(input, consumed, &job_.crc)) != zqStsOk)
        return error = failed("block CRC", st), false;
      fill_ += written;
      job_.original += static_cast<uint64_t>(consumed);
      input = next;
      size -= static_cast<size_t>(consumed);
      if (fill_ >= target_) {
        if (!finish(ready, error)) return false;
      } else if (consumed == 0 && written == 0) {
        return error = "run-length coding made no progress", false;
      }
    }
    return true;
  }

  // A written job whose buffers the next blocks reuse: fresh buffers for
  // every block would keep every thread faulting pages in and out.
  void recycle(BlockJob&& job) { spare_.push_back(std::move(job)); }

  // Hands over the last block, if the input left one.
  template <class Ready>
  bool close(Ready&& ready, std::string& error) {
    return job_.original == 0 || finish(ready, error);
  }

 private:
  void start() {
    if (spare_.empty()) {
      job_ = BlockJob{};
    } else {
      job_ = std::move(spare_.back());
      spare_.pop_back();
      job_.crc = 0;
      job_.original = 0;
      job_.bit_count = 0;
    }
    job_.rle.resize(static_cast<size_t>(limit_));
    fill_ = 0;
    zqsEncodeRLEInit_BZ2_8u(&rle_);
  }

  // The count byte that the coder may still owe for the block's last run
  // (the block ends at most one byte past the target, within the limit).
  template <class Ready>
  bool finish(Ready&& ready, std::string& error) {
    int32_t written = limit_ - fill_;
    ZqStatus st = zqsEncodeRLEFlush_BZ2_8u(job_.rle.data() + fill_, &written, &rle_);
    if (st != zqStsOk) return error = failed("run-length flush", st), false;
    fill_ += written;
    if ((st = zqsRLEGetInUseTable_8u(job_.in_use.data(), &rle_)) != zqStsOk)
      return error = failed("in-use table", st), false;
    job_.rle.resize(static_cast<size_t>(fill_));
    if (!ready(std::move(job_), error)) return false;
    start();
    return true;
  }

  const int32_t target_;
  const int32_t limit_;
  BlockJob job_;
  std::vector<BlockJob> spare_;
  int32_t fill_ = 0;
  ZqRLEState_BZ2 rle_{};
};

bool compress_stream(const Bzip2Input& source, const Bzip2Output& sink, const Bzip2Options& options,
                     std::string& error) {
  const int level = std::clamp(options.level, 1, 9);
  const int threads = options.threads > 0 ? options.threads : usable_cores();
  std::vector<WorkerScratch> scratch(static_cast<size_t>(std::max(threads, 1)));
  OrderedPool<BlockJob> pool(threads, threads <= 1 ? 1 : kJobsPerThread * static_cast<size_t>(threads),
                             [&scratch](BlockJob& job, int worker) {
                               compress_block(job, scratch[static_cast<size_t>(worker)]);
                             });
  StreamWriter writer(sink, options);
  if (!writer.header(level, error)) return false;
  BlockCutter cutter(level);
  const auto write_next = [&](std::string& err) {
    BlockJob done = pool.collect();
    if (!writer.block(done, err)) return false;
    cutter.recycle(std::move(done));
    return true;
  };
  const auto ready = [&](BlockJob&& job, std::string& err) {
    if (pool.full() && !write_next(err)) return false;
    pool.submit(std::move(job));
    return true;
  };
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kReadChunk]);
  for (;;) {
    const size_t got = source(chunk.get(), kReadChunk);
    if (got == 0) break;
    if (!cutter.feed(chunk.get(), got, ready, error)) return false;
  }
  if (!cutter.close(ready, error)) return false;
  while (pool.pending() > 0)
    if (!write_next(error)) return false;
  return writer.end(error);
}


}  // namespace

bool bzip2_compress_stream(const Bzip2Input& source, const Bzip2Output& sink, const Bzip2Options& options,
                           std::string& error) {
  return guarded(error, [&] { return compress_stream(source, sink, options, error); });
}

bool bzip2_compress_buffer(const uint8_t* data, size_t size, const Bzip2Options& options, std::vector<uint8_t>& out,
                           std::string& error) {
  return guarded(error, [&] {
    const Bzip2Input source = MemorySource(data, size);
    const Bzip2Output sink = append_to(out);
    Bzip2Options o = options;
    if (o.total == 0) o.total = size;
    return compress_stream(source, sink, o, error);
  });
}

bool bzip2_compress(InputFile& in, OutputFile& out, const Bzip2Options& options, std::string& error) {
  return guarded(error, [&] {
    Bzip2Options o = options;
    struct stat st {};
    if (o.total == 0 && in.path() != "-" && stat(in.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      o.total = static_cast<uint64_t>(st.st_size);
    const Bzip2Input source = [&in](uint8_t* buf, size_t capacity) { return in.read(buf, capacity); };
    const Bzip2Output sink = [&out](const uint8_t* p, size_t n) { return out.write(p, n); };
    if (!compress_stream(source, sink, o, error)) return false;
    if (in.failed()) return error = "read error", false;
    return true;
  });
}

}  // namespace zqtool
