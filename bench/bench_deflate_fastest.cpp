// bench_deflate_fastest.cpp - the one-pass fastest Deflate encoder (fixed
// codes, and tables from its own statistics with the generated header)
// against isa-l's isal_deflate level 1, libdeflate level 1 and zlib level 1
// on the same pieces in one run: the corpus in 64 KiB pieces, each file whole
// and the whole corpus as one piece, each piece its own raw Deflate stream
// (fresh tables), every stream checked by zlib's inflate. Ours and isa-l's
// are timed in alternating rounds; ratios are against isa-l.

#include "bench.hpp"
#include "zlib_peer.hpp"
#include "zqdc.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Piece = std::span<const uint8_t>;

// The farthest distance Deflate can express. The hash tables below are filled with its negative.
constexpr uint32_t kWindow = 32768;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "zqbench: %s\n", what.c_str());
  std::exit(1);
}

// The vectors run in parallel by piece index. All engines write into the same packed buffers, so
// packed and lengths describe only the engine that ran last, and a check must follow directly on
// the run it is meant for.
struct Pieces {
  std::vector<Piece> inputs;
  std::vector<Bytes> packed;  // one per input, with room for every engine's stream
  std::vector<size_t> lengths;
  double bytes = 0;
};

// block_size 0: each file whole; SIZE_MAX: the whole corpus as one piece.
Pieces pieces(size_t block_size) {
  Pieces p;
  if (block_size == SIZE_MAX) {
    p.inputs.push_back(Piece(zqbench::corpus_concatenated()));
  } else {
    for (const auto& f : zqbench::corpus()) {
      // For an empty file in whole-file mode the step is 0, but the loop below does not start
      // then, so it cannot spin.
      const size_t step = block_size ? block_size : f.bytes.size();
      for (size_t at = 0; at < f.bytes.size(); at += step)
        p.inputs.push_back(Piece(f.bytes).subspan(at, std::min(step, f.bytes.size() - at)));
    }
  }
  for (const auto& in : p.inputs) {
    // Fixed codes spend up to 9 bits on a literal, so a stream can outgrow its input by an eighth.
    // A quarter is reserved, plus the largest generated header and 64 bytes for the tail: 65536
    // input bytes get 81984 bytes and the header room.
    p.packed.emplace_back(in.size() + in.size() / 4 + ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES + 64);
    p.bytes += static_cast<double>(in.size());
  }
  p.lengths.resize(p.inputs.size());
  return p;
}

// One stream per piece: our encoder in one call with flush, then the
// end-of-block code and the last byte.
struct Ours {
  uint32_t hash_size;
  bool with_tables;
  std::vector<int32_t> table;

  // With own tables the piece is read twice, once for statistics and once for encoding; with fixed
  // codes only once. Both ways end in the same encoder call and the same tail, differing in the
  // starting bits, the end-of-block code and the table pointers.
  size_t encode(Piece in, Bytes& out) {
    table.assign(hash_size, -32768);
    ZqDeflateHuffEntry lit[286], dist[30];
    ZqDeflateHuffEntry eob{0, 7};  // fixed code of symbol 256
    uint16_t bits = 0b011;         // final block, fixed codes
    uint32_t bit_count = 3;
    if (with_tables) {
      uint32_t lit_stat[286] = {}, dist_stat[30] = {};
      const uint8_t* src = in.data();
      uint32_t len = static_cast<uint32_t>(in.size()), pos = 0;
      zqsDeflateLZ77FastestGetStat_8u(&src, &len, &pos, src, kWindow, table.data(), hash_size, lit_stat, dist_stat,
                                      2);
      if (zqsDeflateLZ77FastestGenHuffTable_8u(lit_stat, dist_stat, lit, dist) != zqStsOk) fail("GenHuffTable");
      // The statistics pass has left its positions in the table. Encoding starts again at position
      // 0, where those entries would refer to data still ahead, so the table is reset.
      table.assign(hash_size, -32768);
      eob = lit[256];
      // Nothing is pending at the start in this case: the three header bits set above belong to
      // the fixed-code block only.
      bits = 0;
      bit_count = 0;
    }
    const uint8_t* src = in.data();
    uint32_t len = static_cast<uint32_t>(in.size()), pos = 0, used = 0;
    // Null table pointers go with fixed codes. The output buffer must take the whole piece in one
    // call, so input left over counts as a failure just like a bad status.
    if (zqsDeflateLZ77Fastest_8u(&src, &len, &pos, src, kWindow, table.data(), hash_size, &bits, &bit_count,
                                 out.data(), static_cast<uint32_t>(out.size()), &used, with_tables ? lit : nullptr,
                                 with_tables ? dist : nullptr, 2) != zqStsOk ||
        len != 0)
      fail("zqsDeflateLZ77Fastest_8u");
    // The pending bits stay at the bottom and the end-of-block code goes above them. At most 16
    // pending bits and a code of at most 15 fit into 32.
    uint32_t acc = bits | uint32_t{eob.value} << bit_count;
    // Writes low bytes first and pads the last with zero bits. With 3 pending bits and the 7-bit
    // fixed code, n is 10, then 2, then 0, which makes two bytes. The test against 8 keeps the
    // unsigned count from wrapping below zero.
    for (uint32_t n = bit_count + eob.codeLen; n > 0; n = n > 8 ? n - 8 : 0, acc >>= 8) out[used++] = uint8_t(acc);
    return used;
  }
};

struct Isal {
  Bytes level_buf = Bytes(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream s{};

  size_t encode(Piece in, Bytes& out) {
    // Resets the stream for each piece so that no history carries over. It also restores default
    // settings, so the fields must be set after it.
    isal_deflate_init(&s);
    s.level = 1;
    s.level_buf = level_buf.data();
    s.level_buf_size = static_cast<uint32_t>(level_buf.size());
    s.end_of_stream = 1;
    s.flush = NO_FLUSH;
    s.next_in = const_cast<uint8_t*>(in.data());
    s.avail_in = static_cast<uint32_t>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uint32_t>(out.size());
    // COMP_OK alone does not prove a finished stream, as isa-l also returns it when the output
    // buffer is full. Hence the checks that all input was taken and the end state was reached.
    if (isal_deflate(&s) != COMP_OK || s.avail_in != 0 || s.internal_state.state != ZSTATE_END) fail("isal_deflate");
    return out.size() - s.avail_out;
  }
};

// Owns its compressor and frees it on destruction, so it must be passed by reference and not
// copied.
struct Libdeflate {
  libdeflate_compressor* c = libdeflate_alloc_compressor(1);
  ~Libdeflate() { libdeflate_free_compressor(c); }
  size_t encode(Piece in, Bytes& out) {
    const size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    if (n == 0) fail("libdeflate_deflate_compress");
    return n;
  }
};

template <typename Engine>
void run_all(Engine& e, Pieces& p) {
  for (size_t i = 0; i < p.inputs.size(); ++i) p.lengths[i] = e.encode(p.inputs[i], p.packed[i]);
}

// Inflates what the last run_all left in the buffers and returns the summed stream length. It
// copies every piece and stream, so it belongs outside any timing.
size_t checked_size(const Pieces& p, const std::string& what) {
  size_t n = 0;
  for (size_t i = 0; i < p.inputs.size(); ++i) {
    const Bytes stream(p.packed[i].begin(), p.packed[i].begin() + static_cast<ptrdiff_t>(p.lengths[i]));
    if (!zqbench::zlib_inflates_to(stream, Bytes(p.inputs[i].begin(), p.inputs[i].end())))
      fail("round trip of " + what + " failed");
    n += p.lengths[i];
  }
  return n;
}

template <typename Engine>
void row_against_isal(const std::string& label, Engine& e, Isal& isal, Pieces& p, double& isal_rate) {
  double ours_s, isal_s;
  zqbench::fastest_of_rounds([&] { run_all(e, p); }, [&] { run_all(isal, p); }, ours_s, isal_s);
  // The alternating rounds let both engines write into the same buffers. Running ours once more
  // makes sure the check and the size below are about our streams and not isa-l's.
  run_all(e, p);
  const size_t size = checked_size(p, label);
  // Keeps isa-l's best rate over all rows of the mode; the isa-l, libdeflate and zlib rows printed
  // later use it.
  isal_rate = std::max(isal_rate, zqbench::rate(p.bytes, isal_s));
  zqbench::print_row(label, zqbench::rate(p.bytes, ours_s), zqbench::rate(p.bytes, isal_s),
                     static_cast<int64_t>(size));
}

void run_deflate_fastest() {
  Isal isal;
  Libdeflate ld;
  for (size_t block : {size_t{65536}, size_t{0}, SIZE_MAX}) {
    Pieces p = pieces(block);
    if (p.inputs.empty()) return;
    const char* mode = block == 65536 ? "64 KiB pieces" : block == 0 ? "whole files" : "the whole corpus as one piece";
    zqbench::print_header(std::string("Fastest Deflate, ") + mode + ", raw Deflate streams (MB/s of input, " +
                          std::to_string(static_cast<long long>(p.bytes)) + " bytes; ratio = ours / isa-l level 1)");
    double isal_rate = 0;
    for (uint32_t hash : {16384u, 65536u}) {
      const std::string h = " (hash " + std::to_string(hash) + ")";
      Ours fixed{hash, false, {}};
      row_against_isal("zq fastest, fixed codes" + h, fixed, isal, p, isal_rate);
      Ours tables{hash, true, {}};
      row_against_isal("zq fastest, own tables" + h, tables, isal, p, isal_rate);
    }
    // Encodes again for the same reason as in row_against_isal: the buffers must hold isa-l's
    // streams when they are checked.
    run_all(isal, p);
    zqbench::print_row("isa-l isal_deflate level 1", isal_rate, 0, static_cast<int64_t>(checked_size(p, "isa-l")));
    const double ld_s = zqbench::median_seconds([&] { run_all(ld, p); }, 3);
    zqbench::print_row("libdeflate -1", zqbench::rate(p.bytes, ld_s), isal_rate,
                       static_cast<int64_t>(checked_size(p, "libdeflate")));
    // zlib is left out when the corpus is one piece. In the other modes its time includes copying
    // each piece into a vector, which the helper requires.
    if (block != SIZE_MAX) {
      std::vector<Bytes> zl(p.inputs.size());
      const double zl_s = zqbench::median_seconds(
          [&] {
            for (size_t i = 0; i < p.inputs.size(); ++i)
              zl[i] = zqbench::zlib_raw_deflate(Bytes(p.inputs[i].begin(), p.inputs[i].end()), 1);
          },
          3);
      size_t n = 0;
      for (const auto& z : zl) n += z.size();
      zqbench::print_row("zlib -1", zqbench::rate(p.bytes, zl_s), isal_rate, static_cast<int64_t>(n));
    }
  }
}

const bool registered = zqbench::register_section("deflate_fastest", run_deflate_fastest);

}  // namespace
