// mtf_vector.cpp - move-to-front kernels. Inverse: the list's positions 0 to
// 31 live in two 16-byte registers (a lookup is one byte shuffle, a move one
// align and one blend with a prefix mask), the rest in memory, shifted with
// unaligned 32-byte steps. Forward: the rank table in eight 32-byte vectors.

#include <immintrin.h>

#include <array>
#include <cstring>

#include "bzip2/mtf.hpp"

namespace zq::bzip2 {
namespace {

using Chunk = __m128i;

// prefix[q]: lanes 0 to q set. splat[q]: the byte q in every lane.
constexpr std::array<std::array<uint8_t, 16>, 16> make_prefix() {
  std::array<std::array<uint8_t, 16>, 16> t{};
  for (int q = 0; q < 16; ++q)
    for (int i = 0; i < 16; ++i) t[size_t(q)][size_t(i)] = i <= q ? 0xFF : 0;
  return t;
}
constexpr std::array<std::array<uint8_t, 16>, 16> make_splat() {
  std::array<std::array<uint8_t, 16>, 16> t{};
  for (int q = 0; q < 16; ++q)
    for (int i = 0; i < 16; ++i) t[size_t(q)][size_t(i)] = uint8_t(q);
  return t;
}
alignas(16) constexpr auto kPrefix = make_prefix();
alignas(16) constexpr auto kSplat = make_splat();
static_assert(kPrefix[3][3] == 0xFF && kPrefix[3][4] == 0 && kSplat[7][15] == 7);

inline Chunk prefix(unsigned q) { return _mm_load_si128(reinterpret_cast<const Chunk*>(kPrefix[q].data())); }
inline Chunk splat(unsigned q) { return _mm_load_si128(reinterpret_cast<const Chunk*>(kSplat[q].data())); }

// The chunk shifted up one lane, its lane 0 taken from the top lane of `below`.
inline Chunk shift_in(Chunk c, Chunk below) { return _mm_alignr_epi8(c, below, 15); }

struct List {
  alignas(16) uint8_t bytes[256];
  Chunk a, b;  // positions 0-15 and 16-31

  explicit List(const uint8_t* list) {
    std::memcpy(bytes, list, 256);
    a = _mm_load_si128(reinterpret_cast<const Chunk*>(bytes));
    b = _mm_load_si128(reinterpret_cast<const Chunk*>(bytes + 16));
  }
  void store(uint8_t* list) {
    _mm_store_si128(reinterpret_cast<Chunk*>(bytes), a);
    _mm_store_si128(reinterpret_cast<Chunk*>(bytes + 16), b);
    std::memcpy(list, bytes, 256);
  }

  // Moves position p to the front; `value` holds the moved value in every lane
  // (at least in the top lane).
  inline void move(unsigned p, Chunk value) {
    if (p < 16) {
      a = _mm_blendv_epi8(a, shift_in(a, value), prefix(p));
    } else if (p < 32) {
      b = _mm_blendv_epi8(b, shift_in(b, a), prefix(p - 16));
      a = shift_in(a, value);
    } else {
      move_far(p, value);
    }
  }
  // Positions 32 and up: the bytes from 32 to p - 1 move up one place in
  // memory, 32 bytes at a time from the top (a step may reach below 32,
  // where memory holds nothing), then position 32 takes what left the
  // registers.
  inline void move_far(unsigned p, Chunk value) {
    int from = int(p) - 32;
    for (; from > 32; from -= 32)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + from + 1),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + from)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + from + 1),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + from)));
    bytes[32] = uint8_t(_mm_extract_epi8(b, 15));
    b = shift_in(b, a);
    a = shift_in(a, value);
  }
};

}  // namespace

void mtf_inverse_list(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* table) {
  List l(table);
  for (size_t k = 0; k < len; ++k) {
    const unsigned p = src[k];
    Chunk value;
    if (p < 16) {
      value = _mm_shuffle_epi8(l.a, splat(p));
    } else if (p < 32) {
      value = _mm_shuffle_epi8(l.b, splat(p - 16));
    } else {
      value = _mm_set1_epi8(char(l.bytes[p]));  // memory holds positions 32 and up
    }
    l.move(p, value);
    dst[k] = uint8_t(_mm_cvtsi128_si32(value));
  }
  l.store(table);
}

// The forward direction on the rank table itself, all 256 ranks in eight
// 32-byte vectors, biased by 0x80 so that signed byte comparisons order them
// as unsigned. Two different values a then b take one pass: every rank grows
// by the number of the two old ranks above it, then a's rank becomes 1 and
// b's 0 (b's output rank is one more when it was below a's). The lanes of a
// and b are found by their ranks, so the table must be a permutation.
void mtf_forward_ranks(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* table) {
  alignas(32) uint8_t biased[256];
  const __m256i bias = _mm256_set1_epi8(char(0x80));
  for (int i = 0; i < 256; i += 32)
    _mm256_store_si256(reinterpret_cast<__m256i*>(biased + i),
                       _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + i)), bias));
  auto* ranks = reinterpret_cast<__m256i*>(biased);
  const __m256i zero_rank = bias, one_rank = _mm256_set1_epi8(char(0x81));
  size_t k = 0;
  // A value equal to the one before has rank 0 and changes nothing.
  auto step_one = [&](unsigned v) {
    const uint8_t r = uint8_t(biased[v] ^ 0x80);
    dst[k] = r;
    if (r == 0) return;
    const __m256i rv = _mm256_set1_epi8(char(biased[v]));
    for (int c = 0; c < 8; ++c) {
      const __m256i x = _mm256_load_si256(ranks + c);
      const __m256i up = _mm256_sub_epi8(x, _mm256_cmpgt_epi8(rv, x));
      _mm256_store_si256(ranks + c, _mm256_blendv_epi8(up, zero_rank, _mm256_cmpeq_epi8(x, rv)));
    }
  };
  while (k + 1 < len) {
    const unsigned a = src[k], b = src[k + 1];
    const uint8_t ra = biased[a], rb = biased[b];
    if (a == b || ra == 0x80 || rb == 0x80) {
      // Equal values, or a rank 0 among them: one at a time.
      step_one(a);
      ++k;
      continue;
    }
    dst[k] = uint8_t(ra ^ 0x80);
    dst[k + 1] = uint8_t((rb ^ 0x80) + (int8_t(rb) < int8_t(ra) ? 1 : 0));
    const __m256i rav = _mm256_set1_epi8(char(ra)), rbv = _mm256_set1_epi8(char(rb));
    for (int c = 0; c < 8; ++c) {
      const __m256i x = _mm256_load_si256(ranks + c);
      __m256i up = _mm256_sub_epi8(_mm256_sub_epi8(x, _mm256_cmpgt_epi8(rav, x)), _mm256_cmpgt_epi8(rbv, x));
      up = _mm256_blendv_epi8(up, one_rank, _mm256_cmpeq_epi8(x, rav));
      _mm256_store_si256(ranks + c, _mm256_blendv_epi8(up, zero_rank, _mm256_cmpeq_epi8(x, rbv)));
    }
    k += 2;
  }
  if (k < len) step_one(src[k]);
  for (int i = 0; i < 256; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(table + i),
                        _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(biased + i)), bias));
}

}  // namespace zq::bzip2
