// lz4_sequence.hpp - writing LZ4 block sequences (token, literals, offset and
// length extensions), shared by the fast, dictionary and high-compression
// encoders. Every write is exact: nothing lands past the sequence's last byte.
#pragma once

#include "lz4/lz4_wide_avx2.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq::lz4 {

constexpr size_t kMinMatch = 4;
constexpr size_t kNibbleMax = 15;  // a nibble of 15 is followed by extension bytes
constexpr size_t kExtensionStep = 255;

// Extension bytes that a length field of value v needs (v is the literal
// count, or the match length less kMinMatch).
constexpr size_t extension_bytes(size_t v) {
  return v < kNibbleMax ? 0 : 1 + (v - kNibbleMax) / kExtensionStep;
}
static_assert(extension_bytes(14) == 0 && extension_bytes(15) == 1 && extension_bytes(269) == 1 &&
              extension_bytes(270) == 2);

// Size of a sequence with lit_len literals and a match of match_len bytes.
constexpr size_t sequence_bytes(size_t lit_len, size_t match_len) {
  return 1 + extension_bytes(lit_len) + lit_len + 2 + extension_bytes(match_len - kMinMatch);
}
// Size of a final literal-only sequence.
constexpr size_t last_literals_bytes(size_t lit_len) { return 1 + extension_bytes(lit_len) + lit_len; }

// Writes the extension bytes of a field whose value v is at least 15.
inline uint8_t* write_extension(uint8_t* out, size_t v) {
  v -= kNibbleMax;
  const size_t full = v / kExtensionStep;
  if (full != 0) {  // most lengths need no 255 bytes
    std::memset(out, 0xFF, full);
    out += full;
  }
  *out++ = static_cast<uint8_t>(v - full * kExtensionStep);
  return out;
}

inline uint8_t* write_token_and_literals(uint8_t* out, const uint8_t* lits, size_t lit_len, size_t match_code) {
  const size_t lit_code = lit_len < kNibbleMax ? lit_len : kNibbleMax;
  const size_t low = match_code < kNibbleMax ? match_code : kNibbleMax;
  *out++ = static_cast<uint8_t>(lit_code << 4 | low);
  if (lit_len >= kNibbleMax) out = write_extension(out, lit_len);
  copy_exact(out, lits, lit_len);
  return out + lit_len;
}

// Writes one sequence: lit_len literals from lits, then a match of match_len
// (>= 4) bytes at `offset` bytes back.
inline uint8_t* write_sequence(uint8_t* out, const uint8_t* lits, size_t lit_len, uint32_t offset,
                               size_t match_len) {
  const size_t match_code = match_len - kMinMatch;
  out = write_token_and_literals(out, lits, lit_len, match_code);
  store16(out, static_cast<uint16_t>(offset));
  out += 2;
  if (match_code >= kNibbleMax) out = write_extension(out, match_code);
  return out;
}

// The wide forms below write in 8-byte units and may write up to 7 bytes past
// the sequence's last byte (and read up to 7 past its literals). They suit an
// encoder whose next output always covers that much: every sequence but the
// last is followed by at least 13 more bytes of block.
constexpr size_t kWideWriteOverrun = 7;

// Extension bytes of a field v >= 15; the 255 bytes go down 8 at a time, in
// 32-byte fills from 2040 of them on.
inline uint8_t* write_extension_wide(uint8_t* out, size_t v) {
  v -= kNibbleMax;
  const size_t full = v / kExtensionStep;
  size_t i = 0;
  if (full >= 2040) {
    const __m256i ones = _mm256_set1_epi8(-1);
    for (; i + 32 <= full; i += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), ones);
  }
  for (; i < full; i += 8) store64(out + i, ~uint64_t{0});
  out += full;
  *out++ = static_cast<uint8_t>(v - full * kExtensionStep);
  return out;
}

// write_sequence with literals copied in 8-byte units.
inline uint8_t* write_sequence_wide(uint8_t* out, const uint8_t* lits, size_t lit_len, uint32_t offset,
                                    size_t match_len) {
  const size_t match_code = match_len - kMinMatch;
  const size_t lit_code = lit_len < kNibbleMax ? lit_len : kNibbleMax;
  const size_t low = match_code < kNibbleMax ? match_code : kNibbleMax;
  *out++ = static_cast<uint8_t>(lit_code << 4 | low);
  if (lit_len >= kNibbleMax) out = write_extension_wide(out, lit_len);
  uint8_t* const lit_end = out + lit_len;
  do {
    copy8(out, lits);
    out += 8;
    lits += 8;
  } while (out < lit_end);
  store16(lit_end, static_cast<uint16_t>(offset));
  out = lit_end + 2;
  if (match_code >= kNibbleMax) out = write_extension_wide(out, match_code);
  return out;
}

// write_sequence_wide with literals copied in 16-byte units, for an encoder
// whose next output covers 15 bytes past the literals and that may read the
// byte before them: a run of fewer than 15 literals takes one 16-byte move
// that starts on the token's place, before the token is stored.
inline uint8_t* write_sequence_wide16(uint8_t* out, const uint8_t* lits, size_t lit_len, uint32_t offset,
                                      size_t match_len) {
  const size_t match_code = match_len - kMinMatch;
  const size_t low = match_code < kNibbleMax ? match_code : kNibbleMax;
  uint8_t* lit_end;
  if (lit_len < kNibbleMax) {
    copy16(out, lits - 1);
    *out = static_cast<uint8_t>(lit_len << 4 | low);
    lit_end = out + 1 + lit_len;
  } else {
    *out++ = static_cast<uint8_t>(kNibbleMax << 4 | low);
    out = write_extension_wide(out, lit_len);
    lit_end = out + lit_len;
    do {
      copy16(out, lits);
      out += 16;
      lits += 16;
    } while (out < lit_end);
  }
  store16(lit_end, static_cast<uint16_t>(offset));
  out = lit_end + 2;
  if (match_code >= kNibbleMax) out = write_extension_wide(out, match_code);
  return out;
}

// Writes the final literal-only sequence (its match nibble is 0).
inline uint8_t* write_last_literals(uint8_t* out, const uint8_t* lits, size_t lit_len) {
  return write_token_and_literals(out, lits, lit_len, 0);
}

}  // namespace zq::lz4
