// fastest_encode.cpp - the one-pass fastest Deflate encoder: one hash
// candidate per position, a loop that tries three positions per step, and
// Huffman bits written straight to the destination with the fixed codes or
// the caller's tables, behind a generated or precomputed block header.

#include "deflate_common/merged_codes.hpp"
#include "deflate_fastest/fastest_lz77.hpp"
#include "deflate_fastest/fastest_tables.hpp"
#include "api/checks.hpp"
#include "kernels/memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zq::deflate_fastest {
namespace {

// The three-way loop stops this far before the end, the single-position loop
// a longest match before it.
constexpr int64_t kThreeWayMargin = 274;
// A header written in this call lets the first literal go out when at least
// 33 bytes are given (end - 274 > -242).
constexpr int64_t kFirstLiteralAfterHeader = -242;
// The three-way loop needs room for one 64-bit store beyond the used count.
constexpr uint64_t kThreeWayRoom = 8;
constexpr uint64_t kMatchRoom = 4;
// The pending-bit word the caller keeps between calls.
constexpr uint32_t kPendingBitsMax = 16;

// Complete bytes are stored as they form while the destination has room;
// the rest stays in the accumulator.
using deflate_common::BitWriter;

struct Encoder {
  Lz77View v;
  const Codes& codes;
  BitWriter out;

  void literal(int64_t pos) { out.emit(codes.literal[*v.here(pos)]); }
  uint32_t match_bits(uint32_t length, uint32_t distance) const {
    return codes.length[length - kMinMatch].count + codes.distance(distance).count;
  }
  void match(uint32_t length, uint32_t distance) {
    out.put(codes.length[length - kMinMatch]);
    out.put(codes.distance(distance));
    out.store_complete();
  }

  // Candidate rule of the three-way loop: one too far back (or not behind
  // pos at all) becomes the position just before pos, at distance 1.
  int64_t usable_or_previous(int64_t pos, int64_t candidate) const {
    return static_cast<uint64_t>(pos - candidate - 1) < static_cast<uint64_t>(v.win_size) ? candidate : pos - 1;
  }

  // Tries p, p + 1 and p + 2 against their candidates; returns the next position.
  int64_t three_way_step(int64_t p) {
    const uint32_t s0 = v.slot(p), s1 = v.slot(p + 1), s2 = v.slot(p + 2);
    const int64_t c0 = usable_or_previous(p, v.table[s0]);
    const int64_t c1 = usable_or_previous(p + 1, v.table[s1]);
    const int64_t c2 = usable_or_previous(p + 2, v.table[s2]);
    v.table[s0] = static_cast<int32_t>(p);
    v.table[s1] = static_cast<int32_t>(p + 1);
    v.table[s2] = static_cast<int32_t>(p + 2);
    int64_t m, c;
    // Up to two literals go into the accumulator before the match's length.
    const uint8_t* bytes = v.here(p);
    if (v.first_four_equal(c0, p)) {
      m = p, c = c0;
    } else if (v.first_four_equal(c1, p + 1)) {
      out.put(codes.literal[bytes[0]]);
      m = p + 1, c = c1;
    } else if (v.first_four_equal(c2, p + 2)) {
      out.put(codes.literal[bytes[0]]);
      out.put(codes.literal[bytes[1]]);
      m = p + 2, c = c2;
    } else {
      // Three literals and the bits pending before them fit the accumulator.
      out.put(codes.literal[bytes[0]]);
      out.put(codes.literal[bytes[1]]);
      out.put(codes.literal[bytes[2]]);
      out.store_complete();
      return p + 3;
    }
    for (int64_t q = std::max(p + 3, m + 1); q <= m + 3; ++q) v.enter(q);
    const uint32_t length = v.length(m, c, kMaxMatchLength);
    // Two literals and a length with their extra bits take at most 50 bits;
    // the distance follows once the complete bytes are out.
    out.put(codes.length[length - kMinMatch]);
    if (out.pending > 32) out.store_complete();
    out.put(codes.distance(static_cast<uint32_t>(m - c)));
    out.store_complete();
    return m + length;
  }

  // One candidate for p; a match needs 4 bytes of room and must leave no
  // more than the pending-bit word unstored, else p goes out as a literal.
  int64_t single_step(int64_t p, int64_t limit) {
    const int64_t c = v.swap_in(p);
    if (v.within_window(p, c) && out.room() >= kMatchRoom && v.first_four_equal(c, p)) {
      const uint32_t length = v.length(p, c, std::min(kMaxMatchLength, limit));
      const uint32_t distance = static_cast<uint32_t>(p - c);
      if (out.left_over_after(match_bits(length, distance)) <= kPendingBitsMax) {
        match(length, distance);
        v.enter_hashable(p + 1, p + 3);
        return p + length;
      }
    }
    literal(p);
    return p + 1;
  }

  int64_t run(int64_t p, bool header_written, bool flush) {
    const int64_t end = v.end;
    const bool first_literal = end - kThreeWayMargin > 0 ||
                               (header_written && end - kThreeWayMargin > kFirstLiteralAfterHeader);
    if (first_literal && end - p >= 4 && out.room() >= kThreeWayRoom) {
      v.enter(p);
      literal(p);
      ++p;
    }
    while (p < end - kThreeWayMargin && out.room() > kThreeWayRoom) p = three_way_step(p);
    while (p < end - kMaxMatchLength && out.room() > 0) p = single_step(p, kMaxMatchLength);
    if (!flush) return p;
    while (p < end - 3 && out.room() > 0) p = single_step(p, end - p);
    while (p < end && out.room() > 0) literal(p++);
    return p;
  }
};

// Writes the caller's header behind its pending bits, leaving out the
// header's first three bits (the caller's own block bits are pending).
ZqStatus put_precomputed_header(BitWriter& out, const uint16_t* header, uint32_t header_bits) {
  const uint64_t skip = 3;
  const uint64_t copied = header_bits > skip ? header_bits - skip : 0;
  const uint64_t total = out.pending + copied;
  if (total / 8 + 1 > out.room()) return zqStsBadSize;
  for (uint64_t bit = skip; bit < header_bits;) {
    const uint32_t offset = static_cast<uint32_t>(bit % 16);
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(16 - offset, header_bits - bit));
    const uint32_t bits = (uint32_t{header[bit / 16]} >> offset) & ((1u << take) - 1);
    out.emit(Code{bits, take});
    bit += take;
  }
  return zqStsOk;
}

// Generates the header for the caller's tables and writes it from bit 0;
// bits pending on entry are dropped.
ZqStatus put_generated_header(BitWriter& out, const ZqDeflateHuffEntry* lit_len, const ZqDeflateHuffEntry* dist) {
  alignas(uint32_t) uint8_t header[kMaxHeaderBytes];
  uint32_t bytes = 0, bits = 0;
  if (const ZqStatus st = gen_header(lit_len, dist, header, &bytes, &bits); st != zqStsOk) return st;
  if (bytes > out.room()) return zqStsBadSize;
  kernels::CopyBytes(header, out.dst, static_cast<int32_t>(bytes));
  out.stored = bits / 8;
  out.pending = bits % 8;
  out.acc = out.pending ? header[bits / 8] & ((1u << out.pending) - 1) : 0;
  return zqStsOk;
}

struct FastestArgs {
  const uint8_t** pp_src;
  uint32_t* src_len;
  uint32_t* src_pos;
  const uint8_t* window;
  uint32_t win_size;
  int32_t* table;
  uint32_t hash_size;
  uint16_t* bit_buf;
  uint32_t* bit_count;
  uint8_t* dst;
  uint32_t dst_len;
  uint32_t* dst_used;
  const ZqDeflateHuffEntry* lit_len;  // both null: fixed codes
  const ZqDeflateHuffEntry* dist;
  const uint16_t* header;
  uint32_t header_bits;
  int32_t flush;
};

ZqStatus encode(const FastestArgs& a) {
  const bool fixed = a.lit_len == nullptr;
  BitWriter out{a.dst, uint64_t{a.dst_len} - *a.dst_used};
  out.pending = *a.bit_count;
  out.acc = *a.bit_buf & ((1u << out.pending) - 1);
  bool header_written = false;
  if (!fixed && *a.src_pos == 0) {
    const ZqStatus st = a.header ? put_precomputed_header(out, a.header, a.header_bits)
                                 : put_generated_header(out, a.lit_len, a.dist);
    if (st != zqStsOk) return st;
    header_written = true;
  }
  out.store_complete();

  const uint32_t len = *a.src_len;
  const uint32_t pos = rebase_if_needed(*a.src_pos, len, a.win_size, a.table, a.hash_size, nullptr);
  const Codes table_codes = fixed ? Codes{} : codes_from_tables(a.lit_len, a.dist);
  Encoder enc{Lz77View{*a.pp_src, a.window, pos, int64_t{pos} + len, a.win_size, a.table, a.hash_size - 1},
              fixed ? kFixedCodes : table_codes, out};
  const int64_t p = enc.run(pos, header_written, a.flush >= 2);
  enc.out.store_complete();

  const uint32_t consumed = static_cast<uint32_t>(p - pos);
  // A header that went out with no input consumed would go out again on the
  // next call, still at position 0: such a call counts as not made. Only a
  // flushed empty input keeps its header (the stream ends there).
  if (header_written && consumed == 0 && !(a.flush >= 2 && len == 0)) return zqStsOk;
  *a.pp_src += consumed;
  *a.src_len -= consumed;
  *a.src_pos = static_cast<uint32_t>(p);
  *a.bit_buf = static_cast<uint16_t>(enc.out.acc);
  *a.bit_count = enc.out.pending;
  *a.dst_used += static_cast<uint32_t>(enc.out.stored);
  return zqStsOk;
}

ZqStatus checked_encode(const FastestArgs& a) {
  using api::any_null;
  const bool fixed = a.lit_len == nullptr && a.dist == nullptr;
  if (any_null(a.pp_src, a.src_len, a.src_pos, a.window, a.table, a.bit_buf, a.bit_count, a.dst, a.dst_used))
    return zqStsNullPtr;
  if (*a.pp_src == nullptr) return zqStsNullPtr;
  if (!fixed && any_null(a.lit_len, a.dist)) return zqStsNullPtr;
  if (!window_size_ok(a.win_size) || !hash_size_ok(a.hash_size) || a.dst_len <= *a.dst_used) return zqStsBadSize;
  // The pending bits are one 16-bit word.
  if (*a.bit_count > kPendingBitsMax) return zqStsBadSize;
  if (!fixed && a.header != nullptr && a.header_bits < 1) return zqStsBadSize;
  return encode(a);
}

}  // namespace
}  // namespace zq::deflate_fastest

ZQ_EXPORT ZqStatus zqsDeflateLZ77FastestPrecompHeader_8u(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos,
                                                         const uint8_t* pWindow, uint32_t winSize, int32_t* pHashTable,
                                                         uint32_t hashSize, uint16_t* pBitBuf, uint32_t* pBitCount,
                                                         uint8_t* pDst, uint32_t dstLen, uint32_t* pDstUsed,
                                                         const ZqDeflateHuffEntry* pLitLenCodes,
                                                         const ZqDeflateHuffEntry* pDistCodes, const uint16_t* pHeader,
                                                         uint32_t headerBits, int32_t flush) {
  return zq::deflate_fastest::checked_encode({ppSrc, pSrcLen, pSrcPos, pWindow, winSize, pHashTable, hashSize,
                                               pBitBuf, pBitCount, pDst, dstLen, pDstUsed, pLitLenCodes, pDistCodes,
                                               pHeader, headerBits, flush});
}

ZQ_EXPORT ZqStatus zqsDeflateLZ77Fastest_8u(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos,
                                            const uint8_t* pWindow, uint32_t winSize, int32_t* pHashTable,
                                            uint32_t hashSize, uint16_t* pBitBuf, uint32_t* pBitCount, uint8_t* pDst,
                                            uint32_t dstLen, uint32_t* pDstUsed,
                                            const ZqDeflateHuffEntry* pLitLenCodes,
                                            const ZqDeflateHuffEntry* pDistCodes, int32_t flush) {
  // The precomputed-header encoder with no header.
  return zq::deflate_fastest::checked_encode({ppSrc, pSrcLen, pSrcPos, pWindow, winSize, pHashTable, hashSize,
                                               pBitBuf, pBitCount, pDst, dstLen, pDstUsed, pLitLenCodes, pDistCodes,
                                               nullptr, 0, flush});
}
