// dictionary.cpp - bzip2's alphabet reduction: bytes become their rank among
// the byte values a block uses, and back, in place, through a 256-entry map
// built from the run-length encoder's in-use table.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "api/checks.hpp"
#include "bzip2/dictionary_kernels.hpp"
#include "bzip2/values_in_use.hpp"
#include "kernels/core_services.hpp"

namespace zq::bzip2 {
namespace {

using ByteMap = uint8_t[256];

// Applies map to len bytes in place, 32 at a time: the map is 16 shuffle
// tables of 16 entries, one per high nibble; table h answers the bytes whose
// high nibble is h and gives 0 for every other (their shuffle index has bit 7
// set), so the 16 answers OR together into the result. The tail goes byte by
// byte. The AVX-512 kernel set looks the whole map up with byte permutes.
void apply_map(const ByteMap& map, uint8_t* bytes, int32_t len) {
  if (len >= 64 && kernels::kernel_set() == kernels::KernelSet::Avx512) {
    apply_map_avx512(map, bytes, size_t(len));
    return;
  }
  int32_t i = 0;
  if (len >= 32) {
    __m256i table[16];
    for (int h = 0; h < 16; ++h) {
      table[h] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(map + 16 * h)));
    }
    // Bytes of high nibble h, XORed with h << 4, are below 16; adding 0x70
    // with saturation keeps their low nibble and clears bit 7, and sets bit 7
    // of every other byte.
    const __m256i lift = _mm256_set1_epi8(0x70);
    for (; len - i >= 32; i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
      __m256i mapped = _mm256_setzero_si256();
      for (int h = 0; h < 16; ++h) {
        const __m256i index = _mm256_adds_epu8(_mm256_xor_si256(v, _mm256_set1_epi8(char(h << 4))), lift);
        mapped = _mm256_or_si256(mapped, _mm256_shuffle_epi8(table[h], index));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), mapped);
    }
  }
  for (; i < len; ++i) bytes[i] = map[bytes[i]];
}

ZqStatus reduce_dictionary(const uint8_t* in_use, uint8_t* bytes, int32_t len, int32_t& dict_size) {
  ByteMap rank;
  int32_t below = 0;
  for (int v = 0; v < 256; ++v) {
    rank[v] = uint8_t(below);  // a byte: 256 values in use wrap to 0, unused past the last
    below += in_use[v] != 0;
  }
  dict_size = below;
  apply_map(rank, bytes, len);
  return zqStsOk;
}

ZqStatus expand_dictionary(const uint8_t* in_use, uint8_t* bytes, int32_t len, int32_t dict_size) {
  ByteMap value;
  const uint32_t count = list_values_in_use(in_use, value);
  if (int64_t(count) != dict_size) return zqStsError;
  // Ranks not below the number of values in use have no value: they stay
  // as they are.
  for (uint32_t r = count; r < 256; ++r) value[r] = uint8_t(r);
  apply_map(value, bytes, len);
  return zqStsOk;
}

}  // namespace
}  // namespace zq::bzip2

using zq::api::any_below_one;
using zq::api::any_null;

ZQ_EXPORT ZqStatus zqsReduceDictionary_8u_I(const uint8_t* pInUse, uint8_t* pSrcDst, int32_t len,
                                            int32_t* pDictSize) {
  if (any_null(pInUse, pSrcDst, pDictSize)) return zqStsNullPtr;
  if (any_below_one(len)) return zqStsBadSize;
  return zq::bzip2::reduce_dictionary(pInUse, pSrcDst, len, *pDictSize);
}

ZQ_EXPORT ZqStatus zqsExpandDictionary_8u_I(const uint8_t* pInUse, uint8_t* pSrcDst, int32_t len,
                                            int32_t dictSize) {
  if (any_null(pInUse, pSrcDst)) return zqStsNullPtr;
  if (any_below_one(len, dictSize)) return zqStsBadSize;
  return zq::bzip2::expand_dictionary(pInUse, pSrcDst, len, dictSize);
}
