// lzo_encode_test.cpp - the LZO1X encoder: exact bytes for small inputs, exact
// bytes against a plain model of the scan over the corpus, the worst-case
// destination size, and dictionaries left over from earlier calls.

#include "lzo/lzo_test_util.hpp"
#include "support/corpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

using zqtest::lzo::concat;
using zqtest::lzo::encode_fresh;
using zqtest::lzo::encode_with;
using zqtest::lzo::fresh_state;
using Bytes = std::vector<uint8_t>;

const Bytes kEnd = {0x11, 0x00, 0x00};

std::vector<uint8_t> decode_all(const Bytes& stream, size_t size) {
  const auto d = zqtest::lzo::decode_guarded(zqsDecodeLZOSafe_8u, stream, size);
  EXPECT_EQ(d.status, zqStsOk);
  return zqtest::lzo::produced(d);
}

TEST(LzoEncode, EmptyInputWritesNothing) {
  auto state = fresh_state();
  const uint8_t src = 0;
  uint8_t dst[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  uint32_t len = 99;
  ASSERT_EQ(zqsEncodeLZO_8u(&src, 0, dst, &len, state.get()), zqStsOk);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(dst[0], 0xEE);
}

TEST(LzoEncode, ShortInputsAreOneLiteralRun) {
  for (size_t n = 1; n <= 13; ++n) {
    SCOPED_TRACE(n);
    const Bytes src(n, 'a');  // even repeated bytes: no match in 13 or fewer
    EXPECT_EQ(encode_fresh(src), concat({{static_cast<uint8_t>(n + 17)}, src, kEnd}));
  }
  EXPECT_EQ(encode_fresh(Bytes(5, 7)), (Bytes{0x16, 7, 7, 7, 7, 7, 0x11, 0, 0}));
}

TEST(LzoEncode, LongFirstRunUsesTheExtension) {
  const Bytes src = zqtest::random_bytes(239, 1);
  EXPECT_EQ(encode_fresh(src), concat({{0x00, 239 - 18}, src, kEnd}));
  const Bytes src238 = zqtest::random_bytes(238, 2);
  EXPECT_EQ(encode_fresh(src238), concat({{238 + 17}, src238, kEnd}));
}

TEST(LzoEncode, HundredEqualBytes) {
  const Bytes src(100, 'x');
  const Bytes expected = concat({{0x02}, Bytes(5, 'x'),      // first run: position 4 is entered, 5 finds it
                                 {0x20, 0x31, 0x00, 0x00},   // length 82 = 33 + 0x31, distance 1
                                 {0x0A}, Bytes(13, 'x'),     // the 13 tail bytes
                                 kEnd});
  ASSERT_EQ(expected.size(), 27u);
  EXPECT_EQ(encode_fresh(src), expected);
}

// The scan and encodings written as plainly as possible, one byte at a time,
// with the portable hash: the optimised encoder must give the same bytes.
class ModelEncoder {
 public:
  ModelEncoder() = default;
  explicit ModelEncoder(const uint32_t* dictionary) : dict_(dictionary, dictionary + 32768) {}
  const std::vector<uint32_t>& dictionary() const { return dict_; }

  Bytes encode(const Bytes& src) {
    out_.clear();
    if (src.empty()) return out_;
    size_t run_start = 0;
    if (src.size() > 13) {
      const size_t end = src.size() - 13;
      for (size_t p = 4; p < end;) {
        const uint32_t h = hash(&src[p]);
        const size_t c = dict_[h];
        dict_[h] = static_cast<uint32_t>(p);
        size_t len = 0;
        if (c != 0 && c < p && p - c <= 49151)
          while (p + len < end && src[c + len] == src[p + len]) ++len;
        if (len < 4) {
          ++p;
          continue;
        }
        run(src, run_start, p - run_start, false);
        match(len, p - c);
        p += len;
        run_start = p;
      }
    }
    run(src, run_start, src.size() - run_start, out_.empty());
    out_.insert(out_.end(), kEnd.begin(), kEnd.end());
    return out_;
  }

 private:
  static uint32_t hash(const uint8_t* p) {
    uint32_t crc = 0;
    for (int i = 0; i < 4; ++i) {
      crc ^= p[i];
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1)));
    }
    return crc & 0x7FFF;
  }
  void extension(size_t extra) {
    for (; extra > 255; extra -= 255) out_.push_back(0);
    out_.push_back(static_cast<uint8_t>(extra));
  }
  void run(const Bytes& src, size_t from, size_t n, bool first) {
    if (first && n <= 238) {
      out_.push_back(static_cast<uint8_t>(n + 17));
    } else if (first || n >= 19) {
      out_.push_back(0);
      extension(n - 18);
    } else if (n >= 4) {
      out_.push_back(static_cast<uint8_t>(n - 3));
    } else if (n > 0) {
      out_[out_.size() - 2] |= static_cast<uint8_t>(n);
    }
    out_.insert(out_.end(), src.begin() + from, src.begin() + from + n);
  }
  void match(size_t len, size_t dist) {
    if (len <= 8 && dist <= 2048) {
      out_.push_back(static_cast<uint8_t>(((len - 1) << 5) | (((dist - 1) & 7) << 2)));
      out_.push_back(static_cast<uint8_t>((dist - 1) >> 3));
      return;
    }
    size_t d = dist - 1;
    if (dist <= 16384) {
      if (len <= 33) {
        out_.push_back(static_cast<uint8_t>(0x20 | (len - 2)));
      } else {
        out_.push_back(0x20);
        extension(len - 33);
      }
    } else {
      d = dist - 16384;
      const uint8_t high = static_cast<uint8_t>((d & 0x4000) >> 11);
      if (len <= 9) {
        out_.push_back(static_cast<uint8_t>(0x10 | high | (len - 2)));
      } else {
        out_.push_back(0x10 | high);
        extension(len - 9);
      }
    }
    out_.push_back(static_cast<uint8_t>((d << 2) & 0xFF));
    out_.push_back(static_cast<uint8_t>((d >> 6) & 0xFF));
  }

  std::vector<uint32_t> dict_ = std::vector<uint32_t>(32768, 0);
  Bytes out_;
};

TEST(LzoEncode, SameBytesAsThePlainModelOverTheCorpus) {
  ZQ_REQUIRE_CORPUS();
  for (const auto& f : zqtest::corpus_files()) {
    SCOPED_TRACE(f.name);
    ModelEncoder model;
    const Bytes stream = encode_fresh(f.bytes);
    ASSERT_EQ(stream, model.encode(f.bytes));
    EXPECT_EQ(decode_all(stream, f.bytes.size()), f.bytes);
  }
}

TEST(LzoEncode, SameBytesAsThePlainModelAcrossCallsWithOneState) {
  // The dictionary carries over: the second and third inputs see the first's positions.
  auto state = fresh_state();
  ModelEncoder model;
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Bytes src = zqtest::compressible_bytes(20000 + 1000 * seed, seed);
    SCOPED_TRACE(seed);
    ASSERT_EQ(encode_with(state.get(), src), model.encode(src));
  }
}

TEST(LzoEncode, SameBytesAsThePlainModelFromANoisyDictionary) {
  // Entries inside and outside the input and the window, in every slot: the
  // stream and the dictionary left behind must be the model's.
  std::mt19937 rng(9);
  std::vector<Bytes> inputs = {zqtest::compressible_bytes(70000, 4), zqtest::random_bytes(3000, 5),
                               Bytes(5000, 'z')};
  if (!zqtest::corpus_files().empty()) {
    const Bytes& text = zqtest::corpus_files().front().bytes;
    inputs.emplace_back(text.begin(), text.begin() + static_cast<ptrdiff_t>(std::min<size_t>(text.size(), 60000)));
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Bytes& src = inputs[i];
    for (uint32_t range : {0u, 64u, static_cast<uint32_t>(src.size() + 64)}) {
      SCOPED_TRACE(testing::Message() << "input " << i << " entries below " << range);
      auto state = fresh_state();
      for (auto& e : state->dictionary) e = range == 0 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % range);
      ModelEncoder model(state->dictionary);
      ASSERT_EQ(encode_with(state.get(), src), model.encode(src));
      ASSERT_TRUE(std::equal(model.dictionary().begin(), model.dictionary().end(), state->dictionary));
    }
  }
}

TEST(LzoEncode, SameBytesAsThePlainModelAtTheEdgeOfTheWindow) {
  // A block of random bytes and copies of its start 49150 to 49153 bytes
  // later, at even and odd positions: the farthest distance allowed and the
  // first one past it.
  for (size_t distance : {49150u, 49151u, 49152u, 49153u}) {
    for (size_t start : {100u, 101u}) {
      SCOPED_TRACE(testing::Message() << "distance " << distance << " from " << start);
      Bytes src = zqtest::random_bytes(start + distance + 200, static_cast<uint32_t>(distance + start));
      for (size_t i = 0; i < 64; ++i) src[start + distance + i] = src[start + i];
      ModelEncoder model;
      ASSERT_EQ(encode_fresh(src), model.encode(src));
    }
  }
}

TEST(LzoEncode, SameBytesAsThePlainModelForEveryShortLength) {
  // Every length from 14 to 120, with matches of several lengths that start
  // at each place near the end of the scan (where the encoder changes from
  // two positions per step to one, and where the limit cuts them): random
  // bytes with m bytes from q on repeating those from 4, besides runs of one
  // byte and a short period.
  auto state = fresh_state();
  for (size_t n = 14; n <= 120; ++n) {
    std::vector<Bytes> inputs = {Bytes(n, 'a'), Bytes(n)};
    for (size_t i = 0; i < n; ++i) inputs[1][i] = static_cast<uint8_t>("abc"[i % 3]);
    const Bytes random = zqtest::random_bytes(n, static_cast<uint32_t>(n));
    for (size_t q = n > 40 ? n - 36 : 5; q + 13 < n; ++q) {
      for (size_t m : {5u, 8u, 11u, 14u}) {
        Bytes src = random;
        for (size_t i = q; i < std::min(n, q + m); ++i) src[i] = src[4 + i - q];
        inputs.push_back(src);
      }
    }
    for (size_t k = 0; k < inputs.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "length " << n << ", input " << k);
      std::memset(state->dictionary, 0, sizeof state->dictionary);
      ModelEncoder model;
      ASSERT_EQ(encode_with(state.get(), inputs[k]), model.encode(inputs[k]));
    }
  }
}

// Alternates 19 new bytes with a copy of 4 bytes from more than 2048 back:
// each 23 bytes cost 24, the worst growth the encodings allow.
Bytes worst_case_input(size_t n) {
  std::mt19937 rng(7);
  Bytes src(n);
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  const size_t seed_len = 2100;  // random bytes that every copy comes from
  for (size_t p = seed_len, k = 4; p + 23 <= n; p += 23, ++k) {
    for (size_t i = 0; i < 4; ++i) src[p + 19 + i] = src[k + i];
  }
  return src;
}

TEST(LzoEncode, StaysWithinTheDocumentedBound) {
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (size_t n : {1, 13, 14, 238, 239, 255, 273, 274, 1000, 65536, 262144})
    inputs.push_back({"random " + std::to_string(n), zqtest::random_bytes(n, static_cast<uint32_t>(n))});
  inputs.push_back({"worst case", worst_case_input(20000)});
  for (const auto& [name, src] : inputs) {
    SCOPED_TRACE(name);
    const size_t bound = ZQ_LZO_ENCODE_BOUND(src.size());
    zqtest::GuardedBuffer dst(bound);  // a byte past the bound faults
    auto state = fresh_state();
    uint32_t len = 0;
    ASSERT_EQ(zqsEncodeLZO_8u(src.data(), static_cast<uint32_t>(src.size()), dst.data(), &len, state.get()), zqStsOk);
    EXPECT_LE(len, bound);
    for (size_t i = len; i < bound; ++i) ASSERT_EQ(dst.data()[i], 0xCD) << "written past the stream at " << i;
    EXPECT_EQ(decode_all(Bytes(dst.data(), dst.data() + len), src.size()), src);
    if (name == "worst case") {
      EXPECT_GT(len, src.size() + src.size() / 40) << "the input should be near the bound";
    }
  }
}

TEST(LzoEncode, StaleDictionaryStillGivesCorrectStreams) {
  ZQ_REQUIRE_CORPUS();
  const Bytes& first = zqtest::corpus_files().front().bytes;
  const Bytes second = zqtest::compressible_bytes(50000, 11);

  auto state = fresh_state();
  encode_with(state.get(), first);
  const Bytes after_first = encode_with(state.get(), second);
  EXPECT_EQ(decode_all(after_first, second.size()), second);

  // Entries far past the input, equal to the position, or pure noise.
  std::mt19937 rng(3);
  for (auto& e : state->dictionary) e = static_cast<uint32_t>(rng());
  for (size_t i = 0; i < 64; ++i) state->dictionary[i] = static_cast<uint32_t>(i);
  zqtest::GuardedBuffer src(second);
  Bytes dst(ZQ_LZO_ENCODE_BOUND(second.size()));
  uint32_t len = 0;
  ASSERT_EQ(zqsEncodeLZO_8u(src.data(), static_cast<uint32_t>(second.size()), dst.data(), &len, state.get()),
            zqStsOk);
  dst.resize(len);
  EXPECT_EQ(decode_all(dst, second.size()), second);
}

TEST(LzoEncode, KindOneEncodesAsKindZero) {
  const Bytes src = zqtest::compressible_bytes(30000, 5);
  auto state = fresh_state();
  state->kind = 1;
  EXPECT_EQ(encode_with(state.get(), src), encode_fresh(src));
}

}  // namespace
