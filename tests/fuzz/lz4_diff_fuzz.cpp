// lz4_diff_fuzz.cpp - differential libFuzzer target: the same LZ4 block goes
// to zqsDecodeLZ4_8u and LZ4_decompress_safe (liblz4), and with a dictionary
// to zqsDecodeLZ4Dict_8u (separate dictionary, and the same bytes as a prefix
// of earlier output) and LZ4_decompress_safe_usingDict, all at the same
// capacity. Where both accept, lengths and bytes must match; where one
// accepts and the other refuses, the target aborts unless the block uses one
// of the rules that zqdc.h documents as ours (see Walk below).
//
// Input: bytes 0-1: capacity; byte 2: dictionary length / 2; then the
// dictionary bytes, then the block.

#include "fuzz_support.hpp"
#include "zqdc.h"

#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

using zqfuzz::Heap;
using zqfuzz::require;

// Mostly small capacities, exact fits likely; the top values reach 1 MiB.
int32_t capacity_from(uint8_t hi, uint8_t lo) {
  const int32_t v = (int32_t{hi} << 8) | lo;
  return v < 0xF000 ? 1 + v % 4096 : (v - 0xF000) * 256 + 1;
}

// What a plain walk over the sequences finds, for the rules in which the two
// decoders knowingly differ.
struct Walk {
  bool offset_zero = false;        // zqdc.h: "An offset of 0 is accepted"
  bool ends_after_match = false;   // zqdc.h: "A block may end directly after a match"
  bool end_rules = false;          // a sequence breaks the format's end-of-block margins (see below)
};

Walk walk(const uint8_t* p, size_t n, int64_t capacity) {
  Walk w;
  size_t i = 0;
  int64_t out = 0;
  while (i < n) {
    const uint8_t token = p[i++];
    size_t lit = token >> 4;
    if (lit == 15) {
      uint8_t b;
      do {
        if (i >= n) return w;
        b = p[i++];
        lit += b;
      } while (b == 255);
    }
    if (lit > n - i) return w;
    i += lit;
    out += static_cast<int64_t>(lit);
    if (i == n) return w;  // the last sequence: literals only
    // liblz4 takes a literal run that ends within 12 bytes of the capacity,
    // or within 8 bytes of the source end, as the block's last one.
    if (out > capacity - 12 || i + 8 > n) w.end_rules = true;
    if (n - i < 2) return w;
    const unsigned offset = p[i] | p[i + 1] << 8;
    i += 2;
    if (offset == 0) w.offset_zero = true;
    size_t len = (token & 15) + 4u;
    if ((token & 15) == 15) {
      uint8_t b;
      do {
        if (i >= n) return w;
        b = p[i++];
        len += b;
      } while (b == 255);
      // ... it refuses a match-length extension that ends within 5 bytes of
      // the source end ...
      if (i + 5 > n) w.end_rules = true;
    }
    out += static_cast<int64_t>(len);
    // ... and it wants the last 5 bytes of the capacity left to literals.
    if (out > capacity - 5) w.end_rules = true;
    if (i == n) w.ends_after_match = true;
  }
  return w;
}

// Whether a block that we accept and liblz4 refuses takes a documented route.
// The end-of-block margins: liblz4 refuses a match that ends within 5 bytes of
// the capacity, a match-length extension that ends within 5 bytes of the
// source end, and a literal run followed by more sequences that ends within
// 12 bytes of the capacity (or within 8 of the source end); zqdc.h states that our
// decoder checks lengths only against the capacity and the source.
bool documented(const Walk& w) { return w.offset_zero || w.ends_after_match || w.end_rules; }

void compare(bool ours_ok, int32_t ours_len, const uint8_t* ours, int peer_len, const uint8_t* peer,
             const Walk& w) {
  if (ours_ok && peer_len >= 0) {
    require(ours_len == peer_len);
    if (!w.offset_zero) require(ours_len == 0 || std::memcmp(ours, peer, static_cast<size_t>(ours_len)) == 0);
  } else if (ours_ok) {
    require(documented(w));
  } else {
    require(peer_len < 0);  // liblz4 accepts, we refuse: never expected
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t capacity = capacity_from(data[0], data[1]);
  const size_t dict_len = std::min<size_t>(2u * data[2], size - 4);
  const uint8_t* rest = data + 3;
  const size_t n = size - 3 - dict_len;
  Heap dict(dict_len), src(n);
  std::memcpy(dict.bytes, rest, dict_len);
  std::memcpy(src.bytes, rest + dict_len, n);
  const auto cap = static_cast<size_t>(capacity);
  const auto d = static_cast<int32_t>(dict_len);

  // Plain block.
  {
    const Walk w = walk(src.bytes, n, capacity);
    Heap ours(cap), peer(cap);
    int32_t len = capacity;
    const ZqStatus st = zqsDecodeLZ4_8u(src.bytes, static_cast<int32_t>(n), ours.bytes, &len);
    const int peer_len = LZ4_decompress_safe(reinterpret_cast<const char*>(src.bytes),
                                             reinterpret_cast<char*>(peer.bytes), static_cast<int>(n), capacity);
    compare(st == zqStsOk, len, ours.bytes, peer_len, peer.bytes, w);
  }
  if (dict_len == 0) return 0;
  // The dictionary stands for positions 0 .. d - 1 (the walk counts from there).
  const Walk w = walk(src.bytes, n, capacity);
  Heap peer(cap);
  const int peer_len = LZ4_decompress_safe_usingDict(
      reinterpret_cast<const char*>(src.bytes), reinterpret_cast<char*>(peer.bytes), static_cast<int>(n), capacity,
      reinterpret_cast<const char*>(dict.bytes), d);
  // Separate dictionary.
  {
    Heap buf(dict_len + cap);
    auto src_len = static_cast<int32_t>(n);
    int32_t len = capacity;
    const ZqStatus st = zqsDecodeLZ4Dict_8u(src.bytes, &src_len, buf.bytes, d, &len, dict.bytes, d);
    compare(st == zqStsOk, len, buf.bytes + dict_len, peer_len, peer.bytes, w);
  }
  // The same bytes as a prefix of earlier output.
  {
    Heap buf(dict_len + cap);
    std::memcpy(buf.bytes, dict.bytes, dict_len);
    auto src_len = static_cast<int32_t>(n);
    int32_t len = capacity;
    const ZqStatus st = zqsDecodeLZ4Dict_8u(src.bytes, &src_len, buf.bytes, d, &len, nullptr, 0);
    compare(st == zqStsOk, len, buf.bytes + dict_len, peer_len, peer.bytes, w);
    if (st == zqStsOk) require(src_len == static_cast<int32_t>(n));
  }
  return 0;
}
