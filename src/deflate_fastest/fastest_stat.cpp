// fastest_stat.cpp - symbol statistics for the fastest Deflate encoder: the
// same one-candidate matcher run over the input, counting literal/length
// symbols and distance codes instead of writing bits.

#include "deflate_fastest/fastest_lz77.hpp"
#include "deflate_fastest/fastest_tables.hpp"
#include "api/checks.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace zq::deflate_fastest {
namespace {

struct Counter {
  Lz77View v;
  uint32_t* lit_len;
  uint32_t* dist;

  // The single-position loop up to a longest match before the end over raw
  // pointers: one 8-byte load per position for the hash, the comparison and
  // the literal, the candidate's address chosen with a conditional move (an
  // unusable candidate reads the position itself and is refused with the
  // comparison's result, so one branch decides), and the distance code from
  // one table without a branch on its size.
  int64_t count_in_source(int64_t p) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(v.src) - static_cast<uintptr_t>(v.entry);
    const uint8_t* s = v.here(p);
    const uint8_t* const s_stop = v.here(v.end - kMaxMatchLength);
    int32_t* const table = v.table;
    const uint32_t mask = v.hash_mask;
    const uint32_t reach = static_cast<uint32_t>(v.win_size) - 1;  // distances 1 .. winSize - 1
    uint32_t* const lit_len_counts = lit_len;
    uint32_t* const dist_counts = dist;
    const auto hash = [mask](uint64_t word) { return kernels::position_hash(0, static_cast<uint32_t>(word)) & mask; };
    do {
      const uint64_t w = load_le64(s);
      const uint32_t pos = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s) - base);
      const uint32_t h = hash(w);
      const uint32_t c = static_cast<uint32_t>(table[h]);
      table[h] = static_cast<int32_t>(pos);
      // Entries and positions are below 2^31: the 32-bit difference is exact.
      const uint32_t beyond = pos - 1 - c;
      uintptr_t from = reinterpret_cast<uintptr_t>(s);
      asm("cmpl %[reach], %[beyond]\n\tcmovbq %[cand], %[from]"
          : [from] "+r"(from)
          : [beyond] "r"(beyond), [reach] "r"(reach), [cand] "r"(base + c)
          : "cc");
      const uint64_t diff = load_le64(reinterpret_cast<const uint8_t*>(from)) ^ w;
      if ((beyond < reach) & (static_cast<uint32_t>(diff) == 0)) {
        const uint8_t* const cand = reinterpret_cast<const uint8_t*>(from);
        const uint32_t length =
            diff != 0 ? static_cast<uint32_t>(std::countr_zero(diff)) >> 3
                      : 8 + static_cast<uint32_t>(kernels::match_length(s + 8, cand + 8, kMaxMatchLength - 8));
        table[hash(w >> 8)] = static_cast<int32_t>(pos + 1);
        table[hash(w >> 16)] = static_cast<int32_t>(pos + 2);
        table[hash(w >> 24)] = static_cast<int32_t>(pos + 3);
        const uint32_t distance = pos - c;
        const uint32_t x = distance - 1;
        ++dist_counts[distance <= 256 ? kDistanceCodeNear[x] : kDistanceCodeFar[x >> 7]];
        ++lit_len_counts[kFirstLengthSymbol + kLengthCode[length - kMinMatch]];
        s += length;
      } else {
        ++lit_len_counts[w & 0xFF];
        ++s;
      }
    } while (s < s_stop);
    return p + (s - v.here(p));
  }

  // One position: a match of up to `limit` bytes with its candidate, or a literal.
  int64_t step(int64_t p, int64_t limit) {
    const int64_t c = v.swap_in(p);
    if (v.within_window(p, c) && v.first_four_equal(c, p)) {
      const uint32_t length = v.length(p, c, std::min(kMaxMatchLength, limit));
      v.enter_hashable(p + 1, p + 3);
      ++dist[distance_code(static_cast<uint32_t>(p - c))];
      ++lit_len[kFirstLengthSymbol + kLengthCode[length - kMinMatch]];
      return p + length;
    }
    ++lit_len[*v.here(p)];
    return p + 1;
  }

  int64_t run(int64_t p, bool flush) {
    const int64_t end = v.end;
    // As in the encoder: once every candidate is reached from the source
    // pointer (at once when pWindow is the source pointer), the raw-pointer
    // loop takes over.
    const int64_t direct_from = v.window == v.src ? p : std::min(end - kMaxMatchLength, v.entry + v.win_size);
    while (p < direct_from && p < end - kMaxMatchLength) p = step(p, kMaxMatchLength);
    if (p < end - kMaxMatchLength) p = count_in_source(p);
    while (p < end - kMaxMatchLength) p = step(p, kMaxMatchLength);
    // Flushing: one more item, then literals to the end. Fewer than four
    // bytes left are neither counted nor consumed.
    if (flush && p < end - 3) {
      p = step(p, end - p);
      for (; p < end; ++p) ++lit_len[*v.here(p)];
    }
    return p;
  }
};

}  // namespace
}  // namespace zq::deflate_fastest

ZQ_EXPORT ZqStatus zqsDeflateLZ77FastestGetStat_8u(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos,
                                                   const uint8_t* pWindow, uint32_t winSize, int32_t* pHashTable,
                                                   uint32_t hashSize, uint32_t* pLitLenStat, uint32_t* pDistStat,
                                                   int32_t flush) {
  using namespace zq::deflate_fastest;
  if (zq::api::any_null(ppSrc, pSrcLen, pSrcPos, pWindow, pHashTable)) return zqStsNullPtr;
  if (*ppSrc == nullptr || zq::api::any_null(pLitLenStat, pDistStat)) return zqStsNullPtr;
  if (!window_size_ok(winSize) || !hash_size_ok(hashSize))
    return zqStsBadSize;
  const int64_t pos = *pSrcPos;
  Counter counter{Lz77View{*ppSrc, pWindow, pos, pos + *pSrcLen, winSize, pHashTable, hashSize - 1}, pLitLenStat,
                  pDistStat};
  const int64_t p = counter.run(pos, flush >= 2);
  const uint32_t consumed = static_cast<uint32_t>(p - pos);
  *ppSrc += consumed;
  *pSrcLen -= consumed;
  *pSrcPos = static_cast<uint32_t>(p);
  return zqStsOk;
}
