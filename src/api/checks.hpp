// checks.hpp - the argument checks every entry point makes, in one style:
// null pointers first, then sizes, then modes. An entry point reads as
//
//   if (any_null(pSrc, pDst)) return zqStsNullPtr;
//   if (any_below_one(srcLen, dstLen)) return zqStsBadSize;
//   if (!in_range(level, 0, 29)) return zqStsBadArg;
//   return zq::family::do_the_work(...);
//
// and returns the first failure before anything is written.
#pragma once

#include "zqdc.h"

#include <cstdint>

// Marks an exported C entry point. The linker version script decides what
// leaves the library; this only keeps the symbol visible to it.
#define ZQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace zq::api {

template <typename... P>
constexpr bool any_null(const P*... pointers) {
  return ((pointers == nullptr) || ...);
}

template <typename... N>
constexpr bool any_below_one(N... counts) {
  return ((counts < 1) || ...);
}

template <typename T>
constexpr bool in_range(T value, T low, T high) {
  return value >= low && value <= high;
}

}  // namespace zq::api
