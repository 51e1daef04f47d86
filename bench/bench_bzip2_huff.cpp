// bench_bzip2_huff.cpp - speeds of move-to-front both ways and of the bzip2
// Huffman stage both ways (Init + Pack + Encode; Unpack + Decode), over the
// corpus cut into 900 kB blocks and taken through run-length coding, the
// transform, alphabet reduction and zero-run coding as a compressor would.
// No peer offers these stages alone; MB/s are of the block's transformed
// bytes (the move-to-front input), so the rows add up along the pipeline.

#include <bzlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench.hpp"
#include "bzip2_blocks.hpp"
#include "bzip2_peer.hpp"
#include "zqdc.h"

namespace {

using namespace zqbench::bzip2;

// Fills in the section name, so the checks below pass only a condition and the stage it covers.
void require(bool ok, const char* what) { zqbench::bzip2::require(ok, "bzip2-huff", what); }

// One block with the input and the expected output of each timed stage, so that a row can time its
// stage alone. prepare fills everything except coded, which run_set adds after the first encode.
struct Block {
  Bytes transformed;              // reduced transform output: the move-to-front input
  Bytes ranks;                    // move-to-front output
  std::vector<uint16_t> symbols;  // zero-run coded, end-of-block appended
  // Holds alpha_size counts, indexed by symbol; the last one belongs to end-of-block.
  std::vector<uint32_t> freq;
  int32_t alpha_size = 0;
  Bytes coded;  // context and codes, then padding
};

// The alphabet is the block's dict_size values plus two, and its highest symbol marks the end of
// the block. With dict_size 4, alpha_size is 6 and symbol 5 is appended. alpha_size has to be set
// before the push and before the frequencies are copied, since both use it.
Block prepare(const Bytes& raw) {
  StagedBlock staged = stage_block(raw);
  Block b;
  b.transformed = std::move(staged.transformed);
  b.ranks = std::move(staged.mtf);
  b.symbols = std::move(staged.symbols);
  b.alpha_size = staged.dict_size + 2;
  b.symbols.push_back(uint16_t(b.alpha_size - 1));
  b.freq.assign(staged.freq, staged.freq + b.alpha_size);
  // The end-of-block slot is cleared and then counted from the symbols themselves, so a count
  // already in the staged table cannot be added twice.
  b.freq[size_t(b.alpha_size - 1)] = 0;
  for (uint16_t s : b.symbols) s == b.alpha_size - 1 ? void(++b.freq[s]) : void();
  return b;
}

// Builds the tables, writes the context, then writes the codes straight after it. code and bits
// carry the partly filled byte from one call to the next, so they must not be reset between Pack
// and Encode. Returns the bytes used in out.
size_t encode(const Block& b, Bytes& state, Bytes& out) {
  auto* st = reinterpret_cast<ZqHuffEncState_BZ2*>(state.data());
  const int32_t n = int32_t(b.symbols.size());
  zqsEncodeHuffInit_BZ2_16u8u(b.alpha_size, b.freq.data(), b.symbols.data(), n, st);
  uint32_t code = 0;
  // cap goes in as the room in out and comes back as the bytes written, which is why it is set
  // again before the codes are encoded.
  int32_t bits = 0, cap = int32_t(out.size());
  zqsPackHuffContext_BZ2_16u8u(&code, &bits, out.data(), &cap, st);
  size_t used = size_t(cap);
  const uint16_t* p = b.symbols.data();
  int32_t left = n;
  cap = int32_t(out.size() - used);
  require(zqsEncodeHuff_BZ2_16u8u(&code, &bits, &p, &left, out.data() + used, &cap, st) == zqStsOk, "encode");
  used += size_t(cap);
  // Writes out the bits still held at the top of code, high byte first. With 11 bits left it
  // writes two bytes, bits going 11, 3, -5; the second byte carries 3 code bits and padding.
  for (; bits > 0; bits -= 8, code <<= 8) out[used++] = uint8_t(code >> 24);
  return used;
}

// Mirrors encode: Unpack moves p and left past the context and leaves unread bits in code and
// bits, and Decode goes on from exactly there.
void decode(const Block& b, Bytes& state, std::vector<uint16_t>& out) {
  auto* st = reinterpret_cast<ZqHuffDecState_BZ2*>(state.data());
  zqsDecodeHuffInit_BZ2_8u16u(b.alpha_size, st);
  uint32_t code = 0;
  int32_t bits = 0;
  const uint8_t* p = b.coded.data();
  int32_t left = int32_t(b.coded.size());
  zqsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &left, st);
  int32_t cap = int32_t(out.size());
  require(zqsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &left, out.data(), &cap, st) == zqStsOk, "decode");
}

// Prepares, encodes and checks every block before any timing, then prints the rows from those same
// blocks.
void run_set(const char* title, const Bytes& data) {
  std::vector<Block> blocks;
  for (const Bytes& raw : cut_blocks(data)) blocks.push_back(prepare(raw));
  int32_t enc_size = 0, dec_size = 0;
  // Run-length coding can turn four equal bytes into five, so a 900,000-byte block may reach
  // 1,125,000 symbols; the 2 leaves room for end-of-block.
  zqsEncodeHuffGetSize_BZ2_16u8u(int32_t(kBlock * 5 / 4 + 2), &enc_size);
  zqsDecodeHuffGetSize_BZ2_8u16u(int32_t(kBlock * 5 / 4 + 2), &dec_size);
  Bytes enc_state(static_cast<size_t>(enc_size)), dec_state(static_cast<size_t>(dec_size)), out(kBlock * 3 + 65536);
  std::vector<uint16_t> symbols(kBlock * 5 / 4 + 2);
  size_t bytes = 0, coded = 0, nsym = 0;
  for (Block& b : blocks) {
    const size_t n = encode(b, enc_state, out);
    // Copied out because the next block overwrites the shared buffer.
    b.coded.assign(out.begin(), out.begin() + long(n));
    b.coded.insert(b.coded.end(), 8, 0);  // what follows a block
    decode(b, dec_state, symbols);
    // symbols is sized for the largest block, so only the first b.symbols.size() entries are
    // compared.
    require(std::equal(b.symbols.begin(), b.symbols.end(), symbols.begin()), "round trip");
    // n leaves out the padding, so the printed size counts coded bytes only.
    bytes += b.transformed.size(), coded += n, nsym += b.symbols.size();
  }
  zqbench::print_header(std::string("bzip2 move-to-front and Huffman, ") + title +
                        " (MB/s of transformed block bytes; size: output)");
  Bytes work(kBlock * 2);
  // The state is set up again for each block because a block's ranks start from the initial list,
  // not from where the previous block left it.
  block_row("MTF forward", blocks, bytes, [&](const Block& b) {
    ZqMTFState s;
    zqsMTFInit_8u(&s);
    zqsMTFFwd_8u(b.transformed.data(), work.data(), int32_t(b.transformed.size()), &s);
  }, int64_t(bytes));
  block_row("MTF inverse", blocks, bytes, [&](const Block& b) {
    ZqMTFState s;
    zqsMTFInit_8u(&s);
    zqsMTFInv_8u(b.ranks.data(), work.data(), int32_t(b.ranks.size()), &s);
  }, int64_t(bytes));
  block_row("Huffman encode (Init + Pack + Encode)", blocks, bytes, [&](const Block& b) { encode(b, enc_state, out); },
      int64_t(coded));
  // Symbols are 16 bits wide, hence two bytes each in the size column.
  block_row("Huffman decode (Unpack + Decode)", blocks, bytes, [&](const Block& b) { decode(b, dec_state, symbols); },
      int64_t(nsym * 2));
  // For scale: libbz2 decompressing the whole data (all stages).
  const Bytes stream = libbz2_compress(data, 9);
  Bytes back(data.size());
  // This rate is over the raw data, while the rows above divide by the transformed bytes.
  const double s = zqbench::median_seconds([&] {
    unsigned int len = unsigned(back.size());
    BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(back.data()), &len,
                               const_cast<char*>(reinterpret_cast<const char*>(stream.data())), unsigned(stream.size()),
                               0, 0);
  }, 3);
  zqbench::print_row("  (libbz2 whole decompression, MB/s of output)", zqbench::rate(double(data.size()), s), 0,
                     int64_t(data.size()));
}

void run_bzip2_huff() {
  const Bytes& corpus = zqbench::corpus_concatenated();
  if (!corpus.empty()) run_set("corpus", corpus);
  Bytes noise(kBlock);
  uint32_t r = 99;
  // A fixed seed gives the same bytes on each run; the top byte is taken because the low bits of
  // such a generator repeat after short periods.
  for (auto& x : noise) x = uint8_t((r = r * 1103515245u + 12345u) >> 24);
  run_set("random bytes", noise);
}

const bool registered = zqbench::register_section("bzip2-huff", run_bzip2_huff);

}  // namespace
