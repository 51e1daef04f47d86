// fuzz_support.hpp - what the fuzz targets share: exact-size zeroed heap
// buffers (the sanitizer reports any byte touched past their end), a check
// that turns a broken promise into a crash the fuzzer keeps, and piece sizes
// drawn from a seed byte of the input with the input cut into such pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zqfuzz {

struct Heap {
  explicit Heap(size_t n) : bytes(static_cast<uint8_t*>(std::calloc(n ? n : 1, 1))) {}
  // A copy of `n` bytes at `from`, in a buffer of exactly that size.
  Heap(const void* from, size_t n) : Heap(n) {
    if (n) std::memcpy(bytes, from, n);
  }
  ~Heap() { std::free(bytes); }
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  uint8_t* bytes;
};

inline void require(bool condition) {
  if (!condition) std::abort();
}

// Piece sizes from a seed byte: mostly tiny, sometimes large. Each draw falls,
// with equal odds, in one of four bands 1..tiny, 1..small, 1..medium and
// 1..large; the same seed and bands always give the same sizes.
class Sizes {
 public:
  struct Bands {
    uint32_t tiny, small, medium, large;
  };
  Sizes(uint8_t seed, Bands bands) : state_(seed * 2654435761u + 1), bands_(bands) {}
  int32_t next() { return next(bands_.large); }
  // A draw whose largest band is 1..`large` in place of the constructed one.
  int32_t next(uint32_t large) {
    state_ = state_ * 1103515245u + 12345u;
    const uint32_t r = state_ >> 8;
    switch (r % 4) {
      case 0:
        return int32_t(1 + r % bands_.tiny);
      case 1:
        return int32_t(1 + r % bands_.small);
      case 2:
        return int32_t(1 + r % bands_.medium);
      default:
        return int32_t(1 + r % large);
    }
  }

 private:
  uint32_t state_;
  Bands bands_;
};

// Cuts data[0..size) into pieces of sizes drawn from `pieces` and calls
// use(in, n) with each piece copied into an exact-size heap buffer `in` of
// `n` bytes, until the data ends (returns true) or `use` returns false
// (returns false).
template <class Use>
bool for_each_piece(const uint8_t* data, size_t size, Sizes& pieces, Use use) {
  for (size_t pos = 0; pos < size;) {
    const size_t n = std::min(size - pos, size_t(pieces.next()));
    Heap in(data + pos, n);
    pos += n;
    if (!use(in, n)) return false;
  }
  return true;
}

}  // namespace zqfuzz
