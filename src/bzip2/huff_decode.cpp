// huff_decode.cpp - the bzip2 Huffman decoder: the table-context reader
// (resumable at any input boundary), the decoding tables it builds, and the
// symbol decoder, both on the caller's left-aligned 32-bit bit accumulator.

#include <algorithm>
#include <bit>
#include <cstring>

#include "api/checks.hpp"
#include "bzip2/huff_common.hpp"
#include "bzip2/mtf.hpp"

namespace zq::bzip2 {
namespace {

constexpr int32_t kRefillBits = 20;  // every code fits; the reader keeps this many before a symbol
constexpr int32_t kQuickBits = dec::kQuickBits;

// --- the context reader's bit access -----------------------------------------
// Bytes join the word one at a time, and only while a step needs more bits
// than are pending.
struct BitReader {
  uint32_t word;
  int32_t count;
  const uint8_t* in;
  const uint8_t* end;

  bool gather(int32_t bits) {
    while (count < bits && in < end) {
      word |= uint32_t(*in++) << (24 - count);
      count += 8;
    }
    return count >= bits;
  }
  uint32_t peek(int32_t bits) const { return word >> (32 - bits); }
  void skip(int32_t bits) {
    word = bits >= 32 ? 0 : word << bits;
    count -= bits;
  }
};

// --- decoding tables of one table --------------------------------------------

uint8_t* quick_table(uint8_t* state, int32_t t) { return state + dec::kQuick + 4 * size_t(t) * dec::kQuickEntries; }
uint8_t* limit_table(uint8_t* state, int32_t t) { return state + dec::kLimit + 8 * size_t(t) * dec::kLimitSlots; }
uint8_t* base_table(uint8_t* state, int32_t t) { return state + dec::kBase + 4 * size_t(t) * dec::kLimitSlots; }
uint8_t* perm_table(uint8_t* state, int32_t t) { return state + dec::kPerm + 2 * size_t(t) * kMaxAlphaSize; }

// Builds table t from the lengths (1..20) in the work area. Canonical codes:
// shorter codes first, within a length by increasing symbol. Returns false
// when the lengths oversubscribe the code space; an incomplete code is fine,
// its unused codes decode as errors.
bool build_table(uint8_t* state, int32_t t, int32_t alpha_size) {
  const uint8_t* lengths = state + dec::kLengths;
  int32_t per_length[kDecodeMaxCodeLen + 1] = {};
  for (int32_t v = 0; v < alpha_size; ++v) ++per_length[lengths[v]];
  uint64_t kraft = 0;
  for (int32_t len = 1; len <= kDecodeMaxCodeLen; ++len) kraft += uint64_t(per_length[len]) << (kDecodeMaxCodeLen - len);
  if (kraft > (uint64_t{1} << kDecodeMaxCodeLen)) return false;

  uint32_t first[kDecodeMaxCodeLen + 1] = {};
  int32_t place[kDecodeMaxCodeLen + 1] = {};  // perm index of each length's first code
  uint8_t* limits = limit_table(state, t);
  uint8_t* bases = base_table(state, t);
  uint32_t code = 0;
  int32_t placed = 0, max_len = 0;
  store<uint64_t>(limits, 0);
  store<int32_t>(bases, 0);
  for (int32_t len = 1; len <= kDecodeMaxCodeLen; ++len) {
    first[len] = code;
    place[len] = placed;
    // The perm index of a code c of this length is base + c.
    store<int32_t>(bases + 4 * size_t(len), placed - int32_t(code));
    code += uint32_t(per_length[len]);
    placed += per_length[len];
    store<uint64_t>(limits + 8 * size_t(len), uint64_t(code) << (32 - len));
    if (per_length[len]) max_len = len;
    code <<= 1;
  }
  store<int32_t>(state + dec::kMaxLen + 4 * size_t(t), max_len);

  // One code per prefix first (symbol | length << 9, 0 where no short code
  // begins), then the pairs.
  uint8_t* perm = perm_table(state, t);
  uint16_t single[dec::kQuickEntries] = {};
  for (int32_t v = 0; v < alpha_size; ++v) {
    const int32_t len = lengths[v];
    const uint32_t c = first[len]++;
    store<uint16_t>(perm + 2 * size_t(place[len]++), uint16_t(v));
    if (len <= kQuickBits) {
      const uint16_t entry = uint16_t(v | len << 9);
      for (uint32_t i = c << (kQuickBits - len), to = (c + 1) << (kQuickBits - len); i < to; ++i) single[i] = entry;
    }
  }
  const uint32_t end_of_block = uint32_t(alpha_size - 1);
  uint8_t* quick = quick_table(state, t);
  for (uint32_t i = 0; i < uint32_t(dec::kQuickEntries); ++i) {
    uint32_t entry = 0;
    if (single[i] != 0) {
      const uint32_t sym1 = single[i] & 0x1FF, len1 = single[i] >> 9;
      entry = len1 | len1 << 6 | 1u << 11 | (sym1 == end_of_block ? 1u << 13 : 0) | sym1 << 14;
      const uint32_t next = single[(i << len1) & (dec::kQuickEntries - 1)];
      if (sym1 != end_of_block && next != 0 && len1 + (next >> 9) <= uint32_t(kQuickBits)) {
        const uint32_t sym2 = next & 0x1FF, len2 = next >> 9;
        entry = (len1 + len2) | len1 << 6 | 2u << 11 | (sym2 == end_of_block ? 1u << 13 : 0) | sym1 << 14 | sym2 << 23;
      }
    }
    store<uint32_t>(quick + 4 * size_t(i), entry);
  }
  return true;
}

// --- the context reader --------------------------------------------------------

struct ContextFields {
  int32_t phase, counter, symbol, cur_len, walk, groups, selectors, alpha_size;
};

ContextFields load_context(const uint8_t* state) {
  return {load<int32_t>(state + dec::kPhase),  load<int32_t>(state + dec::kCounter),
          load<int32_t>(state + dec::kSymbol), load<int32_t>(state + dec::kCurLen),
          load<int32_t>(state + dec::kWalk),   load<int32_t>(state + dec::kGroups),
          load<int32_t>(state + dec::kSelectors), load<int32_t>(state + dec::kAlphaSize)};
}

void save_context(uint8_t* state, const ContextFields& f) {
  store<int32_t>(state + dec::kPhase, f.phase);
  store<int32_t>(state + dec::kCounter, f.counter);
  store<int32_t>(state + dec::kSymbol, f.symbol);
  store<int32_t>(state + dec::kCurLen, f.cur_len);
  store<int32_t>(state + dec::kWalk, f.walk);
  store<int32_t>(state + dec::kGroups, f.groups);
  store<int32_t>(state + dec::kSelectors, f.selectors);
}

// A record that no sequence of calls leaves behind.
bool context_possible(const ContextFields& f) {
  if (f.alpha_size < 1 || f.alpha_size > kMaxAlphaSize) return false;
  switch (f.phase) {
    case 0:
      return true;
    case 1:
      return f.groups >= kMinGroups && f.groups <= kMaxGroups && f.selectors >= 1 && f.selectors <= kMaxSelectors &&
             f.counter >= 0 && f.counter <= f.selectors;
    case 2:
      return f.groups >= kMinGroups && f.groups <= kMaxGroups && f.selectors >= 1 && f.selectors <= kMaxSelectors &&
             f.counter >= 0 && f.counter < f.groups && f.symbol >= -1 && f.symbol <= f.alpha_size &&
             (f.symbol == -1 || (f.cur_len >= 1 && f.cur_len <= kDecodeMaxCodeLen)) && f.walk >= 0 && f.walk <= 2;
    default:
      return false;
  }
}

enum class Step { Done, NeedInput, Corrupt };

Step read_header(BitReader& br, ContextFields& f) {
  if (!br.gather(18)) return Step::NeedInput;
  const uint32_t v = br.peek(18);
  br.skip(18);
  f.groups = int32_t(v >> 15);
  f.selectors = int32_t(v & 0x7FFF);
  if (f.groups < kMinGroups || f.groups > kMaxGroups || f.selectors == 0) return Step::Corrupt;
  f.phase = 1;
  f.counter = 0;
  return Step::Done;
}

Step read_selectors(BitReader& br, ContextFields& f, uint8_t* selectors) {
  for (; f.counter < f.selectors; ++f.counter) {
    if (!br.gather(6)) return Step::NeedInput;
    // The bits below the pending ones are zero, so at most `count` ones show.
    const int32_t ones = std::min(std::countl_one(br.word), 7);
    if (ones >= f.groups) return Step::Corrupt;
    selectors[f.counter] = uint8_t(ones);
    br.skip(ones + 1);
  }
  uint8_t order[kMTFStateBytes];
  mtf_init(order);
  mtf_inverse(selectors, selectors, size_t(f.selectors), order);
  f.phase = 2;
  f.counter = 0;
  f.symbol = -1;
  f.walk = 0;
  return Step::Done;
}

// One table's lengths: a 5-bit start, then per symbol 0 (keep), or a walk of
// 10 (one longer) or 11 (one shorter) steps in one direction ended by a 0.
Step read_lengths(BitReader& br, ContextFields& f, uint8_t* lengths) {
  if (f.symbol < 0) {
    if (!br.gather(5)) return Step::NeedInput;
    f.cur_len = int32_t(br.peek(5));
    br.skip(5);
    if (f.cur_len < 1 || f.cur_len > kDecodeMaxCodeLen) return Step::Corrupt;
    f.symbol = 0;
    f.walk = 0;
  }
  while (f.symbol < f.alpha_size) {
    if (!br.gather(1)) return Step::NeedInput;
    if (br.peek(1) == 0) {
      br.skip(1);
      lengths[f.symbol++] = uint8_t(f.cur_len);
      f.walk = 0;
      continue;
    }
    if (!br.gather(2)) return Step::NeedInput;
    const int32_t walk = br.peek(2) == 2 ? 1 : 2;  // 10 up, 11 down
    if (f.walk != 0 && walk != f.walk) return Step::Corrupt;
    br.skip(2);
    f.walk = walk;
    f.cur_len += walk == 1 ? 1 : -1;
    if (f.cur_len < 1 || f.cur_len > kDecodeMaxCodeLen) return Step::Corrupt;
  }
  return Step::Done;
}

ZqStatus unpack_context(BitReader& br, uint8_t* state) {
  ContextFields f = load_context(state);
  if (!context_possible(f)) return zqStsError;
  Step step = Step::Done;
  if (f.phase == 0) {
    store<int32_t>(state + dec::kReady, 0);
    step = read_header(br, f);
  }
  if (step == Step::Done && f.phase == 1) step = read_selectors(br, f, state + dec::kSelectorArea);
  while (step == Step::Done && f.phase == 2 && f.counter < f.groups) {
    step = read_lengths(br, f, state + dec::kLengths);
    if (step != Step::Done) break;
    if (!build_table(state, f.counter, f.alpha_size)) {
      step = Step::Corrupt;
      break;
    }
    ++f.counter;
    f.symbol = -1;
  }
  if (step == Step::Done) {
    f = ContextFields{0, 0, 0, 0, 0, f.groups, f.selectors, f.alpha_size};
    store<int32_t>(state + dec::kGroup, 0);
    store<int32_t>(state + dec::kInGroup, 0);
    store<int32_t>(state + dec::kReady, 1);
  }
  save_context(state, f);
  switch (step) {
    case Step::Done:
      return zqStsOk;
    case Step::NeedInput:
      return zqStsSrcEnded;
    default:
      return zqStsBadStream;
  }
}

// --- the symbol decoder -------------------------------------------------------

inline uint64_t load_be64(const uint8_t* p) { return __builtin_bswap64(load<uint64_t>(p)); }

// A code longer than the quick table's index: the first length whose limit
// lies above the word. Returns -1 for a code that the table does not list.
int32_t decode_long(const uint8_t* state, int32_t t, uint32_t word, int32_t alpha_size, int32_t& len) {
  const uint8_t* limits = state + dec::kLimit + 8 * size_t(t) * dec::kLimitSlots;
  const uint8_t* bases = state + dec::kBase + 4 * size_t(t) * dec::kLimitSlots;
  const int32_t max_len = load<int32_t>(state + dec::kMaxLen + 4 * size_t(t));
  for (int32_t l = kQuickBits + 1; l <= max_len && l <= kDecodeMaxCodeLen; ++l) {
    if (word < load<uint64_t>(limits + 8 * size_t(l))) {
      const int64_t index = int64_t(load<int32_t>(bases + 4 * size_t(l))) + (word >> (32 - l));
      if (index < 0 || index >= alpha_size) return -1;
      len = l;
      return load<uint16_t>(state + dec::kPerm + 2 * (size_t(t) * kMaxAlphaSize + size_t(index)));
    }
  }
  return -1;
}

struct DecodeResult {
  ZqStatus status;
  int32_t written;
};

DecodeResult decode_symbols(uint32_t* pCode, int32_t* pCodeLenBits, const uint8_t** ppSrc, int32_t* pSrcLen,
                            uint16_t* dst, int32_t capacity, uint8_t* state) {
  const int32_t groups = load<int32_t>(state + dec::kGroups);
  const int32_t selector_count = load<int32_t>(state + dec::kSelectors);
  const int32_t alpha_size = load<int32_t>(state + dec::kAlphaSize);
  int32_t group = load<int32_t>(state + dec::kGroup);
  int32_t in_group = load<int32_t>(state + dec::kInGroup);
  if (load<int32_t>(state + dec::kReady) != 1 || groups < kMinGroups || groups > kMaxGroups || selector_count < 1 ||
      selector_count > kMaxSelectors || alpha_size < 1 || alpha_size > kMaxAlphaSize || group < 0 || in_group < 0 ||
      in_group >= kGroupSize)
    return {zqStsError, 0};
  const uint16_t end_of_block = uint16_t(alpha_size - 1);
  const uint8_t* selectors = state + dec::kSelectorArea;

  const int32_t start_bits = *pCodeLenBits;
  const uint8_t* const in_start = *ppSrc;
  const uint8_t* in = in_start;
  const uint8_t* const in_end = in_start + *pSrcLen;
  // The stream's next bits, left-aligned; bits below `bits` may already hold
  // the next input bits (an 8-byte refill overlaps), never anything else.
  uint64_t bitbuf = uint64_t(pending_bits(*pCode, start_bits)) << 32;
  int32_t bits = start_bits;
  int32_t written = 0, last_len = 0;
  ZqStatus status;

  // One symbol by the byte rule: 20 bits before it, else the input ended.
  // Returns false when the block ends (status set).
  const uint8_t* quick = nullptr;
  int32_t t = 0;
  auto refill = [&]() -> bool {
    if (in_end - in >= 8) {
      bitbuf |= load_be64(in) >> bits;
      in += (63 - bits) >> 3;
      bits |= 56;
      return true;
    }
    for (; bits <= 56 && in < in_end; bits += 8) bitbuf |= uint64_t(*in++) << (56 - bits);
    return false;
  };
  auto single = [&]() -> bool {
    if (bits < kRefillBits) {
      refill();
      if (bits < kRefillBits) {
        status = zqStsSrcEnded;
        return false;
      }
    }
    const uint32_t entry = load<uint32_t>(quick + 4 * size_t(bitbuf >> (64 - kQuickBits)));
    int32_t sym, len;
    if (entry != 0) {
      sym = int32_t(entry >> 14 & 0x1FF);
      len = int32_t(entry >> 6 & 31);
    } else {
      sym = decode_long(state, t, uint32_t(bitbuf >> 32), alpha_size, len);
      if (sym < 0) {
        status = zqStsError;
        last_len = 0;
        return false;
      }
    }
    bitbuf <<= len;
    bits -= len;
    last_len = len;
    dst[written] = uint16_t(sym);
    if (sym == end_of_block) {
      status = zqStsOk;
      group = in_group = -1;
      return false;
    }
    ++written;
    ++in_group;
    return true;
  };

  for (;;) {
    if (group >= selector_count || selectors[group] >= groups) {
      status = zqStsError;
      last_len = 0;
      break;
    }
    t = selectors[group];
    quick = state + dec::kQuick + 4 * size_t(t) * dec::kQuickEntries;
    const int32_t todo_end = in_group + std::min(kGroupSize - in_group, capacity - written);
    status = zqStsOk;
    bool going = true;
    // Two codes per lookup while two more symbols fit the group and the
    // output, and the input holds the 20 bits the rule wants before the
    // second symbol.
    while (going && in_group + 2 <= todo_end) {
      if (bits < kRefillBits + kQuickBits) {
        refill();
        if (bits < kRefillBits + kQuickBits) break;
      }
      const uint32_t entry = load<uint32_t>(quick + 4 * size_t(bitbuf >> (64 - kQuickBits)));
      const int32_t count = int32_t(entry >> 11 & 3);
      if (count == 0) {
        going = single();
        continue;
      }
      dst[written] = uint16_t(entry >> 14 & 0x1FF);
      dst[written + 1] = uint16_t(entry >> 23);
      bitbuf <<= (entry & 63);
      const int32_t len = int32_t(entry & 31);
      bits -= len;
      last_len = len - (count == 2 ? int32_t(entry >> 6 & 31) : 0);
      if (entry & (1u << 13)) {  // the last of them is end-of-block
        written += count - 1;
        status = zqStsOk;
        group = in_group = -1;
        going = false;
        break;
      }
      written += count;
      in_group += count;
    }
    while (going && in_group < todo_end) going = single();
    if (!going) break;
    if (in_group == kGroupSize) {
      ++group;
      in_group = 0;
    }
    if (written == capacity) {
      status = zqStsDstFull;
      break;
    }
  }
  if (group < 0) group = in_group = 0;  // after end-of-block

  store<int32_t>(state + dec::kGroup, group);
  store<int32_t>(state + dec::kInGroup, in_group);
  // Hand back the accumulator as the one-byte-at-a-time reader leaves it: it
  // takes bytes only to hold 20 bits before each symbol.
  const int64_t taken = in - in_start;
  int64_t keep = taken;
  if (status != zqStsSrcEnded) {
    const int64_t used = start_bits + 8 * taken - bits;  // bits consumed so far
    const int64_t need = used - last_len + kRefillBits - start_bits;
    keep = std::min(taken, std::max<int64_t>(0, (need + 7) >> 3));
    if (status == zqStsDstFull && keep == *pSrcLen) status = zqStsSrcEnded;
  }
  const int32_t pending = int32_t(start_bits + 8 * keep - (start_bits + 8 * taken - bits));
  *pCode = pending_bits(uint32_t(bitbuf >> 32), pending);
  *pCodeLenBits = pending;
  *ppSrc = in_start + keep;
  *pSrcLen -= int32_t(keep);
  return {status, written};
}

}  // namespace
}  // namespace zq::bzip2

namespace bz = zq::bzip2;
using zq::api::any_below_one;
using zq::api::any_null;

ZQ_EXPORT ZqStatus zqsDecodeHuffGetSize_BZ2_8u16u(int32_t len, int32_t* pSize) {
  if (any_null(pSize)) return zqStsNullPtr;
  if (any_below_one(len)) return zqStsBadSize;
  // Room for every selector count the 15-bit field can declare.
  const int64_t selectors = std::max<int64_t>(bz::selectors_for(len), bz::kMaxSelectors);
  *pSize = int32_t(int64_t(bz::dec::kSelectorArea) + selectors);
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsDecodeHuffInit_BZ2_8u16u(int32_t alphaSize, ZqHuffDecState_BZ2* pState) {
  if (any_null(pState)) return zqStsNullPtr;
  if (any_below_one(alphaSize) || alphaSize > bz::kMaxAlphaSize) return zqStsBadSize;
  uint8_t* state = reinterpret_cast<uint8_t*>(pState);
  std::memset(state, 0, bz::dec::kHeaderBytes);
  bz::store<int32_t>(state + bz::dec::kAlphaSize, alphaSize);
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsUnpackHuffContext_BZ2_8u16u(uint32_t* pCode, int32_t* pCodeLenBits, const uint8_t** ppSrc,
                                                  int32_t* pSrcLen, ZqHuffDecState_BZ2* pState) {
  if (any_null(pCode, ppSrc, pSrcLen, pState, pCodeLenBits)) return zqStsNullPtr;
  if (any_null(*ppSrc)) return zqStsNullPtr;
  if (any_below_one(*pSrcLen) || !bz::accumulator_ok(pCodeLenBits)) return zqStsBadSize;
  bz::BitReader br{bz::pending_bits(*pCode, *pCodeLenBits), *pCodeLenBits, *ppSrc, *ppSrc + *pSrcLen};
  const ZqStatus st = bz::unpack_context(br, reinterpret_cast<uint8_t*>(pState));
  *pCode = br.word;
  *pCodeLenBits = br.count;
  *pSrcLen -= int32_t(br.in - *ppSrc);
  *ppSrc = br.in;
  return st;
}

ZQ_EXPORT ZqStatus zqsDecodeHuff_BZ2_8u16u(uint32_t* pCode, int32_t* pCodeLenBits, const uint8_t** ppSrc,
                                           int32_t* pSrcLen, uint16_t* pDst, int32_t* pDstLen,
                                           ZqHuffDecState_BZ2* pState) {
  if (any_null(pCode, pCodeLenBits, ppSrc, pSrcLen)) return zqStsNullPtr;
  if (any_null(*ppSrc, pDst, pDstLen, pState)) return zqStsNullPtr;
  if (any_below_one(*pDstLen) || *pSrcLen < 0 || !bz::accumulator_ok(pCodeLenBits)) return zqStsBadSize;
  const auto r = bz::decode_symbols(pCode, pCodeLenBits, ppSrc, pSrcLen, pDst, *pDstLen,
                                    reinterpret_cast<uint8_t*>(pState));
  *pDstLen = r.written;
  return r.status;
}
