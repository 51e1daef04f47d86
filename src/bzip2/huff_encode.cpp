// huff_encode.cpp - the bzip2 Huffman encoder: table count, initial tables,
// four refinement passes (group costs, per-table Huffman lengths limited to
// 17 bits, canonical codes), then the context writer and the code writer on
// the caller's left-aligned 32-bit bit accumulator.

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "api/checks.hpp"
#include "bzip2/huff_common.hpp"
#include "bzip2/mtf.hpp"

namespace zq::bzip2 {
namespace {

constexpr int32_t kInitialLength = 15;  // a symbol outside a table's share
constexpr int32_t kPasses = 4;

int32_t table_count(int32_t symbols) {
  if (symbols < 200) return 2;
  if (symbols < 600) return 3;
  if (symbols < 1200) return 4;
  if (symbols < 2400) return 5;
  return 6;
}

// --- the sort of (weight, symbol) pairs -----------------------------------
// Its order among equal weights decides which symbol gets which length, so it
// is this exact quicksort (median of three, bounded scans, selection sort
// below 10 entries), not any stable or library sort.
struct Pairs {
  int32_t weight[kMaxAlphaSize];
  uint16_t symbol[kMaxAlphaSize];
  void swap(int32_t a, int32_t b) {
    std::swap(weight[a], weight[b]);
    std::swap(symbol[a], symbol[b]);
  }
};

void selection_sort(Pairs& p, int32_t first, int32_t last) {
  for (int32_t end = last; end > first; --end) {
    int32_t largest = first;
    for (int32_t i = first + 1; i <= end; ++i)
      if (p.weight[i] > p.weight[largest]) largest = i;
    p.swap(largest, end);
  }
}

void sort_pairs(Pairs& p, int32_t count) {
  struct Range {
    int32_t first, last;
  };
  Range pending[2 * kMaxAlphaSize];
  int32_t top = 0;
  pending[top++] = {0, count - 1};
  const int32_t* w = p.weight;
  while (top > 0) {
    const auto [f, l] = pending[--top];
    const int32_t size = l - f + 1;
    if (size < 10) {
      selection_sort(p, f, l);
      continue;
    }
    const int32_t m = f + (size >> 1);
    if (w[f] > w[m]) p.swap(f, m);
    if (w[f] > w[l]) p.swap(f, l);
    if (w[m] > w[l]) p.swap(m, l);
    const int32_t pivot = w[m];
    int32_t i = f + 1, j = l;
    for (;;) {
      if (i < j) {
        if (w[i] <= pivot)
          for (int32_t steps = j - i; steps > 0 && w[i] <= pivot; --steps) ++i;
        if (i < j && w[j] > pivot)
          for (int32_t steps = j - i; steps > 0 && w[j] > pivot; --steps) --j;
      }
      if (i == j) break;
      p.swap(i, j);
    }
    int32_t e = i - 1;
    if (w[e] == pivot) {
      int32_t k = e - 1;
      while (k >= f && w[k] == pivot) --k;
      e = k >= f ? k : f;
    }
    pending[top++] = {f, e};
    pending[top++] = {i, l};
  }
}

// --- code lengths of one table --------------------------------------------

void limit_lengths(int32_t* depth, int32_t leaves, int32_t deepest) {
  int32_t count[2 * kMaxAlphaSize] = {};
  for (int32_t k = 0; k < leaves; ++k) ++count[depth[k]];
  int32_t smallest_b = kEncodeMaxCodeLen;
  for (int32_t d = deepest; d > kEncodeMaxCodeLen; --d) {
    for (int32_t r = count[d] / 2; r > 0; --r) {
      int32_t b = kEncodeMaxCodeLen - 1;
      while (count[b] == 0) --b;
      --count[b];
      count[b + 1] += 2;
      count[d - 1] += 1;
      count[d] -= 2;
      smallest_b = std::min(smallest_b, b);
    }
  }
  // The lightest symbols come first in sorted order and take the longest codes.
  int32_t k = 0;
  for (int32_t len = kEncodeMaxCodeLen; len >= smallest_b; --len)
    for (int32_t c = 0; c < count[len] && k < leaves; ++c) depth[k++] = len;
}

// Huffman lengths from a table's counters (weight 1 for a count of 0).
void build_lengths(const uint32_t* counters, int32_t alpha_size, uint8_t* lengths) {
  Pairs p;
  for (int32_t v = 0; v < alpha_size; ++v) {
    p.weight[v] = counters[v] ? int32_t(counters[v]) : 1;
    p.symbol[v] = uint16_t(v);
  }
  sort_pairs(p, alpha_size);
  // The tree: the first two items of the sorted list join into one that goes
  // behind every item of no greater weight. The joined items come out in
  // order of weight, so a second queue beside the leaves gives the same list;
  // a leaf wins a tie because it was in the list first.
  int32_t internal_weight[kMaxAlphaSize];
  int32_t parent[2 * kMaxAlphaSize];
  int32_t depth[2 * kMaxAlphaSize];
  const int32_t leaves = alpha_size;
  int32_t next_leaf = 0, next_internal = 0, internals = 0;
  auto take = [&]() -> int32_t {
    if (next_leaf < leaves && (next_internal == internals || p.weight[next_leaf] <= internal_weight[next_internal]))
      return next_leaf++;
    return leaves + next_internal++;
  };
  auto weight_of = [&](int32_t node) { return node < leaves ? p.weight[node] : internal_weight[node - leaves]; };
  for (int32_t joins = 0; joins < leaves - 1; ++joins) {
    const int32_t a = take(), b = take();
    internal_weight[internals] = weight_of(a) + weight_of(b);
    parent[a] = parent[b] = leaves + internals;
    ++internals;
  }
  const int32_t nodes = leaves + internals;
  depth[nodes - 1] = 0;
  for (int32_t node = nodes - 2; node >= 0; --node) depth[node] = depth[parent[node]] + 1;
  int32_t deepest = 0;
  for (int32_t k = 0; k < leaves; ++k) {
    depth[k] = std::max(depth[k], 1);  // a lone symbol still needs one bit
    deepest = std::max(deepest, depth[k]);
  }
  if (deepest > kEncodeMaxCodeLen) limit_lengths(depth, leaves, deepest);
  for (int32_t k = 0; k < leaves; ++k) lengths[p.symbol[k]] = uint8_t(depth[k]);
}

void canonical_codes(const uint8_t* lengths, int32_t alpha_size, uint32_t* codes) {
  uint32_t per_length[kDecodeMaxCodeLen + 2] = {};
  for (int32_t v = 0; v < alpha_size; ++v) ++per_length[lengths[v]];
  uint32_t next[kDecodeMaxCodeLen + 2] = {};
  for (int32_t c = 2; c <= kDecodeMaxCodeLen; ++c) next[c] = 2 * (next[c - 1] + per_length[c - 1]);
  for (int32_t v = 0; v < alpha_size; ++v) codes[v] = next[lengths[v]]++;
}

// --- Init -------------------------------------------------------------------

struct Tables {
  uint8_t length[kMaxGroups][kMaxAlphaSize];
};

void initial_tables(Tables& t, int32_t groups, int32_t alpha_size, const uint32_t* freq, int32_t symbols) {
  std::memset(&t, 0, sizeof t);
  for (int32_t g = 0; g < groups; ++g) std::memset(t.length[g], kInitialLength, size_t(alpha_size));
  int64_t remaining = symbols, target = remaining / groups, sum = 0;
  int32_t parts = groups, flag = 0, current = groups - 1;
  for (int32_t v = 0; v < alpha_size;) {
    sum += freq[v];
    t.length[current][v] = 0;
    if (sum >= target) {
      if (parts == 1) break;
      bool retake = false;
      if (flag == 1 && sum != int64_t(freq[v])) {
        t.length[current][v] = kInitialLength;
        sum -= freq[v];
        retake = true;
      }
      remaining -= sum;
      --parts;
      target = remaining / parts;
      flag = 1 - flag;
      sum = 0;
      --current;
      if (retake) continue;
    }
    ++v;
  }
}

// Picks each group's table (lowest cost, lowest number on a tie) and counts
// the symbols of every table's groups.
void choose_tables(const Tables& t, int32_t groups, int32_t alpha_size, const uint16_t* src, int32_t symbols,
                   uint8_t* selectors, uint32_t (*counters)[kMaxAlphaSize]) {
  // One vector per symbol: its length in each table, one 16-bit lane per
  // table; lanes of absent tables cost the most and never win.
  alignas(16) uint16_t lanes[kMaxAlphaSize][8];
  for (int32_t v = 0; v < alpha_size; ++v)
    for (int32_t g = 0; g < 8; ++g) lanes[v][g] = g < groups ? t.length[g][v] : 0xFFFF;
  // Runs of one symbol would chain every increment to the one before it
  // through memory; two sets of counters, taken in turn, halve the chain.
  uint32_t odd[kMaxGroups][kMaxAlphaSize];
  std::memset(counters, 0, sizeof(uint32_t) * kMaxGroups * kMaxAlphaSize);
  std::memset(odd, 0, sizeof odd);
  for (int32_t start = 0, sel = 0; start < symbols; start += kGroupSize, ++sel) {
    const int32_t end = std::min(symbols, start + kGroupSize);
    __m128i cost = _mm_setzero_si128();
    for (int32_t k = start; k < end; ++k)
      cost = _mm_adds_epu16(cost, _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[src[k]])));
    // The smallest lane, the lowest index among equals.
    const int32_t best = _mm_extract_epi16(_mm_minpos_epu16(cost), 1);
    selectors[sel] = uint8_t(best);
    int32_t k = start;
    for (; k + 2 <= end; k += 2) {
      ++counters[best][src[k]];
      ++odd[best][src[k + 1]];
    }
    if (k < end) ++counters[best][src[k]];
  }
  for (int32_t g = 0; g < groups; ++g)
    for (int32_t v = 0; v < alpha_size; ++v) counters[g][v] += odd[g][v];
}

void encoder_init(int32_t alpha_size, const uint32_t* freq, const uint16_t* src, int32_t symbols, uint8_t* state) {
  const int32_t groups = table_count(symbols);
  const int32_t selector_count = selectors_for(symbols);
  uint8_t* selectors = state + enc::kSelectorArea;
  Tables t;
  initial_tables(t, groups, alpha_size, freq, symbols);
  uint32_t counters[kMaxGroups][kMaxAlphaSize];
  for (int32_t pass = 0; pass < kPasses; ++pass) {
    choose_tables(t, groups, alpha_size, src, symbols, selectors, counters);
    for (int32_t g = 0; g < groups; ++g) build_lengths(counters[g], alpha_size, t.length[g]);
  }
  std::memset(state, 0, enc::kSelectorArea);
  store<int32_t>(state + enc::kAlphaSize, alpha_size);
  store<int32_t>(state + enc::kSelectors, selector_count);
  store<int32_t>(state + enc::kGroups, groups);
  store<int32_t>(state + enc::kSymbols, symbols);
  for (int32_t g = 0; g < groups; ++g) {
    uint32_t codes[kMaxAlphaSize];
    canonical_codes(t.length[g], alpha_size, codes);
    std::memcpy(state + enc::kCodes + 4 * size_t(g) * kMaxAlphaSize, codes, 4 * size_t(alpha_size));
    std::memcpy(state + enc::kLengths + size_t(g) * kMaxAlphaSize, t.length[g], size_t(alpha_size));
  }
  std::memset(selectors + selector_count, 0, size_t(selector_count));
}

// --- the bit writer ---------------------------------------------------------
// Before each value, whole bytes leave the word while space remains; bits that
// find no room pile up (past 32 they are lost, and the call reports the output
// full).
struct BitWriter {
  uint32_t word;
  int32_t count;
  uint8_t* out;
  int32_t capacity;
  int32_t written = 0;

  void put(uint32_t value, int32_t bits) {
    while (count >= 8 && written < capacity) {
      out[written++] = uint8_t(word >> 24);
      word <<= 8;
      count -= 8;
    }
    if (count < 32) {
      const int32_t shift = 32 - count - bits;
      word |= shift >= 0 ? value << shift : value >> -shift;
    }
    count += bits;
  }
  ZqStatus finish(uint32_t* pCode, int32_t* pCodeLenBits, int32_t* pDstLen) const {
    *pCode = word;
    *pCodeLenBits = count;
    *pDstLen = written;
    return count > 32 ? zqStsDstFull : zqStsOk;
  }
};

void pack_context(BitWriter& bw, uint8_t* state) {
  const int32_t alpha_size = load<int32_t>(state + enc::kAlphaSize);
  const int32_t selector_count = load<int32_t>(state + enc::kSelectors);
  const int32_t groups = load<int32_t>(state + enc::kGroups);
  uint8_t* selectors = state + enc::kSelectorArea;
  uint8_t* mtf_selectors = selectors + selector_count;
  bw.put(uint32_t(groups), 3);
  bw.put(uint32_t(selector_count), 15);
  uint8_t order[kMTFStateBytes];
  mtf_init(order);
  mtf_forward(selectors, mtf_selectors, size_t(selector_count), order);
  for (int32_t s = 0; s < selector_count; ++s) {
    const int32_t j = mtf_selectors[s];
    bw.put((2u << j) - 2, j + 1);  // j one-bits, then a zero
  }
  for (int32_t g = 0; g < groups; ++g) {
    const uint8_t* lengths = state + enc::kLengths + size_t(g) * kMaxAlphaSize;
    int32_t current = lengths[0];
    bw.put(uint32_t(current), 5);
    for (int32_t v = 0; v < alpha_size; ++v) {
      for (; current < lengths[v]; ++current) bw.put(2, 2);  // 10: one longer
      for (; current > lengths[v]; --current) bw.put(3, 2);  // 11: one shorter
      bw.put(0, 1);
    }
  }
}

inline void store_be32(uint8_t* p, uint32_t v) { store<uint32_t>(p, __builtin_bswap32(v)); }

void encode_symbols(BitWriter& bw, const uint16_t* src, int32_t count, const uint8_t* state) {
  const uint8_t* selectors = state + enc::kSelectorArea;
  // Room for a whole group of the longest codes and a 32-bit store.
  constexpr int32_t kFastRoom = (32 + kGroupSize * kEncodeMaxCodeLen) / 8 + 8;
  for (int32_t k = 0; k < count;) {
    const int32_t group_end = std::min(count, k - k % kGroupSize + kGroupSize);
    const int32_t table = selectors[k / kGroupSize];
    const uint8_t* codes = state + enc::kCodes + 4 * size_t(table) * kMaxAlphaSize;
    const uint8_t* lengths = state + enc::kLengths + size_t(table) * kMaxAlphaSize;
    if (bw.capacity - bw.written >= kFastRoom && bw.count <= 32) {
      // Whole bytes leave early here; the byte rule is met again before the
      // call's last value, which the exact writer appends.
      uint64_t acc = uint64_t(bw.word) << 32;
      int32_t bits = bw.count;
      const int32_t end = group_end == count ? count - 1 : group_end;
      uint8_t* out = bw.out + bw.written;
      for (; k < end; ++k) {
        const uint16_t s = src[k];
        const int32_t len = lengths[s];
        acc |= uint64_t(load<uint32_t>(codes + 4 * size_t(s))) << (64 - bits - len);
        bits += len;
        if (bits >= 32) {
          store_be32(out, uint32_t(acc >> 32));
          out += 4;
          acc <<= 32;
          bits -= 32;
        }
      }
      for (; bits >= 8; bits -= 8) {
        *out++ = uint8_t(acc >> 56);
        acc <<= 8;
      }
      bw.written = int32_t(out - bw.out);
      bw.word = uint32_t(acc >> 32);
      bw.count = bits;
    }
    for (; k < group_end; ++k) {
      const uint16_t s = src[k];
      bw.put(load<uint32_t>(codes + 4 * size_t(s)), lengths[s]);
    }
  }
}

bool symbols_in_alphabet(const uint16_t* src, int32_t count, int32_t alpha_size) {
  uint16_t largest = 0;
  for (int32_t k = 0; k < count; ++k) largest = std::max(largest, src[k]);
  return largest < alpha_size;
}

}  // namespace
}  // namespace zq::bzip2

namespace bz = zq::bzip2;
using zq::api::any_below_one;
using zq::api::any_null;

ZQ_EXPORT ZqStatus zqsEncodeHuffGetSize_BZ2_16u8u(int32_t len, int32_t* pSize) {
  if (any_null(pSize)) return zqStsNullPtr;
  if (any_below_one(len) || len > bz::kMaxBlockSymbols) return zqStsBadSize;
  *pSize = int32_t(bz::enc::kSelectorArea) + 2 * bz::selectors_for(len);
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsEncodeHuffInit_BZ2_16u8u(int32_t alphaSize, const uint32_t* pFreq, const uint16_t* pSrc,
                                               int32_t len, ZqHuffEncState_BZ2* pState) {
  if (any_null(pFreq, pSrc, pState)) return zqStsNullPtr;
  if (any_below_one(alphaSize, len)) return zqStsBadSize;
  if (alphaSize > bz::kMaxAlphaSize || len > bz::kMaxBlockSymbols) return zqStsBadSize;
  if (!bz::symbols_in_alphabet(pSrc, len, alphaSize)) return zqStsBadSize;
  bz::encoder_init(alphaSize, pFreq, pSrc, len, reinterpret_cast<uint8_t*>(pState));
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsPackHuffContext_BZ2_16u8u(uint32_t* pCode, int32_t* pCodeLenBits, uint8_t* pDst,
                                                int32_t* pDstLen, ZqHuffEncState_BZ2* pState) {
  if (any_null(pCode, pCodeLenBits, pDst, pDstLen, pState)) return zqStsNullPtr;
  if (any_below_one(*pDstLen) || !bz::accumulator_ok(pCodeLenBits)) return zqStsBadSize;
  bz::BitWriter bw{bz::pending_bits(*pCode, *pCodeLenBits), *pCodeLenBits, pDst, *pDstLen};
  bz::pack_context(bw, reinterpret_cast<uint8_t*>(pState));
  return bw.finish(pCode, pCodeLenBits, pDstLen);
}

ZQ_EXPORT ZqStatus zqsEncodeHuff_BZ2_16u8u(uint32_t* pCode, int32_t* pCodeLenBits, const uint16_t** ppSrc,
                                           int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen,
                                           ZqHuffEncState_BZ2* pState) {
  if (any_null(pCode, pCodeLenBits, ppSrc, pSrcLen)) return zqStsNullPtr;
  if (any_null(*ppSrc, pDst, pDstLen, pState)) return zqStsNullPtr;
  if (any_below_one(*pDstLen) || !bz::accumulator_ok(pCodeLenBits)) return zqStsBadSize;
  const uint8_t* state = reinterpret_cast<const uint8_t*>(pState);
  const int32_t count = *pSrcLen;
  const int32_t covered = bz::load<int32_t>(state + bz::enc::kSelectors) * bz::kGroupSize;
  if (count < 0 || count > covered) return zqStsBadSize;
  if (!bz::symbols_in_alphabet(*ppSrc, count, bz::load<int32_t>(state + bz::enc::kAlphaSize))) return zqStsBadSize;
  bz::BitWriter bw{bz::pending_bits(*pCode, *pCodeLenBits), *pCodeLenBits, pDst, *pDstLen};
  bz::encode_symbols(bw, *ppSrc, count, state);
  *ppSrc += count;
  *pSrcLen = 0;
  return bw.finish(pCode, pCodeLenBits, pDstLen);
}
