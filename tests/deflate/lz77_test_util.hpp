// lz77_test_util.hpp - what the matcher and Huffman-coder tests share: a
// matcher run with its own tables, the RFC 1951 fixed codes, streams of
// fixed-code blocks built from our items, and zlib's raw inflate as the oracle.
#pragma once

#include "support/peer_deflate.hpp"
#include "zqdc.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zqtest {

// Runs a matcher over a buffer with tables the caller keeps, turns its two parallel output arrays
// into items that tests can compare, and writes such arrays as raw Deflate blocks. A MatcherTables
// goes into run_level or run_params, which return the status, the progress and the decoded items.
// The arrays can then go to a BlockWriter, which carries its unfinished byte from block to block
// until finish pads it. Both runners hand over the arrays from their start, so the arrays must be
// used before the next call on the same tables.
struct Item {
  uint32_t length;    // 0: literal
  uint32_t value;     // the byte, or the distance
  bool operator==(const Item&) const = default;
};
inline Item lit(uint8_t byte) { return {0, byte}; }
inline Item match(uint32_t length, uint32_t distance) { return {length, distance}; }

// Lies 32768 before position 0, so an unused slot cannot be mistaken for position 0, which is a
// real one.
inline constexpr int32_t kFreshEntry = -32768;

// The hash tables, statistics and item arrays of one stream.
struct MatcherTables {
  uint32_t win_size;
  uint32_t hash_size;
  std::vector<int32_t> head;
  std::vector<int32_t> prev;
  // The value field of each entry is read as that symbol's count by dynamic_block.
  std::array<ZqDeflateHuffEntry, 286> lit_stat{};
  std::array<ZqDeflateHuffEntry, 30> dist_stat{};
  std::vector<uint8_t> lit_len;
  std::vector<uint16_t> dist;

  // The vectors are sized from the same numbers the runners pass on as window and hash size, so
  // neither may be changed alone. The default room is 131072 items.
  explicit MatcherTables(uint32_t window = 32768, uint32_t hash = 65536, size_t room = 1 << 17)
      : win_size(window), hash_size(hash), head(hash, kFreshEntry), prev(window, kFreshEntry), lit_len(room),
        dist(room) {}

  // A distance of 0 marks a literal. For a match the byte holds the length minus 3, so that 258
  // fits as 255; a byte of 5 with distance 9 becomes match(8, 9). The count must not exceed the
  // arrays' size.
  std::vector<Item> items(size_t count) const {
    std::vector<Item> out;
    for (size_t i = 0; i < count; ++i) {
      out.push_back(dist[i] == 0 ? lit(lit_len[i]) : match(lit_len[i] + 3u, dist[i]));
    }
    return out;
  }
};

// One matcher call over src[0..len) at stream position pos.
struct MatchResult {
  ZqStatus status;
  uint32_t consumed;
  uint32_t end_pos;
  std::vector<Item> items;
};

// Calls zqsDeflateLZ77_8u (level >= 0) or the function given.
using MatchFn = ZqStatus (*)(const uint8_t**, uint32_t*, uint32_t*, const uint8_t*, uint32_t, int32_t*, int32_t*,
                             uint32_t, ZqDeflateHuffEntry*, ZqDeflateHuffEntry*, uint8_t*, uint16_t*, int32_t*,
                             const ZqDeflateLZ77Params*, int32_t);

// A negative room offers the whole item arrays; a larger room than they hold would let the call
// write past them. The item count is the drop in free_items: 10 offered and 4 left means 6 items.
// Without a window pointer, src itself is passed as the window.
inline MatchResult run_level(MatcherTables& t, const uint8_t* src, uint32_t len, int32_t level, int32_t flush,
                             uint32_t pos = 0, int32_t room = -1, const uint8_t* window = nullptr) {
  const uint8_t* in = src;
  uint32_t left = len;
  uint32_t at = pos;
  int32_t free_items = room < 0 ? static_cast<int32_t>(t.lit_len.size()) : room;
  int32_t before = free_items;
  ZqStatus st = zqsDeflateLZ77_8u(&in, &left, &at, window ? window : src, t.win_size, t.head.data(), t.prev.data(),
                                  t.hash_size, t.lit_stat.data(), t.dist_stat.data(), t.lit_len.data(), t.dist.data(),
                                  &free_items, level, flush);
  return {st, len - left, at, t.items(static_cast<size_t>(before - free_items))};
}

// Counts input and items as run_level does, but src is always passed as the window, and the
// parameters take the place of a level.
inline MatchResult run_params(MatcherTables& t, MatchFn fn, const ZqDeflateLZ77Params& params, const uint8_t* src,
                              uint32_t len, int32_t flush, uint32_t pos = 0, int32_t room = -1) {
  const uint8_t* in = src;
  uint32_t left = len;
  uint32_t at = pos;
  int32_t free_items = room < 0 ? static_cast<int32_t>(t.lit_len.size()) : room;
  int32_t before = free_items;
  ZqStatus st = fn(&in, &left, &at, src, t.win_size, t.head.data(), t.prev.data(), t.hash_size, t.lit_stat.data(),
                   t.dist_stat.data(), t.lit_len.data(), t.dist.data(), &free_items, &params, flush);
  return {st, len - left, at, t.items(static_cast<size_t>(before - free_items))};
}

// Deflate packs Huffman codes from their most significant bit, while put_bits writes from bit 0,
// so codes are stored turned round: 110 with length 3 becomes 011. Bits above the length are
// dropped.
inline uint32_t reverse_bits(uint32_t code, uint32_t length) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < length; ++i) out |= ((code >> i) & 1u) << (length - 1 - i);
  return out;
}

// The RFC 1951 fixed codes, first bit in bit 0.
struct FixedCodes {
  std::array<ZqDeflateHuffEntry, 288> lit_len{};
  std::array<ZqDeflateHuffEntry, 30> dist{};
  FixedCodes() {
    for (uint32_t s = 0; s < 288; ++s) {
      uint32_t code, length;
      // For 'a' (97) the code is 0x30 + 97 = 0x91, or 10010001 in 8 bits, which is stored reversed
      // as 0x89.
      if (s < 144) { code = 0x30 + s; length = 8; }
      else if (s < 256) { code = 0x190 + (s - 144); length = 9; }
      else if (s < 280) { code = s - 256; length = 7; }
      else { code = 0xC0 + (s - 280); length = 8; }
      lit_len[s] = {static_cast<uint16_t>(reverse_bits(code, length)), static_cast<uint16_t>(length)};
    }
    for (uint32_t s = 0; s < 30; ++s) dist[s] = {static_cast<uint16_t>(reverse_bits(s, 5)), 5};
  }
};

// A raw Deflate stream written block by block: header bits by hand, items
// through zqsDeflateHuff_8u.
struct BlockWriter {
  std::vector<uint8_t> out;
  // The low bit_count bits are pending output, the earliest in bit 0. This state is shared by
  // put_bits and the coder, so header bits and items join without a gap.
  uint16_t bit_buf = 0;
  uint32_t bit_count = 0;
  uint32_t pos = 0;

  // Moves a byte to out when the count reaches exactly 8, so it relies on fewer than 8 bits being
  // pending on entry.
  void put_bits(uint32_t bits, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      bit_buf = static_cast<uint16_t>(bit_buf | (((bits >> i) & 1u) << bit_count));
      if (++bit_count == 8) {
        reserve(1);
        out[pos++] = static_cast<uint8_t>(bit_buf);
        bit_buf = 0;
        bit_count = 0;
      }
    }
  }
  // Only grows the buffer, so out may be longer than the stream; pos is the real end.
  void reserve(size_t bytes) {
    if (out.size() < pos + bytes) out.resize(pos + bytes);
  }
  ZqStatus items(const uint8_t* lit_len, const uint16_t* dist, uint32_t count, const ZqDeflateHuffEntry* ll,
                 const ZqDeflateHuffEntry* dc) {
    // The longest item takes 15 + 5 bits for the length and 15 + 13 for the distance, 48 bits or 6
    // bytes. The space must be made before out.data() is taken, as resizing can move the buffer.
    reserve(6 * static_cast<size_t>(count) + 8);
    return zqsDeflateHuff_8u(lit_len, dist, count, &bit_buf, &bit_count, ll, dc, out.data(), &pos);
  }
  // A fixed-code block holding the items.
  void fixed_block(const uint8_t* lit_len, const uint16_t* dist, uint32_t count, bool final) {
    static const FixedCodes codes;
    put_bits(final ? 1 : 0, 1);
    put_bits(1, 2);
    items(lit_len, dist, count, codes.lit_len.data(), codes.dist.data());
    // End-of-block is not among the items, so it is written here; its fixed code is seven zero
    // bits.
    put_bits(codes.lit_len[256].value, codes.lit_len[256].codeLen);
  }
  // A dynamic block with codes built from the matcher's counts by the
  // fastest encoder's table builder and header generator.
  ZqStatus dynamic_block(const uint8_t* lit_len, const uint16_t* dist, uint32_t count,
                         const std::array<ZqDeflateHuffEntry, 286>& lit_stat,
                         const std::array<ZqDeflateHuffEntry, 30>& dist_stat, bool final) {
    std::array<uint32_t, 286> ll_counts{};
    std::array<uint32_t, 30> d_counts{};
    for (size_t i = 0; i < 286; ++i) ll_counts[i] = lit_stat[i].value;
    for (size_t i = 0; i < 30; ++i) d_counts[i] = dist_stat[i].value;
    // The block ends with symbol 256, which needs a code even though no item stands for it.
    ll_counts[256] = 1;
    std::array<ZqDeflateHuffEntry, 286> ll{};
    std::array<ZqDeflateHuffEntry, 30> dc{};
    ZqStatus st = zqsDeflateLZ77FastestGenHuffTable_8u(ll_counts.data(), d_counts.data(), ll.data(), dc.data());
    if (st != zqStsOk) return st;
    uint8_t header[600];
    uint32_t header_bytes = 0, header_bits = 0;
    st = zqsDeflateLZ77FastestGenHeader_8u(ll.data(), dc.data(), header, &header_bytes, &header_bits);
    // Both early returns come before the first put_bits, so a failed table or header adds nothing
    // to the stream.
    if (st != zqStsOk) return st;
    put_bits(final ? 1 : 0, 1);
    put_bits(2, 2);
    // The generated header's first three bits are the final flag and block type, already written
    // above with this block's own flag. Copying therefore starts at bit 3; bit 10, for example, is
    // bit 2 of header[1].
    for (uint32_t bit = 3; bit < header_bits; ++bit) put_bits(header[bit / 8] >> (bit % 8), 1);
    st = items(lit_len, dist, count, ll.data(), dc.data());
    put_bits(ll[256].value, ll[256].codeLen);
    return st;
  }
  std::vector<uint8_t> finish() {
    // With 3 bits pending, 5 zero bits fill the byte and put_bits stores it. The resize below then
    // cuts the unused reserve.
    if (bit_count) put_bits(0, 8 - bit_count);
    out.resize(pos);
    return out;
  }
};

}  // namespace zqtest
