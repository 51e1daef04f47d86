// fuzz_support.hpp - what the fuzz targets share: exact-size zeroed heap
// buffers (the sanitizer reports any byte touched past their end) and a check
// that turns a broken promise into a crash the fuzzer keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace zqfuzz {

struct Heap {
  explicit Heap(size_t n) : bytes(static_cast<uint8_t*>(std::calloc(n ? n : 1, 1))) {}
  ~Heap() { std::free(bytes); }
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  uint8_t* bytes;
};

inline void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace zqfuzz
