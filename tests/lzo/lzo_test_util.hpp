// lzo_test_util.hpp - helpers shared by the LZO tests: decoding into guarded
// buffers with either decoder, and encoding with a cleared dictionary.
#pragma once

#include "support/guarded_buffer.hpp"
#include "zqdc.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace zqtest::lzo {

using DecodeFn = ZqStatus (*)(const uint8_t*, uint32_t, uint8_t*, uint32_t*);

struct NamedDecoder {
  const char* name;
  DecodeFn fn;
};
inline constexpr NamedDecoder kDecoders[] = {{"checking", zqsDecodeLZOSafe_8u}, {"trusting", zqsDecodeLZO_8u}};

struct Decoded {
  ZqStatus status;
  uint32_t len;               // as stored (the capacity when nothing was stored)
  std::vector<uint8_t> dst;   // the whole output buffer, capacity bytes
};

// Source and output each end at an inaccessible page (or start after one).
inline Decoded decode_guarded(DecodeFn fn, const std::vector<uint8_t>& src, size_t capacity,
                              GuardedBuffer::Guard guard = GuardedBuffer::Guard::After) {
  GuardedBuffer in(src, guard);
  GuardedBuffer out(capacity, guard);
  uint32_t len = static_cast<uint32_t>(capacity);
  const ZqStatus status = fn(in.data(), static_cast<uint32_t>(src.size()), out.data(), &len);
  return {status, len, std::vector<uint8_t>(out.data(), out.data() + capacity)};
}

// The bytes a successful decode produced.
inline std::vector<uint8_t> produced(const Decoded& d) {
  return std::vector<uint8_t>(d.dst.begin(), d.dst.begin() + d.len);
}

// A state record with a dictionary of zeros, prepared for method 0.
inline std::unique_ptr<ZqLZOEncodeState> fresh_state() {
  auto state = std::make_unique<ZqLZOEncodeState>();
  std::memset(state.get(), 0, sizeof(ZqLZOEncodeState));
  zqsEncodeLZOInit_8u(0, 0, state.get());
  return state;
}

inline std::vector<uint8_t> encode_with(ZqLZOEncodeState* state, const std::vector<uint8_t>& src) {
  std::vector<uint8_t> dst(ZQ_LZO_ENCODE_BOUND(src.size()));
  const uint8_t none = 0;  // an empty vector may hold no pointer at all
  uint32_t len = 0;
  const ZqStatus status =
      zqsEncodeLZO_8u(src.empty() ? &none : src.data(), static_cast<uint32_t>(src.size()), dst.data(), &len, state);
  if (status != zqStsOk) return {};
  dst.resize(len);
  return dst;
}

inline std::vector<uint8_t> encode_fresh(const std::vector<uint8_t>& src) {
  auto state = fresh_state();
  return encode_with(state.get(), src);
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline std::vector<uint8_t> bytes_of(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

}  // namespace zqtest::lzo
