// deflate_stream.cpp - raw Deflate compression of a whole buffer, or of one
// independent piece of a stream primed with the input before it, with the
// library's pieces: the LZ77 matcher fills a block of items and counts their
// symbols, an optimal prefix code for the counts (the fastest encoder's table
// builder when a code would pass 15 bits) and that encoder's header generator
// give a dynamic block header, and zqsDeflateHuff_8u writes the items.
// A block ends where the symbol statistics change (or at 65535 items), and
// each block is written dynamic, fixed or stored, whichever is smallest.
// --fastest runs the one-pass encoder over the whole buffer (or piece) as
// one block, stored instead when that is smaller.

#include "formats/deflate_stream.hpp"
#include "formats/terminal_progress.hpp"

#include "deflate_common/rfc1951.hpp"
#include "zqdc.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zqtool {
namespace {

namespace rfc1951 = zq::deflate_common;

constexpr uint32_t kWindow = rfc1951::kMaxWindowSize;
constexpr uint32_t kHashEntries = 65536;
// Items per block: fewer than 65536 keeps the 16-bit counts exact, and the
// largest such blocks spread the header (all 316 code lengths) the thinnest:
// on the corpus 65535-item blocks came out 0.1% smaller than 16383-item ones.
constexpr uint32_t kBlockItems = 65535;
// Bytes handed to one matcher call: small enough that positions rebase only
// near 2^31, large enough that call overhead does not show.
constexpr uint32_t kCallBytes = 1u << 20;
constexpr uint32_t kStoredMax = 65535;  // bytes in one stored block
constexpr size_t kHeaderRoom = ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES;  // the longest header the generator writes
constexpr size_t kKeptCodedBytes = 4u << 20;  // the largest one-pass buffer deflate_raw keeps

constexpr int kLitLen = rfc1951::kLitLenSymbols;
constexpr int kDist = rfc1951::kDistanceCodes;
constexpr int kEndOfBlock = rfc1951::kEndOfBlock;

// zq -1 .. -9 to matcher levels (index: zq level):
//   -1          greedy, 2 candidates          level 1's search with kLevel1Params
//   -2, -3      greedy, 4 candidates          matcher levels 2, 3
//   -4          greedy, 48 candidates         matcher level 4
//   -5          lazy, 32 candidates           matcher level 5
//   -6          lazy, 48 candidates           level 6's search with kLevel6Params
//   -7, -8      lazy, 192 / 256 candidates    matcher levels 8, 9
//   -9          lazy, 512 candidates          matcher level 19
// (matcher level 7 compresses the corpus only 0.03% better than 6, so -7
// takes level 8 and the steps from -6 to -9 stay apart)
// Measured on the corpus against zlib: -1 is faster than zlib -1 and 6%
// smaller, -6 faster than zlib -6 at its size, -9 twice as fast as zlib -9
// and slightly smaller (bench/bench_deflate.cpp prints the figures).
constexpr std::array<int, 10> kMatcherLevels = {0, 1, 2, 3, 4, 5, 6, 8, 9, 19};
// -1's greedy search: 2 candidates a position (a match of 8 or more ends it),
// inner positions entered for matches up to 32 bytes. Measured on the corpus
// against matcher level 1 (4 candidates, inner positions up to 8): 4-6%
// faster at 0.02-0.08% more bytes (within 0.5% of libdeflate -1 in 64 KiB
// chunks, per file and as one stream); 3 candidates or inner positions up to
// 16 gave smaller output but no speed, 2 candidates up to 24 more bytes.
constexpr ZqDeflateLZ77Params kLevel1Params = {2, 8, 8, 32};
// -6's lazy search: 48 candidates a position (a quarter of them once a match
// of 8 is found, none once one of 256), against matcher level 6's 128: 20-25%
// faster at 0.2-0.3% more bytes on the corpus (within 0.4% of libdeflate -6
// in 64 KiB chunks, per file and as one stream); 64 candidates were 0.2% and
// 12-15% apart, 64 with a quarter from 4 bytes on 0.3% and 27%.
constexpr ZqDeflateLZ77Params kLevel6Params = {48, 8, 256, 16};

// A matcher level, with the parameters that replace its row (or null).
struct MatcherChoice {
  int level;
  const ZqDeflateLZ77Params* params;
};

using rfc1951::distance_extra_bits;
using rfc1951::length_extra_bits;
using rfc1951::reverse_bits;

struct CodeTables {
  std::array<ZqDeflateHuffEntry, kLitLen> lit_len{};
  std::array<ZqDeflateHuffEntry, kDist> dist{};
};

// The RFC 1951 fixed codes, first bit in bit 0.
CodeTables fixed_codes() {
  CodeTables t;
  for (uint32_t s = 0; s < kLitLen; ++s) {
    const uint32_t length = rfc1951::fixed_lit_len_bits(s);
    t.lit_len[s] = {static_cast<uint16_t>(reverse_bits(rfc1951::kFixedLitLenCodes[s], length)),
                    static_cast<uint16_t>(length)};
  }
  for (uint32_t s = 0; s < kDist; ++s)
    t.dist[s] = {static_cast<uint16_t>(reverse_bits(s, rfc1951::kFixedDistBits)), rfc1951::kFixedDistBits};
  return t;
}

// Bits packed from bit 0 into `out`; whole bytes go out at once.
class BitSink {
 public:
  explicit BitSink(std::vector<uint8_t>& out) : out_(out) {}

  void put(uint32_t bits, uint32_t count) {
    acc_ |= static_cast<uint64_t>(bits) << count_;
    count_ += count;
    while (count_ >= 8) {
      out_.push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  void align() {
    if (count_) put(0, 8 - count_);
  }
  void bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  uint32_t pending() const { return static_cast<uint32_t>(acc_); }
  uint32_t pending_count() const { return count_; }

  // Items through the library's coder, behind the pending bits, by way of
  // `scratch` (room for 6 bytes per item and 8 more), which unlike the
  // output needs no clearing before the coder writes it.
  bool items(const uint8_t* lit_len, const uint16_t* dist, uint32_t count, const CodeTables& codes,
             uint8_t* scratch) {
    uint16_t bit_buf = static_cast<uint16_t>(acc_);
    uint32_t bit_count = count_;
    uint32_t pos = 0;
    ZqStatus st = zqsDeflateHuff_8u(lit_len, dist, count, &bit_buf, &bit_count, codes.lit_len.data(),
                                    codes.dist.data(), scratch, &pos);
    out_.insert(out_.end(), scratch, scratch + pos);
    acc_ = bit_buf;
    count_ = bit_count;
    return st == zqStsOk;
  }
  // The header generator's bits from bit `from` on.
  void header_bits(const uint8_t* header, uint32_t from, uint32_t to) {
    for (uint32_t bit = from; bit < to;) {
      uint32_t n = std::min<uint32_t>(8 - bit % 8, to - bit);
      put((header[bit / 8] >> (bit % 8)) & ((1u << n) - 1), n);
      bit += n;
    }
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  uint32_t count_ = 0;
};

struct Block {
  const uint8_t* bytes;  // the input the items cover
  size_t size;
  const uint8_t* lit_len;
  const uint16_t* dist;
  uint32_t items;
  std::array<uint32_t, kLitLen> lit_counts;
  std::array<uint32_t, kDist> dist_counts;
};

// Bits of the counted symbols and their extra bits with the given codes
// (the end-of-block code counted once).
uint64_t coded_bits(const std::array<uint32_t, kLitLen>& lit_counts, const std::array<uint32_t, kDist>& dist_counts,
                    const CodeTables& codes) {
  uint64_t bits = codes.lit_len[kEndOfBlock].codeLen;
  for (int s = 0; s < kLitLen; ++s) {
    if (s == kEndOfBlock) continue;
    uint32_t extra = s > kEndOfBlock ? static_cast<uint32_t>(length_extra_bits(s - kEndOfBlock - 1)) : 0;
    bits += static_cast<uint64_t>(lit_counts[s]) * (codes.lit_len[s].codeLen + extra);
  }
  for (int s = 0; s < kDist; ++s) {
    bits += static_cast<uint64_t>(dist_counts[s]) * (codes.dist[s].codeLen + static_cast<uint32_t>(distance_extra_bits(s)));
  }
  return bits;
}

// Dynamic codes for the counts and the bits of their header; false when the
// table builder or the header generator fails.
bool dynamic_codes(std::array<uint32_t, kLitLen>& lit_counts, const std::array<uint32_t, kDist>& dist_counts,
                   CodeTables& codes, uint8_t* header, uint32_t& header_bits) {
  lit_counts[kEndOfBlock] = 1;
  uint32_t header_bytes = 0;
  return zqsDeflateLZ77FastestGenHuffTable_8u(lit_counts.data(), dist_counts.data(), codes.lit_len.data(),
                                              codes.dist.data()) == zqStsOk &&
         zqsDeflateLZ77FastestGenHeader_8u(codes.lit_len.data(), codes.dist.data(), header, &header_bytes,
                                           &header_bits) == zqStsOk;
}

// An optimal prefix code for counts[0..n): codes only for the symbols that
// occur (at least two symbols get one, so that the code is complete), in
// canonical order, first bit in bit 0. False when a code would be longer than
// 15 bits; the library's table builder then limits the lengths. Unlike that
// builder's tables (a code for every symbol, as the one-pass encoder needs for
// input that its counts have not seen) this spends no code space on absent
// symbols: 0.14-0.38% fewer bits for the items of the corpus files.
bool optimal_code(const uint32_t* counts, int n, ZqDeflateHuffEntry* codes) {
  constexpr uint32_t kMaxBits = 15;
  // Used symbols by count, then symbol.
  std::array<uint32_t, kLitLen> order, other;
  int m = 0;
  uint32_t all_counts = 0;
  for (int s = 0; s < n; ++s) {
    codes[s] = {0, 0};
    if (counts[s]) order[m++] = static_cast<uint32_t>(s), all_counts |= counts[s];
  }
  if (m < 2) {  // one symbol or none: two codes of one bit
    const uint32_t a = m ? order[0] : 0, b = a == 0 ? 1 : 0;
    codes[std::min(a, b)] = {0, 1};
    codes[std::max(a, b)] = {1, 1};
    return true;
  }
  if (all_counts < 65536 && m > 32) {
    // A block's counts, many symbols: a stable radix sort on the counts' two
    // bytes of the symbols in order, without the comparison sort's
    // mispredicted branches (about 1% of -1's time on 64 KiB chunks).
    for (uint32_t shift = 0; shift < 16 && (all_counts >> shift) != 0; shift += 8) {
      std::array<uint32_t, 257> at{};
      for (int i = 0; i < m; ++i) ++at[((counts[order[i]] >> shift) & 255) + 1];
      for (int d = 0; d < 256; ++d) at[d + 1] += at[d];
      for (int i = 0; i < m; ++i) other[at[(counts[order[i]] >> shift) & 255]++] = order[i];
      std::swap(order, other);
    }
  } else {
    // One key each, the count above the symbol's 9 bits.
    std::array<uint64_t, kLitLen> keys;
    for (int i = 0; i < m; ++i) keys[i] = static_cast<uint64_t>(counts[order[i]]) << 9 | order[i];
    std::sort(keys.begin(), keys.begin() + m);
    for (int i = 0; i < m; ++i) order[i] = static_cast<uint32_t>(keys[i] & 511);
  }
  // Two queues: the sorted leaves and the merged nodes, which come out in
  // order of weight. Nodes 0..m-1 are leaves, m.. the merged ones.
  std::array<uint64_t, 2 * kLitLen> weight;
  std::array<uint32_t, 2 * kLitLen> parent;
  for (int i = 0; i < m; ++i) weight[i] = counts[order[i]];
  int leaf = 0, merged = m, next = m;
  auto take = [&] { return leaf < m && (merged == next || weight[leaf] <= weight[merged]) ? leaf++ : merged++; };
  while (next < 2 * m - 1) {
    const int a = take(), b = take();
    weight[next] = weight[a] + weight[b];
    parent[a] = parent[b] = static_cast<uint32_t>(next);
    ++next;
  }
  std::array<uint32_t, 2 * kLitLen> depth;
  depth[2 * m - 2] = 0;
  for (int i = 2 * m - 3; i >= 0; --i) depth[i] = depth[parent[i]] + 1;
  std::array<uint32_t, kMaxBits + 2> per_length{};
  for (int i = 0; i < m; ++i) {
    if (depth[i] > kMaxBits) return false;
    codes[order[i]].codeLen = static_cast<uint16_t>(depth[i]);
    ++per_length[depth[i]];
  }
  // Canonical codes: by length, then by symbol.
  std::array<uint32_t, kMaxBits + 2> next_code{};
  for (uint32_t len = 1, code = 0; len <= kMaxBits; ++len) {
    code = (code + per_length[len - 1]) << 1;
    next_code[len] = code;
  }
  for (int s = 0; s < n; ++s)
    if (uint32_t len = codes[s].codeLen)
      codes[s].value = static_cast<uint16_t>(reverse_bits(next_code[len]++, len));
  return true;
}

// Codes for the counts of matched items and the bits of their header.
bool block_codes(std::array<uint32_t, kLitLen>& lit_counts, const std::array<uint32_t, kDist>& dist_counts,
                 CodeTables& codes, uint8_t* header, uint32_t& header_bits) {
  lit_counts[kEndOfBlock] = 1;
  if (!optimal_code(lit_counts.data(), kLitLen, codes.lit_len.data()) ||
      !optimal_code(dist_counts.data(), kDist, codes.dist.data()))
    return dynamic_codes(lit_counts, dist_counts, codes, header, header_bits);
  uint32_t header_bytes = 0;
  return zqsDeflateLZ77FastestGenHeader_8u(codes.lit_len.data(), codes.dist.data(), header, &header_bytes,
                                           &header_bits) == zqStsOk;
}

void write_stored(BitSink& sink, const uint8_t* bytes, size_t size, bool final) {
  do {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, kStoredMax));
    size -= n;
    sink.put(final && size == 0 ? 1 : 0, 3);  // BFINAL, BTYPE 00
    sink.align();
    sink.put(n | (static_cast<uint32_t>(~n & 0xFFFF) << 16), 32);
    sink.bytes(bytes, n);
    bytes += n;
  } while (size > 0);
}

bool write_block(BitSink& sink, Block& b, bool final, uint8_t* scratch, std::string& error) {
  static const CodeTables kFixed = fixed_codes();
  CodeTables dynamic;
  uint8_t header[kHeaderRoom];
  uint32_t header_bits = 0;
  const bool dynamic_ok = block_codes(b.lit_counts, b.dist_counts, dynamic, header, header_bits);
  const uint64_t fixed_cost = 3 + coded_bits(b.lit_counts, b.dist_counts, kFixed);
  const uint64_t dynamic_cost = dynamic_ok ? header_bits + coded_bits(b.lit_counts, b.dist_counts, dynamic) : UINT64_MAX;
  // A stored block: 3 header bits padded to a byte (at most 10 bits), LEN and NLEN, the bytes.
  const uint64_t stored_cost = (b.size / kStoredMax + 1) * (10 + 32) + 8 * static_cast<uint64_t>(b.size);
  if (stored_cost < std::min(fixed_cost, dynamic_cost)) {
    write_stored(sink, b.bytes, b.size, final);
    return true;
  }
  const bool use_dynamic = dynamic_cost < fixed_cost;
  const CodeTables& codes = use_dynamic ? dynamic : kFixed;
  const uint32_t final_bit = final ? 1 : 0;
  if (use_dynamic) {
    sink.put(final_bit | (2u << 1), 3);  // BFINAL, BTYPE 10 in place of the generator's own three bits
    sink.header_bits(header, 3, header_bits);
  } else {
    sink.put(final_bit | (1u << 1), 3);  // BTYPE 01
  }
  if (!sink.items(b.lit_len, b.dist, b.items, codes, scratch)) return error = "Huffman coding failed", false;
  sink.put(codes.lit_len[kEndOfBlock].value, codes.lit_len[kEndOfBlock].codeLen);
  return true;
}

}  // namespace

// The hash tables and item arrays of the matcher, kept from chunk to chunk.
// Made without clearing (a 64 KiB input would otherwise clear 1.2 MB): the
// tables are filled by start() or left as the last piece's matching left
// them (see start_matching()), the item arrays and the coder's buffer are
// written before they are read.
struct DeflateScratch::Tables {
  std::vector<int32_t> head = std::vector<int32_t>(kHashEntries, -static_cast<int32_t>(kWindow));
  std::vector<int32_t> prev = std::vector<int32_t>(kWindow, -static_cast<int32_t>(kWindow));
  bool tables_empty = true;  // head and prev as made, not yet used
  // After a piece matched to its end, every entry of head and prev is a
  // position below matched_end (or filled): from matched_end + kWindow on,
  // none of them is ever a candidate.
  bool matched = false;
  uint32_t matched_end = 0;
  std::unique_ptr<uint8_t[]> lit_len = std::make_unique_for_overwrite<uint8_t[]>(kBlockItems);
  std::unique_ptr<uint16_t[]> dist = std::make_unique_for_overwrite<uint16_t[]>(kBlockItems);
  std::unique_ptr<uint8_t[]> items_coded = std::make_unique_for_overwrite<uint8_t[]>(6 * kBlockItems + 8);
  std::vector<uint8_t> coded;  // the fastest encoder's output buffer

  // Empty tables, primed with the `dict_size` bytes in front of `data` (at
  // most a window); returns the stream position of data[0].
  uint32_t start(const uint8_t* data, size_t dict_size, bool four_byte_hash) {
    matched = false;
    if (!tables_empty) {
      std::fill(head.begin(), head.end(), -static_cast<int32_t>(kWindow));
      std::fill(prev.begin(), prev.end(), -static_cast<int32_t>(kWindow));
    }
    tables_empty = false;
    const uint32_t k = static_cast<uint32_t>(std::min<size_t>(dict_size, kWindow));
    if (k < (four_byte_hash ? 4u : 3u)) return 0;
    // The dictionary is the window already: the library copies it onto itself.
    uint8_t* window = const_cast<uint8_t*>(data - k);
    zqsDeflateDictionarySet_8u(window, k, head.data(), kHashEntries, prev.data(), window, kWindow,
                               four_byte_hash ? 1 : 0);
    return k;
  }

  // The same for the matchers without filling the tables when the last
  // piece's matching left them: its positions go on a window past that
  // piece's end, so that nothing it entered is a candidate, as though the
  // tables had been filled (the matchers' results depend on positions only
  // through that). The dictionary goes in as the library would load it,
  // every position but the last 257. Positions start again from 0 (a fill)
  // long before they come near the matchers' rebasing. matched_end is set by
  // the caller once the piece is matched to its end.
  uint32_t start_matching(const uint8_t* data, size_t dict_size, bool four_byte_hash) {
    constexpr uint32_t kRestartFrom = 1u << 30;
    if (!matched || matched_end > kRestartFrom) return start(data, dict_size, four_byte_hash);
    matched = false;
    const uint32_t first = matched_end + kWindow;
    const uint32_t k = static_cast<uint32_t>(std::min<size_t>(dict_size, kWindow));
    const uint32_t m = four_byte_hash ? 4u : 3u;
    if (k < m) return first;
    if (k >= 258)
      zqsDeflateUpdateHash_8u(data - k, first, k - 258 + m, head.data(), kHashEntries, prev.data(), kWindow,
                              four_byte_hash ? 1 : 0);
    return first + k;
  }
};

DeflateScratch::DeflateScratch() : tables(std::make_unique<Tables>()) {}
DeflateScratch::~DeflateScratch() = default;

namespace {

// Where the statistics change a block ends. The matcher fills the block in
// steps of kSplitItems items, each with its own counts; a step starts a new
// block when coding it and the open block each with their own codes is
// estimated to save more than kSplitBits plus kSplitBitsPerSymbol per symbol
// the step uses (a header's worth, and the entropy's shortfall on few items)
// over coding both with one code. The estimate is the entropy of the counts,
// which Huffman codes follow closely; it costs a few hundred multiply-adds per
// step. Measured on the corpus at -1 and -6 (bench/bench_deflate.cpp): steps
// of 4096 or 6144 items split too often inside a file, 16384 cut file
// boundaries too coarsely; the whole corpus as one stream went from 1.8% to
// 0.2-0.3% larger than each file on its own. With a block of the maximal
// 65535 items a step is shorter so that the block ends there.
constexpr uint32_t kSplitItems = 8192;
constexpr float kSplitBits = 1200;
constexpr float kSplitBitsPerSymbol = 3;

// n * log2(n) to about 1e-4 relative: the exponent exactly, the mantissa's
// logarithm by a polynomial.
inline float n_log2_n(uint32_t n) {
  const float x = static_cast<float>(n);
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const float e = static_cast<float>(static_cast<int32_t>(bits >> 23) - 127);
  bits = (bits & 0x7FFFFFu) | 0x3F800000u;
  float m;
  std::memcpy(&m, &bits, sizeof m);
  const float l = -1.7417939f + (2.8212026f + (-1.4699568f + (0.44717955f - 0.056570851f * m) * m) * m) * m;
  return x * (e + l);
}

// Symbol bits (extra bits left out) of the counts at their entropy.
struct Histogram {
  std::array<uint32_t, kLitLen> lit{};
  std::array<uint32_t, kDist> dist{};
};

float entropy_bits(const Histogram& h, uint32_t* distinct = nullptr) {
  uint32_t lit_total = 0, dist_total = 0, k = 0;
  float sum = 0;
  for (uint32_t c : h.lit)
    if (c) lit_total += c, sum += n_log2_n(c), ++k;
  for (uint32_t c : h.dist)
    if (c) dist_total += c, sum += n_log2_n(c), ++k;
  if (distinct) *distinct = k;
  return n_log2_n(lit_total) + n_log2_n(dist_total) - sum;
}

// The entropy of a + b, without building the sum.
float merged_entropy_bits(const Histogram& a, const Histogram& b) {
  uint32_t lit_total = 0, dist_total = 0;
  float sum = 0;
  for (int s = 0; s < kLitLen; ++s)
    if (uint32_t c = a.lit[s] + b.lit[s]) lit_total += c, sum += n_log2_n(c);
  for (int s = 0; s < kDist; ++s)
    if (uint32_t c = a.dist[s] + b.dist[s]) dist_total += c, sum += n_log2_n(c);
  return n_log2_n(lit_total) + n_log2_n(dist_total) - sum;
}

// The blocks of data[0..size), matched against the dictionary in front of it
// too; the last block is final when `final`, else the piece ends with an
// empty stored block on a byte boundary.
bool deflate_blocks(const uint8_t* data, size_t size, size_t dict_size, bool final, MatcherChoice matcher,
                    uint32_t block_items,
                    const std::function<void(uint64_t)>& report_progress, DeflateScratch::Tables& m,
                    std::vector<uint8_t>& out, std::string& error) {
  BitSink sink(out);
  size_t at = 0;
  // Levels 0, 10 and 20 (single probe) hash 3 bytes, every other level 4.
  const int level = matcher.level;
  uint32_t pos = m.start_matching(data, dict_size, level % 10 != 0);
  // The open block: its first byte, its items at the front of the arrays, their counts and entropy.
  size_t block_start = 0;
  uint32_t used = 0;
  Histogram block;
  float block_bits = 0;
  auto write = [&](size_t end, uint32_t items, const Histogram& h, bool last) {
    Block b{data + block_start, end - block_start, m.lit_len.get(), m.dist.get(), items, h.lit, h.dist};
    return write_block(sink, b, last, m.items_coded.get(), error);
  };
  do {
    // One step: at most kSplitItems items (the block's room when smaller), with its own counts.
    std::array<ZqDeflateHuffEntry, kLitLen> lit_stat{};
    std::array<ZqDeflateHuffEntry, kDist> dist_stat{};
    const size_t step_start = at;
    const uint32_t step_room = std::min(kSplitItems, block_items - used);
    int32_t room = static_cast<int32_t>(step_room);
    while (room > 0 && at < size) {
      const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(size - at, kCallBytes));
      const int32_t flush = at + chunk == size ? 2 : 0;
      const uint8_t* in = data + at;
      uint32_t left = chunk;
      const uint32_t filled = used + step_room - static_cast<uint32_t>(room);
      // A level's row replaced by parameters of our own goes to the level's
      // function: lazy for a last digit of 5..9, else greedy.
      const auto own = level % 10 >= 5 ? zqsDeflateLZ77Slow_8u : zqsDeflateLZ77Fast_8u;
      ZqStatus st = matcher.params
                        ? own(&in, &left, &pos, in, kWindow, m.head.data(), m.prev.data(), kHashEntries,
                              lit_stat.data(), dist_stat.data(), m.lit_len.get() + filled, m.dist.get() + filled,
                              &room, matcher.params, flush)
                        : zqsDeflateLZ77_8u(&in, &left, &pos, in, kWindow, m.head.data(), m.prev.data(),
                                            kHashEntries, lit_stat.data(), dist_stat.data(),
                                            m.lit_len.get() + filled, m.dist.get() + filled, &room, level, flush);
      if (st != zqStsOk) return error = "LZ77 matching failed (status " + std::to_string(st) + ")", false;
      at = static_cast<size_t>(in - data);
    }
    const uint32_t step_items = step_room - static_cast<uint32_t>(room);
    Histogram step;
    for (int s = 0; s < kLitLen; ++s) step.lit[s] = lit_stat[s].value;
    for (int s = 0; s < kDist; ++s) step.dist[s] = dist_stat[s].value;
    if (used == 0) {
      block = step;
      block_bits = entropy_bits(step);
      used = step_items;
    } else {
      const float merged_bits = merged_entropy_bits(block, step);
      uint32_t k = 0;
      const float step_bits = entropy_bits(step, &k);
      if (block_bits + step_bits + kSplitBits + kSplitBitsPerSymbol * static_cast<float>(k) < merged_bits) {
        // The step begins a block of its own: the open one ends before it.
        if (!write(step_start, used, block, false)) return false;
        report_progress(step_start);
        std::memmove(m.lit_len.get(), m.lit_len.get() + used, step_items);
        std::memmove(m.dist.get(), m.dist.get() + used, step_items * sizeof(uint16_t));
        block_start = step_start;
        block = step;
        block_bits = step_bits;
        used = step_items;
      } else {
        for (int s = 0; s < kLitLen; ++s) block.lit[s] += step.lit[s];
        for (int s = 0; s < kDist; ++s) block.dist[s] += step.dist[s];
        block_bits = merged_bits;
        used += step_items;
      }
    }
    if (used == block_items || at == size) {
      if (!write(at, used, block, final && at == size)) return false;
      block_start = at;
      used = 0;
      report_progress(at);
    }
  } while (at < size);
  if (!final) write_stored(sink, nullptr, 0, false);  // the empty stored block ends aligned
  sink.align();
  m.matched = true;
  m.matched_end = pos;
  return true;
}

// Symbol counts of a sample of the input (the first kStatSample bytes are
// plenty for one table) from the fastest encoder's own matcher.
constexpr size_t kStatSample = 16u << 20;

bool fastest_counts(const uint8_t* data, size_t sample, std::vector<int32_t>& table,
                    std::array<uint32_t, kLitLen>& lit_counts, std::array<uint32_t, kDist>& dist_counts,
                    std::string& error) {
  std::fill(table.begin(), table.end(), -static_cast<int32_t>(kWindow));
  size_t at = 0;
  uint32_t pos = 0;
  while (at + 4 <= sample) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(sample - at, kCallBytes));
    const int32_t flush = at + chunk == sample ? 2 : 0;
    const uint8_t* in = data + at;
    uint32_t left = chunk;
    if (zqsDeflateLZ77FastestGetStat_8u(&in, &left, &pos, in, kWindow, table.data(), kHashEntries,
                                        lit_counts.data(), dist_counts.data(), flush) != zqStsOk)
      return error = "symbol statistics failed", false;
    const size_t next = static_cast<size_t>(in - data);
    if (next == at) break;  // the last few bytes are not counted
    at = next;
  }
  return true;
}

// The one-pass encoder over data[0..size) as one block (matched against the
// dictionary in front of it too), with codes built from the counts of its
// first `stat_sample` bytes (the RFC 1951 fixed codes when those are
// smaller or fail). A block larger than the same bytes stored is replaced by
// stored blocks. The block is final when `final`; else an empty stored block
// follows and the piece ends on a byte boundary.
bool deflate_fastest(const uint8_t* data, size_t size, size_t dict_size, bool final, size_t stat_sample,
                     const std::function<void(uint64_t)>& report_progress, DeflateScratch::Tables& m,
                     std::vector<uint8_t>& out, std::string& error) {
  std::array<uint32_t, kLitLen> lit_counts{};
  std::array<uint32_t, kDist> dist_counts{};
  m.tables_empty = false;  // the counts use the head table
  m.matched = false;
  if (!fastest_counts(data, std::min(size, stat_sample), m.head, lit_counts, dist_counts, error)) return false;
  static const CodeTables kFixed = fixed_codes();
  CodeTables codes;
  uint8_t header[kHeaderRoom];
  uint32_t header_bits = 0;
  // The encoder writes the dynamic header itself; fixed codes win on small inputs.
  const bool dynamic = size > 0 && dynamic_codes(lit_counts, dist_counts, codes, header, header_bits) &&
                       header_bits + coded_bits(lit_counts, dist_counts, codes) <
                           3 + coded_bits(lit_counts, dist_counts, kFixed);
  if (!dynamic) codes = kFixed;
  uint32_t pos = m.start(data, dict_size, true);
  std::vector<uint8_t>& buf = m.coded;
  uint32_t used = 0;
  // The block's first three bits are ours: final, type 10 or 01.
  uint16_t bit_buf = static_cast<uint16_t>((final ? 1 : 0) | (dynamic ? 2u << 1 : 1u << 1));
  uint32_t bit_count = 3;
  // At stream position 0 the encoder writes the header behind those bits;
  // behind a dictionary it writes none, so the header goes in here.
  std::array<uint16_t, kHeaderRoom / 2 + 1> header_words{};
  std::memcpy(header_words.data(), header, kHeaderRoom);
  if (dynamic && pos != 0) {
    std::vector<uint8_t> lead;
    BitSink head_sink(lead);
    head_sink.put(bit_buf, bit_count);
    head_sink.header_bits(header, 3, header_bits);
    buf.assign(lead.begin(), lead.end());
    used = static_cast<uint32_t>(lead.size());
    bit_buf = static_cast<uint16_t>(head_sink.pending());
    bit_count = head_sink.pending_count();
  }
  size_t at = 0;
  while (at < size) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(size - at, kCallBytes));
    const int32_t flush = at + chunk == size ? 2 : 0;
    // Room for the header and two bytes per input byte (literal codes stay within 15 bits).
    const size_t want = used + 2 * static_cast<size_t>(chunk) + kHeaderRoom + 1024;
    if (want > UINT32_MAX) return error = "output too large for one Deflate block", false;
    if (buf.size() < want) buf.resize(want);
    const uint8_t* in = data + at;
    uint32_t left = chunk;
    const uint32_t used_before = used;
    const ZqDeflateHuffEntry* lit = dynamic ? codes.lit_len.data() : nullptr;
    const ZqDeflateHuffEntry* dist = dynamic ? codes.dist.data() : nullptr;
    ZqStatus st = pos == 0 && dynamic
                      ? zqsDeflateLZ77FastestPrecompHeader_8u(&in, &left, &pos, in, kWindow, m.head.data(),
                                                              kHashEntries, &bit_buf, &bit_count, buf.data() + used,
                                                              static_cast<uint32_t>(buf.size()), &used, lit, dist,
                                                              header_words.data(), header_bits, flush)
                      : zqsDeflateLZ77Fastest_8u(&in, &left, &pos, in, kWindow, m.head.data(), kHashEntries,
                                                 &bit_buf, &bit_count, buf.data() + used,
                                                 static_cast<uint32_t>(buf.size()), &used, lit, dist, flush);
    if (st != zqStsOk) return error = "fastest Deflate failed (status " + std::to_string(st) + ")", false;
    const size_t next = static_cast<size_t>(in - data);
    if (next == at && used == used_before) return error = "fastest Deflate made no progress", false;
    at = next;
    report_progress(at);
  }
  const size_t base = out.size();
  out.insert(out.end(), buf.begin(), buf.begin() + used);
  BitSink sink(out);
  sink.put(bit_buf, bit_count);
  sink.put(codes.lit_len[kEndOfBlock].value, codes.lit_len[kEndOfBlock].codeLen);
  if (!final) write_stored(sink, nullptr, 0, false);  // the empty stored block ends aligned
  sink.align();
  // Incompressible input: the same bytes stored take less room.
  const uint64_t stored_bytes = (size / kStoredMax + 2) * 5 + static_cast<uint64_t>(size);
  if (out.size() - base > stored_bytes) {
    out.resize(base);
    BitSink stored(out);
    write_stored(stored, data, size, final);
    if (!final) write_stored(stored, nullptr, 0, false);
  }
  return true;
}

}  // namespace

const char* const kDeflateLevelHelp =
    "levels: -1 greedy matching, 2 candidates a position (level 1's search); -2, -3 greedy, 4 candidates\n"
    "        (matcher levels 2, 3); -4 greedy, 48 candidates (4); -5 lazy matching, 32 candidates (5);\n"
    "        -6 lazy, 48 candidates (level 6's search); -7, -8 lazy, 192, 256 candidates (8, 9);\n"
    "        -9 lazy, 512 candidates (19);\n"
    "        blocks of up to 65535 items, ended where the statistics change, each dynamic, fixed or stored,\n"
    "        whichever is smallest;\n"
    "        --fastest: the one-pass encoder, one block per 128 KiB chunk with codes from its own counts\n";

int matcher_level_for(int zq_level) { return kMatcherLevels[static_cast<size_t>(std::clamp(zq_level, 1, 9))]; }

namespace {

MatcherChoice chosen_level(const DeflateOptions& options) {
  if (options.matcher_level >= 0) return {options.matcher_level, nullptr};
  const int level = matcher_level_for(options.level);
  const int zq_level = std::clamp(options.level, 1, 9);
  return {level, zq_level == 1 ? &kLevel1Params : zq_level == 6 ? &kLevel6Params : nullptr};
}

uint32_t chosen_block_items(const DeflateOptions& options) {
  return options.block_items ? std::min(options.block_items, kBlockItems) : kBlockItems;
}

}  // namespace

bool deflate_raw(const uint8_t* data, size_t size, const DeflateOptions& options, std::vector<uint8_t>& out,
                 std::string& error) {
  TerminalProgress terminal(size, options.terminal_progress && !options.progress);
  auto report_progress = [&](uint64_t done) {
    if (options.progress) options.progress(done, size);
    terminal.update(done, size);
  };
  // One scratch per thread, kept from call to call: making one costs as much
  // as matching a few KiB, and kept tables need no refill.
  thread_local DeflateScratch scratch;
  if (!options.fastest)
    return deflate_blocks(data, size, 0, true, chosen_level(options), chosen_block_items(options), report_progress,
                          *scratch.tables, out, error);
  const bool ok = deflate_fastest(data, size, 0, true, kStatSample, report_progress, *scratch.tables, out, error);
  // The one-pass encoder's buffer grows with the input; a large one is not kept.
  if (scratch.tables->coded.capacity() > kKeptCodedBytes) std::vector<uint8_t>().swap(scratch.tables->coded);
  return ok;
}

bool deflate_chunk(const uint8_t* data, size_t size, size_t dict_size, bool final, const DeflateOptions& options,
                   DeflateScratch& scratch, std::vector<uint8_t>& out, std::string& error) {
  const auto no_progress = [](uint64_t) {};
  if (options.fastest)
    return deflate_fastest(data, size, dict_size, final, size, no_progress, *scratch.tables, out, error);
  return deflate_blocks(data, size, dict_size, final, chosen_level(options), chosen_block_items(options), no_progress,
                        *scratch.tables, out, error);
}

}  // namespace zqtool
