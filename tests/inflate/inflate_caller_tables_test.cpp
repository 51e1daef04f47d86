// inflate_caller_tables_test.cpp - zqsInflate_8u over tables that the caller
// wrote itself rather than zqsInflateBuildHuffTable: whatever the entries
// say, the decoder reads and writes only inside the caller's buffers, and
// one call over everything decodes exactly as many small calls do (the fast
// loops and the step-by-step decoder read every entry alike).

#include "support/guarded_buffer.hpp"
#include "zqdc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Two-level layout offsets inside ZqInflateState::tables.
constexpr size_t kLitValues = 0, kLitFlags = 1536, kDistValues = 3072, kDistFlags = 5632;

std::unique_ptr<ZqInflateState> zeroed_state() {
  auto s = std::make_unique<ZqInflateState>();
  std::memset(s.get(), 0, sizeof(ZqInflateState));
  return s;
}

struct Outcome {
  ZqStatus status;
  int32_t mode;
  size_t written;
  size_t bits_used;  // input bits the decoder took for good
};

// Decodes `in` into `out` (capacity `cap`) in calls of at most `piece` input
// bytes, resuming as the mode says, until the block ends, an error, or the
// input or output runs out. The output continues in the one buffer.
Outcome decode_in_pieces(ZqInflateState& state, const std::vector<uint8_t>& in, uint8_t* out, uint32_t cap,
                         size_t piece) {
  const uint8_t* src = in.data();
  size_t left = in.size();
  uint32_t code = 0, code_bits = 0;
  int32_t mode = 0;
  uint8_t* dst = out;
  for (;;) {
    uint32_t src_len = static_cast<uint32_t>(std::min(piece, left));
    const uint32_t given = src_len;
    uint32_t dst_len = cap - static_cast<uint32_t>(dst - out);
    const ZqStatus st = zqsInflate_8u(&src, &src_len, &code, &code_bits, 0, &dst, &dst_len,
                                      static_cast<int32_t>(dst - out), &mode, &state);
    left -= given - src_len;
    const size_t used = (in.size() - left) * 8 - code_bits;
    if (st != zqStsOk || mode == 0 || left == 0 || dst_len == 0)
      return {st, st == zqStsOk ? mode : -1, static_cast<size_t>(dst - out), used};
  }
}

// A length entry of 5 extra bits on value 255 names length 289 when the
// extra bits are all ones: beyond the format's 258, and the fast loops must
// still keep their whole-piece copies inside the output.
TEST(InflateCallerTables, LengthsBeyond258StayInsideTheOutput) {
  for (uint32_t kind : {1u, 2u}) {
    SCOPED_TRACE("tableKind " + std::to_string(kind));
    auto state = zeroed_state();
    state->tableKind = kind;
    uint8_t* t = state->tables;
    if (kind == 1) {
      std::fill(t + kLitFlags, t + kLitFlags + 1024, uint8_t{0xD1});  // length, 5 extra bits, 1 code bit
      std::fill(t + kLitValues, t + kLitValues + 1024, uint8_t{255});
      std::fill(t + kDistFlags, t + kDistFlags + 1024, uint8_t{0x01});  // 1 bit, no extra
      for (size_t i = 0; i < 1024; ++i) t[kDistValues + 2 * i] = 1;
    } else {
      state->maxLitLenBits = 1;
      state->maxDistBits = 1;
      for (size_t i = 0; i < 2; ++i) {
        t[2 * i] = 0xD1;
        t[2 * i + 1] = 255;
        t[4 + i] = 0x01;         // distance flags follow the 2 literal/length entries
        t[4 + 1024 + 2 * i] = 1;  // distance values 1024 bytes after them
      }
    }
    const std::vector<uint8_t> in(4096, 0xFF);
    // Room for several whole matches and then for less than one rounded piece.
    for (uint32_t cap : {1u + 289 * 8 + 300, 1u + 300, 1u + 289 * 20 + 310}) {
      zqtest::GuardedBuffer out(cap);
      out.data()[0] = 'x';  // the one byte of history
      const uint8_t* src = in.data();
      uint32_t src_len = static_cast<uint32_t>(in.size()), code = 0, code_bits = 0;
      uint8_t* dst = out.data() + 1;
      uint32_t dst_len = cap - 1;
      int32_t mode = 0;
      ASSERT_EQ(zqsInflate_8u(&src, &src_len, &code, &code_bits, 0, &dst, &dst_len, 1, &mode, state.get()), zqStsOk);
      EXPECT_EQ(mode, 2);
      EXPECT_EQ(dst_len, 0u);
      EXPECT_TRUE(std::all_of(out.data(), out.data() + cap, [](uint8_t b) { return b == 'x'; }));
    }
  }
}

// Random tables of any kinds, values and bit counts that are still codes:
// each root entry fills every index that agrees with it in its low d bits
// (a random prefix-free split) and claims at least d bits, and every
// second-level place holds one entry claiming 15. The step machine looks
// entries up with only the bits it holds (zeros above); such tables give it
// the entry the whole bits would, as the builder's tables always do.
class RandomTables {
 public:
  explicit RandomTables(std::mt19937& rng) : rng_(rng) {}

  void fill(ZqInflateState& s, uint32_t kind) {
    uint8_t* t = s.tables;
    std::memset(t, 0, sizeof s.tables);
    s.tableKind = kind;
    if (kind == 1) {
      split(10, 0, 0, [&](uint32_t i, uint32_t depth) {
        const uint8_t f = lit_flags(depth, 6);
        t[kLitFlags + i] = f;
        // Pointers keep their blocks inside the 512 second-level places.
        t[kLitValues + i] = static_cast<uint8_t>((f & 0xF0) == 0 && (f & 15) > 10 ? pick(240) : rng_());
      }, [&](uint32_t j, uint32_t i) {
        t[kLitFlags + j] = t[kLitFlags + i];
        t[kLitValues + j] = t[kLitValues + i];
      });
      const uint8_t f2 = static_cast<uint8_t>((lit_flags(15, 6) & 0xF0) | 15), v2 = static_cast<uint8_t>(rng_());
      std::fill(t + kLitFlags + 1024, t + kLitFlags + 1536, f2);
      std::fill(t + kLitValues + 1024, t + kLitValues + 1536, v2);
      split(10, 0, 0, [&](uint32_t i, uint32_t depth) {
        const uint8_t f = dist_flags(depth);
        t[kDistFlags + i] = f;
        put16(t + kDistValues + 2 * i, (f & 0xF0) == 0 && (f & 15) > 10 ? pick(224) : 1 + pick(48));
      }, [&](uint32_t j, uint32_t i) {
        t[kDistFlags + j] = t[kDistFlags + i];
        std::memcpy(t + kDistValues + 2 * j, t + kDistValues + 2 * i, 2);
      });
      const uint8_t g2 = static_cast<uint8_t>((dist_flags(15) & 0xF0) | 15);
      const uint32_t w2 = 1 + pick(48);
      for (size_t i = 1024; i < 1280; ++i) {
        t[kDistFlags + i] = g2;
        put16(t + kDistValues + 2 * i, w2);
      }
    } else {
      s.maxLitLenBits = 1 + pick(11);
      s.maxDistBits = pick(11);
      split(s.maxLitLenBits, 0, 0, [&](uint32_t i, uint32_t depth) {
        t[2 * i] = lit_flags(depth, 15);
        t[2 * i + 1] = static_cast<uint8_t>(rng_());
      }, [&](uint32_t j, uint32_t i) { std::memcpy(t + 2 * j, t + 2 * i, 2); });
      uint8_t* const df = t + (2u << s.maxLitLenBits);
      split(s.maxDistBits, 0, 0, [&](uint32_t i, uint32_t depth) {
        df[i] = dist_flags(depth);
        put16(df + 1024 + 2 * i, 1 + pick(48));
      }, [&](uint32_t j, uint32_t i) {
        df[j] = df[i];
        std::memcpy(df + 1024 + 2 * j, df + 1024 + 2 * i, 2);
      });
    }
  }

 private:
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  static void put16(uint8_t* p, uint32_t v) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
  }
  // At least `depth` bits (or none: an entry no code uses).
  uint32_t claim(uint32_t depth) { return pick(12) == 0 ? 0 : std::max(depth, 1u) + pick(16 - std::max(depth, 1u)); }
  uint8_t lit_flags(uint32_t depth, uint32_t end_kind) {
    const uint32_t r = pick(100), n = claim(depth);
    uint32_t kind = pick(16);                    // anything, now and then
    if (r < 55) kind = 0;                        // literal (or, above 10 bits in the root, a pointer)
    else if (r < 85) kind = 8 + pick(6);         // length
    else if (r < 90) kind = end_kind;
    return static_cast<uint8_t>(kind << 4 | n);
  }
  uint8_t dist_flags(uint32_t depth) {
    const uint32_t n = claim(depth);
    return static_cast<uint8_t>((pick(10) ? pick(5) : pick(16)) << 4 | n);
  }
  // Leaves at depth d cover every index equal to `prefix` in the low d bits:
  // `make(i, d)` writes the leaf's entry at its first index, `copy(j, i)`
  // repeats it at index j.
  template <typename Make, typename Copy>
  void split(uint32_t bits, uint32_t prefix, uint32_t depth, Make&& make, Copy&& copy) {
    if (depth == bits || (depth > 0 && pick(3) == 0)) {
      make(prefix, depth);
      for (uint32_t j = prefix + (1u << depth); j < (1u << bits); j += 1u << depth) copy(j, prefix);
      return;
    }
    split(bits, prefix, depth + 1, make, copy);
    split(bits, prefix | 1u << depth, depth + 1, make, copy);
  }
  std::mt19937& rng_;
};

TEST(InflateCallerTables, OneCallDecodesAsSmallCallsDo) {
#ifdef ZQ_SANITIZE_BUILD
  constexpr int kCases = 60;
#else
  constexpr int kCases = 400;
#endif
  std::mt19937 rng(20261225);
  constexpr uint32_t kCap = 16384;
  for (int n = 0; n < kCases; ++n) {
    for (uint32_t kind : {1u, 2u}) {
      SCOPED_TRACE("case " + std::to_string(n) + ", tableKind " + std::to_string(kind));
      auto state = zeroed_state();
      RandomTables(rng).fill(*state, kind);
      std::vector<uint8_t> in(3000);
      for (auto& b : in) b = static_cast<uint8_t>(rng());
      // One call (the fast loop), calls of 40 bytes (the fast loop leaving
      // for the step machine near every end) and of 1 byte (the step machine
      // alone).
      Outcome got[3];
      std::vector<uint8_t> outs[3];
      const size_t pieces[3] = {in.size(), 40, 1};
      for (int k = 0; k < 3; ++k) {
        zqtest::GuardedBuffer out(kCap);
        got[k] = decode_in_pieces(*state, in, out.data(), kCap, pieces[k]);
        outs[k].assign(out.data(), out.data() + got[k].written);
      }
      for (int k = 1; k < 3; ++k) {
        SCOPED_TRACE("pieces of " + std::to_string(pieces[k]));
        ASSERT_EQ(got[k].status, got[0].status);
        ASSERT_EQ(got[k].mode, got[0].mode);
        ASSERT_EQ(got[k].written, got[0].written);
        ASSERT_EQ(outs[k], outs[0]);
        if (got[0].status == zqStsOk) {
          ASSERT_EQ(got[k].bits_used, got[0].bits_used);
        }
      }
    }
  }
}

}  // namespace
