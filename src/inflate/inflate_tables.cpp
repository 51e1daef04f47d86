// inflate_tables.cpp - checks the code lengths of a dynamic Deflate block and
// builds its decoding tables, in the direct layout when every code is short
// enough and in the two-level layout otherwise.

#include "inflate/inflate_tables.hpp"
#include "api/checks.hpp"
#include "kernels/memory.hpp"

#include <immintrin.h>

namespace zq::inflate {
namespace {

// One code's lengths, and its symbols sorted by code length (symbol order
// within a length): the order in which canonical codes are assigned, so the
// k-th symbol of length L has code first_code[L] + k.
struct Code {
  const uint16_t* lens;
  uint32_t count;
  uint32_t max_len;                      // 0: no code
  uint32_t start[kMaxCodeLen + 2];       // symbols of length L at order[start[L] .. start[L + 1])
  uint32_t first_code[kMaxCodeLen + 1];  // MSB first
  uint16_t order[kNumLitLenSymbols];
  uint16_t values[kNumLitLenSymbols];    // canonical codes, MSB first (only those above 10 bits are set)
};

// Up to 32 lengths from p[0..n) as bytes (zero past n; the order of the
// bytes inside the vector is not kept), never reading past p[n - 1]; `any`
// collects the lengths' bits, so that one above 15 shows.
inline __m256i load_len_bytes(const uint16_t* p, uint32_t n, __m256i& any) {
  __m256i a, b = _mm256_setzero_si256();
  if (n >= 32) {
    a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
  } else {
    // Masked loads of the 32-bit pairs whose first length is in range; the
    // second of an odd last pair is cleared.
    const __m256i word_index = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i pair_index = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
    const int32_t m = static_cast<int32_t>(n);
    a = _mm256_and_si256(_mm256_maskload_epi32(reinterpret_cast<const int*>(p),
                                               _mm256_cmpgt_epi32(_mm256_set1_epi32(m), pair_index)),
                         _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(m)), word_index));
    if (n > 16)
      b = _mm256_and_si256(_mm256_maskload_epi32(reinterpret_cast<const int*>(p + 16),
                                                 _mm256_cmpgt_epi32(_mm256_set1_epi32(m - 16), pair_index)),
                           _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(m - 16)), word_index));
  }
  any = _mm256_or_si256(any, _mm256_or_si256(a, b));
  return _mm256_packus_epi16(a, b);
}

// Counts the lengths 0 to 15 of p[0..n) (n at most 160) into `counts`,
// without the store chains of a counter per length; false when a length
// exceeds 15.
inline bool count_lengths(const uint16_t* p, uint32_t n, uint32_t counts[kMaxCodeLen + 1]) {
  constexpr uint32_t kMaxGroups = 5;
  __m256i groups[kMaxGroups];
  __m256i any = _mm256_setzero_si256();
  const uint32_t num_groups = (n + 31) / 32;
  for (uint32_t g = 0; g < num_groups; ++g) groups[g] = load_len_bytes(p + 32 * g, n - 32 * g, any);
  if (!_mm256_testz_si256(any, _mm256_set1_epi16(static_cast<short>(0xFFFF & ~kMaxCodeLen)))) return false;
  uint32_t coded = 0;
  for (uint32_t len = 1; len <= kMaxCodeLen; ++len) {
    const __m256i want = _mm256_set1_epi8(static_cast<char>(len));
    __m256i acc = _mm256_setzero_si256();  // -1 per match, at most 5 per byte
    for (uint32_t g = 0; g < num_groups; ++g) acc = _mm256_add_epi8(acc, _mm256_cmpeq_epi8(groups[g], want));
    const __m256i sums = _mm256_sad_epu8(_mm256_sub_epi8(_mm256_setzero_si256(), acc), _mm256_setzero_si256());
    const __m128i s2 = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    counts[len] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(s2, _mm_unpackhi_epi64(s2, s2))));
    coded += counts[len];
  }
  counts[0] = n - coded;
  return true;
}

// Checks one code's lengths: no length above 15, not over-subscribed, and
// complete or a single code of length 1 (or empty, when allowed). Sets
// `max_len` and the sorted order.
bool check_code(const uint16_t* lens, uint32_t count, bool allow_empty, Code& c) {
  // The four quarters of the symbols are counted and placed side by side,
  // so that runs of equal lengths make four short store chains, not one long.
  constexpr uint32_t kParts = 4;
  const uint32_t part = count / kParts;
  uint32_t counts[kParts][kMaxCodeLen + 1];
  for (uint32_t k = 0; k < kParts; ++k)
    if (!count_lengths(lens + k * part, k + 1 < kParts ? part : count - k * part, counts[k])) return false;
  uint32_t per_len[kMaxCodeLen + 1];
  for (uint32_t len = 0; len <= kMaxCodeLen; ++len)
    per_len[len] = counts[0][len] + counts[1][len] + counts[2][len] + counts[3][len];
  uint32_t shortest = 0, longest = 0;
  for (uint32_t len = 1; len <= kMaxCodeLen; ++len) {
    if (!per_len[len]) continue;
    if (!shortest) shortest = len;
    longest = len;
  }
  if (!longest) {
    if (!allow_empty) return false;
  } else {
    uint32_t space = 1u << (shortest - 1), used = 0;
    for (uint32_t len = shortest; len <= longest; ++len) {
      space <<= 1;
      used = 2 * used + per_len[len];
      if (used > space) return false;
    }
    if (used != space && !(used == 1 && space == 2)) return false;
  }
  c.lens = lens;
  c.count = count;
  c.max_len = longest;
  c.start[0] = 0;
  c.start[1] = 0;  // length-0 symbols are left out
  // RFC 1951 section 3.2.2: the first code of each length follows the codes
  // of the length before it.
  for (uint32_t len = 1, code = 0; len <= kMaxCodeLen; ++len) {
    c.start[len + 1] = c.start[len] + per_len[len];
    code = (code + (len > 1 ? per_len[len - 1] : 0)) << 1;
    c.first_code[len] = code;
  }
  // Symbols without a code go after all others, where nothing reads them.
  uint32_t next[kParts][kMaxCodeLen + 1];
  for (uint32_t len = 0; len <= kMaxCodeLen; ++len) {
    uint32_t at = len ? c.start[len] : c.start[kMaxCodeLen + 1];
    for (uint32_t k = 0; k < kParts; ++k) {
      next[k][len] = at;
      at += counts[k][len];
    }
  }
  for (uint32_t i = 0; i < part; ++i) {
    c.order[next[0][lens[i]]++] = static_cast<uint16_t>(i);
    c.order[next[1][lens[part + i]]++] = static_cast<uint16_t>(part + i);
    c.order[next[2][lens[2 * part + i]]++] = static_cast<uint16_t>(2 * part + i);
    c.order[next[3][lens[3 * part + i]]++] = static_cast<uint16_t>(3 * part + i);
  }
  for (uint32_t i = 4 * part; i < count; ++i) c.order[next[3][lens[i]]++] = static_cast<uint16_t>(i);
  for (uint32_t len = kRootBits + 1; len <= longest; ++len)
    for (uint32_t k = c.start[len]; k < c.start[len + 1]; ++k)
      c.values[c.order[k]] = static_cast<uint16_t>(c.first_code[len] + (k - c.start[len]));
  return true;
}

// Fills a root of `root_bits` bits by doubling: for t = 1, 2, ... the first
// 2^(t-1) entries are copied to the 2^(t-1) places after them (`repeat(h)`),
// then every entry that consumes t bits is written once among the first 2^t
// places (`put(index, flags, value)`). Later copies repeat it at every index
// whose low t bits are its own; prefix-free codes never collide, and places
// that no code uses keep the zeros they started with. With `fold`, a length
// or distance symbol whose code and `extra(sym)` bits fit in 10 gets an entry
// per extra-bit value, of kind `folded_kind`, consuming both. Symbols from
// `first_reserved` on get no entries; `entry(sym, bits)` makes the others'.
template <typename Put, typename Repeat, typename Extra, typename MakeEntry>
void fill_root(const Code& c, uint32_t root_bits, uint32_t first_reserved, bool fold, uint32_t folded_kind, Put&& put,
               Repeat&& repeat, Extra&& extra, MakeEntry&& entry) {
  // Folded symbols wait for the stage of their total bit count, in one list
  // per stage (their entries never share a place, so the order is free).
  uint16_t folded_sym[kNumLitLenSymbols];
  uint16_t folded_rev[kNumLitLenSymbols];
  int16_t folded_next[kNumLitLenSymbols];
  int16_t folded_head[kFoldLimitBits + 1];
  for (int16_t& h : folded_head) h = -1;
  int16_t folded = 0;
  const uint32_t last = c.max_len < root_bits ? c.max_len : root_bits;
  for (uint32_t t = 1; t <= root_bits; ++t) {
    repeat(1u << (t - 1));
    if (t <= last) {
      for (uint32_t k = c.start[t]; k < c.start[t + 1]; ++k) {
        const uint32_t s = c.order[k];
        if (s >= first_reserved) continue;
        const uint32_t rev = reverse_bits(c.first_code[t] + (k - c.start[t]), t);
        const uint32_t x = fold ? extra(s) : 0;
        if (x && t + x <= kFoldLimitBits) {
          folded_sym[folded] = static_cast<uint16_t>(s);
          folded_rev[folded] = static_cast<uint16_t>(rev);
          folded_next[folded] = folded_head[t + x];
          folded_head[t + x] = folded++;
          continue;
        }
        const Entry e = entry(s, t);
        put(rev, e.flags, e.value);
      }
    }
    for (int32_t j = t <= kFoldLimitBits ? folded_head[t] : -1; j >= 0; j = folded_next[j]) {
      const uint32_t s = folded_sym[j], len = c.lens[s];
      const Entry e = entry(s, len);
      for (uint32_t x = 0; x < (1u << (t - len)); ++x)
        put(folded_rev[j] | x << len, entry_flags(folded_kind, t), static_cast<uint16_t>(e.value + x));
    }
  }
}

// --- direct layout -------------------------------------------------------------

void build_direct(const Code& lit, const Code& dist, ZqInflateState& state) {
  const uint32_t lit_bits = lit.max_len, dist_bits = dist.max_len;
  uint8_t* const t = state.tables;
  uint8_t* const dist_flags = t + direct_dist_flags_offset(lit_bits);
  uint8_t* const dist_values = dist_flags + kDirectDistValueGap;
  kernels::zero_bytes(t, static_cast<int32_t>(dist_values + (2u << dist_bits) - t));
  fill_root(
      lit, lit_bits, kFirstReservedLitLen, false, 0,
      [t](uint32_t i, uint8_t f, uint16_t v) {
        t[2 * i] = f;
        t[2 * i + 1] = static_cast<uint8_t>(v);
      },
      [t](uint32_t h) { std::memcpy(t + 2 * h, t, 2 * h); }, [](uint32_t) { return 0u; },
      [](uint32_t s, uint32_t len) { return lit_entry(s, len, kKindEndDirect); });
  fill_root(
      dist, dist_bits, kNumDistSymbols, false, 0,
      [dist_flags, dist_values](uint32_t i, uint8_t f, uint16_t v) {
        dist_flags[i] = f;
        store_u16(dist_values + 2 * i, v);
      },
      [dist_flags, dist_values](uint32_t h) {
        std::memcpy(dist_flags + h, dist_flags, h);
        std::memcpy(dist_values + 2 * h, dist_values, 2 * h);
      },
      [](uint32_t) { return 0u; }, [](uint32_t s, uint32_t len) { return dist_entry(s, len); });
  state.maxLitLenBits = lit_bits;
  state.maxDistBits = dist_bits;
  state.tableKind = 2;
}

// --- two-level layout ----------------------------------------------------------

// The doubling step of a two-level root: p[0..bytes) repeats at p[bytes..),
// for bytes a power of two from 1 to 1024. Below 32 bytes one 32-byte copy
// does it (no size-dependent branches), writing up to p[bytes + 32); the
// root's later doublings overwrite the surplus, since every root spans at
// least 1024 bytes.
inline void double_root(uint8_t* p, uint32_t bytes) {
  if (bytes < 32) {
    uint8_t head[32];
    std::memcpy(head, p, sizeof head);
    std::memcpy(p + bytes, head, sizeof head);
    return;
  }
  if (bytes == 32) {
    std::memcpy(p + 32, p, 32);
    return;
  }
  for (uint32_t i = 0; i < bytes; i += 64) std::memcpy(p + bytes + i, p + i, 64);
}

// Second-level blocks of one code: the longest length under each 10-bit
// prefix that has longer codes, and the start of the prefix's block. Blocks
// are placed in the order in which their prefixes first occur in symbol order.
struct SecondLevel {
  uint32_t count;                // prefixes with a block
  uint16_t prefixes[kRootSize];  // in placement order
  uint8_t longest[kRootSize];    // 0: no block
  uint16_t start[kRootSize];
};

// Returns false when the blocks need more than `capacity` entries.
bool plan_second_level(const Code& c, uint32_t capacity, SecondLevel& plan) {
  plan.count = 0;
  if (c.max_len <= kRootBits) return true;
  kernels::zero_bytes(plan.longest, kRootSize);
  // The long codes' symbols first, in symbol order: a bit per symbol from
  // byte compares of 32 lengths at a time, then the set bits in turn.
  uint16_t long_syms[kNumLitLenSymbols];
  uint32_t num_long = 0;
  __m256i any = _mm256_setzero_si256();
  for (uint32_t g = 0; g < c.count; g += 32) {
    // load_len_bytes interleaves the 128-bit halves of its two loads; the
    // permutation puts the lengths back in symbol order.
    const __m256i bytes = _mm256_permute4x64_epi64(load_len_bytes(c.lens + g, c.count - g, any), 0xD8);
    uint32_t m = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(static_cast<char>(kRootBits)))));
    for (; m; m &= m - 1) long_syms[num_long++] = static_cast<uint16_t>(g + static_cast<uint32_t>(__builtin_ctz(m)));
  }
  for (uint32_t k = 0; k < num_long; ++k) {
    const uint32_t s = long_syms[k], len = c.lens[s];
    const uint32_t prefix = reverse_bits(c.values[s], len) & (kRootSize - 1);
    if (!plan.longest[prefix]) plan.prefixes[plan.count++] = static_cast<uint16_t>(prefix);
    if (len > plan.longest[prefix]) plan.longest[prefix] = static_cast<uint8_t>(len);
  }
  uint32_t used = 0;
  for (uint32_t k = 0; k < plan.count; ++k) {
    const uint32_t p = plan.prefixes[k];
    plan.start[p] = static_cast<uint16_t>(used);
    used += 1u << (plan.longest[p] - kRootBits);
    if (used > capacity) return false;
  }
  return true;
}

// Writes one code into a two-level table: the root by doubling (with
// folding), then the pointer entries, then the second-level blocks.
// `pointer_scale` divides block starts in pointer entries.
template <typename Put, typename Repeat, typename Extra, typename MakeEntry>
void fill_two_level(const Code& c, const SecondLevel& plan, uint32_t first_reserved, uint32_t folded_kind,
                    uint32_t pointer_scale, Put&& put, Repeat&& repeat, Extra&& extra, MakeEntry&& entry) {
  fill_root(c, kRootBits, first_reserved, true, folded_kind, put, repeat, extra, entry);
  for (uint32_t k = 0; k < plan.count; ++k) {
    const uint32_t p = plan.prefixes[k];
    put(p, entry_flags(0, plan.longest[p]), static_cast<uint16_t>(plan.start[p] / pointer_scale));
  }
  for (uint32_t len = kRootBits + 1; len <= c.max_len; ++len) {
    for (uint32_t k = c.start[len]; k < c.start[len + 1]; ++k) {
      const uint32_t s = c.order[k];
      if (s >= first_reserved) continue;
      const Entry e = entry(s, len);
      const uint32_t code = c.values[s];
      const uint32_t prefix = reverse_bits(code, len) & (kRootSize - 1);
      const uint32_t longest = plan.longest[prefix];
      const uint32_t suffix = code & ((1u << (len - kRootBits)) - 1);
      const uint32_t first = kRootSize + plan.start[prefix] + (suffix << (longest - len));
      for (uint32_t j = 0; j < (1u << (longest - len)); ++j) put(first + j, e.flags, e.value);
    }
  }
}

ZqStatus build_two_level(const Code& lit, const Code& dist, ZqInflateState& state) {
  SecondLevel lit_plan, dist_plan;
  if (!plan_second_level(lit, kLitSecondSize, lit_plan) || !plan_second_level(dist, kDistSecondSize, dist_plan))
    return zqStsBadStream;
  state.tableKind = 1;
  uint8_t* const t = state.tables;
  kernels::zero_bytes(t, kTwoLevelBytes);
  // Literal/length pointer entries hold half the block start: blocks have at
  // least two entries and start at even offsets, so 512 places fit a byte.
  fill_two_level(
      lit, lit_plan, kFirstReservedLitLen, kKindLengthBase, 2,
      [t](uint32_t i, uint8_t f, uint16_t v) {
        t[kLitFlagsOffset + i] = f;
        t[kLitValueOffset + i] = static_cast<uint8_t>(v);
      },
      [t](uint32_t h) {
        double_root(t + kLitFlagsOffset, h);
        double_root(t + kLitValueOffset, h);
      },
      [](uint32_t s) { return length_symbol_extra_bits(s); },
      [](uint32_t s, uint32_t len) { return lit_entry(s, len, kKindEndTwoLevel); });
  fill_two_level(
      dist, dist_plan, kNumDistSymbols, 0, 1,
      [t](uint32_t i, uint8_t f, uint16_t v) {
        t[kDistFlagsOffset + i] = f;
        store_u16(t + kDistValueOffset + 2 * i, v);
      },
      [t](uint32_t h) {
        double_root(t + kDistFlagsOffset, h);
        double_root(t + kDistValueOffset, 2 * h);
      },
      [](uint32_t s) { return dist_extra_bits(s); }, [](uint32_t s, uint32_t len) { return dist_entry(s, len); });
  return zqStsOk;
}

}  // namespace

ZqStatus build_huff_table(const uint16_t* code_lens, uint32_t num_lit_len, uint32_t num_dist, ZqInflateState& state) {
  Code lit, dist;  // the codes of length-0 symbols are never read
  if (!check_code(code_lens, num_lit_len, false, lit)) return zqStsBadStream;
  if (!check_code(code_lens + num_lit_len, num_dist, true, dist)) return zqStsBadStream;
  if (lit.max_len <= kMaxDirectLitBits && dist.max_len <= kMaxDirectDistBits) {
    if (num_lit_len <= kEndOfBlock || code_lens[kEndOfBlock] == 0) return zqStsBadStream;
    build_direct(lit, dist, state);
    return zqStsOk;
  }
  return build_two_level(lit, dist, state);
}

}  // namespace zq::inflate

ZQ_EXPORT ZqStatus zqsInflateBuildHuffTable(const uint16_t* codeLens, uint32_t numLitLen, int32_t numDist,
                                            ZqInflateState* state) {
  using namespace zq::api;
  if (any_null(codeLens, state)) return zqStsNullPtr;
  if (numLitLen > zq::inflate::kNumLitLenSymbols ||
      !in_range<int32_t>(numDist, 0, zq::inflate::kNumDistSymbols))
    return zqStsBadSize;
  return zq::inflate::build_huff_table(codeLens, numLitLen, static_cast<uint32_t>(numDist), *state);
}
