// inflate_tables_test.cpp - zqsInflateBuildHuffTable: which code-length
// descriptions pass, which layout they get, and that every table entry
// decodes exactly what the canonical code says.

#include "zqdc.h"

#include "support/reference.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Builds lists of code lengths, hands them to the table builder and reads the resulting tables
// back with an independent decoder. Hand-made descriptions check the returned status and the
// chosen layout, and random complete codes are then compared entry by entry with canonical codes
// worked out here. The content checks go through one lookup helper that hides the two table
// layouts, so the tests deal only in input bits. Literal/length lengths come first in the list
// passed in, with the distance lengths directly behind them, and states start out filled with a
// nonzero byte so that stray writes and unwritten entries show.
std::vector<uint16_t> fixed_lit_lens() {
  std::vector<uint16_t> lens(288);
  for (int s = 0; s < 288; ++s) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return lens;
}

// A complete code over `n` symbols with lengths up to `max_len`, made by
// splitting random leaves, then shuffled over the symbols.
std::vector<uint16_t> random_complete_code(uint32_t n, uint32_t max_len, std::mt19937& rng) {
  // Two 1-bit leaves fill the code space, and replacing a leaf of length L by two of length L + 1
  // keeps the sum of 2^-length at 1, so the code stays complete after each split. This start is
  // also why n must be at least 2: a smaller n would cut a leaf off in the resize below.
  std::vector<uint16_t> leaves = {1, 1};
  while (leaves.size() < n) {
    std::vector<size_t> splittable;
    for (size_t i = 0; i < leaves.size(); ++i)
      if (leaves[i] < max_len) splittable.push_back(i);
    // Happens only once all leaves are at max_len, that is at 2^max_len leaves. The remaining
    // symbols then get length 0, which leaves the code complete.
    if (splittable.empty()) break;
    // Prefer deep leaves now and then so that long codes appear.
    size_t pick = splittable[rng() % splittable.size()];
    if (rng() % 2) {
      for (size_t i : splittable)
        if (leaves[i] > leaves[pick]) pick = i;
    }
    leaves[pick]++;
    leaves.push_back(leaves[pick]);
  }
  leaves.resize(n, 0);
  std::shuffle(leaves.begin(), leaves.end(), rng);
  return leaves;
}

// Two calls give byte-identical states, so one can serve as the untouched reference for the other.
std::unique_ptr<ZqInflateState> poisoned_state() {
  auto s = std::make_unique<ZqInflateState>();
  std::memset(s.get(), 0xA5, sizeof(ZqInflateState));
  return s;
}

struct BuildCase {
  const char* name;
  std::vector<uint16_t> lit;
  std::vector<uint16_t> dist;
  ZqStatus expected;
  uint32_t kind;  // when expected is zqStsOk
};

// Takes the vector by value, so the caller's list is unchanged and calls can be nested. The index
// must already exist in the list.
std::vector<uint16_t> with(std::vector<uint16_t> v, size_t index, uint16_t len) {
  v[index] = len;
  return v;
}

TEST(InflateBuildHuffTable, AcceptsAndRefusesDescriptions) {
  const auto fixed = fixed_lit_lens();
  // A lone 1-bit code fills only half the code space, yet it is accepted as a special case; the
  // same symbol with length 2 is refused.
  std::vector<uint16_t> only_eob(257, 0);
  only_eob[256] = 1;
  // 256 literals of 8 bits, end of block and one length pushed to 9 bits: complete.
  std::vector<uint16_t> lit8(258, 8);
  // Symbols 0 to 254 take 255/256 of the code space, and the two 9-bit codes for 255 and 256 take
  // 2/512, the remaining 1/256.
  lit8[255] = 9;
  lit8[256] = 9;
  lit8[257] = 0;
  // The same with one 12-bit code: split a 9-bit leaf into 10, 11, 12, 12.
  std::vector<uint16_t> lit12 = lit8;
  lit12.resize(260, 0);
  lit12[256] = 10;
  lit12[257] = 11;
  lit12[258] = 12;
  lit12[259] = 12;
  // An 11-bit longest code stays direct.
  std::vector<uint16_t> lit11 = lit8;
  lit11.resize(259, 0);
  // 1/1024 + 2/2048 = 1/512, exactly the share of the 9-bit code being replaced, so the code stays
  // complete.
  lit11[256] = 10;
  lit11[257] = 11;
  lit11[258] = 11;
  const std::vector<uint16_t> dist_fixed(30, 5), dist_none(30, 0);
  // Each list doubles its longest length to complete the code. They differ only in that length, 11
  // against 10, which puts them on either side of the limit for direct distance tables.
  const std::vector<uint16_t> dist11 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11};
  const std::vector<uint16_t> dist10 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10};
  // Complete, but symbol 256 has no code.
  std::vector<uint16_t> no_eob = lit8;
  no_eob[256] = 0;
  no_eob[257] = 9;

  // Over-subscribed means the shares add up to more than 1, as in 1/2 + 1/2 + 1/4. The 30 fixed
  // distances reach only 30/32 and are refused as incomplete, while 30 zero lengths count as
  // having no distance code and pass.
  const std::vector<BuildCase> cases = {
      {"fixed literal/length code, no distances", fixed, {}, zqStsOk, 2},
      {"fixed literal/length code, 30 fixed distances are incomplete", fixed, dist_fixed, zqStsBadStream, 0},
      {"30 distance lengths of 0", fixed, dist_none, zqStsOk, 2},
      {"single end-of-block code of length 1", only_eob, {}, zqStsOk, 2},
      {"single end-of-block code of length 2 is incomplete", with(only_eob, 256, 2), {}, zqStsBadStream, 0},
      {"single distance code of length 1", fixed, {1}, zqStsOk, 2},
      {"single distance code of length 2", fixed, {0, 2}, zqStsBadStream, 0},
      {"two 1-bit codes and a 2-bit code are over-subscribed", with(with(only_eob, 0, 1), 1, 2), {},
       zqStsBadStream, 0},
      {"over-subscribed distances", fixed, {1, 1, 1}, zqStsBadStream, 0},
      {"no literal/length code at all", std::vector<uint16_t>(288, 0), {}, zqStsBadStream, 0},
      {"no lengths at all", {}, {}, zqStsBadStream, 0},
      {"a length above 15", with(fixed, 0, 16), {}, zqStsBadStream, 0},
      {"a 12-bit code gives two levels", lit12, {}, zqStsOk, 1},
      {"11-bit codes stay direct", lit11, dist10, zqStsOk, 2},
      {"an 11-bit distance code gives two levels", lit11, dist11, zqStsOk, 1},
      {"direct layout without end-of-block", no_eob, {}, zqStsBadStream, 0},
      {"direct layout with only 256 lengths", std::vector<uint16_t>(256, 8), {}, zqStsBadStream, 0},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> lens = c.lit;
    lens.insert(lens.end(), c.dist.begin(), c.dist.end());
    lens.reserve(1);  // a real pointer even for no lengths
    auto state = poisoned_state();
    auto before = poisoned_state();
    const ZqStatus st = zqsInflateBuildHuffTable(lens.data(), static_cast<uint32_t>(c.lit.size()),
                                                 static_cast<int32_t>(c.dist.size()), state.get());
    EXPECT_EQ(st, c.expected);
    if (st == zqStsOk) {
      EXPECT_EQ(state->tableKind, c.kind);
      EXPECT_EQ(state->reserved, before->reserved);
    } else {
      // Comparing the whole state demands that a description be judged before anything is stored,
      // even when only its distance part is bad.
      EXPECT_EQ(std::memcmp(state.get(), before.get(), sizeof(ZqInflateState)), 0) << "a refused description wrote";
    }
  }
}

// --- the table contents, read as the header documents them -------------------

struct Decoded {
  uint32_t bits;   // input bits consumed by the entry
  uint32_t kind;   // high nibble of the flags
  uint32_t value;  // the entry's value
};

// Looks a literal/length or distance entry up for the input bits `in`.
Decoded read_entry(const ZqInflateState& s, bool dist, uint32_t in) {
  // In both layouts the low nibble of a flags byte is a bit count and the high nibble is the kind.
  const uint8_t* t = s.tables;
  uint32_t flags = 0, value = 0;
  if (s.tableKind == 2) {
    const uint32_t m = s.maxLitLenBits, d = s.maxDistBits;
    if (!dist) {
      const uint32_t i = in & ((1u << m) - 1);
      flags = t[2 * i];
      value = t[2 * i + 1];
    } else {
      // The literal/length table holds 2^m pairs of flags and value, 2 << m bytes in all. Distance
      // flags follow, and the 16-bit distance values start 1024 bytes after them, low byte first.
      const uint8_t* df = t + (2u << m);
      const uint32_t i = in & ((1u << d) - 1);
      flags = df[i];
      value = df[1024 + 2 * i] | df[1024 + 2 * i + 1] << 8;
    }
    return {flags & 15, flags >> 4, value};
  }
  // Values and flags are separate arrays here. Each begins with 1024 first-level entries, with
  // second-level entries behind them: 512 for literal/length and 256 for distance.
  const uint8_t* lit_value = t;
  const uint8_t* lit_flags = t + 1536;
  const uint8_t* dist_value = t + 3072;
  const uint8_t* dist_flags = t + 5632;
  auto get = [&](uint32_t i) {
    if (dist) {
      flags = dist_flags[i];
      value = dist_value[2 * i] | dist_value[2 * i + 1] << 8;
    } else {
      flags = lit_flags[i];
      value = lit_value[i];
    }
  };
  get(in & 1023);
  // A count above 10 in a first-level entry marks a link, and the count is then the number of bits
  // that select the second-level entry. The literal/length value is a single byte, so it is
  // doubled to reach starts up to 510.
  if ((flags & 15) > 10) {
    const uint32_t m = flags & 15;
    const uint32_t start = dist ? value : 2 * value;
    uint32_t index = 0;  // the bits after the first 10, most significant first
    // With m = 12, input bit 10 set and bit 11 clear, the index becomes 1 and then 2, so entry
    // 1024 + start + 2 is read. Its own count is the full code length and is not followed again.
    for (uint32_t k = 0; k < m - 10; ++k) index = index << 1 | ((in >> (10 + k)) & 1);
    get(1024 + start + index);
  }
  return {flags & 15, flags >> 4, value};
}

// Canonical codes are numbered from their most significant bit, but the tables are indexed with
// the first input bit lowest. For example, code 110 of length 3 becomes 011.
uint32_t reversed(uint32_t code, uint32_t len) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
  return r;
}

// Every symbol's every extra-bit value is found under its own code.
void expect_entries_match(const ZqInflateState& s, const std::vector<uint16_t>& lens, bool dist) {
  const auto& kLenBase = zqtest::kRfcLengthBase;
  const auto& kLenExtra = zqtest::kRfcLengthExtra;
  uint32_t count[16] = {}, next[16] = {};
  for (uint16_t l : lens) ++count[l];
  // Unused symbols must not take part in the numbering; otherwise they would shift the first code
  // of each length.
  count[0] = 0;
  // Lengths {2, 1, 3, 3} give first codes 0, 2 and 6 for lengths 1, 2 and 3. Symbols of equal
  // length then take consecutive codes in symbol order.
  for (uint32_t len = 1, c = 0; len < 16; ++len) next[len] = c = (c + count[len - 1]) << 1;
  const bool two_level = s.tableKind == 1;
  for (uint32_t sym = 0; sym < lens.size(); ++sym) {
    const uint32_t len = lens[sym];
    if (!len) continue;
    const uint32_t rev = reversed(next[len]++, len);
    if (!dist && sym >= 286) continue;
    uint32_t extra = 0, base = 0;
    if (dist) {
      extra = zqtest::kRfcDistExtra[sym];
      base = zqtest::kRfcDistBase[sym];
    } else if (sym > 256) {
      extra = kLenExtra[sym - 257];
      base = kLenBase[sym - 257];
    }
    for (uint32_t x = 0; x < (1u << extra); ++x) {
      // Extra bits follow the code in the input, so they sit directly above its len bits.
      const uint32_t in = rev | x << len;
      const Decoded d = read_entry(s, dist, in);
      SCOPED_TRACE(testing::Message() << (dist ? "distance " : "symbol ") << sym << " extra " << x);
      // The two-level layout resolves the extra bits in the entry itself when code and extra bits
      // fit the 10-bit index. Symbol 265 with a 7-bit code and x = 1 consumes 8 bits and yields 9,
      // which is length 12 less 3.
      const bool folded = two_level && extra && len + extra <= 10;
      uint32_t got = d.value;
      if (folded) {
        ASSERT_EQ(d.bits, len + extra);
        ASSERT_EQ(d.kind, dist ? 0u : 8u);
      } else {
        ASSERT_EQ(d.bits, len);
        // Lengths have bit 3 of the kind set, so only the low three bits count extra bits; a
        // distance kind is the count itself. Literals have kind 0 and add nothing.
        got += (in >> len) & ((1u << (dist ? d.kind : d.kind & 7)) - 1);
        if (dist) {
          ASSERT_EQ(d.kind, extra);
        }
      }
      if (dist) {
        EXPECT_EQ(got, base + x);
      } else if (sym < 256) {
        EXPECT_EQ(d.kind, 0u);
        EXPECT_EQ(d.value, sym);
      } else if (sym == 256) {
        EXPECT_EQ(d.kind, two_level ? 6u : 15u);
      } else {
        if (!folded) {
          EXPECT_EQ(d.kind, 8u + extra);
        }
        // Match lengths are stored less 3, which lets the range 3 to 258 fit in one byte.
        EXPECT_EQ(got + 3, base + x);
      }
    }
  }
}

TEST(InflateBuildHuffTable, EntriesDecodeTheCanonicalCode) {
  std::mt19937 rng(7);
  int seen_direct = 0, seen_two_level = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const uint32_t num_lit = 257 + rng() % 30, num_dist = 1 + rng() % 30;
    // Every third round keeps within 11 and 10 bits, the limits of the direct layout, so that both
    // layouts come up.
    const uint32_t max_lit = round % 3 == 0 ? 11 : 15, max_dist = round % 3 == 0 ? 10 : 15;
    auto lit = random_complete_code(num_lit, max_lit, rng);
    auto dist = random_complete_code(num_dist < 2 ? 2 : num_dist, max_dist, rng);
    // The generator needs two symbols, so a single distance is cut from a two-leaf code and set to
    // the one incomplete form that is accepted, length 1.
    dist.resize(num_dist);
    if (num_dist == 1) dist[0] = 1;
    // A description without an end-of-block code is refused. Swapping two lengths keeps the same
    // set of lengths, so the code remains complete.
    if (!lit[256]) std::swap(lit[256], *std::find_if(lit.begin(), lit.end(), [](uint16_t l) { return l != 0; }));
    std::vector<uint16_t> lens = lit;
    lens.insert(lens.end(), dist.begin(), dist.end());
    auto state = poisoned_state();
    ASSERT_EQ(zqsInflateBuildHuffTable(lens.data(), num_lit, static_cast<int32_t>(num_dist), state.get()), zqStsOk);
    (state->tableKind == 2 ? seen_direct : seen_two_level)++;
    expect_entries_match(*state, lit, false);
    expect_entries_match(*state, dist, true);
  }
  EXPECT_GT(seen_direct, 0);
  EXPECT_GT(seen_two_level, 0);
}

// The two-level area starts zeroed: bit patterns no code uses read as
// all-zero entries (here the half of the space a single 1-bit code leaves).
TEST(InflateBuildHuffTable, UnusedPatternsAreZeroEntries) {
  std::vector<uint16_t> lit(288, 0);
  lit[256] = 1;
  auto state = poisoned_state();
  std::vector<uint16_t> all = lit;
  all.push_back(1);
  ASSERT_EQ(zqsInflateBuildHuffTable(all.data(), 288, 1, state.get()), zqStsOk);
  ASSERT_EQ(state->tableKind, 2u);
  // The only code is the bit 0, so an input of 1 matches nothing. The fill byte 0xA5 has a low
  // nibble of 5, so a count of 0 cannot be left over from it.
  EXPECT_EQ(read_entry(*state, false, 1).bits, 0u);
  EXPECT_EQ(read_entry(*state, true, 1).bits, 0u);
  // Reserved symbols 286 and 287 get no entries even with codes.
  auto fixed = fixed_lit_lens();
  ASSERT_EQ(zqsInflateBuildHuffTable(fixed.data(), 288, 0, state.get()), zqStsOk);
  // The 8-bit codes of symbols 280 to 287 run from 0xC0 to 0xC7, which puts 286 at 0xC6 and 287 at
  // 0xC7.
  EXPECT_EQ(read_entry(*state, false, reversed(0xC6, 8)).bits, 0u);
  EXPECT_EQ(read_entry(*state, false, reversed(0xC7, 8)).bits, 0u);
  EXPECT_EQ(read_entry(*state, true, 0).bits, 0u);  // no distance codes
}

}  // namespace
