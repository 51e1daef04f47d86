// mtf.cpp - move-to-front for the bzip2 stages: the four entry points, the
// byte-at-a-time reference and the choice of kernel (mtf_vector.cpp, and
// mtf_avx512.cpp for the inverse in the AVX-512 kernel set): the inverse runs
// on its list of values, the forward direction on its rank table, which must
// be a permutation for the vector kernel.

#include "bzip2/mtf.hpp"

#include <cstring>

#include "api/checks.hpp"
#include "kernels/core_services.hpp"

namespace zq::bzip2 {

void mtf_init(uint8_t* table) {
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i);
}

void mtf_forward_reference(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* table) {
  for (size_t k = 0; k < len; ++k) {
    const uint8_t v = src[k];
    const uint8_t r = table[v];
    for (int u = 0; u < 256; ++u) table[u] = uint8_t(table[u] + (table[u] < r));
    table[v] = 0;
    dst[k] = r;
  }
}

void mtf_inverse_reference(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* table) {
  for (size_t k = 0; k < len; ++k) {
    const uint8_t p = src[k];
    const uint8_t v = table[p];
    for (int i = p; i > 0; --i) table[i] = table[i - 1];
    table[0] = v;
    dst[k] = v;
  }
}

namespace {

bool is_permutation(const uint8_t* table) {
  uint64_t seen[4] = {};
  for (int i = 0; i < 256; ++i) seen[table[i] >> 6] |= uint64_t{1} << (table[i] & 63);
  return (seen[0] & seen[1] & seen[2] & seen[3]) == ~uint64_t{0};
}

}  // namespace

void mtf_inverse(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* table) {
  if (kernels::kernel_set() == kernels::KernelSet::Avx512) return mtf_inverse_avx512(src, dst, len, table);
  mtf_inverse_list(src, dst, len, table);
}

void mtf_forward(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* table) {
  // A rank table that is not a permutation has no list; the rules still
  // define its transform.
  if (!is_permutation(table)) return mtf_forward_reference(src, dst, len, table);
  mtf_forward_ranks(src, dst, len, table);
}

}  // namespace zq::bzip2

using zq::api::any_below_one;
using zq::api::any_null;

ZQ_EXPORT ZqStatus zqsMTFGetSize_8u(int32_t* pSize) {
  if (any_null(pSize)) return zqStsNullPtr;
  *pSize = zq::bzip2::kMTFStateBytes;
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsMTFInit_8u(ZqMTFState* pState) {
  if (any_null(pState)) return zqStsNullPtr;
  zq::bzip2::mtf_init(pState->table);
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsMTFFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, ZqMTFState* pState) {
  if (any_null(pSrc, pDst, pState)) return zqStsNullPtr;
  if (any_below_one(len)) return zqStsBadSize;
  zq::bzip2::mtf_forward(pSrc, pDst, size_t(len), pState->table);
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsMTFInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, ZqMTFState* pState) {
  if (any_null(pSrc, pDst, pState)) return zqStsNullPtr;
  if (any_below_one(len)) return zqStsBadSize;
  zq::bzip2::mtf_inverse(pSrc, pDst, size_t(len), pState->table);
  return zqStsOk;
}
