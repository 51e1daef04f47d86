// inflate_tables.cpp - checks the code lengths of a dynamic Deflate block and
// builds its decoding tables, in the direct layout when every code is short
// enough and in the two-level layout otherwise.

#include "deflate/inflate_tables.hpp"
#include "frame/checks.hpp"
#include "kernels/memory.hpp"

namespace zq::deflate::inflate {
namespace {

// Checks one code's lengths: no length above 15, not over-subscribed, and
// complete or a single code of length 1 (or empty, when allowed). Sets
// `max_len` to the longest length (0 when empty).
bool check_code(const uint16_t* lens, uint32_t count, bool allow_empty, uint32_t& max_len) {
  uint32_t per_len[kMaxCodeLen + 1] = {};
  for (uint32_t i = 0; i < count; ++i) {
    if (lens[i] > kMaxCodeLen) return false;
    ++per_len[lens[i]];
  }
  uint32_t shortest = 0, longest = 0;
  for (uint32_t len = 1; len <= kMaxCodeLen; ++len) {
    if (!per_len[len]) continue;
    if (!shortest) shortest = len;
    longest = len;
  }
  max_len = longest;
  if (!longest) return allow_empty;
  uint32_t space = 1u << (shortest - 1), used = 0;
  for (uint32_t len = shortest; len <= longest; ++len) {
    space <<= 1;
    used = 2 * used + per_len[len];
    if (used > space) return false;
  }
  return used == space || (used == 1 && space == 2);
}

struct Code {
  const uint16_t* lens;
  uint32_t count;
  uint16_t values[kNumLitLenSymbols];  // canonical codes, MSB first
};

void assign_codes(Code& c) { canonical_codes(c.lens, c.count, c.values); }

// --- direct layout -------------------------------------------------------------

void build_direct(Code& lit, Code& dist, uint32_t lit_bits, uint32_t dist_bits, ZqInflateState& state) {
  uint8_t* const t = state.tables;
  uint8_t* const dist_flags = t + direct_dist_flags_offset(lit_bits);
  uint8_t* const dist_values = dist_flags + kDirectDistValueGap;
  kernels::zero_bytes(t, static_cast<int32_t>(dist_values + (2u << dist_bits) - t));
  for (uint32_t s = 0; s < lit.count && s < kFirstReservedLitLen; ++s) {
    const uint32_t len = lit.lens[s];
    if (!len) continue;
    const Entry e = lit_entry(s, len, kKindEndDirect);
    for (uint32_t i = reverse_bits(lit.values[s], len); i < (1u << lit_bits); i += 1u << len) {
      t[2 * i] = e.flags;
      t[2 * i + 1] = static_cast<uint8_t>(e.value);
    }
  }
  for (uint32_t s = 0; s < dist.count; ++s) {
    const uint32_t len = dist.lens[s];
    if (!len) continue;
    const Entry e = dist_entry(s, len);
    for (uint32_t i = reverse_bits(dist.values[s], len); i < (1u << dist_bits); i += 1u << len) {
      dist_flags[i] = e.flags;
      store_u16(dist_values + 2 * i, e.value);
    }
  }
  state.maxLitLenBits = lit_bits;
  state.maxDistBits = dist_bits;
  state.tableKind = 2;
}

// --- two-level layout ----------------------------------------------------------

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
  bool any = false;
  for (uint32_t s = 0; s < c.count; ++s) any |= c.lens[s] > kRootBits;
  if (!any) return true;
  kernels::zero_bytes(plan.longest, kRootSize);
  for (uint32_t s = 0; s < c.count; ++s) {
    const uint32_t len = c.lens[s];
    if (len <= kRootBits) continue;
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

// Writes one code into a two-level table. `put(index, flags, value)` stores
// an entry (index 1024 and up is the second level); `pointer_scale` divides
// block starts in pointer entries. `extra(sym)` gives a symbol's extra bits
// and `entry(sym, bits)` its entry; symbols from `first_reserved` on get none.
template <typename Put, typename Extra, typename MakeEntry>
void fill_two_level(const Code& c, const SecondLevel& plan, uint32_t first_reserved, uint32_t folded_kind,
                    uint32_t pointer_scale, Put&& put, Extra&& extra, MakeEntry&& entry) {
  for (uint32_t k = 0; k < plan.count; ++k) {
    const uint32_t p = plan.prefixes[k];
    put(p, entry_flags(0, plan.longest[p]), static_cast<uint16_t>(plan.start[p] / pointer_scale));
  }
  for (uint32_t s = 0; s < c.count && s < first_reserved; ++s) {
    const uint32_t len = c.lens[s];
    if (!len) continue;
    const Entry e = entry(s, len);
    const uint32_t rev = reverse_bits(c.values[s], len);
    if (len <= kRootBits) {
      put_root_code(rev, len, e, extra(s), folded_kind, put);
      continue;
    }
    const uint32_t prefix = rev & (kRootSize - 1);
    const uint32_t longest = plan.longest[prefix];
    const uint32_t suffix = c.values[s] & ((1u << (len - kRootBits)) - 1);
    const uint32_t first = kRootSize + plan.start[prefix] + (suffix << (longest - len));
    for (uint32_t j = 0; j < (1u << (longest - len)); ++j) put(first + j, e.flags, e.value);
  }
}

ZqStatus build_two_level(Code& lit, Code& dist, ZqInflateState& state) {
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
      [](uint32_t s) { return s > kEndOfBlock ? length_extra_bits(s) : 0; },
      [](uint32_t s, uint32_t len) { return lit_entry(s, len, kKindEndTwoLevel); });
  fill_two_level(
      dist, dist_plan, kNumDistSymbols, 0, 1,
      [t](uint32_t i, uint8_t f, uint16_t v) {
        t[kDistFlagsOffset + i] = f;
        store_u16(t + kDistValueOffset + 2 * i, v);
      },
      [](uint32_t s) { return dist_extra_bits(s); }, [](uint32_t s, uint32_t len) { return dist_entry(s, len); });
  return zqStsOk;
}

}  // namespace

ZqStatus build_huff_table(const uint16_t* code_lens, uint32_t num_lit_len, uint32_t num_dist, ZqInflateState& state) {
  uint32_t lit_bits = 0, dist_bits = 0;
  if (!check_code(code_lens, num_lit_len, false, lit_bits)) return zqStsBadStream;
  if (!check_code(code_lens + num_lit_len, num_dist, true, dist_bits)) return zqStsBadStream;
  Code lit, dist;  // left uninitialised: the codes of length-0 symbols are never read
  lit.lens = code_lens;
  lit.count = num_lit_len;
  dist.lens = code_lens + num_lit_len;
  dist.count = num_dist;
  assign_codes(lit);
  assign_codes(dist);
  if (lit_bits <= kMaxDirectLitBits && dist_bits <= kMaxDirectDistBits) {
    if (num_lit_len <= kEndOfBlock || code_lens[kEndOfBlock] == 0) return zqStsBadStream;
    build_direct(lit, dist, lit_bits, dist_bits, state);
    return zqStsOk;
  }
  return build_two_level(lit, dist, state);
}

}  // namespace zq::deflate::inflate

ZQ_EXPORT ZqStatus zqsInflateBuildHuffTable(const uint16_t* codeLens, uint32_t numLitLen, int32_t numDist,
                                            ZqInflateState* state) {
  using namespace zq::frame;
  if (any_null(codeLens, state)) return zqStsNullPtr;
  if (numLitLen > zq::deflate::inflate::kNumLitLenSymbols ||
      !in_range<int32_t>(numDist, 0, zq::deflate::inflate::kNumDistSymbols))
    return zqStsBadSize;
  return zq::deflate::inflate::build_huff_table(codeLens, numLitLen, static_cast<uint32_t>(numDist), *state);
}
