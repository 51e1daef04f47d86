// lzss_api.cpp - the six LZSS entry points: argument checks, then the coder.

#include "api/checks.hpp"
#include "lzss/lzss.hpp"

using zq::api::any_null;

namespace {

// The pointers a streaming call reads through: the destination always, the
// source only when there is source to read.
bool stream_pointers_null(const uint8_t* const* ppSrc, const int32_t* pSrcLen, uint8_t* const* ppDst) {
  return *ppDst == nullptr || (*pSrcLen > 0 && *ppSrc == nullptr);
}

}  // namespace

ZQ_EXPORT ZqStatus zqsLZSSGetSize_8u(int32_t* pSize) {
  if (any_null(pSize)) return zqStsNullPtr;
  *pSize = int32_t(zq::lzss::kStateBytes);
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsEncodeLZSSInit_8u(ZqLZSSState* pState) {
  if (any_null(pState)) return zqStsNullPtr;
  zq::lzss::encode_init(*pState);
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsEncodeLZSS_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen,
                                    ZqLZSSState* pState) {
  if (any_null(ppSrc, pSrcLen, ppDst, pDstLen, pState)) return zqStsNullPtr;
  if (stream_pointers_null(ppSrc, pSrcLen, ppDst)) return zqStsNullPtr;
  // No room (a negative capacity included): nothing consumed, nothing written.
  if (*pDstLen < 1) return zqStsDstFull;
  if (*pSrcLen < 1) return zqStsOk;
  return zq::lzss::encode(*ppSrc, *pSrcLen, *ppDst, *pDstLen, *pState);
}

ZQ_EXPORT ZqStatus zqsEncodeLZSSFlush_8u(uint8_t** ppDst, int32_t* pDstLen, ZqLZSSState* pState) {
  if (any_null(ppDst, pDstLen, pState)) return zqStsNullPtr;
  if (*ppDst == nullptr) return zqStsNullPtr;
  if (*pDstLen < 1) return zqStsBadSize;
  return zq::lzss::flush(*ppDst, *pDstLen, *pState);
}

ZQ_EXPORT ZqStatus zqsDecodeLZSSInit_8u(ZqLZSSState* pState) {
  if (any_null(pState)) return zqStsNullPtr;
  zq::lzss::decode_init(*pState);
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsDecodeLZSS_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen,
                                    ZqLZSSState* pState) {
  if (any_null(ppSrc, pSrcLen, ppDst, pDstLen, pState)) return zqStsNullPtr;
  if (stream_pointers_null(ppSrc, pSrcLen, ppDst)) return zqStsNullPtr;
  if (*pDstLen < 1) return zqStsBadSize;
  return zq::lzss::decode(*ppSrc, *pSrcLen, *ppDst, *pDstLen, *pState);
}
