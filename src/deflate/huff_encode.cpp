// huff_encode.cpp - Huffman coding of Deflate LZ77 items with caller-supplied
// code tables, appended to a bit buffer that is carried between calls. Long
// runs of items use tables that merge each length and each short distance
// with its extra bits; both ways give the same bytes.

#include "deflate/lz77_codes.hpp"
#include "frame/checks.hpp"

#include <array>
#include <cstring>

namespace zq::deflate {
namespace {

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

struct Tables {
  const ZqDeflateHuffEntry* lit_len;
  const ZqDeflateHuffEntry* dist;
};

template <typename Word>
void put_distance(BitWriter<Word>& out, const Tables& codes, uint32_t distance) {
  int code = distance_code(distance);
  out.put(codes.dist[code].value, codes.dist[code].codeLen);
  if (int extra = distance_extra_bits(code)) out.put(distance - 1 - kDistanceBaseMinus1[code], extra);
}

void encode_plain(BitWriter<uint32_t>& out, const Tables& codes, const uint8_t* lit_len, const uint16_t* dist,
                  uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = lit_len[i];
    uint32_t d = dist[i];
    if (d == 0) {
      out.put(codes.lit_len[v].value, codes.lit_len[v].codeLen);
      continue;
    }
    int code = kLengthCode[v];
    const ZqDeflateHuffEntry& symbol = codes.lit_len[kFirstLengthSymbol + code];
    out.put(symbol.value, symbol.codeLen);
    if (int extra = length_extra_bits(code)) out.put(v - kLengthBaseMinus3[code], extra);
    put_distance(out, codes, d);
  }
}

// A code with its extra bits behind it, and their total length.
struct Merged {
  uint32_t bits;
  uint32_t count;
};

void encode_merged(BitWriter<uint64_t>& out, const Tables& codes, const uint8_t* lit_len, const uint16_t* dist,
                   uint32_t count) {
  std::array<Merged, 256> lengths;
  std::array<Merged, 256> near;
  for (uint32_t v = 0; v < 256; ++v) {
    int code = kLengthCode[v];
    const ZqDeflateHuffEntry& symbol = codes.lit_len[kFirstLengthSymbol + code];
    lengths[v] = {symbol.value | ((v - kLengthBaseMinus3[code]) << symbol.codeLen),
                  symbol.codeLen + static_cast<uint32_t>(length_extra_bits(code))};
  }
  for (uint32_t i = 0; i < 256; ++i) {
    int code = kDistanceCodeNear[i];
    const ZqDeflateHuffEntry& symbol = codes.dist[code];
    near[i] = {symbol.value | ((i - kDistanceBaseMinus1[code]) << symbol.codeLen),
               symbol.codeLen + static_cast<uint32_t>(distance_extra_bits(code))};
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = lit_len[i];
    uint32_t d = dist[i];
    if (d == 0) {
      out.put(codes.lit_len[v].value, codes.lit_len[v].codeLen);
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
  if (zq::frame::any_null(pLitLen, pDist, pBitBuf, pBitCount, pLitLenCodes, pDistCodes, pDst, pDstPos))
    return zqStsNullPtr;
  const Tables codes{pLitLenCodes, pDistCodes};
  if (itemCount >= kMergedFromItems) {
    run(BitWriter<uint64_t>{*pBitBuf, *pBitCount, pDst, *pDstPos}, codes, pLitLen, pDist, itemCount, pBitBuf,
        pBitCount, pDstPos);
  } else {
    run(BitWriter<uint32_t>{*pBitBuf, *pBitCount, pDst, *pDstPos}, codes, pLitLen, pDist, itemCount, pBitBuf,
        pBitCount, pDstPos);
  }
  return zqStsOk;
}
