// fastest_tables.hpp - length-limited canonical Huffman codes from symbol
// counts, and the RFC 1951 dynamic block header that describes two such code
// tables. The fastest Deflate encoder uses both; callers reach them through
// zqsDeflateLZ77FastestGenHuffTable_8u and zqsDeflateLZ77FastestGenHeader_8u.
#pragma once

#include "deflate_common/rfc1951.hpp"
#include "zqdc.h"

#include <cstdint>

namespace zq::deflate_fastest {

inline constexpr int32_t kLitLenAlphabet = deflate_common::kLitLenSymbols;
inline constexpr int32_t kDistAlphabet = deflate_common::kDistanceCodes;
inline constexpr int32_t kCodeLenAlphabet = deflate_common::kCodeLenSymbols;
inline constexpr int32_t kLitLenLimit = deflate_common::kMaxCodeLen;
// The distance codes are kept to 9 bits so that a literal, a length and a
// distance with all their extra bits stay within one 64-bit accumulator step.
inline constexpr int32_t kDistLimit = 9;
inline constexpr int32_t kCodeLenLimit = 7;  // the header stores these lengths in 3 bits
inline constexpr int32_t kLastRetry = 4095;  // the largest k added to every count

// The longest header: 17 fixed bits, 19 three-bit code-length lengths, and
// each of the 286 + 30 lengths sent as a 7-bit code with a 7-bit extra value.
inline constexpr uint32_t kMaxHeaderBits = 17 + 19 * 3 + (kLitLenAlphabet + kDistAlphabet) * 14;
inline constexpr uint32_t kMaxHeaderBytes = (kMaxHeaderBits + 7) / 8;
static_assert(kMaxHeaderBytes == ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES);

// Code lengths for `count` symbols (at most kLitLenAlphabet) from their
// occurrence counts, no longer than `limit` unless k reached kLastRetry.
// With every_symbol, symbols that never occur still get a code; otherwise
// they get length 0. Returns the longest length.
int32_t limited_code_lengths(const uint32_t* counts, int32_t count, int32_t limit, bool every_symbol,
                             int32_t* lengths);

// RFC 1951 canonical codes for the lengths, stored bit-reversed (first bit in
// bit 0) with their lengths.
void canonical_codes(const int32_t* lengths, int32_t count, ZqDeflateHuffEntry* codes);

ZqStatus gen_huff_tables(const uint32_t* lit_len_counts, const uint32_t* dist_counts,
                         ZqDeflateHuffEntry* lit_len_codes, ZqDeflateHuffEntry* dist_codes);

// Writes the header at dst (room for kMaxHeaderBytes). zqStsBadSize, with
// nothing written, when a code length is above 15 and cannot be described.
ZqStatus gen_header(const ZqDeflateHuffEntry* lit_len_codes, const ZqDeflateHuffEntry* dist_codes, uint8_t* dst,
                    uint32_t* header_bytes, uint32_t* header_bits);

}  // namespace zq::deflate_fastest
