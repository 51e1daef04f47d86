// lz4_decode.hpp - the LZ4 block decoder shared by both decoding entry points.
#pragma once

#include "zqdc.h"

#include <cstddef>
#include <cstdint>

namespace zq::lz4 {

struct DecodeRequest {
  const uint8_t* src;
  size_t src_len;
  uint8_t* out;            // where this block's bytes go
  size_t capacity;         // bytes available from out on
  const uint8_t* history;  // first byte a match may copy from (at or before out)
  // Dictionary addressing: positions count from `base`; positions below
  // dict_len read from dict. dict == nullptr: no dictionary.
  const uint8_t* base = nullptr;
  const uint8_t* dict = nullptr;
  size_t dict_len = 0;
};

struct DecodeResult {
  ZqStatus status;
  size_t produced;  // bytes decoded (zqStsOk)
  size_t consumed;  // source bytes read when decoding stopped (zqStsOk, 32, 33)
};

// Decodes one block. Returns zqStsOk, zqStsDstFull, zqStsSrcEnded, or
// zqStsBadStream for a block that reaches before its history or ends inside
// a length extension or an offset.
DecodeResult decode_block(const DecodeRequest& request);

}  // namespace zq::lz4
