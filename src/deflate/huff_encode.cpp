// huff_encode.cpp - Huffman coding of Deflate LZ77 items with caller-supplied
// code tables, appended to a bit buffer that is carried between calls. Long
// runs of items use tables that merge each length and each short distance
// with its extra bits; both ways give the same bytes.

#include "deflate_common/merged_codes.hpp"
#include "api/checks.hpp"

#include <array>
#include <cstring>

namespace zq::deflate {
namespace {

using namespace deflate_common;

// From this many items on, building the merged tables pays for itself.
constexpr uint32_t kMergedFromItems = 2048;

// The items' bits go out through the shared writer's exact stores: a 32-bit
// word once it is complete, nothing past the last complete byte. After each
// store fewer than 32 bits are pending, and no put adds more than 28.
using deflate_common::BitWriter;

// A code is put as from_entry() makes it: cut to 15 bits and to its length,
// so that a table outside the format cannot carry the bit count past the
// accumulator.

struct Tables {
  const ZqDeflateHuffEntry* lit_len;
  const ZqDeflateHuffEntry* dist;
};

// The distance code; a distance above 32768 (outside the format) still
// indexes within the tables.
inline int checked_distance_code(uint32_t distance) {
  return distance <= 256 ? kDistanceCodeNear[distance - 1] : kDistanceCodeFar[((distance - 1) >> 7) & 0xFF];
}

void put_distance(BitWriter& out, const Tables& codes, uint32_t distance) {
  int code = checked_distance_code(distance);
  Code c = from_entry(codes.dist[code]);
  const uint32_t extra = static_cast<uint32_t>(distance_extra_bits(code));
  out.put(c.bits | ((distance - 1 - kDistanceBaseMinus1[code]) & ((1u << extra) - 1)) << c.count, c.count + extra);
  out.store_word_if_full();
}

void encode_plain(BitWriter& out, const Tables& codes, const uint8_t* lit_len, const uint16_t* dist,
                  uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = lit_len[i];
    uint32_t d = dist[i];
    if (d == 0) {
      out.put(from_entry(codes.lit_len[v]));
      out.store_word_if_full();
      continue;
    }
    int code = kLengthCode[v];
    Code symbol = from_entry(codes.lit_len[kFirstLengthSymbol + code]);
    const uint32_t extra = static_cast<uint32_t>(length_extra_bits(code));
    out.put(symbol.bits | (extra ? (v - kLengthBaseMinus3[code]) << symbol.count : 0), symbol.count + extra);
    out.store_word_if_full();
    put_distance(out, codes, d);
  }
}

// A distance's code and extra bits in the fast loop, from one table: entries
// 1..256 by the distance itself (the code merged with its extra bits; entry
// 0, a literal's, puts nothing), entries 256 + ((distance - 1) >> 7) for the
// longer distances (the code, and the extra bits computed from the base).
struct DistanceEntry {
  uint32_t bits;      // the code (with the extra bits for a near distance)
  uint16_t base;      // the code's first distance minus 1
  uint16_t mask;      // the extra bits' mask (0 for a near distance)
  uint8_t code_len;   // where the extra bits go
  uint8_t total;      // all the entry's bits
};

struct FastTables {
  std::array<Code, 512> symbol{};  // literals, then lengths
  std::array<DistanceEntry, kNearDistances + 256> distance{};
};

FastTables fast_tables(const Codes& merged) {
  FastTables t;
  for (uint32_t i = 0; i < 256; ++i) {
    t.symbol[i] = merged.literal[i];
    t.symbol[256 + i] = merged.length[i];
  }
  for (uint32_t d = 1; d <= kNearDistances; ++d) {
    const Code c = merged.near_dist[d - 1];
    t.distance[d] = {c.bits, 0, 0, static_cast<uint8_t>(c.count), static_cast<uint8_t>(c.count)};
  }
  // (distance - 1) >> 7 is at least 2 above kNearDistances: entry 256 stays
  // the near distance 256's.
  for (uint32_t i = kNearDistances >> 7; i < 256; ++i) {
    const uint32_t code = kDistanceCodeFar[i];
    const uint32_t extra = static_cast<uint32_t>(distance_extra_bits(static_cast<int>(code)));
    const Code c = merged.dist[code];
    t.distance[kNearDistances + i] = {c.bits, kDistanceBaseMinus1[code], static_cast<uint16_t>((1u << extra) - 1),
                                      static_cast<uint8_t>(c.count), static_cast<uint8_t>(c.count + extra)};
  }
  return t;
}

// Bits of item i with the merged tables.
inline uint32_t item_bits(const Codes& merged, const uint8_t* lit_len, const uint16_t* dist, uint32_t i) {
  const uint32_t d = dist[i];
  if (d == 0) return merged.literal[lit_len[i]].count;
  const int code = checked_distance_code(d);
  return merged.length[lit_len[i]].count + merged.dist[static_cast<uint32_t>(code)].count +
         static_cast<uint32_t>(distance_extra_bits(code));
}

// Items from 0 up to the returned index may be written with whole-accumulator
// stores: the items behind them carry at least 64 bits, so each 8-byte store
// (made at the first incomplete byte) ends below the position the call
// returns, and its bytes past the complete ones are stored again later.
uint32_t fast_items(const Codes& merged, const uint8_t* lit_len, const uint16_t* dist, uint32_t count) {
  uint64_t behind = 0;
  uint32_t i = count;
  while (i > 0 && behind < 64) behind += item_bits(merged, lit_len, dist, --i);
  return behind >= 64 ? i : 0;
}

// The fast loop: one item's lit/len code (a length's with its extra bits)
// and distance code with extra bits joined into one value, added to the
// 64-bit accumulator, and the accumulator stored whole behind every item.
// No branch depends on the items. At most 7 bits are pending before an item
// and an item adds at most 48.
void encode_fast(BitWriter& out, const Codes& merged, const uint8_t* lit_len, const uint16_t* dist, uint32_t count) {
  const FastTables t = fast_tables(merged);
  while (out.pending >= 8) {
    out.dst[out.stored++] = static_cast<uint8_t>(out.acc);
    out.acc >>= 8;
    out.pending -= 8;
  }
  uint8_t* dst = out.dst;
  uint64_t stored = out.stored;
  uint64_t acc = out.acc;
  uint32_t pending = out.pending;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t v = lit_len[i];
    const uint32_t d = dist[i];
    // Selections by masks: the compiler would turn conditional expressions
    // into branches on the items.
    const uint32_t is_match = static_cast<uint32_t>(d != 0);
    const Code sym = t.symbol[v + (is_match << 8)];
    const uint32_t far_mask = 0u - static_cast<uint32_t>(d > kNearDistances);
    const uint32_t index = (d & ~far_mask) | ((kNearDistances + (((d - 1) >> 7) & 0xFF)) & far_mask);
    const DistanceEntry& e = t.distance[index];
    const uint32_t dist_bits = e.bits | ((d - 1 - e.base) & e.mask) << e.code_len;
    const uint32_t dist_count = e.total;
    acc |= (sym.bits | static_cast<uint64_t>(dist_bits) << sym.count) << pending;
    pending += sym.count + dist_count;
    std::memcpy(dst + stored, &acc, 8);
    stored += pending >> 3;
    acc >>= pending & 56;
    pending &= 7;
  }
  out.stored = stored;
  out.acc = acc;
  out.pending = pending;
}

void encode_merged(BitWriter& out, const Tables& codes, const uint8_t* lit_len, const uint16_t* dist,
                   uint32_t count) {
  // Each literal's code; each length's and each short distance's code with
  // its extra bits behind it.
  const Codes merged = codes_from_tables(codes.lit_len, codes.dist);
  const uint32_t fast = fast_items(merged, lit_len, dist, count);
  encode_fast(out, merged, lit_len, dist, fast);
  for (uint32_t i = fast; i < count; ++i) {
    uint32_t v = lit_len[i];
    uint32_t d = dist[i];
    if (d == 0) {
      out.put(merged.literal[v]);
      out.store_word_if_full();
      continue;
    }
    out.put(merged.length[v]);
    out.store_word_if_full();
    if (d <= kNearDistances) {
      out.put(merged.near_dist[d - 1]);
      out.store_word_if_full();
    } else {
      put_distance(out, codes, d);
    }
  }
}

}  // namespace
}  // namespace zq::deflate

ZQ_EXPORT ZqStatus zqsDeflateHuff_8u(const uint8_t* pLitLen, const uint16_t* pDist, uint32_t itemCount,
                                     uint16_t* pBitBuf, uint32_t* pBitCount, const ZqDeflateHuffEntry* pLitLenCodes,
                                     const ZqDeflateHuffEntry* pDistCodes, uint8_t* pDst, uint32_t* pDstPos) {
  using namespace zq::deflate;
  if (zq::api::any_null(pLitLen, pDist, pBitBuf, pBitCount, pLitLenCodes, pDistCodes, pDst, pDstPos))
    return zqStsNullPtr;
  const Tables codes{pLitLenCodes, pDistCodes};
  // More than 16 pending bits are outside the contract; they are cut to 16.
  const uint32_t pending = *pBitCount < 16 ? *pBitCount : 16;
  // The exact stores never look at the capacity.
  BitWriter out{pDst, UINT64_MAX, *pDstPos, *pBitBuf, pending};
  if (itemCount >= kMergedFromItems) {
    encode_merged(out, codes, pLitLen, pDist, itemCount);
  } else {
    encode_plain(out, codes, pLitLen, pDist, itemCount);
  }
  out.store_complete_exact();
  *pBitBuf = static_cast<uint16_t>(out.acc);
  *pBitCount = out.pending;
  *pDstPos = static_cast<uint32_t>(out.stored);
  return zqStsOk;
}
