// lzo_entry.cpp - the LZO1X entry points: argument checks, then the container
// or stream decoder, or the encoder.

#include "api/checks.hpp"
#include "lzo/lzo_decode.hpp"
#include "lzo/lzo_encode.hpp"

#include <cstddef>

namespace zq::lzo {
namespace {

static_assert(sizeof(ZqLZOEncodeState) == ZQ_LZO_ENCODE_STATE_SIZE);
static_assert(offsetof(ZqLZOEncodeState, kind) == 0);
static_assert(sizeof(ZqLZOEncodeState::dictionary) / sizeof(uint32_t) == kDictionaryEntries);

constexpr bool is_known_method(int32_t method) { return method == 0 || method == 1; }
constexpr bool is_known_kind(uint32_t kind) { return kind == 0 || kind == 1; }

bool starts_with_end_marker(const uint8_t* src, uint32_t src_len) {
  return src_len >= 3 && src[0] == 0x11 && src[1] == 0 && src[2] == 0;
}

ZqStatus decode(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len) {
  if (src_len == 0 || starts_with_end_marker(src, src_len)) {
    *dst_len = 0;
    return zqStsOk;
  }
  size_t decoded = 0;
  // A stream whose opening literal run is 68 bytes long starts with the
  // container's magic, and its literals (the caller's data) may form a header
  // and a part that decode: such a source is read as a stream first, so that
  // every stream the encoders write decodes to what they were given, and as
  // a container only when it is not a stream.
  const bool ok = decode_streams<Spill::kAllowed>(src, src_len, dst, *dst_len, &decoded) ||
                  (is_container(src, src_len) && decode_container(src, src_len, dst, *dst_len, &decoded));
  if (!ok) return zqStsLzoBadStream;
  *dst_len = static_cast<uint32_t>(decoded);
  return zqStsOk;
}

}  // namespace
}  // namespace zq::lzo

using zq::api::any_null;

ZQ_EXPORT ZqStatus zqsDecodeLZOSafe_8u(const uint8_t* pSrc, uint32_t srcLen, uint8_t* pDst, uint32_t* pDstLen) {
  if (any_null(pSrc, pDst, pDstLen)) return zqStsNullPtr;
  return zq::lzo::decode(pSrc, srcLen, pDst, pDstLen);
}

// Runs the checking decoder as well: it must stay inside its buffers on any
// input, and the checks are cheap next to the copies.
ZQ_EXPORT ZqStatus zqsDecodeLZO_8u(const uint8_t* pSrc, uint32_t srcLen, uint8_t* pDst, uint32_t* pDstLen) {
  if (any_null(pSrc, pDst, pDstLen)) return zqStsNullPtr;
  return zq::lzo::decode(pSrc, srcLen, pDst, pDstLen);
}

ZQ_EXPORT ZqStatus zqsEncodeLZOGetSize(int32_t method, uint32_t /*reserved*/, uint32_t* pSize) {
  if (any_null(pSize)) return zqStsNullPtr;
  if (!zq::lzo::is_known_method(method)) {
    *pSize = 0;
    return zqStsBadArg;
  }
  *pSize = ZQ_LZO_ENCODE_STATE_SIZE;
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsEncodeLZOInit_8u(int32_t method, uint32_t /*reserved*/, ZqLZOEncodeState* pState) {
  if (any_null(pState)) return zqStsNullPtr;
  if (!zq::lzo::is_known_method(method)) return zqStsBadArg;
  pState->kind = 0;
  return zqStsOk;
}

ZQ_EXPORT ZqStatus zqsEncodeLZO_8u(const uint8_t* pSrc, uint32_t srcLen, uint8_t* pDst, uint32_t* pDstLen,
                                   ZqLZOEncodeState* pState) {
  if (any_null(pState) || any_null(pSrc, pDst) || any_null(pDstLen)) return zqStsNullPtr;
  if (srcLen == 0) {
    *pDstLen = 0;
    return zqStsOk;
  }
  if (!zq::lzo::is_known_kind(pState->kind)) return zqStsBadArg;
  *pDstLen = static_cast<uint32_t>(zq::lzo::encode(pSrc, srcLen, pDst, pState->dictionary));
  return zqStsOk;
}
