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

void encode_merged(BitWriter& out, const Tables& codes, const uint8_t* lit_len, const uint16_t* dist,
                   uint32_t count) {
  // Each literal's code; each length's and each short distance's code with
  // its extra bits behind it.
  const Codes merged = codes_from_tables(codes.lit_len, codes.dist);
  for (uint32_t i = 0; i < count; ++i) {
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
