// block_symbols_avx2.cpp - the symbol pass of the fused block decoder with
// vector moves: positions below 16 (most of them) rotate the list's first 16
// bytes with one byte shuffle; deeper positions move the whole list up by one
// in 32-byte vectors, with a blend keeping the bytes past the position; runs are filled 32 bytes per store.

#include "bzip2/block_symbols.hpp"

#include <immintrin.h>

#include <array>
#include <cstring>

namespace zq::bzip2 {
namespace {

// Shuffle p moves byte p (below 16) of a 32-byte vector to the front and the
// bytes before it up by one; the upper 16 bytes stay.
constexpr std::array<std::array<uint8_t, 32>, 16> make_front_moves() {
  std::array<std::array<uint8_t, 32>, 16> t{};
  for (int p = 0; p < 16; ++p) {
    for (int i = 0; i < 16; ++i) t[p][i] = uint8_t(i == 0 ? p : i <= p ? i - 1 : i);
    for (int i = 16; i < 32; ++i) t[p][i] = uint8_t(i - 16);  // lane-relative: the same byte
  }
  return t;
}
alignas(32) constexpr std::array<std::array<uint8_t, 32>, 16> kFrontMoves = make_front_moves();
static_assert(kFrontMoves[3][0] == 3 && kFrontMoves[3][1] == 0 && kFrontMoves[3][3] == 2 && kFrontMoves[3][4] == 4);

// Every list place with its top bit flipped, so that a signed byte compare
// orders places as unsigned numbers.
constexpr std::array<uint8_t, 256> make_places() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = uint8_t(i ^ 0x80);
  return t;
}
alignas(32) constexpr std::array<uint8_t, 256> kPlaces = make_places();

// The list is 8 aligned 32-byte vectors, and every access to it is one of
// them, so each position's loads read the previous position's stores straight
// from the store buffer.
inline __m256i* chunk(uint8_t* list, int k) { return reinterpret_cast<__m256i*>(list + 32 * k); }

inline uint8_t move_shallow(uint8_t* list, uint32_t p) {
  const __m256i front = _mm256_shuffle_epi8(_mm256_load_si256(chunk(list, 0)),
                                            _mm256_load_si256(reinterpret_cast<const __m256i*>(kFrontMoves[p].data())));
  _mm256_store_si256(chunk(list, 0), front);
  return uint8_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(front)));
}

// Moves list[p] (16 <= p < 256) to the front without a branch: every vector
// takes the last byte of the one below (the first takes the moved byte), and
// keeps its own bytes past p.
inline uint8_t move_deep(uint8_t* list, uint32_t p) {
  const uint8_t b = list[p];
  const __m256i position = _mm256_set1_epi8(char(p ^ 0x80));
  __m256i below = _mm256_set1_epi8(char(b));
  for (int k = 0; k < 8; ++k) {
    const __m256i v = _mm256_load_si256(chunk(list, k));
    const __m256i up = _mm256_alignr_epi8(v, _mm256_permute2x128_si256(below, v, 0x21), 15);
    const __m256i places = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPlaces.data() + 32 * k));
    const __m256i staying = _mm256_cmpgt_epi8(places, position);  // place > p
    _mm256_store_si256(chunk(list, k), _mm256_blendv_epi8(up, v, staying));
    below = v;
  }
  return b;
}

}  // namespace

SymbolResult decode_symbols_avx2(const uint16_t* src, int32_t len, uint8_t* block, uint32_t capacity,
                                 uint64_t writable, uint32_t n_in_use, const uint8_t* values,
                                 uint32_t* counts) {
  if (n_in_use == 0) return {zqStsError, 0, false};
  alignas(32) uint8_t list[256];
  std::memcpy(list, values, 256);
  uint32_t m = 0;
  int32_t i = 0;
  while (i < len) {
    uint32_t sym = src[i];
    if (sym >= 2) {
      const uint32_t p = sym - 1;
      if (p >= n_in_use) [[unlikely]] return {zqStsError, m, false};
      if (m == capacity) [[unlikely]] return {zqStsError, m, true};
      uint8_t b;
      if (p < 16) {
        b = move_shallow(list, p);
      } else {
        b = move_deep(list, p);
      }
      block[m++] = b;
      ++counts[b];
      ++i;
      continue;
    }
    uint64_t run = 0;
    int digits = 0;
    do {
      if (digits == kMaxRunDigits) [[unlikely]] return {zqStsError, m, true};
      run += uint64_t(sym + 1) << digits;
      ++digits;
      ++i;
    } while (i < len && (sym = src[i]) <= 1);
    if (run > capacity - m) [[unlikely]] return {zqStsError, m, true};
    if (m + run + 32 <= writable) {
      const __m256i fill = _mm256_set1_epi8(char(list[0]));
      for (uint64_t k = 0; k < run; k += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + m + k), fill);
    } else {
      std::memset(block + m, list[0], size_t(run));
    }
    counts[list[0]] += uint32_t(run);
    m += uint32_t(run);
  }
  return {zqStsOk, m, true};
}

}  // namespace zq::bzip2
