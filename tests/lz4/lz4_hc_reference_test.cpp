// lz4_hc_reference_test.cpp - the high-compression encoder against a plain,
// slow model of its blocks (byte loops, a bitwise CRC-32C hash, every
// candidate counted in full), at every level, on fresh tables and on a
// stream of consecutive blocks sharing them.

#include "lz4_test_util.hpp"

#include "support/reference.hpp"

#include <gtest/gtest.h>

namespace {

using lz4test::Bytes;

using zqtest::crc32c_word_bitwise;

// Both pos and from are absolute stream positions, so the offset written to the block is pos -
// from.
struct Match {
  int64_t pos, len, from;
};

// One call of the model on a stream whose bytes are all of `stream`; the
// block is stream[src_idx, src_idx + n). Tables persist in the object.
class HcModel {
 public:
  // Zero marks an empty slot as well as stream position 0, so searches stop at 0 and the very
  // first byte never serves as a match source.
  HcModel() : head_(32768, 0), chain_(65536, 0) {}

  Bytes encode(const Bytes& stream, int64_t src_idx, int64_t n, int level) {
    s_ = &stream;
    end_ = src_idx + n;
    // Matches end at least 5 bytes before the block's end, and searches start only more than 13
    // bytes before it. A 15-byte block therefore searches position 1 alone.
    bound_e_ = end_ - 5;
    bound_b_ = end_ - 13;
    next_ = src_idx;
    attempts_ = 1 << (level - 1);
    anchor_ = src_idx;
    out_.clear();
    int64_t p = src_idx + 1;
    while (p < bound_b_) {
      Match m1;
      if (!best(p, m1)) {
        ++p;
        continue;
      }
      lookahead(m1);
      // Each lookahead writes at least one match and moves anchor_ past it, so the loop advances.
      p = anchor_;
    }
    put_literals(end_ - anchor_, 0);
    out_.insert(out_.end(), s_->begin() + anchor_, s_->begin() + end_);
    return out_;
  }

 private:
  uint8_t at(int64_t pos) const { return (*s_)[static_cast<size_t>(pos)]; }
  // Enters all positions up to and including p. The old head must go into the chain before it is
  // replaced, or the older candidates would be lost.
  void enter_to(int64_t p) {
    for (; next_ <= p; ++next_) {
      const uint32_t w = at(next_) | at(next_ + 1) << 8 | at(next_ + 2) << 16 | static_cast<uint32_t>(at(next_ + 3)) << 24;
      const uint32_t h = crc32c_word_bitwise(0, w) & 32767;
      chain_[next_ & 65535] = head_[h];
      head_[h] = next_;
    }
  }
  // A position that was entered earlier yields 0, which callers treat as having no candidates.
  int64_t first(int64_t p) {
    if (p < next_) return 0;
    enter_to(p);
    return chain_[p & 65535];
  }
  int64_t fwd(int64_t p, int64_t c) const {
    int64_t k = 0;
    while (p + k < bound_e_ && at(p + k) == at(c + k)) ++k;
    return k;
  }
  // Starting from 3 demands at least 4 equal bytes, and the strict comparison keeps the nearest
  // candidate on a tie. Level 9 tries up to 256 candidates.
  bool best(int64_t p, Match& m) {
    int64_t c = first(p), best_len = 3, from = 0;
    for (int a = attempts_; a > 0; --a, c = chain_[c & 65535]) {
      if (c <= 0 || p - c >= 65535 || c >= p) break;
      const int64_t len = fwd(p, c);
      if (len > best_len) best_len = len, from = c;
    }
    if (best_len < 4) return false;
    m = {p, best_len, from};
    return true;
  }
  // Looks for a match through p that is longer than len and may grow backwards as far as lo. If
  // none is found, it returns len unchanged and leaves r alone, which is how lookahead recognises
  // failure. Near the end of the block, matches grow forwards only.
  int64_t wider(int64_t p, int64_t lo, int64_t len, Match& r) {
    int64_t c = first(p), limit = p - lo;
    const bool near = p + 32 > bound_e_;
    for (int a = attempts_; a > 0; --a, c = chain_[c & 65535]) {
      if (c <= 0 || p - c >= 65535) break;
      if (c >= p) {
        if (near) continue;
        break;
      }
      if (near) {
        const int64_t f = fwd(p, c);
        if (f > len) len = f, r = {p, f, c};
        continue;
      }
      limit = std::min(limit, c);
      int64_t b = 0;
      while (b < limit && at(p - 1 - b) == at(c - 1 - b)) ++b;
      if (p - b + len >= bound_e_) break;
      const int64_t f = fwd(p, c);
      if (b + f > len) len = b + f, r = {p - b, len, c - b};
    }
    return len;
  }
  static void shift(Match& m, int64_t by) { m.pos += by, m.from += by, m.len -= by; }
  // Keeps up to three overlapping matches and writes one once later finds can no longer improve
  // it. With step2 set it searches for m2; otherwise m2 is known and it searches for m3.
  void lookahead(Match m1) {
    Match m0 = m1, m2{}, m3{};
    bool step2 = true;
    for (;;) {
      if (step2) {
        int64_t l2 = m1.len;
        if (m1.pos + m1.len < bound_b_) l2 = wider(m1.pos + m1.len - 2, m1.pos, m1.len, m2);
        if (l2 == m1.len) return write(m1);
        if (m0.pos < m1.pos && m2.pos < m1.pos + m0.len) m1 = m0;
        if (m2.pos - m1.pos < 3) {
          m1 = m2;
          continue;
        }
        step2 = false;
      }
      if (m2.pos - m1.pos < 18) {
        // Length 18 is the longest that needs no extension byte (4 + 14). With m1 at 100 of length
        // 30 and m2 at 110 of length 40, m2 moves by 8 to 118 and keeps length 32. The next line
        // leaves m2 at least 4 bytes.
        int64_t k = std::min<int64_t>(m1.len, 18);
        if (m1.pos + k > m2.pos + m2.len - 4) k = m2.pos - m1.pos + m2.len - 4;
        if (k - (m2.pos - m1.pos) > 0) shift(m2, k - (m2.pos - m1.pos));
      }
      int64_t l3 = m2.len;
      if (m2.pos + m2.len < bound_b_) l3 = wider(m2.pos + m2.len - 3, m2.pos, m2.len, m3);
      if (l3 == m2.len) {
        if (m2.pos < m1.pos + m1.len) m1.len = m2.pos - m1.pos;
        write(m1);
        return write(m2);
      }
      // Here m3 leaves m2 too little room. If m3 starts after m1 ends, m1 is written and m3 takes
      // its place; otherwise m3 just replaces m2.
      if (m3.pos < m1.pos + m1.len + 3) {
        if (m3.pos >= m1.pos + m1.len) {
          if (m2.pos < m1.pos + m1.len) {
            shift(m2, m1.pos + m1.len - m2.pos);
            if (m2.len < 4) m2 = m3;
          }
          write(m1);
          m1 = m3;
          m0 = m2;
          step2 = true;
        } else {
          m2 = m3;
        }
        continue;
      }
      if (m2.pos < m1.pos + m1.len) {
        if (m2.pos - m1.pos < 15) {
          m1.len = std::min<int64_t>(m1.len, 18);
          if (m1.pos + m1.len > m2.pos + m2.len - 4) m1.len = m2.pos - m1.pos + m2.len - 4;
          if (m1.len - (m2.pos - m1.pos) > 0) shift(m2, m1.len - (m2.pos - m1.pos));
        } else {
          m1.len = m2.pos - m1.pos;
        }
      }
      write(m1);
      m1 = m2;
      m2 = m3;
    }
  }
  // A final byte below 255 is needed even when nothing remains: 270 gives 255 and then 0.
  void put_ext(int64_t v) {
    for (v -= 15; v >= 255; v -= 255) out_.push_back(255);
    out_.push_back(static_cast<uint8_t>(v));
  }
  // Writes only the token and the literal length extension; callers append the literal bytes
  // themselves.
  void put_literals(int64_t l, int64_t match_code) {
    out_.push_back(static_cast<uint8_t>(std::min<int64_t>(l, 15) << 4 | std::min<int64_t>(match_code, 15)));
    if (l >= 15) put_ext(l);
  }
  void write(const Match& m) {
    put_literals(m.pos - anchor_, m.len - 4);
    out_.insert(out_.end(), s_->begin() + anchor_, s_->begin() + m.pos);
    out_.push_back(static_cast<uint8_t>(m.pos - m.from));
    out_.push_back(static_cast<uint8_t>((m.pos - m.from) >> 8));
    if (m.len - 4 >= 15) put_ext(m.len - 4);
    anchor_ = m.pos + m.len;
  }

  std::vector<int64_t> head_, chain_;
  const Bytes* s_ = nullptr;
  int64_t end_ = 0, bound_e_ = 0, bound_b_ = 0, next_ = 0, anchor_ = 0;
  int attempts_ = 1;
  Bytes out_;
};

TEST(Lz4HCModel, BlocksMatchTheModelAtEveryLevel) {
  std::vector<Bytes> sources = {zqtest::compressible_bytes(40000, 3), zqtest::random_bytes(5000, 4),
                                Bytes(3000, 'a'), zqtest::compressible_bytes(15, 5), zqtest::compressible_bytes(100, 6)};
  for (const auto& p : lz4test::corpus_blocks(65536)) {
#ifdef ZQ_SANITIZE_BUILD
    if (sources.size() > 12) break;
#endif
    if (sources.size() < 40) sources.emplace_back(p.bytes.begin(), p.bytes.end());
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    // The five generated sources run at all nine levels, corpus blocks at 1, 5 and 9.
    for (int level = 1; level <= 9; level += (i < 5 ? 1 : 4)) {
      SCOPED_TRACE(std::to_string(i) + " level " + std::to_string(level));
      HcModel model;
      ASSERT_EQ(lz4test::encode_hc(sources[i], level), model.encode(sources[i], 0, static_cast<int64_t>(sources[i].size()), level));
    }
  }
}

TEST(Lz4HCModel, StreamOfBlocksMatchesTheModel) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& f : lz4test::corpus_sample()) {
    if (f.bytes.size() < 150000) continue;
    const Bytes stream(f.bytes.begin(), f.bytes.end());
    for (int level : {2, 9}) {
      SCOPED_TRACE(f.name + " level " + std::to_string(level));
      HcModel model;
      lz4test::HcTables t;
      // Blocks of 50000 bytes are shorter than the match window, so matches can reach into the
      // previous block. The model and the tables must therefore outlive this loop's iterations,
      // and positions stay absolute.
      for (size_t at = 0; at < stream.size(); at += 50000) {
        const auto n = static_cast<int32_t>(std::min<size_t>(50000, stream.size() - at));
        Bytes out(lz4test::worst_block_size(static_cast<size_t>(n)));
        int32_t src_len = n, len = static_cast<int32_t>(out.size());
        ASSERT_EQ(zqsEncodeLZ4HC_8u(stream.data() + at, static_cast<int32_t>(at), &src_len, out.data(), &len, t.ptrs,
                                    nullptr, 0, level),
                  zqStsOk);
        out.resize(static_cast<size_t>(len));
        ASSERT_EQ(out, model.encode(stream, static_cast<int64_t>(at), n, level)) << at;
      }
    }
  }
}

}  // namespace
