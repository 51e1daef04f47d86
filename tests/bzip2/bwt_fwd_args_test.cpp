// bwt_fwd_args_test.cpp - argument checks of the four forward-transform
// functions, in check order: null pointers, then sizes; a mode other than 0
// to 3 is no error. Nothing is written on any of them (the work buffer
// included).

#include <gtest/gtest.h>

#include "support/arg_cases.hpp"

#include <climits>

namespace {

using zqtest::ArgCase;
using zqtest::ArgEnv;

// Lengths whose buffer size no longer fits a signed 32-bit value.
constexpr int32_t kTooLongMain = 357826528;      // modes 0 and 1
// By the formula in bwt_suffix_sort_internal_test.cpp, 18n + 80, this is the first length that
// overflows: 18 * 119304643 + 80 = 2147483654, seven above INT32_MAX, while one byte less gives
// 2147483636 and fits. The constants are not interchangeable. At 6n + 524,484 this length needs
// only 716352342 bytes, so in modes 0 and 1 it would pass the size check and the transform would
// run far past the test's buffers.
constexpr int32_t kTooLongFallback = 119304643;  // mode 2, mode 3, zqsBWTFwd_8u

// The transforms read src, write dst and len[1] (the index) and use state as
// the work buffer (1 MiB: enough for 300 bytes in every mode).
struct Use {
  // Every flag defaults to true, so an empty `{}` means that all four pointers are valid. The
  // initializers below are positional, so reordering these fields would silently change which
  // pointer a case nulls.
  bool src = true, dst = true, index = true, buffer = true;
};

// Passes `len` through unchanged, whatever the real buffers hold. A length above their capacity
// therefore belongs only in cases where the call must return before it touches data.
ZqStatus fwd(ArgEnv& e, Use u, int32_t len) {
  return zqsBWTFwd_8u(u.src ? e.src : nullptr, u.dst ? e.dst : nullptr, len, u.index ? &e.len[1] : nullptr,
                      u.buffer ? e.state : nullptr);
}

// Maps the flags to pointers as `fwd` does and hands `mode` on unfiltered, so out-of-range modes
// reach the function under test.
ZqStatus select(ArgEnv& e, Use u, int32_t len, int32_t mode) {
  return zqsBWTFwd_SelectSort_8u(u.src ? e.src : nullptr, u.dst ? e.dst : nullptr, len,
                                 u.index ? &e.len[1] : nullptr, u.buffer ? e.state : nullptr, mode);
}

// Several cases carry two or more faults at once, and the expected status shows which check comes
// first: length 0 with a null pointer must give the null status, and length -1 with mode 9 the
// size status. The size limit depends on the mode, so INT32_MAX fails in mode 1 but succeeds in
// mode INT32_MIN, where no work is done.
TEST(ArgumentChecks, BwtForward) {
  // Flags before the cleared one must be spelled out as true; those after it keep their defaults,
  // so `{true, false}` nulls only the destination.
  const Use no_src{false}, no_dst{true, false}, no_index{true, true, false}, no_buffer{true, true, true, false};
  // Used with length 0 and mode 9 as well, where the null status must still win.
  const Use none{false, false, false, false};
  // Each row holds a label, the expected status and a deferred call. Rows that use a local `Use`
  // constant capture it by copy with `[=]`; the others need no capture, because `{}` and the
  // namespace constants are visible without one.
  std::vector<ArgCase> cases = {
      {"GetSize: null", zqStsNullPtr, [](ArgEnv&) { return zqsBWTFwdGetSize_8u(100, nullptr); }},
      {"GetSize: null before length 0", zqStsNullPtr, [](ArgEnv&) { return zqsBWTFwdGetSize_8u(0, nullptr); }},
      {"GetSize: length 0", zqStsBadSize, [](ArgEnv& e) { return zqsBWTFwdGetSize_8u(0, &e.len[0]); }},
      {"GetSize: negative length", zqStsBadSize, [](ArgEnv& e) { return zqsBWTFwdGetSize_8u(INT32_MIN, &e.len[0]); }},
      {"GetSize: size beyond 32 bits", zqStsBadSize,
       [](ArgEnv& e) { return zqsBWTFwdGetSize_8u(kTooLongFallback, &e.len[0]); }},
      {"GetSize: longest length", zqStsBadSize, [](ArgEnv& e) { return zqsBWTFwdGetSize_8u(INT32_MAX, &e.len[0]); }},

      {"GetBufSize: null", zqStsNullPtr, [](ArgEnv&) { return zqsBWTFwdGetBufSize_SelectSort_8u(100, nullptr, 0); }},
      {"GetBufSize: null before length 0 and mode", zqStsNullPtr,
       [](ArgEnv&) { return zqsBWTFwdGetBufSize_SelectSort_8u(0, nullptr, 7); }},
      {"GetBufSize: length 0 before mode", zqStsBadSize,
       [](ArgEnv& e) { return zqsBWTFwdGetBufSize_SelectSort_8u(0, &e.len[0], 7); }},
      {"GetBufSize: negative length", zqStsBadSize,
       [](ArgEnv& e) { return zqsBWTFwdGetBufSize_SelectSort_8u(-3, &e.len[0], 2); }},
      {"GetBufSize: mode 0 size beyond 32 bits", zqStsBadSize,
       [](ArgEnv& e) { return zqsBWTFwdGetBufSize_SelectSort_8u(kTooLongMain, &e.len[0], 0); }},
      {"GetBufSize: mode 1 size beyond 32 bits", zqStsBadSize,
       [](ArgEnv& e) { return zqsBWTFwdGetBufSize_SelectSort_8u(INT32_MAX, &e.len[0], 1); }},
      {"GetBufSize: mode 2 size beyond 32 bits", zqStsBadSize,
       [](ArgEnv& e) { return zqsBWTFwdGetBufSize_SelectSort_8u(kTooLongFallback, &e.len[0], 2); }},
      {"GetBufSize: mode 3 size beyond 32 bits", zqStsBadSize,
       [](ArgEnv& e) { return zqsBWTFwdGetBufSize_SelectSort_8u(kTooLongFallback, &e.len[0], 3); }},
      {"GetBufSize: mode 4 has no size", zqStsOk,
       [](ArgEnv& e) { return zqsBWTFwdGetBufSize_SelectSort_8u(100, &e.len[0], 4); }},
      {"GetBufSize: mode -1 has no size", zqStsOk,
       [](ArgEnv& e) { return zqsBWTFwdGetBufSize_SelectSort_8u(INT32_MAX, &e.len[0], -1); }},

      {"Fwd: null pSrc", zqStsNullPtr, [=](ArgEnv& e) { return fwd(e, no_src, 100); }},
      {"Fwd: null pDst", zqStsNullPtr, [=](ArgEnv& e) { return fwd(e, no_dst, 100); }},
      {"Fwd: null pIndex", zqStsNullPtr, [=](ArgEnv& e) { return fwd(e, no_index, 100); }},
      {"Fwd: null pBuffer", zqStsNullPtr, [=](ArgEnv& e) { return fwd(e, no_buffer, 100); }},
      {"Fwd: all null", zqStsNullPtr, [=](ArgEnv& e) { return fwd(e, none, 100); }},
      {"Fwd: null before length 0", zqStsNullPtr, [=](ArgEnv& e) { return fwd(e, no_buffer, 0); }},
      {"Fwd: length 0", zqStsBadSize, [](ArgEnv& e) { return fwd(e, {}, 0); }},
      {"Fwd: negative length", zqStsBadSize, [](ArgEnv& e) { return fwd(e, {}, -100); }},
      {"Fwd: size beyond 32 bits", zqStsBadSize, [](ArgEnv& e) { return fwd(e, {}, kTooLongFallback); }},

      {"SelectSort: null pSrc", zqStsNullPtr, [=](ArgEnv& e) { return select(e, no_src, 100, 0); }},
      {"SelectSort: null pDst", zqStsNullPtr, [=](ArgEnv& e) { return select(e, no_dst, 100, 1); }},
      {"SelectSort: null pIndex", zqStsNullPtr, [=](ArgEnv& e) { return select(e, no_index, 100, 2); }},
      {"SelectSort: null pBuffer", zqStsNullPtr, [=](ArgEnv& e) { return select(e, no_buffer, 100, 3); }},
      {"SelectSort: all null", zqStsNullPtr, [=](ArgEnv& e) { return select(e, none, 0, 9); }},
      {"SelectSort: null before length 0", zqStsNullPtr, [=](ArgEnv& e) { return select(e, no_dst, 0, 0); }},
      {"SelectSort: length 0", zqStsBadSize, [](ArgEnv& e) { return select(e, {}, 0, 0); }},
      {"SelectSort: negative length, invalid mode", zqStsBadSize, [](ArgEnv& e) { return select(e, {}, -1, 9); }},
      {"SelectSort: mode 0 size beyond 32 bits", zqStsBadSize,
       [](ArgEnv& e) { return select(e, {}, kTooLongMain, 0); }},
      {"SelectSort: mode 1 size beyond 32 bits", zqStsBadSize, [](ArgEnv& e) { return select(e, {}, INT32_MAX, 1); }},
      {"SelectSort: mode 2 size beyond 32 bits", zqStsBadSize,
       [](ArgEnv& e) { return select(e, {}, kTooLongFallback, 2); }},
      {"SelectSort: mode 3 size beyond 32 bits", zqStsBadSize,
       [](ArgEnv& e) { return select(e, {}, kTooLongFallback, 3); }},
      // Blocks of 100 bytes and more: another mode does nothing, successfully.
      {"SelectSort: mode 4", zqStsOk, [](ArgEnv& e) { return select(e, {}, 300, 4); }},
      {"SelectSort: mode -1", zqStsOk, [](ArgEnv& e) { return select(e, {}, 100, -1); }},
      {"SelectSort: mode INT32_MIN, long block", zqStsOk, [](ArgEnv& e) { return select(e, {}, INT32_MAX, INT32_MIN); }},
  };
  // Up to here the table has only stored the calls. They run inside this helper, and the test body
  // has no expectation of its own.
  zqtest::run_arg_cases(cases);
}

}  // namespace
