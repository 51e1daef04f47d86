// decode_args_test.cpp - argument checks of the two Burrows-Wheeler inverses
// and their size queries, in check order: null pointers, then sizes; nothing
// written on any of them.

#include <gtest/gtest.h>

#include "support/arg_cases.hpp"

namespace {

using zqtest::ArgCase;
using zqtest::ArgEnv;

// zqsBWTInv_8u reads src, writes dst, works in state; len[0] is the length,
// len[1] the index.
ZqStatus inverse(ArgEnv& e) { return zqsBWTInv_8u(e.src, e.dst, e.len[0], e.len[1], e.state); }

// The block decoder reads symbols from src, the in-use table from aux, writes
// dst, works in state; len[0] is the symbol count, len[1] the capacity, len[2]
// the index, u32[0] nInUse.
ZqStatus decode(ArgEnv& e) {
  // The capacity goes in by address because the decoder also reports a length through it, while
  // the index and symbol count go in by value. Symbols are 16-bit, so the four that sound() sets
  // take the first 8 bytes of src.
  return zqsDecodeBlock_BZ2_16u8u(reinterpret_cast<const uint16_t*>(e.src), e.len[0], e.dst, &e.len[1], e.len[2],
                                  e.u32[0], e.aux, e.state);
}
// Baseline for the block decoder cases: four symbols, room for 64 bytes, index 0 and a table with
// all 256 values in use. Each case then spoils what it is about, so the expected status can be
// traced to that change.
void sound(ArgEnv& e) {
  e.len[0] = 4, e.len[1] = 64, e.len[2] = 0, e.u32[0] = 256;
  // Marks every value as used, which agrees with the nInUse of 256 above. The last case of
  // BlockDecode depends on this: it lowers nInUse to 255 and expects zqStsError from the mismatch.
  for (auto& b : e.aux) b = 1;
}
// Builds a setup step that runs sound() first and `change` second. The order matters, since
// sound() assigns all four numbers and would wipe out a change made before it.
template <typename F>
std::function<void(ArgEnv&)> sound_and(F change) {
  // `change` is captured by copy because the returned function runs after sound_and has returned.
  return [change](ArgEnv& e) { sound(e), change(e); };
}

// The index must lie in 0 to length - 1, so 8 of 8 and 1 of 1 are the first values refused. For
// the size query, (INT32_MAX - 1024) / 4 + 1 is 536870656; four times that plus 1024 is
// 2147483648, one more than an int32_t can hold.
TEST(ArgumentChecks, BwtInverse) {
  std::vector<ArgCase> cases = {
      {"InvGetSize: null", zqStsNullPtr, [](ArgEnv&) { return zqsBWTInvGetSize_8u(10, nullptr); }},
      {"InvGetSize: null before length 0", zqStsNullPtr, [](ArgEnv&) { return zqsBWTInvGetSize_8u(0, nullptr); }},
      {"InvGetSize: length 0", zqStsBadSize, [](ArgEnv& e) { return zqsBWTInvGetSize_8u(0, &e.len[0]); }},
      {"InvGetSize: negative", zqStsBadSize, [](ArgEnv& e) { return zqsBWTInvGetSize_8u(-3, &e.len[0]); }},
      {"InvGetSize: size beyond 32 bits", zqStsBadSize,
       [](ArgEnv& e) { return zqsBWTInvGetSize_8u((INT32_MAX - 1024) / 4 + 1, &e.len[0]); }},

      {"Inv: null pSrc", zqStsNullPtr, [](ArgEnv& e) { return zqsBWTInv_8u(nullptr, e.dst, 8, 0, e.state); }},
      {"Inv: null pDst", zqStsNullPtr, [](ArgEnv& e) { return zqsBWTInv_8u(e.src, nullptr, 8, 0, e.state); }},
      {"Inv: null pBuffer", zqStsNullPtr, [](ArgEnv& e) { return zqsBWTInv_8u(e.src, e.dst, 8, 0, nullptr); }},
      {"Inv: null before bad length", zqStsNullPtr,
       [](ArgEnv& e) { return zqsBWTInv_8u(e.src, e.dst, 0, 0, nullptr); }},
      {"Inv: length 0", zqStsBadSize, inverse, [](ArgEnv& e) { e.len[0] = 0, e.len[1] = 0; }},
      {"Inv: negative length", zqStsBadSize, inverse, [](ArgEnv& e) { e.len[0] = INT32_MIN, e.len[1] = 0; }},
      {"Inv: negative index", zqStsBadSize, inverse, [](ArgEnv& e) { e.len[0] = 8, e.len[1] = -1; }},
      {"Inv: index at the length", zqStsBadSize, inverse, [](ArgEnv& e) { e.len[0] = 8, e.len[1] = 8; }},
      {"Inv: index 1 of one byte", zqStsBadSize, inverse, [](ArgEnv& e) { e.len[0] = 1, e.len[1] = 1; }},
  };
  zqtest::run_arg_cases(cases);
}

TEST(ArgumentChecks, BlockDecode) {
  // Makes a decoder call with one pointer replaced by null: 0 is the symbols, 1 the output, 2 the
  // length, 3 the in-use table, 4 the work buffer. The other four stay valid, so a null status can
  // only come from the chosen one.
  auto with_null = [](int which) {
    return [which](ArgEnv& e) {
      return zqsDecodeBlock_BZ2_16u8u(which == 0 ? nullptr : reinterpret_cast<const uint16_t*>(e.src), e.len[0],
                                      which == 1 ? nullptr : e.dst, which == 2 ? nullptr : &e.len[1], e.len[2],
                                      e.u32[0], which == 3 ? nullptr : e.aux, which == 4 ? nullptr : e.state);
    };
  };
  // "Null before every size" spoils all four numbers and the work buffer at once, and still
  // expects zqStsNullPtr. The limits sit at their edges: index 64 fails against a capacity of 64,
  // and nInUse 257 is one more than a byte has values.
  std::vector<ArgCase> cases = {
      {"GetSize: null", zqStsNullPtr, [](ArgEnv&) { return zqsDecodeBlockGetSize_BZ2_8u(10, nullptr); }},
      {"GetSize: null before bad size", zqStsNullPtr,
       [](ArgEnv&) { return zqsDecodeBlockGetSize_BZ2_8u(-1, nullptr); }},
      {"GetSize: negative", zqStsBadSize, [](ArgEnv& e) { return zqsDecodeBlockGetSize_BZ2_8u(-1, &e.len[0]); }},
      {"GetSize: 2^24", zqStsBadSize, [](ArgEnv& e) { return zqsDecodeBlockGetSize_BZ2_8u(1 << 24, &e.len[0]); }},

      {"Decode: null pSrc", zqStsNullPtr, with_null(0), sound},
      {"Decode: null pDst", zqStsNullPtr, with_null(1), sound},
      {"Decode: null pDstLen", zqStsNullPtr, with_null(2), sound},
      {"Decode: null pInUse", zqStsNullPtr, with_null(3), sound},
      {"Decode: null pBuffer", zqStsNullPtr, with_null(4), sound},
      {"Decode: null before every size", zqStsNullPtr, with_null(4),
       sound_and([](ArgEnv& e) { e.len[0] = 0, e.len[1] = -1, e.len[2] = -1, e.u32[0] = 999; })},
      {"Decode: symbol count 0", zqStsBadSize, decode, sound_and([](ArgEnv& e) { e.len[0] = 0; })},
      {"Decode: negative symbol count", zqStsBadSize, decode, sound_and([](ArgEnv& e) { e.len[0] = -4; })},
      {"Decode: count before capacity", zqStsBadSize, decode,
       sound_and([](ArgEnv& e) { e.len[0] = 0, e.len[1] = 1 << 24; })},
      {"Decode: capacity 2^24", zqStsBadSize, decode, sound_and([](ArgEnv& e) { e.len[1] = 1 << 24; })},
      {"Decode: negative capacity", zqStsBadSize, decode, sound_and([](ArgEnv& e) { e.len[1] = -1; })},
      {"Decode: capacity 0", zqStsBadSize, decode, sound_and([](ArgEnv& e) { e.len[1] = 0; })},
      {"Decode: negative index", zqStsBadSize, decode, sound_and([](ArgEnv& e) { e.len[2] = -1; })},
      {"Decode: index at the capacity", zqStsBadSize, decode, sound_and([](ArgEnv& e) { e.len[2] = 64; })},
      {"Decode: index before nInUse", zqStsBadSize, decode,
       sound_and([](ArgEnv& e) { e.len[2] = 64, e.u32[0] = 257; })},
      {"Decode: nInUse 257", zqStsBadSize, decode, sound_and([](ArgEnv& e) { e.u32[0] = 257; })},
      {"Decode: nInUse far beyond", zqStsBadSize, decode, sound_and([](ArgEnv& e) { e.u32[0] = 0xFFFFFFFF; })},
      // A stream error, not an argument error, but nothing is written either.
      {"Decode: in-use count differs", zqStsError, decode, sound_and([](ArgEnv& e) { e.u32[0] = 255; })},
  };
  zqtest::run_arg_cases(cases);
}

}  // namespace
