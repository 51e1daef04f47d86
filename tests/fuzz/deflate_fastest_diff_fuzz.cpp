// deflate_fastest_diff_fuzz.cpp - differential libFuzzer target for the
// fastest Deflate encoder: the input is encoded in pieces it chooses (no
// flush until the last piece), from exact-size heap copies of each piece,
// with the window either in front of the piece in the same copy or in an
// exact-size buffer of its own (followed there by another copy of the piece,
// as a match may run on past the remembered data), into a destination of
// exactly the capacity it chooses, with the fixed codes or with tables built
// from the encoder's own statistics (statistics over the same pieces, then
// the table builder, then the encoder behind its generated header), and with
// a hash table that may start with entries no position ever reaches. With
// room enough the stream, closed with the end-of-block code, must inflate
// (zlib) to the source; with any room nothing may be written past the
// capacity and at most 16 bits may stay pending.
//
// Input: byte 0: window size; byte 1: hash size and table filling; byte 2:
// piece seed; byte 3: room; byte 4: mode (codes, window buffer, start
// position); rest: the source.

#include "fuzz_support.hpp"
#include "zqdc.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using zqfuzz::Heap;
using zqfuzz::require;

constexpr uint32_t kWindows[] = {256, 257, 1000, 4096, 32767, 32768, 32768, 32768};
constexpr uint32_t kHashes[] = {256, 1024, 16384, 65536};

// A table whose entries are never usable: the usual -32768, other values at
// least a window before position 0, or positions far beyond any source here.
std::vector<int32_t> first_table(uint32_t size, uint8_t seed) {
  std::vector<int32_t> t(size, -32768);
  if (seed < 64) return t;
  uint32_t state = seed * 2654435761u + 3;
  for (auto& e : t) {
    state = state * 1103515245u + 12345u;
    const uint32_t r = state >> 4;
    switch (r % 3) {
      case 0: e = -32768 - static_cast<int32_t>(r % 1000000); break;
      case 1: e = static_cast<int32_t>((1u << 30) + r % (1u << 30)); break;
      default: e = INT32_MIN + static_cast<int32_t>(r % 1000); break;
    }
  }
  return t;
}

struct Run {
  std::vector<uint8_t> stream;
  bool complete = false;
};

// One pass of the encoder (stats == false) or of the statistics (stats ==
// true) over the pieces; returns the stream, complete when every byte went in.
Run pass(const uint8_t* src, size_t n, uint32_t win, uint32_t hash, uint8_t table_seed, uint8_t piece_seed,
         bool own_window, uint32_t start, uint32_t capacity, const ZqDeflateHuffEntry* ll,
         const ZqDeflateHuffEntry* dc, uint32_t* lit_stat, uint32_t* dist_stat) {
  const bool stats = lit_stat != nullptr;
  zqfuzz::Sizes pieces(piece_seed, {16, 300, 5000, 70000});
  std::vector<int32_t> table = first_table(hash, table_seed);
  Heap dst(capacity);
  uint16_t bit_buf = ll ? 0 : 0b011;  // final block, fixed codes
  uint32_t bit_count = ll ? 0 : 3;
  uint32_t used = 0, pos = start;
  size_t done = 0, supplied = std::min<size_t>(n, static_cast<size_t>(pieces.next()));
  Run run;
  for (int calls = 0;; ++calls) {
    require(calls < (1 << 22));
    const size_t len = supplied - done;
    // The piece alone in its own buffer, the window (up to win bytes before
    // it) either in front of it or in a buffer of its own, which then goes on
    // with a copy of the piece (a match may run on past the remembered data).
    const size_t behind = std::min<size_t>(done, win);
    Heap joined(src + done - (own_window ? 0 : behind), len + (own_window ? 0 : behind));
    Heap window(src + done - behind, own_window ? behind + len : 0);
    const uint8_t* piece = joined.bytes + (own_window ? 0 : behind);
    const uint8_t* remembered = own_window ? window.bytes + behind : piece;
    const uint8_t* in = piece;
    uint32_t left = static_cast<uint32_t>(len);
    const int32_t flush = supplied == n ? 2 : 0;
    if (stats) {
      require(zqsDeflateLZ77FastestGetStat_8u(&in, &left, &pos, remembered, win, table.data(), hash, lit_stat,
                                              dist_stat, flush) == zqStsOk);
    } else {
      const uint32_t used_before = used;
      const ZqStatus st = zqsDeflateLZ77Fastest_8u(&in, &left, &pos, remembered, win, table.data(), hash, &bit_buf,
                                                   &bit_count, dst.bytes + used, capacity, &used, ll, dc, flush);
      // Only the first header may not fit; then nothing has moved.
      if (st == zqStsBadSize && ll && done == 0) {
        require(in == piece && left == len && used == 0);
        return run;
      }
      require(st == zqStsOk);
      require(used >= used_before && used <= capacity && bit_count <= 16);
      if (used == capacity) return run;  // full: the next call would be refused
    }
    const size_t consumed = len - left;
    require(in == piece + consumed && left <= len);
    done += consumed;
    if (done == n) break;
    if (left > 0 && flush == 2) return run;  // the room ran out
    if (consumed == 0 || left > 0) {
      if (supplied == n) return run;
      supplied = std::min<size_t>(n, supplied + static_cast<size_t>(pieces.next()));
    }
  }
  run.complete = true;
  if (stats) return run;
  // The end-of-block code behind the pending bits, then the last byte.
  const uint32_t eob_bits = ll ? ll[256].value : 0, eob_len = ll ? ll[256].codeLen : 7;
  uint64_t acc = (bit_buf & ((1u << bit_count) - 1)) | (uint64_t{eob_bits} << bit_count);
  run.stream.assign(dst.bytes, dst.bytes + used);
  for (uint32_t count = bit_count + eob_len; count > 0; count = count > 8 ? count - 8 : 0, acc >>= 8)
    run.stream.push_back(static_cast<uint8_t>(acc));
  return run;
}

bool inflates_to(const std::vector<uint8_t>& stream, const uint8_t* src, size_t n) {
  std::vector<uint8_t> restored(n + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = restored.data();
  z.avail_out = static_cast<uInt>(restored.size());
  const int rc = inflate(&z, Z_FINISH);
  const size_t produced = restored.size() - z.avail_out;
  inflateEnd(&z);
  return rc == Z_STREAM_END && produced == n && std::memcmp(restored.data(), src, n) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint32_t win = kWindows[data[0] % 8];
  const uint32_t hash = kHashes[data[1] % 4];
  const uint8_t table_seed = data[1];
  const uint8_t piece_seed = data[2];
  const uint8_t mode = data[4];
  const bool tables = mode & 1;
  const bool own_window = mode & 2;
  // Fixed codes may start anywhere; the tables' header goes out at position 0.
  const uint32_t start = (!tables && (mode & 4)) ? 0x7FFF0000u + (mode >> 3) * 97u : 0;
  const size_t n = size - 5;
  Heap src(data + 5, n);
  // Room for every byte as a 15-bit literal and the largest header, or less.
  const uint32_t generous = static_cast<uint32_t>(2 * n + ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES + 64);
  const uint32_t capacity = data[3] < 128 ? generous : 1 + data[3] * 37u % generous;

  std::array<ZqDeflateHuffEntry, 286> ll{};
  std::array<ZqDeflateHuffEntry, 30> dc{};
  if (tables) {
    std::array<uint32_t, 286> lit_stat{};
    std::array<uint32_t, 30> dist_stat{};
    const Run counted = pass(src.bytes, n, win, hash, table_seed, piece_seed, own_window, 0, 1, nullptr, nullptr,
                             lit_stat.data(), dist_stat.data());
    // Fewer than four bytes at the end are neither counted nor consumed.
    (void)counted;
    const ZqStatus st = zqsDeflateLZ77FastestGenHuffTable_8u(lit_stat.data(), dist_stat.data(), ll.data(), dc.data());
    require(st == zqStsOk || st == zqStsHuffLenOverflow);
    if (st != zqStsOk) return 0;
  }
  const Run run = pass(src.bytes, n, win, hash, table_seed, piece_seed, own_window, start, capacity,
                       tables ? ll.data() : nullptr, tables ? dc.data() : nullptr, nullptr, nullptr);
  if (capacity == generous) require(run.complete);
  if (run.complete) require(inflates_to(run.stream, src.bytes, n));
  return 0;
}
