// fastest_header.cpp - the RFC 1951 dynamic block header for two code tables:
// all 286 + 30 code lengths, each sequence run-length coded on its own, sent
// with a length-limited code-length code.

#include "deflate_common/bit_writer.hpp"
#include "deflate_fastest/fastest_tables.hpp"
#include "api/checks.hpp"
#include "kernels/memory.hpp"

#include <array>
#include <cstdint>

namespace zq::deflate_fastest {
namespace {

using deflate_common::code_length_extra_bits;
using deflate_common::kCodeLenOrder;
using deflate_common::kRepeatPrevious;
using deflate_common::kZeroRunLong;
using deflate_common::kZeroRunShort;
constexpr int32_t kMaxRepeat = 6;
constexpr int32_t kMaxZeroRun = 138;
constexpr int32_t kMaxCodeLength = deflate_common::kMaxCodeLen;

// The code-length symbols describing both tables, with their extra values.
struct LengthItems {
  uint8_t symbol[kLitLenAlphabet + kDistAlphabet];
  uint8_t extra[kLitLenAlphabet + kDistAlphabet];
  int32_t count = 0;

  void push(int32_t sym, int32_t extra_value = 0) {
    symbol[count] = static_cast<uint8_t>(sym);
    extra[count] = static_cast<uint8_t>(extra_value);
    ++count;
  }
};

// One sequence, left to right. The previous length is the last one sent as
// itself; a zero run forgets it.
void run_length_code(const ZqDeflateHuffEntry* codes, int32_t n, LengthItems& items) {
  int32_t previous = -1;
  int32_t i = 0;
  while (i < n) {
    const int32_t len = codes[i].codeLen;
    if (len == 0) {
      int32_t zeros = 1;
      while (i + zeros < n && zeros < kMaxZeroRun && codes[i + zeros].codeLen == 0) ++zeros;
      if (zeros < 3) {
        for (int32_t z = 0; z < zeros; ++z) items.push(0);
      } else if (zeros <= 10) {
        items.push(kZeroRunShort, zeros - 3);
      } else {
        items.push(kZeroRunLong, zeros - 11);
      }
      i += zeros;
      previous = -1;
    } else if (len == previous) {
      int32_t repeats = 1;
      while (i + repeats < n && repeats < kMaxRepeat && codes[i + repeats].codeLen == previous) ++repeats;
      if (repeats < 3) {
        for (int32_t r = 0; r < repeats; ++r) items.push(len);
      } else {
        items.push(kRepeatPrevious, repeats - 3);
      }
      i += repeats;
    } else {
      items.push(len);
      previous = len;
      ++i;
    }
  }
}

// Gathers the header's bits, first bit in bit 0, a 32-bit word at a time.
struct HeaderWriter {
  alignas(uint32_t) uint8_t bytes[kMaxHeaderBytes + 4];
  deflate_common::BitWriter out{bytes, sizeof bytes};

  void put(uint32_t bits, uint32_t count) {
    out.put(bits, count);
    out.store_word_if_full();
  }
  // Stores the rest; returns the header's length in bits.
  uint32_t finish() {
    const uint32_t total = static_cast<uint32_t>(8 * out.stored + out.pending);
    out.store_all_exact();
    return total;
  }
};

bool describable(const ZqDeflateHuffEntry* codes, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (codes[i].codeLen > kMaxCodeLength) return false;
  return true;
}

}  // namespace

ZqStatus gen_header(const ZqDeflateHuffEntry* lit_len_codes, const ZqDeflateHuffEntry* dist_codes, uint8_t* dst,
                    uint32_t* header_bytes, uint32_t* header_bits) {
  if (!describable(lit_len_codes, kLitLenAlphabet) || !describable(dist_codes, kDistAlphabet)) return zqStsBadSize;

  LengthItems items;
  run_length_code(lit_len_codes, kLitLenAlphabet, items);
  run_length_code(dist_codes, kDistAlphabet, items);

  uint32_t symbol_counts[kCodeLenAlphabet];
  kernels::ZeroWords32(symbol_counts, kCodeLenAlphabet);
  for (int32_t i = 0; i < items.count; ++i) ++symbol_counts[items.symbol[i]];
  int32_t lengths[kCodeLenAlphabet];
  limited_code_lengths(symbol_counts, kCodeLenAlphabet, kCodeLenLimit, false, lengths);
  ZqDeflateHuffEntry code_len_codes[kCodeLenAlphabet];
  canonical_codes(lengths, kCodeLenAlphabet, code_len_codes);

  // Lengths are sent up to the last nonzero one in the order above, but never
  // fewer than four, the least that HCLEN can say.
  int32_t sent = 4;
  for (int32_t i = 0; i < kCodeLenAlphabet; ++i)
    if (lengths[kCodeLenOrder[i]] != 0 && i + 1 > sent) sent = i + 1;

  HeaderWriter out;
  out.put(1, 1);   // final block
  out.put(2, 2);   // dynamic codes
  out.put(kLitLenAlphabet - 257, 5);
  out.put(kDistAlphabet - 1, 5);
  out.put(static_cast<uint32_t>(sent - 4), 4);
  for (int32_t i = 0; i < sent; ++i) out.put(static_cast<uint32_t>(lengths[kCodeLenOrder[i]]), 3);
  for (int32_t i = 0; i < items.count; ++i) {
    const ZqDeflateHuffEntry code = code_len_codes[items.symbol[i]];
    out.put(code.value, code.codeLen);
    if (const int32_t extra = code_length_extra_bits(items.symbol[i]); extra > 0) out.put(items.extra[i], extra);
  }
  const uint32_t total = out.finish();

  // Only the header's own bytes are stored, the last one filled with zeros.
  const uint32_t bytes = (total + 7) / 8;
  const int32_t whole_words = static_cast<int32_t>(bytes / 4);
  const int32_t tail_bytes = static_cast<int32_t>(bytes % 4);
  if (reinterpret_cast<uintptr_t>(dst) % alignof(uint32_t) == 0) {
    kernels::CopyWords32(reinterpret_cast<const uint32_t*>(out.bytes), reinterpret_cast<uint32_t*>(dst), whole_words);
    if (tail_bytes > 0) kernels::CopyBytes(out.bytes + 4 * whole_words, dst + 4 * whole_words, tail_bytes);
  } else {
    kernels::CopyBytes(out.bytes, dst, static_cast<int32_t>(bytes));
  }
  *header_bytes = bytes;
  *header_bits = total;
  return zqStsOk;
}

}  // namespace zq::deflate_fastest

ZQ_EXPORT ZqStatus zqsDeflateLZ77FastestGenHeader_8u(const ZqDeflateHuffEntry* pLitLenCodes,
                                                     const ZqDeflateHuffEntry* pDistCodes, uint8_t* pDst,
                                                     uint32_t* pHeaderBytes, uint32_t* pHeaderBits) {
  if (zq::api::any_null(pLitLenCodes, pDistCodes, pDst, pHeaderBytes, pHeaderBits)) return zqStsNullPtr;
  return zq::deflate_fastest::gen_header(pLitLenCodes, pDistCodes, pDst, pHeaderBytes, pHeaderBits);
}
