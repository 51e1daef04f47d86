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

void store32(uint8_t* dst, uint32_t word) { std::memcpy(dst, &word, sizeof word); }
void store64(uint8_t* dst, uint64_t word) { std::memcpy(dst, &word, sizeof word); }

// Bits packed from bit 0, stored as whole words once they are complete.
template <typename Word>
struct BitWriter {
  static constexpr uint32_t kWordBits = sizeof(Word) * 8;
  Word acc;
  uint32_t count;
  uint8_t* dst;
  uint32_t pos;

  void put(Word bits, uint32_t bit_count) {
    if (bit_count <= kWordBits - count) {
      // count may be kWordBits here only with bit_count 0.
      acc |= count < kWordBits ? bits << count : 0;
      count += bit_count;
      return;
    }
    Word word = count == kWordBits ? acc : acc | (bits << count);
    if constexpr (sizeof(Word) == 8) {
      store64(dst + pos, word);
    } else {
      store32(dst + pos, word);
    }
    pos += sizeof(Word);
    acc = count == kWordBits ? bits : bits >> (kWordBits - count);
    count = count + bit_count - kWordBits;
  }

  // Stores the complete bytes and leaves the 0..7 remaining bits in acc.
  void finish() {
    if constexpr (sizeof(Word) == 8) {
      if (count >= 32) {
        store32(dst + pos, static_cast<uint32_t>(acc));
        pos += 4;
        acc >>= 32;
        count -= 32;
      }
    }
    while (count >= 8) {
      dst[pos++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      count -= 8;
    }
  }
};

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

template <typename Word>
void put_distance(BitWriter<Word>& out, const Tables& codes, uint32_t distance) {
  int code = checked_distance_code(distance);
  Code c = from_entry(codes.dist[code]);
  out.put(c.bits, c.count);
  if (int extra = distance_extra_bits(code)) out.put((distance - 1 - kDistanceBaseMinus1[code]) & ((1u << extra) - 1), extra);
}

void encode_plain(BitWriter<uint32_t>& out, const Tables& codes, const uint8_t* lit_len, const uint16_t* dist,
                  uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = lit_len[i];
    uint32_t d = dist[i];
    if (d == 0) {
      Code c = from_entry(codes.lit_len[v]);
      out.put(c.bits, c.count);
      continue;
    }
    int code = kLengthCode[v];
    Code symbol = from_entry(codes.lit_len[kFirstLengthSymbol + code]);
    out.put(symbol.bits, symbol.count);
    if (int extra = length_extra_bits(code)) out.put(v - kLengthBaseMinus3[code], extra);
    put_distance(out, codes, d);
  }
}

void encode_merged(BitWriter<uint64_t>& out, const Tables& codes, const uint8_t* lit_len, const uint16_t* dist,
                   uint32_t count) {
  // Each literal's code; each length's and each short distance's code with
  // its extra bits behind it.
  const Codes merged = codes_from_tables(codes.lit_len, codes.dist);
  const auto& literals = merged.literal;
  const auto& lengths = merged.length;
  const auto& near = merged.near_dist;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = lit_len[i];
    uint32_t d = dist[i];
    if (d == 0) {
      out.put(literals[v].bits, literals[v].count);
      continue;
    }
    out.put(lengths[v].bits, lengths[v].count);
    if (d <= 256) {
      out.put(near[d - 1].bits, near[d - 1].count);
    } else {
      put_distance(out, codes, d);
    }
  }
}

template <typename Word>
void run(BitWriter<Word> out, const Tables& codes, const uint8_t* lit_len, const uint16_t* dist, uint32_t count,
         uint16_t* bit_buf, uint32_t* bit_count, uint32_t* dst_pos) {
  if constexpr (sizeof(Word) == 8) {
    encode_merged(out, codes, lit_len, dist, count);
  } else {
    encode_plain(out, codes, lit_len, dist, count);
  }
  out.finish();
  *bit_buf = static_cast<uint16_t>(out.acc);
  *bit_count = out.count;
  *dst_pos = out.pos;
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
  if (itemCount >= kMergedFromItems) {
    run(BitWriter<uint64_t>{*pBitBuf, pending, pDst, *pDstPos}, codes, pLitLen, pDist, itemCount, pBitBuf,
        pBitCount, pDstPos);
  } else {
    run(BitWriter<uint32_t>{*pBitBuf, pending, pDst, *pDstPos}, codes, pLitLen, pDist, itemCount, pBitBuf,
        pBitCount, pDstPos);
  }
  return zqStsOk;
}
