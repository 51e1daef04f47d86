// deflate_encode_diff_fuzz.cpp - differential libFuzzer target for the Deflate
// encoder pieces: the input is matched by zqsDeflateLZ77_8u at the level it
// chooses, from an exact-size heap copy, in pieces and with an item room it
// chooses (no flush until the last piece), and the items are coded twice by
// zqsDeflateHuff_8u with codes of every length drawn from the input: in one
// call (the long-run path from 2048 items on) into a buffer of exactly the
// returned size, and in calls of at most 1000 items (the items of a short
// input repeated up to some 2100 items). Both must give the same
// bits and nothing may be written past the returned position. The items are
// also written as one fixed-code block that zlib must inflate to the source.
//
// Input: byte 0: level; byte 1: piece seed; byte 2: room seed; byte 3: code
// seed; rest: the source.

#include "fuzz_support.hpp"
#include "zqdc.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using zqfuzz::Heap;
using zqfuzz::require;

constexpr uint32_t kWindow = 32768;
constexpr uint32_t kHash = 65536;

struct Coded {
  std::vector<uint8_t> bytes;
  uint16_t bit_buf;
  uint32_t bit_count;
};

uint32_t reversed(uint32_t code, uint32_t length) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
  return r;
}

// The RFC 1951 fixed codes, first bit in bit 0.
void fixed_codes(std::array<ZqDeflateHuffEntry, 286>& ll, std::array<ZqDeflateHuffEntry, 30>& dc) {
  for (uint32_t s = 0; s < 286; ++s) {
    const uint32_t len = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    const uint32_t code = s < 144 ? 0x30 + s : s < 256 ? 0x190 + (s - 144) : s < 280 ? s - 256 : 0xC0 + (s - 280);
    ll[s] = {static_cast<uint16_t>(reversed(code, len)), static_cast<uint16_t>(len)};
  }
  for (uint32_t s = 0; s < 30; ++s) dc[s] = {static_cast<uint16_t>(reversed(s, 5)), 5};
}

// Codes of lengths 1..15 from a seed (not decodable: only the bits sent are compared).
void seeded_codes(uint8_t seed, std::array<ZqDeflateHuffEntry, 286>& ll, std::array<ZqDeflateHuffEntry, 30>& dc) {
  uint32_t state = seed * 2654435761u + 7;
  auto next = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
  // Seeds below 64 make every code one bit long: the tightest room.
  for (auto& e : ll) {
    const uint32_t len = seed < 64 ? 1 : 1 + next() % 15;
    e = {static_cast<uint16_t>(next() & ((1u << len) - 1)), static_cast<uint16_t>(len)};
  }
  for (auto& e : dc) {
    const uint32_t len = seed < 64 ? 1 : 1 + next() % 15;
    e = {static_cast<uint16_t>(next() & ((1u << len) - 1)), static_cast<uint16_t>(len)};
  }
}

// Items [0, n) coded in calls of at most `split` items behind `pending` bits.
Coded code_items(const uint8_t* lit_len, const uint16_t* dist, uint32_t n, uint32_t split, uint16_t bits,
                 uint32_t pending, const ZqDeflateHuffEntry* ll, const ZqDeflateHuffEntry* dc) {
  Coded c{{}, bits, pending};
  std::vector<uint8_t> out(6 * static_cast<size_t>(n) + 8);
  uint32_t pos = 0;
  for (uint32_t at = 0; at < n; at += split) {
    const uint32_t count = std::min(split, n - at);
    require(zqsDeflateHuff_8u(lit_len + at, dist + at, count, &c.bit_buf, &c.bit_count, ll, dc, out.data(), &pos) ==
            zqStsOk);
  }
  out.resize(pos);
  c.bytes = std::move(out);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const int32_t level = data[0] % 30;
  zqfuzz::Sizes pieces(data[1], {16, 300, 4000, 70000});
  zqfuzz::Sizes rooms(data[2], {2, 40, 2000, 70000});
  const uint8_t code_seed = data[3];
  const size_t n = size - 4;
  Heap src(data + 4, n);

  // Matching, with the items of every call gathered behind each other.
  std::vector<int32_t> head(kHash, -static_cast<int32_t>(kWindow)), prev(kWindow, -static_cast<int32_t>(kWindow));
  std::array<ZqDeflateHuffEntry, 286> lit_stat{};
  std::array<ZqDeflateHuffEntry, 30> dist_stat{};
  std::vector<uint8_t> all_lit;
  std::vector<uint16_t> all_dist;
  const uint8_t* in = src.bytes;
  uint32_t pos = 0;
  size_t supplied = std::min<size_t>(n, static_cast<size_t>(pieces.next()));
  for (int calls = 0; in < src.bytes + n; ++calls) {
    require(calls < (1 << 22));
    const int32_t room = rooms.next();
    Heap lit(static_cast<size_t>(room));
    Heap dist_bytes(2 * static_cast<size_t>(room));
    auto* dist = reinterpret_cast<uint16_t*>(dist_bytes.bytes);
    const int32_t flush = supplied == n ? 2 : 0;
    uint32_t left = static_cast<uint32_t>(src.bytes + supplied - in);
    int32_t free_items = room;
    const uint8_t* before = in;
    require(zqsDeflateLZ77_8u(&in, &left, &pos, in, kWindow, head.data(), prev.data(), kHash, lit_stat.data(),
                              dist_stat.data(), lit.bytes, dist, &free_items, level, flush) == zqStsOk);
    require(free_items >= 0 && free_items <= room);
    const int32_t written = room - free_items;
    all_lit.insert(all_lit.end(), lit.bytes, lit.bytes + written);
    all_dist.insert(all_dist.end(), dist, dist + written);
    // No progress with the room left over: more input is wanted.
    if (in == before && free_items > 0) {
      require(flush < 2);
      supplied = std::min<size_t>(n, supplied + static_cast<size_t>(pieces.next()));
    }
  }
  const auto items = static_cast<uint32_t>(all_lit.size());
  require(items >= 1 && items <= n);

  // Coding with seeded codes: one call into an exact-size buffer against
  // calls of at most 1000 items. Short inputs have their items repeated, so
  // that the one call takes the long-run path (2048 items or more).
  std::array<ZqDeflateHuffEntry, 286> ll{};
  std::array<ZqDeflateHuffEntry, 30> dc{};
  seeded_codes(code_seed, ll, dc);
  std::vector<uint8_t> run_lit;
  std::vector<uint16_t> run_dist;
  while (run_lit.size() < 2100 + code_seed) {
    run_lit.insert(run_lit.end(), all_lit.begin(), all_lit.end());
    run_dist.insert(run_dist.end(), all_dist.begin(), all_dist.end());
  }
  const auto run_items = static_cast<uint32_t>(run_lit.size());
  const uint16_t pending_bits = static_cast<uint16_t>(code_seed * 0x9E37u);
  const uint32_t pending = code_seed % 17;
  const uint16_t bits = static_cast<uint16_t>(pending_bits & ((1u << pending) - 1));
  const Coded split =
      code_items(run_lit.data(), run_dist.data(), run_items, 1000, bits, pending, ll.data(), dc.data());
  {
    Heap exact(split.bytes.size());
    uint16_t bit_buf = bits;
    uint32_t bit_count = pending;
    uint32_t at = 0;
    require(zqsDeflateHuff_8u(run_lit.data(), run_dist.data(), run_items, &bit_buf, &bit_count, ll.data(), dc.data(),
                              exact.bytes, &at) == zqStsOk);
    require(at == split.bytes.size() && bit_buf == split.bit_buf && bit_count == split.bit_count);
    require(at == 0 || std::memcmp(exact.bytes, split.bytes.data(), at) == 0);
  }

  // One fixed-code block that zlib inflates to the source.
  {
    fixed_codes(ll, dc);
    Coded block = code_items(all_lit.data(), all_dist.data(), items, items, 0b011, 3, ll.data(), dc.data());
    uint32_t acc = block.bit_buf;  // + the end-of-block code, seven 0 bits, then padding
    uint32_t count = block.bit_count + 7;
    while (count > 0) {
      block.bytes.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      count = count > 8 ? count - 8 : 0;
    }
    std::vector<uint8_t> restored(n + 1);
    z_stream z{};
    require(inflateInit2(&z, -15) == Z_OK);
    z.next_in = block.bytes.data();
    z.avail_in = static_cast<uInt>(block.bytes.size());
    z.next_out = restored.data();
    z.avail_out = static_cast<uInt>(restored.size());
    const int rc = inflate(&z, Z_FINISH);
    const size_t produced = restored.size() - z.avail_out;
    inflateEnd(&z);
    require(rc == Z_STREAM_END && produced == n && std::memcmp(restored.data(), src.bytes, n) == 0);
  }
  return 0;
}
