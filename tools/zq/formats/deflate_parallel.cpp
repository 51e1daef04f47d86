// deflate_parallel.cpp - chunked raw Deflate: a reading thread, the workers
// of an ordered pool, and the calling thread writing the pieces in order.

#include "formats/deflate_parallel.hpp"

#include "formats/checksums.hpp"
#include "ordered_pool.hpp"

#include <algorithm>
#include <memory>

namespace zqtool {
namespace {

// Cuts the input into chunks, compresses them on pool workers and writes the results in input
// order. The calling thread looks one chunk ahead, puts the preceding window in front of each
// chunk and submits the piece. Finished pieces are collected oldest first, written, folded into
// the running checksum and size, then recycled for their buffers.
constexpr size_t kDictionary = size_t{32} << 10;

struct Piece {
  std::vector<uint8_t> input;  // the dictionary, then the chunk
  size_t dict = 0;
  bool final = false;
  std::vector<uint8_t> output;
  uint32_t check = 0;
  std::string error;  // empty: done
};

}  // namespace

bool deflate_parallel(const ReadFunction& read, const WriteFunction& write, const DeflateOptions& options,
                      int threads, StreamChecksum checksum, ParallelDeflateResult& result, std::string& error,
                      const std::function<void(uint64_t)>& progress) {
  threads = std::max(threads, 1);
  // One scratch set per worker, made on first use by that worker.
  std::vector<std::unique_ptr<DeflateScratch>> scratch(static_cast<size_t>(threads));
  const bool crc = checksum == StreamChecksum::Crc32;
  OrderedPool<Piece> pool(threads, 2 * static_cast<size_t>(threads), [&](Piece& p, int worker) {
    // Indexed by worker, so a slot needs no lock while each worker number runs one piece at a
    // time.
    auto& mine = scratch[static_cast<size_t>(worker)];
    if (!mine) mine = std::make_unique<DeflateScratch>();
    const uint8_t* chunk = p.input.data() + p.dict;
    const size_t size = p.input.size() - p.dict;
    p.output.clear();
    // An empty error means success to write_oldest, so a failure without a message must be given
    // one.
    if (!deflate_chunk(chunk, size, p.dict, p.final, options, *mine, p.output, p.error) && p.error.empty())
      p.error = "compression failed";
    p.check = crc ? crc32_update(0, chunk, size) : adler32_update(1, chunk, size);
  });
  ReadAhead reader(read, kDeflateChunk, 2);
  std::vector<Piece> spare;
  result = {};
  result.check = crc ? 0 : 1;
  const auto write_oldest = [&]() {
    Piece p = pool.collect();
    if (!p.error.empty()) return error = p.error, false;
    if (!write(p.output.data(), p.output.size())) return error = "write error", false;
    const size_t size = p.input.size() - p.dict;
    // The length is the chunk's without its dictionary, whose bytes were already summed with the
    // previous piece.
    result.check = crc ? crc32_combine(result.check, p.check, size) : adler32_combine(result.check, p.check, size);
    result.size += size;
    if (progress) progress(result.size);
    spare.push_back(std::move(p));
    return true;
  };

  std::vector<uint8_t> chunk, next, window;
  reader.next(chunk);
  for (bool final = false; !final;) {
    // A full chunk is final only if nothing follows: exactly 128 KiB of input gives one final
    // piece. Empty input still submits one, so the stream gets its final block.
    final = chunk.size() < kDeflateChunk || !reader.next(next) || next.empty();
    Piece p;
    if (!spare.empty()) {
      p = std::move(spare.back());
      spare.pop_back();
    }
    p.input.assign(window.begin(), window.end());
    p.input.insert(p.input.end(), chunk.begin(), chunk.end());
    p.dict = window.size();
    p.final = final;
    p.error.clear();
    // The newest 32 KiB are the next chunk's dictionary.
    const size_t keep = std::min(p.input.size(), kDictionary);
    // Must precede the move of p into the pool.
    window.assign(p.input.end() - static_cast<std::ptrdiff_t>(keep), p.input.end());
    if (pool.full() && !write_oldest()) return false;
    pool.submit(std::move(p));
    std::swap(chunk, next);
  }
  while (pool.pending())
    if (!write_oldest()) return false;
  return true;
}

}  // namespace zqtool
