// lz4_reference_test.cpp - the fast encoders against a plain, slow model of
// the block they must write (one position at a time, a bitwise CRC-32C hash,
// byte loops), over the corpus and generated data: every block must be the
// model's byte for byte, in both slot widths and under the capacity rule.

#include "lz4_test_util.hpp"

#include "support/reference.hpp"

#include <gtest/gtest.h>

namespace {

using lz4test::Bytes;

using zqtest::crc32c_word_bitwise;

// Number of extension bytes a length needs beyond its 4-bit token field: 14 needs 0, 15 to 269
// need 1, and 270 needs 2 (255, then 0). It must agree with put_length, since the capacity rule
// counts with it.
size_t ext(size_t v) { return v < 15 ? 0 : 1 + (v - 15) / 255; }

// Good for one run only: slots_ and out_ keep their contents afterwards. A negative capacity means
// no limit. Slots start at 0, so an unused slot reads as position 0; that is harmless because
// usable compares the bytes before a candidate is taken.
class ModelEncoder {
 public:
  ModelEncoder(std::span<const uint8_t> src, bool wide, int64_t capacity)
      : s_(src), n_(static_cast<int64_t>(src.size())), wide_(wide), cap_(capacity), slots_(4096, 0) {}

  // Looks for the first match one position at a time, then for later ones in groups of three. Each
  // match found is written by emit together with the literals since `anchor`; finish writes
  // whatever remains as literals.
  Bytes run(int64_t& consumed) {
    int64_t anchor = 0, p = 1, c = 0;
    for (;; ++p) {
      // No search starts in the last 44 bytes. With n = 45 position 1 is already too late and the
      // block is all literals; with n = 46 position 1 is the only one tried.
      if (p >= n_ - 44) return finish(anchor, consumed);
      const int64_t cand = enter(p);
      if (usable(p, cand)) {
        c = cand;
        break;
      }
    }
    // The first match is taken where it was found; only later ones are extended backwards.
    int64_t len = forward(p, c);
    // A refused emit has written nothing, so finish can still start from the same anchor.
    if (!emit(anchor, p, c, len)) return finish(anchor, consumed);
    int64_t last_lits = p - anchor;
    anchor = p + len;
    for (;;) {
      int64_t q = anchor, k = 8;
      const bool accelerate = wide_ && last_lits >= 64;
      bool found = false;
      while (!found) {
        if (q >= n_ - 44) return finish(anchor, consumed);
        // All three slots are read before any is written. If two of the positions share a slot,
        // both see the older entry and not each other.
        const int64_t c0 = slots_[hash(q)], c1 = slots_[hash(q + 1)], c2 = slots_[hash(q + 2)];
        slots_[hash(q)] = q;
        slots_[hash(q + 1)] = q + 1;
        slots_[hash(q + 2)] = q + 2;
        const int64_t cands[3] = {c0, c1, c2};
        for (int j = 0; j < 3 && !found; ++j)
          if (usable(q + j, cands[j])) found = true, p = q + j, c = cands[j];
        // A plain miss moves 3 on, so no position is skipped. When accelerating, k starts at 8 and
        // grows with each miss: eight steps of 3, then eight of 4, and so on until a match resets
        // it.
        if (!found) q += accelerate ? 2 + (k >> 3) : 3, ++k;
      }
      // The loop below then moves p and c back together while the bytes agree, but never before
      // `anchor`, whose earlier bytes are already written.
      len = forward(p, c);
      while (c > 0 && p > anchor && s_[p - 1] == s_[c - 1]) --p, --c, ++len;
      if (!emit(anchor, p, c, len)) return finish(anchor, consumed);
      last_lits = p - anchor;
      anchor = p + len;
    }
  }

 private:
  // Hashes five bytes, the first four as a little-endian word, into one of 4096 slots. usable
  // requires only four equal bytes.
  uint32_t hash(int64_t p) const {
    const uint32_t word = s_[p] | s_[p + 1] << 8 | s_[p + 2] << 16 | static_cast<uint32_t>(s_[p + 3]) << 24;
    return crc32c_word_bitwise(s_[p + 4], word) & 4095;
  }
  int64_t enter(int64_t p) {
    const int64_t old = slots_[hash(p)];
    slots_[hash(p)] = p;
    return old;
  }
  bool usable(int64_t p, int64_t c) const {
    // Narrow slots need no distance check, because the tests use them only for sources under 65536
    // bytes, where every distance fits the 16-bit offset.
    if (wide_ && p - c > 65535) return false;
    for (int i = 0; i < 4; ++i)
      if (s_[c + i] != s_[p + i]) return false;
    return true;
  }
  int64_t forward(int64_t p, int64_t c) const {
    // Four bytes are already known equal. Stopping at n - 12 leaves at least 12 bytes for the
    // closing literals.
    int64_t len = 4;
    while (p + len < n_ - 12 && s_[p + len] == s_[c + len]) ++len;
    return len;
  }
  // `v` must be at least 15, or the unsigned subtraction wraps.
  void put_length(size_t v) {
    for (v -= 15; v >= 255; v -= 255) out_.push_back(255);
    out_.push_back(static_cast<uint8_t>(v));
  }
  bool emit(int64_t anchor, int64_t p, int64_t c, int64_t len) {
    const auto l = static_cast<size_t>(p - anchor), m = static_cast<size_t>(len);
    // Counts the token, two offset bytes, literals and extensions, and demands 9 bytes to spare. 5
    // literals and a match of 8 need 8 bytes, so room must be at least 17. The match extension is
    // counted from the full length, not length - 4, which can ask for one byte more than is
    // written.
    if (cap_ >= 0 && static_cast<int64_t>(l + 3 + ext(l) + ext(m)) > room() - 9) return false;
    // 20 literals and a match of 10 give 0xF6, followed by the literal extension byte 5.
    out_.push_back(static_cast<uint8_t>(std::min<size_t>(l, 15) << 4 | std::min<size_t>(m - 4, 15)));
    if (l >= 15) put_length(l);
    out_.insert(out_.end(), s_.begin() + anchor, s_.begin() + p);
    out_.push_back(static_cast<uint8_t>(p - c));
    out_.push_back(static_cast<uint8_t>((p - c) >> 8));
    if (m - 4 >= 15) put_length(m - 4);
    return true;
  }
  Bytes finish(int64_t anchor, int64_t& consumed) {
    auto count = static_cast<size_t>(n_ - anchor);
    if (cap_ >= 0) {
      // Needs at least one byte of room, for the token. With 20 bytes of room and many literals,
      // count starts at 19, which would take 21 bytes with its extension, and settles at 18.
      count = std::min<size_t>(count, static_cast<size_t>(room() - 1));
      while (static_cast<int64_t>(count + 1 + ext(count)) > room()) --count;
    }
    out_.push_back(static_cast<uint8_t>(std::min<size_t>(count, 15) << 4));
    if (count >= 15) put_length(count);
    out_.insert(out_.end(), s_.begin() + anchor, s_.begin() + anchor + static_cast<int64_t>(count));
    consumed = anchor + static_cast<int64_t>(count);
    return out_;
  }
  int64_t room() const { return cap_ - static_cast<int64_t>(out_.size()); }

  std::span<const uint8_t> s_;
  int64_t n_;
  bool wide_;
  int64_t cap_;
  std::vector<int64_t> slots_;
  Bytes out_;
};

Bytes model(std::span<const uint8_t> src, bool wide, int64_t capacity = -1) {
  int64_t consumed;
  return ModelEncoder(src, wide, capacity).run(consumed);
}

std::vector<Bytes> generated_sources() {
  std::vector<Bytes> all;
  // 45 and 46 lie on either side of the shortest searchable source, 65535 and 65536 on either side
  // of the switch to wide slots.
  for (size_t n : {1, 45, 46, 47, 100, 1000, 65535, 65536, 70000}) {
    all.push_back(zqtest::compressible_bytes(n, static_cast<uint32_t>(n)));
    all.push_back(zqtest::random_bytes(n, static_cast<uint32_t>(n)));
  }
  // Random data with matches sprinkled late, where the wide-slot encoder
  // accelerates.
  Bytes mixed = zqtest::random_bytes(200000, 4);
  for (size_t at = 1000; at + 64 < mixed.size(); at += 7919) std::copy_n(mixed.begin() + 10, 40, mixed.begin() + at);
  all.push_back(mixed);
  return all;
}

TEST(Lz4EncodeModel, PlainAndWideSlotBlocksMatchTheModel) {
  std::vector<Bytes> sources = generated_sources();
  for (const auto& p : lz4test::corpus_blocks(65536)) sources.emplace_back(p.bytes.begin(), p.bytes.end());
  for (const auto& p : lz4test::corpus_sample()) sources.emplace_back(p.bytes.begin(), p.bytes.end());
  for (size_t i = 0; i < sources.size(); ++i) {
    const Bytes& src = sources[i];
    SCOPED_TRACE(std::to_string(i) + ": " + std::to_string(src.size()) + " bytes");
    // The fast encoder is expected to change to wide slots at exactly 65536 bytes.
    ASSERT_EQ(lz4test::encode_fast(src), model(src, src.size() >= 65536));
    // 16384 bytes are 4096 slots of 32 bits.
    Bytes table(16384), out(lz4test::worst_block_size(src.size()));
    int32_t len = 0;
    ASSERT_EQ(zqsEncodeLZ4Dict_8u(src.data(), 0, static_cast<int32_t>(src.size()), out.data(), &len, table.data(),
                                  nullptr, 0),
              zqStsOk);
    out.resize(static_cast<size_t>(len));
    ASSERT_EQ(out, model(src, true)) << "the stream encoder always uses 32-bit slots";
  }
}

TEST(Lz4EncodeModel, SafeBlocksMatchTheModelAtEveryCapacityStep) {
  for (const Bytes& src : {zqtest::compressible_bytes(5000, 1), zqtest::random_bytes(3000, 2)}) {
    const auto full = static_cast<int32_t>(lz4test::encode_fast(src).size());
    // Every capacity up to 100 is tried, where token and extension sizes matter most, then every
    // 23rd.
    for (int32_t cap = 1; cap <= full + 2; cap += (cap < 100 ? 1 : 23)) {
      SCOPED_TRACE(cap);
      ZqStatus st;
      int32_t consumed;
      const Bytes ours = lz4test::encode_safe(src, cap, st, consumed);
      int64_t model_consumed;
      const Bytes expected = ModelEncoder(src, false, cap).run(model_consumed);
      ASSERT_EQ(ours, expected);
      ASSERT_EQ(consumed, model_consumed);
      // The status depends only on whether the whole source was consumed.
      ASSERT_EQ(st, consumed == static_cast<int32_t>(src.size()) ? zqStsOk : zqStsDstFull);
    }
  }
}

}  // namespace
