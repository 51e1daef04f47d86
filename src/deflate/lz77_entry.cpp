// lz77_entry.cpp - entry points of the Deflate LZ77 matchers: argument checks,
// the thirty-level parameter table, rebasing of the hash tables, entering
// known bytes and loading a preset dictionary.

#include "deflate/lz77_match.hpp"
#include "deflate_common/window.hpp"
#include "api/checks.hpp"
#include "kernels/memory.hpp"

#include <array>

namespace zq::deflate {
namespace {

using deflate_common::hash_size_ok;
using deflate_common::rebase_if_needed;
using deflate_common::window_size_ok;

// maxChain, goodLen, niceLen, lazyLen for levels 0..29. Levels whose last
// digit is 5..9 run the lazy function; chain 0 is the single-probe mode.
constexpr std::array<ZqDeflateLZ77Params, 30> kLevels = {{
    {0, 0, 0, 0},         {4, 8, 8, 8},         {4, 16, 16, 9},       {4, 16, 16, 12},     {48, 32, 32, 16},
    {32, 8, 32, 16},      {128, 8, 256, 16},    {144, 8, 256, 16},    {192, 32, 258, 128}, {256, 32, 258, 258},
    {0, 0, 0, 0},         {3, 7, 8, 258},       {3, 8, 16, 258},      {5, 8, 16, 258},     {16, 32, 32, 258},
    {24, 6, 32, 16},      {120, 7, 256, 16},    {140, 7, 256, 16},    {192, 32, 258, 128}, {512, 32, 258, 258},
    {0, 0, 0, 0},         {4, 8, 8, 258},       {4, 16, 16, 258},     {4, 16, 16, 258},    {16, 32, 32, 258},
    {32, 8, 32, 16},      {128, 8, 256, 16},    {144, 8, 256, 16},    {192, 32, 258, 128}, {512, 32, 258, 258},
}};
// These spot checks catch a row added or dropped in the table, which would shift every later level
// onto its neighbour's parameters.
static_assert(kLevels[5].maxChain == 32 && kLevels[19].maxChain == 512 && kLevels[20].maxChain == 0);

// The rows picked here have a maxChain of 24 or more, so they meet the lazy minimum of 1 in
// match_checked, while the chain-0 rows 0, 10 and 20 go to the greedy side, which accepts them.
constexpr bool is_lazy_level(int32_t level) { return level % 10 >= 5; }


using Runner = uint32_t (*)(MatchCall&);

// Shared body of the three matching entry points. The caller's cursors are written only after the
// run, so a refused call leaves them as they were.
ZqStatus match_checked(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos, const uint8_t* pWindow,
                       uint32_t winSize, int32_t* pHashHead, int32_t* pHashPrev, uint32_t hashSize,
                       ZqDeflateHuffEntry* pLitLenStat, ZqDeflateHuffEntry* pDistStat, uint8_t* pLitLen,
                       uint16_t* pDist, int32_t* pDstRoom, const ZqDeflateLZ77Params* pParams, int32_t flush,
                       bool lazy) {
  if (api::any_null(ppSrc, pSrcLen, pSrcPos, pWindow, pHashHead, pHashPrev, pLitLenStat, pDistStat, pLitLen, pDist,
                      pDstRoom))
    return zqStsNullPtr;
  // *ppSrc can be read only now that ppSrc itself is known to be non-null.
  if (*ppSrc == nullptr || pParams == nullptr) return zqStsNullPtr;
  // Both sizes become masks of size - 1 below, and such a mask reaches every table slot only when
  // the size is a power of two.
  if (!window_size_ok(winSize) || !hash_size_ok(hashSize)) return zqStsBadSize;
  const ZqDeflateLZ77Params& params = *pParams;
  const int32_t min_chain = lazy ? 1 : 0;
  const bool searches = lazy || params.maxChain != 0;
  // The single-probe mode reads none of the three lengths, so {0, 0, 0, 0} passes for the greedy
  // function. Elsewhere a search starts from a best of 3, and goodLen must lie above that for
  // greedy_main to shorten its limit on the first good match. The minimum also keeps negative
  // values out of the later casts to unsigned.
  if (params.maxChain < min_chain ||
      (searches && (params.goodLen < 4 || params.niceLen < 4 || params.lazyLen < 4)))
    return zqStsBadArg;

  uint32_t len = *pSrcLen;
  // Must come before the call record is built: the table entries are compared with the position
  // returned here, and *pSrcPos is later advanced from it too.
  uint32_t pos = rebase_if_needed(*pSrcPos, len, winSize, pHashHead, hashSize, pHashPrev);
  // A negative room becomes 0, so the matching loops stop at once. Without flush the runner leaves
  // a tail for the next call: with 1000 bytes the chained search starts no item at offset 739
  // (1000 - 261) or later.
  MatchCall call{
      .src = *ppSrc,
      .window = pWindow,
      .entry_pos = pos,
      .src_len = len,
      .win_size = winSize,
      .win_mask = winSize - 1,
      .hash_mask = hashSize - 1,
      .head = pHashHead,
      .prev = pHashPrev,
      .lit_stat = pLitLenStat,
      .dist_stat = pDistStat,
      .out_lit = pLitLen,
      .out_dist = pDist,
      .room = std::max(*pDstRoom, 0),
      .params = params,
      .flush = flush >= 2,
  };
  Runner run = lazy ? run_lazy : run_greedy;
  uint32_t consumed = run(call);
  *ppSrc += consumed;
  *pSrcLen = len - consumed;
  *pSrcPos = pos + consumed;
  *pDstRoom -= call.written;
  // Also the result when the room ran out before the input did; the remaining *pSrcLen tells the
  // caller. Room counts items, a literal or a match taking one slot in both output arrays.
  return zqStsOk;
}

// Enters `count` positions from `first_pos` on: with the 4-byte hash into both
// tables, or with the rolling 3-byte hash into the head table only.
void enter_positions(const uint8_t* src, uint32_t first_pos, uint32_t count, bool four_byte, int32_t* head,
                     uint32_t hash_size, int32_t* prev, uint32_t win_size) {
  const uint32_t hash_mask = hash_size - 1;
  const uint32_t win_mask = win_size - 1;
  if (four_byte) {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t h = position_hash_at(src + i) & hash_mask;
      uint32_t pos = first_pos + i;
      // The old head must be saved before it is replaced, or the position would link to itself. If
      // positions 5 and 9 share a hash, head ends at 9 and the slot of 9 holds 5.
      prev[pos & win_mask] = head[h];
      head[h] = static_cast<int32_t>(pos);
    }
    return;
  }
  // count + 2 is the number of bytes readable from src, since the last position hashes two bytes
  // beyond itself.
  uint32_t hash = rolling_hash_start(src, count + 2);
  for (uint32_t i = 0; i < count; ++i) {
    // Bytes 1, 2, 3 start as (1 << 5) ^ 2 = 34 and give (34 << 5) ^ 3 = 1091 before the mask. With
    // 32768 entries or fewer, a byte is shifted out after three more steps, so only three bytes
    // count.
    hash = rolling_hash_next(hash, src[i + 2], hash_mask);
    head[hash] = static_cast<int32_t>(first_pos + i);
  }
}

}  // namespace
}  // namespace zq::deflate

using zq::deflate::match_checked;

// Greedy matching with the caller's parameters. The head table must have been filled with the hash
// that maxChain selects: the rolling one for 0, the 4-byte one otherwise.
ZQ_EXPORT ZqStatus zqsDeflateLZ77Fast_8u(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos,
                                         const uint8_t* pWindow, uint32_t winSize, int32_t* pHashHead,
                                         int32_t* pHashPrev, uint32_t hashSize, ZqDeflateHuffEntry* pLitLenStat,
                                         ZqDeflateHuffEntry* pDistStat, uint8_t* pLitLen, uint16_t* pDist,
                                         int32_t* pDstRoom, const ZqDeflateLZ77Params* pParams, int32_t flush) {
  return match_checked(ppSrc, pSrcLen, pSrcPos, pWindow, winSize, pHashHead, pHashPrev, hashSize, pLitLenStat,
                       pDistStat, pLitLen, pDist, pDstRoom, pParams, flush, false);
}

// Lazy matching with the caller's parameters; a maxChain below 1 is refused. With room for fewer
// than two items, or at most 261 input bytes, run_lazy holds no match back.
ZQ_EXPORT ZqStatus zqsDeflateLZ77Slow_8u(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos,
                                         const uint8_t* pWindow, uint32_t winSize, int32_t* pHashHead,
                                         int32_t* pHashPrev, uint32_t hashSize, ZqDeflateHuffEntry* pLitLenStat,
                                         ZqDeflateHuffEntry* pDistStat, uint8_t* pLitLen, uint16_t* pDist,
                                         int32_t* pDstRoom, const ZqDeflateLZ77Params* pParams, int32_t flush) {
  return match_checked(ppSrc, pSrcLen, pSrcPos, pWindow, winSize, pHashHead, pHashPrev, hashSize, pLitLenStat,
                       pDistStat, pLitLen, pDist, pDstRoom, pParams, flush, true);
}

ZQ_EXPORT ZqStatus zqsDeflateLZ77_8u(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos,
                                     const uint8_t* pWindow, uint32_t winSize, int32_t* pHashHead, int32_t* pHashPrev,
                                     uint32_t hashSize, ZqDeflateHuffEntry* pLitLenStat,
                                     ZqDeflateHuffEntry* pDistStat, uint8_t* pLitLen, uint16_t* pDist,
                                     int32_t* pDstRoom, int32_t level, int32_t flush) {
  // The cast turns a negative level into a huge number, so one comparison rejects both ends of the
  // range.
  if (static_cast<uint32_t>(level) >= zq::deflate::kLevels.size()) return zqStsBadSize;
  const ZqDeflateLZ77Params params = zq::deflate::kLevels[static_cast<uint32_t>(level)];
  return match_checked(ppSrc, pSrcLen, pSrcPos, pWindow, winSize, pHashHead, pHashPrev, hashSize, pLitLenStat,
                       pDistStat, pLitLen, pDist, pDstRoom, &params, flush, zq::deflate::is_lazy_level(level));
}

// srcPos is the stream position of pSrc[0] and must use the same numbering as the entries already
// in the tables.
ZQ_EXPORT ZqStatus zqsDeflateUpdateHash_8u(const uint8_t* pSrc, uint32_t srcPos, uint32_t srcLen, int32_t* pHashHead,
                                           uint32_t hashSize, int32_t* pHashPrev, uint32_t winSize, int32_t mode) {
  using namespace zq::deflate;
  if (zq::api::any_null(pSrc, pHashHead, pHashPrev)) return zqStsNullPtr;
  if (!window_size_ok(winSize) || !hash_size_ok(hashSize)) return zqStsBadSize;
  const uint32_t hashed_bytes = mode != 0 ? 4 : 3;
  // Keeps the unsigned subtraction below from wrapping. Ten bytes with the 4-byte hash give 10 - 4
  // + 1 = 7 positions, the last reading bytes 6 to 9.
  if (srcLen < hashed_bytes) return zqStsOk;
  enter_positions(pSrc, srcPos, srcLen - hashed_bytes + 1, mode != 0, pHashHead, hashSize, pHashPrev, winSize);
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsDeflateDictionarySet_8u(const uint8_t* pDict, uint32_t dictLen, int32_t* pHashHead,
                                              uint32_t hashSize, int32_t* pHashPrev, uint8_t* pWindow,
                                              uint32_t winSize, int32_t mode) {
  using namespace zq::deflate;
  if (zq::api::any_null(pDict, pHashHead, pHashPrev, pWindow)) return zqStsNullPtr;
  if (!window_size_ok(winSize) || !hash_size_ok(hashSize)) return zqStsBadSize;
  const uint32_t required = mode != 0 ? 4 : 3;
  if (dictLen < required) return zqStsOk;
  // Only the end of a long dictionary fits: 40000 bytes with a 32768-byte window drop the first
  // 7232.
  const uint32_t kept = std::min(dictLen, winSize);
  // The kept bytes go to the window's start and are numbered from position 0, so the data that
  // follows must start at position kept for its distances to be right.
  zq::kernels::CopyBytes(pDict + (dictLen - kept), pWindow, static_cast<int32_t>(kept));
  // The last 257 window bytes are not entered.
  constexpr uint32_t kUnentered = kMaxMatch - 1;
  // The bytes stay in the window, but no position is entered, and the count below cannot wrap.
  // With 1000 bytes kept, positions 0 to 742 are entered.
  if (kept <= kUnentered) return zqStsOk;
  enter_positions(pWindow, 0, kept - kUnentered, mode > 0, pHashHead, hashSize, pHashPrev, winSize);
  return zqStsOk;
}
