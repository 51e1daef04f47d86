// crc32c_sse42.cpp - the CRC-32C instruction paths. The instruction has a
// latency of several cycles but accepts a new word every cycle, so blocks are
// split into three streams run side by side; the three registers are then
// recombined by shifting the earlier ones over the bytes that follow them:
// with lookup tables of the shift operator on the instruction-only path, with
// one carry-less multiplication each on the combined path.

#include "checksum/crc32.hpp"

#include "checksum/crc_fold.hpp"
#include "checksum/crc_math.hpp"
#include "kernels/position_hash.hpp"

#include <immintrin.h>

#include <cstring>

namespace zq::checksum {
namespace {

constexpr size_t kStreams = 3;
constexpr size_t kWordBytes = 8;

using kernels::load_le64;


// Bytes one at a time until p is 8-byte aligned (never more than len).
uint32_t align_to_word(uint32_t reg, const uint8_t*& p, size_t& len) {
  while (len > 0 && reinterpret_cast<uintptr_t>(p) % kWordBytes != 0) {
    reg = _mm_crc32_u8(reg, *p++);
    --len;
  }
  return reg;
}

struct StreamRegisters {
  uint32_t first, second, third;
};

constexpr size_t kCacheLineBytes = 64;

// Runs three streams of `stream_words` words each over 3 * 8 * stream_words
// bytes; the first starts from reg, the others from zero. With `prefetch`,
// each stream also asks for its cache lines of the next block: three streams
// a stream length apart defeat the hardware prefetchers on long inputs (out
// of cache, 64 MiB ran at 7.3 GB/s without this and 11 to 14 GB/s with it).
inline StreamRegisters three_streams(uint32_t reg, const uint8_t* p, size_t stream_words, bool prefetch) {
  const size_t stream_bytes = stream_words * kWordBytes;
  const size_t block_bytes = kStreams * stream_bytes;
  uint64_t a = reg, b = 0, c = 0;
  for (size_t i = 0; i < stream_words; ++i, p += kWordBytes) {
    if (prefetch && i % (kCacheLineBytes / kWordBytes) == 0) {
      // Addresses past the input are only hinted, never read.
      const uintptr_t next = reinterpret_cast<uintptr_t>(p) + block_bytes;
      for (size_t s = 0; s < kStreams; ++s)
        _mm_prefetch(reinterpret_cast<const char*>(next + s * stream_bytes), _MM_HINT_T0);
    }
    a = _mm_crc32_u64(a, load_le64(p));
    b = _mm_crc32_u64(b, load_le64(p + stream_bytes));
    c = _mm_crc32_u64(c, load_le64(p + 2 * stream_bytes));
  }
  return {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)};
}

// --- instruction only: shift-operator tables --------------------------------

// Block sizes of the instruction path: a long block, then at most one each of
// the halvings, so that any remainder of 216 bytes or more is run in streams.
constexpr size_t kLongBlockBytes = 1728;
constexpr size_t kShortestBlockBytes = kLongBlockBytes / 8;  // 216
static_assert(kLongBlockBytes % (kStreams * kWordBytes * 8) == 0);

// Tables shifting a register over 72, 144, 288, 576 and 1152 bytes: one and
// two stream lengths of every block size.
struct ShiftTables {
  CrcTables<4> over[5];
};
constexpr ShiftTables make_shift_tables() {
  ShiftTables s{};
  for (int i = 0; i < 5; ++i) s.over[i] = zero_shift_tables((kShortestBlockBytes / kStreams) << i, kCrc32cPoly);
  return s;
}
constexpr ShiftTables kShift = make_shift_tables();
static_assert(kShift.over[0][0][1] == x_pow_mod_reflected(31 + 8 * 72, kCrc32cPoly));

inline uint32_t shift_by_table(const CrcTables<4>& t, uint32_t r) {
  return t[0][r & 0xFF] ^ t[1][(r >> 8) & 0xFF] ^ t[2][(r >> 16) & 0xFF] ^ t[3][r >> 24];
}

// One block of 216 << level bytes; level 3 is the long block.
inline uint32_t table_block(uint32_t reg, const uint8_t* p, int level, bool prefetch) {
  const size_t stream_bytes = (kShortestBlockBytes / kStreams) << level;
  const StreamRegisters s = three_streams(reg, p, stream_bytes / kWordBytes, prefetch);
  return shift_by_table(kShift.over[level + 1], s.first) ^ shift_by_table(kShift.over[level], s.second) ^ s.third;
}

// --- combined: carry-less multiplication --------------------------------------

constexpr size_t kBigBlockBytes = 3072;
constexpr size_t kBigStreamWords = kBigBlockBytes / kStreams / kWordBytes;  // 128
constexpr size_t kMaxRemainderWords = (kBigBlockBytes - 1) / (kStreams * kWordBytes);

// A register r shifted over n bytes is r * x^(8n) mod P. The carry-less product
// of r and K = x^(8n - 33) mod P, both reflected, is r * K * x (one bit low);
// one CRC-32C step over that 64-bit product multiplies by x^32 and reduces.
constexpr uint64_t shift_constant(size_t n_bytes) { return x_pow_mod_reflected(8 * n_bytes - 33, kCrc32cPoly); }

struct ShiftPair {
  uint64_t over_two_streams;
  uint64_t over_one_stream;
};
// Entry w: streams of w words. Entries 1 to kMaxRemainderWords serve the
// remainder; the big block's streams are kBigStreamWords long.
constexpr std::array<ShiftPair, kBigStreamWords + 1> make_shift_pairs() {
  std::array<ShiftPair, kBigStreamWords + 1> t{};
  for (size_t w = 1; w <= kBigStreamWords; ++w)
    t[w] = {shift_constant(2 * w * kWordBytes), shift_constant(w * kWordBytes)};
  return t;
}
constexpr auto kShiftPairs = make_shift_pairs();
static_assert(kMaxRemainderWords < kShiftPairs.size());

inline uint64_t clmul32(uint32_t r, uint64_t k) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(
      _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(r)), _mm_cvtsi64_si128(static_cast<int64_t>(k)), 0)));
}

inline uint32_t clmul_block(uint32_t reg, const uint8_t* p, size_t stream_words, bool prefetch) {
  const StreamRegisters s = three_streams(reg, p, stream_words, prefetch);
  const ShiftPair& k = kShiftPairs[stream_words];
  const uint64_t moved = clmul32(s.first, k.over_two_streams) ^ clmul32(s.second, k.over_one_stream);
  return static_cast<uint32_t>(_mm_crc32_u64(0, moved)) ^ s.third;
}

}  // namespace

uint32_t crc32c_instruction(uint32_t reg, const uint8_t* src, size_t len) {
  if (len < kWordBytes) return crc32c_bytes(reg, src, len);
  reg = align_to_word(reg, src, len);
  for (; len >= kLongBlockBytes; len -= kLongBlockBytes, src += kLongBlockBytes) reg = table_block(reg, src, 3, true);
  for (int level = 2; level >= 0; --level) {
    const size_t block = kShortestBlockBytes << level;
    if (len >= block) {
      reg = table_block(reg, src, level, false);
      src += block;
      len -= block;
    }
  }
  return crc32c_bytes(reg, src, len);
}

uint32_t crc32c_combined(uint32_t reg, const uint8_t* src, size_t len) {
  if (len < kWordBytes) return crc32c_bytes(reg, src, len);
  reg = align_to_word(reg, src, len);
  for (; len >= kBigBlockBytes; len -= kBigBlockBytes, src += kBigBlockBytes)
    reg = clmul_block(reg, src, kBigStreamWords, true);
  const size_t words = len / (kStreams * kWordBytes);
  if (words > 0) {
    reg = clmul_block(reg, src, words, false);
    src += words * kStreams * kWordBytes;
    len -= words * kStreams * kWordBytes;
  }
  return crc32c_bytes(reg, src, len);
}

}  // namespace zq::checksum
