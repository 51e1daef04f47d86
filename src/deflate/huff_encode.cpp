// huff_encode.cpp - Huffman coding of Deflate LZ77 items with caller-supplied
// code tables, appended to a bit buffer that is carried between calls. Long
// runs of items use tables that merge each length and each short distance
// with its extra bits; both ways give the same bytes.

#include "deflate_common/merged_codes.hpp"
#include "api/checks.hpp"

#include <algorithm>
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

// The fast loop's tables, one array per field so that each field is one
// load. Symbols: literals 0..255, then lengths by 256 + length - 3 (the
// code with its extra bits). Distances d at min(d, (d + kFarBias) >> 7):
// entry 0 for a literal's 0 (it puts nothing), d itself up to 256 (the code
// merged with its extra bits), 254 + ((d - 1) >> 7) + 1 from 257 on (the
// code, its extra bits d minus the entry's first distance: every code from
// 16 up spans whole entries). An entry puts (d << code_len) - offset bits:
// the offset is the entry's first distance (d itself for a near one) shifted
// to the extra bits' place, less the code. Distances above 32768, outside
// the format, take the codes of ((d - 1) >> 7) mod 256 as in the plain loop,
// except 32769..33024, which take code 29 here so that no entry puts more
// bits than it counts.
inline constexpr uint32_t kFarBias = 127 + (254u << 7);
inline constexpr uint32_t kDistanceEntries = ((65535 + kFarBias) >> 7) + 1;

constexpr uint32_t distance_index(uint32_t d) {
  const uint32_t far = (d + kFarBias) >> 7;
  return d < far ? d : far;
}
constexpr uint32_t far_index(uint32_t d) { return 255 + ((d - 1) >> 7); }
static_assert([] {
  for (uint32_t d = 0; d < 65536; ++d) {
    const uint32_t i = distance_index(d);
    if (d <= kNearDistances ? i != d : i != far_index(d)) return false;
  }
  return far_index(kNearDistances + 1) > kNearDistances && far_index(65535) < kDistanceEntries;
}());

struct FastTables {
  std::array<uint32_t, 512> sym_bits;
  std::array<uint8_t, 512> sym_count;
  std::array<uint16_t, kDistanceEntries> sym_offset;     // 256 for a match, 0 for a literal
  std::array<uint32_t, kDistanceEntries> dist_offset;    // see above
  std::array<uint8_t, kDistanceEntries> dist_code_len;  // where the extra bits go
  std::array<uint8_t, kDistanceEntries> dist_total;     // all the entry's bits
};

void fast_tables(const Codes& merged, FastTables& t) {
  for (uint32_t i = 0; i < 256; ++i) {
    t.sym_bits[i] = merged.literal[i].bits;
    t.sym_count[i] = static_cast<uint8_t>(merged.literal[i].count);
    t.sym_bits[256 + i] = merged.length[i].bits;
    t.sym_count[256 + i] = static_cast<uint8_t>(merged.length[i].count);
  }
  auto set = [&t](uint32_t i, uint32_t first, Code c, uint32_t total) {
    t.sym_offset[i] = 256;
    t.dist_offset[i] = (first << c.count) - c.bits;
    t.dist_code_len[i] = static_cast<uint8_t>(c.count);
    t.dist_total[i] = static_cast<uint8_t>(total);
  };
  set(0, 0, Code{}, 0);
  t.sym_offset[0] = 0;
  for (uint32_t d = 1; d <= kNearDistances; ++d) {
    const Code c = merged.near_dist[d - 1];
    set(d, d, c, c.count);
  }
  for (uint32_t i = far_index(kNearDistances + 1); i < kDistanceEntries; ++i) {
    const uint32_t entry_first = ((i - 255) << 7) + 1;
    uint32_t code = kDistanceCodeFar[(i - 255) & 0xFF];
    if (code < 16) code = kDistanceCodes - 1;  // 32769..33024
    const uint32_t extra = static_cast<uint32_t>(distance_extra_bits(static_cast<int>(code)));
    // The distance whose extra bits are 0 within this entry.
    const uint32_t first = ((entry_first - 1) & ~((1u << extra) - 1)) + 1;
    set(i, first, merged.dist[code], merged.dist[code].count + extra);
  }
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

// The fast loop over a 64-bit accumulator, stored whole (8 bytes at the first
// incomplete byte) behind every group of puts, after which at most 7 bits
// are pending. An item puts its literal code, or its length code with the
// extra bits and its distance code with the extra bits, as one value (at
// most 48 bits), without a branch on the item; while four in a row are
// literals they go in one group when every literal code is 14 bits or
// shorter (at most 56 bits), else three of them (at most 45 bits). Asking
// for only three in a row took the branch into short runs, whose ends the
// processor mispredicted more (2% slower); four codes a group instead of
// three gave 4-7%.
template <int kGroup>
void encode_fast_loop(BitWriter& out, const FastTables& t, const uint8_t* lit_len, const uint16_t* dist,
                      uint32_t count) {
  static_assert(kGroup == 3 || kGroup == 4);
  uint8_t* dst = out.dst;
  uint64_t stored = out.stored;
  uint64_t acc = out.acc;
  uint64_t pending = out.pending;
  auto put_literal = [&](uint32_t v) {
    acc |= static_cast<uint64_t>(t.sym_bits[v]) << pending;
    pending += t.sym_count[v];
  };
  auto put_item = [&](uint32_t v, uint32_t d) {
    const uint32_t index = distance_index(d);
    const uint32_t sym = v + t.sym_offset[index];
    const uint64_t dist_bits = (d << t.dist_code_len[index]) - t.dist_offset[index];
    const uint32_t sym_count = t.sym_count[sym];
    acc |= (t.sym_bits[sym] | dist_bits << sym_count) << pending;
    pending += sym_count + t.dist_total[index];
  };
  auto store = [&] {
    std::memcpy(dst + stored, &acc, 8);
    stored += pending >> 3;
    acc >>= pending & 56;
    pending &= 7;
  };
  // Four distances are read at a time while four remain.
  const uint8_t* lp = lit_len;
  const uint16_t* dp = dist;
  const uint16_t* const group_end = count > 3 ? dist + count - 3 : dist;
  for (; dp < group_end; store()) {
    uint64_t next;
    std::memcpy(&next, dp, 8);
    if (next == 0) {
      put_literal(lp[0]);
      put_literal(lp[1]);
      put_literal(lp[2]);
      if constexpr (kGroup == 4) put_literal(lp[3]);
      lp += kGroup;
      dp += kGroup;
    } else {
      put_item(*lp++, static_cast<uint16_t>(next));
      ++dp;
    }
  }
  for (; dp < dist + count; ++dp) {
    put_item(*lp++, *dp);
    store();
  }
  out.stored = stored;
  out.acc = acc;
  out.pending = static_cast<uint32_t>(pending);
}

void encode_fast(BitWriter& out, const Codes& merged, const uint8_t* lit_len, const uint16_t* dist, uint32_t count) {
  FastTables t;
  fast_tables(merged, t);
  while (out.pending >= 8) {
    out.dst[out.stored++] = static_cast<uint8_t>(out.acc);
    out.acc >>= 8;
    out.pending -= 8;
  }
  uint32_t longest_literal = 0;
  for (uint32_t v = 0; v < 256; ++v) longest_literal = std::max<uint32_t>(longest_literal, t.sym_count[v]);
  if (longest_literal <= 14) {
    encode_fast_loop<4>(out, t, lit_len, dist, count);
  } else {
    encode_fast_loop<3>(out, t, lit_len, dist, count);
  }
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
