// lzo_diff_fuzz.cpp - differential libFuzzer target: the same bytes go to
// zqsDecodeLZOSafe_8u, zqsDecodeLZO_8u and lzo1x_decompress_safe (liblzo2) at
// the same capacity. Our two decoders must agree exactly. Against liblzo2:
// where both accept, lengths and bytes must match; every other disagreement
// aborts unless it follows one of the rules that zqdc.h documents as ours at
// zqsDecodeLZOSafe_8u (named at each exception below).
//
// Input: two bytes that give the output capacity, then the data.

#include "fuzz_support.hpp"
#include "zqdc.h"

#include <lzo/lzo1x.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kMaxOutput = 1 << 20;

using zqfuzz::Heap;
using zqfuzz::require;

size_t capacity_from(uint8_t hi, uint8_t lo) {
  const size_t v = (size_t{hi} << 8) | lo;
  return v < 0xF000 ? v % 4096 : (v - 0xF000) * (kMaxOutput / 0x1000);
}

// "the library's multi-part container" (0x55, n, n ^ 0x55): not liblzo2's format.
bool container(const uint8_t* p, size_t n) {
  return n >= 3 && p[0] == 0x55 && p[1] >= 1 && p[1] <= 32 && p[2] == (p[1] ^ 0x55);
}

// A far match in the long form (instruction byte 16, length extension) with
// distance exactly 16384: liblzo2 takes every distance-16384 far match as the
// end marker; zqdc.h names only the short form (t & 7 != 0) the end marker
// and decodes the long one as a match. A plain scan; it may also match
// literal bytes, which only makes the target skip more.
bool long_form_far_end(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0x10) continue;
    size_t j = i + 1;
    while (j < n && p[j] == 0) ++j;
    if (j + 2 < n && (p[j + 1] & 0xFC) == 0 && p[j + 2] == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t capacity = capacity_from(data[0], data[1]);
  const size_t n = size - 2;
  Heap src(n);
  if (n) std::memcpy(src.bytes, data + 2, n);

  Heap ours(capacity), trusted(capacity), peer(capacity);
  uint32_t ours_len = static_cast<uint32_t>(capacity), trusted_len = ours_len;
  const ZqStatus a = zqsDecodeLZOSafe_8u(src.bytes, static_cast<uint32_t>(n), ours.bytes, &ours_len);
  const ZqStatus b = zqsDecodeLZO_8u(src.bytes, static_cast<uint32_t>(n), trusted.bytes, &trusted_len);
  require(a == b && ours_len == trusted_len);
  if (a == zqStsOk) require(ours_len == 0 || std::memcmp(ours.bytes, trusted.bytes, ours_len) == 0);

  lzo_uint peer_len = capacity;
  const int rc = lzo1x_decompress_safe(src.bytes, n, peer.bytes, &peer_len, nullptr);
  const bool ok = a == zqStsOk;

  // "srcLen is 0 ... the decoded length 0 is stored"; the container is ours.
  if (n == 0 || container(src.bytes, n)) return 0;
  // zqdc.h: a stream's first byte 17 opens an empty literal run (liblzo2
  // reads it as a far-match instruction); see zqsDecodeLZOSafe_8u.
  if (src.bytes[0] == 0x11) return 0;
  if (long_form_far_end(src.bytes, n)) return 0;
  const bool same_bytes = ok && ours_len == peer_len && (peer_len == 0 || std::memcmp(ours.bytes, peer.bytes, peer_len) == 0);
  const bool same_prefix = ok && ours_len >= peer_len && (peer_len == 0 || std::memcmp(ours.bytes, peer.bytes, peer_len) == 0);

  if (rc == LZO_E_OK) {
    require(same_bytes);
  } else if (rc == LZO_E_INPUT_NOT_CONSUMED) {
    // liblzo2 stops after the first stream's end marker; "several streams
    // back to back" are ours (and "bytes after 11 00 00 are ignored" at the
    // start). Whatever follows may be corrupt, but what we decode must begin
    // with the first stream.
    require(!ok || same_prefix);
  } else if (ok) {
    // We accept, liblzo2 refuses. The documented shorter endings: "the input
    // may stop right after the instruction byte of a match ... and right
    // after the byte that follows a stream's opening literal run": liblzo2
    // then runs out of input (the length it reports on an error is not
    // compared: it need not count what it wrote).
    require(rc == LZO_E_INPUT_OVERRUN);
  }
  return 0;
}
