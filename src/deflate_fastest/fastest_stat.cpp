// fastest_stat.cpp - symbol statistics for the fastest Deflate encoder: the
// same one-candidate matcher run over the input, counting literal/length
// symbols and distance codes instead of writing bits.

#include "deflate_fastest/fastest_lz77.hpp"
#include "deflate_fastest/fastest_tables.hpp"
#include "api/checks.hpp"

#include <algorithm>
#include <cstdint>

namespace zq::deflate_fastest {
namespace {

struct Counter {
  Lz77View v;
  uint32_t* lit_len;
  uint32_t* dist;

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
