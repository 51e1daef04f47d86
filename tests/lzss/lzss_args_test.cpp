// lzss_args_test.cpp - argument checks of the six LZSS functions, in check
// order: null pointers, then sizes; nothing written on any of them.

#include <gtest/gtest.h>

#include "support/arg_cases.hpp"

namespace {

using zqtest::ArgCase;
using zqtest::ArgEnv;

// The environment's state storage is viewed as the LZSS record, so it must be large enough and
// suitably aligned for one.
ZqLZSSState* state_of(ArgEnv& e) { return reinterpret_cast<ZqLZSSState*>(e.state); }
// Used as the setup of encoder and flush cases, so that a case starts from an initialised state
// and departs from it only in what it changes afterwards.
void encoder(ArgEnv& e) { zqsEncodeLZSSInit_8u(state_of(e)); }
void decoder(ArgEnv& e) { zqsDecodeLZSSInit_8u(state_of(e)); }

// The streaming calls read src_ptr[0], len[0], dst_ptr[0], len[1].
using StreamCall = ZqStatus (*)(const uint8_t**, int32_t*, uint8_t**, int32_t*, ZqLZSSState*);

// Builds the null-pointer cases that the encoder and the decoder have in common. The first six
// pass null in place of one argument or of all five; the last three pass every argument but clear
// the pointer stored behind ppSrc or ppDst. The final case also sets the capacity to 0, which by
// itself gives a different status, and so pins the null check ahead of the size check.
std::vector<ArgCase> stream_null_cases(const std::string& name, StreamCall fn, void (*init)(ArgEnv&)) {
  // Each flag stands for one argument in call order, and false replaces that argument with null:
  // call(true, false, true, true, true) drops only the source length pointer.
  auto call = [fn](bool src, bool src_len, bool dst, bool dst_len, bool state) {
    // Captures by value, since the returned callable is stored in a case and runs after this
    // function and its locals are gone.
    return [=](ArgEnv& e) {
      return fn(src ? &e.src_ptr[0] : nullptr, src_len ? &e.len[0] : nullptr, dst ? &e.dst_ptr[0] : nullptr,
                dst_len ? &e.len[1] : nullptr, state ? state_of(e) : nullptr);
    };
  };
  // The setups that clear a pointer call init first and make their change afterwards, so the state
  // is ready and only the tested argument is wrong.
  return {
      {name + ": null ppSrc", zqStsNullPtr, call(false, true, true, true, true), init},
      {name + ": null pSrcLen", zqStsNullPtr, call(true, false, true, true, true), init},
      {name + ": null ppDst", zqStsNullPtr, call(true, true, false, true, true), init},
      {name + ": null pDstLen", zqStsNullPtr, call(true, true, true, false, true), init},
      {name + ": null pState", zqStsNullPtr, call(true, true, true, true, false), init},
      {name + ": all null", zqStsNullPtr, call(false, false, false, false, false), init},
      {name + ": null *ppSrc", zqStsNullPtr, call(true, true, true, true, true),
       [init](ArgEnv& e) { init(e), e.src_ptr[0] = nullptr; }},
      {name + ": null *ppDst", zqStsNullPtr, call(true, true, true, true, true),
       [init](ArgEnv& e) { init(e), e.dst_ptr[0] = nullptr; }},
      {name + ": null *ppDst before capacity 0", zqStsNullPtr, call(true, true, true, true, true),
       [init](ArgEnv& e) { init(e), e.dst_ptr[0] = nullptr, e.len[1] = 0; }},
  };
}

TEST(ArgumentChecks, Lzss) {
  // Passes addresses inside the environment, so whatever a setup writes to e.len or e.src_ptr is
  // what the call sees.
  auto encode = [](ArgEnv& e) {
    return zqsEncodeLZSS_8u(&e.src_ptr[0], &e.len[0], &e.dst_ptr[0], &e.len[1], state_of(e));
  };
  auto decode = [](ArgEnv& e) {
    return zqsDecodeLZSS_8u(&e.src_ptr[0], &e.len[0], &e.dst_ptr[0], &e.len[1], state_of(e));
  };
  auto flush = [](ArgEnv& e) { return zqsEncodeLZSSFlush_8u(&e.dst_ptr[0], &e.len[1], state_of(e)); };
  // An entry holds a name, the expected status, the call and, where needed, a setup. Entries with
  // two bad arguments fix the order of the checks: Encode with capacity 0 and source length 0 must
  // answer zqStsDstFull, so capacity is looked at first, and Flush with a null destination and
  // capacity 0 must answer zqStsNullPtr. A capacity of 0 is zqStsDstFull for Encode but
  // zqStsBadSize for Flush and Decode.
  std::vector<ArgCase> cases = {
      {"GetSize: null", zqStsNullPtr, [](ArgEnv&) { return zqsLZSSGetSize_8u(nullptr); }},
      {"EncodeInit: null", zqStsNullPtr, [](ArgEnv&) { return zqsEncodeLZSSInit_8u(nullptr); }},
      {"DecodeInit: null", zqStsNullPtr, [](ArgEnv&) { return zqsDecodeLZSSInit_8u(nullptr); }},

      // The encoder answers a capacity of 0 or below with a full destination
      // and a source length of 0 or below with success, both without effect.
      {"Encode: capacity 0", zqStsDstFull, encode, [](ArgEnv& e) { encoder(e), e.len[1] = 0; }},
      {"Encode: negative capacity", zqStsDstFull, encode, [](ArgEnv& e) { encoder(e), e.len[1] = -5; }},
      {"Encode: capacity before source length", zqStsDstFull, encode,
       [](ArgEnv& e) { encoder(e), e.len[1] = 0, e.len[0] = 0; }},
      {"Encode: source length 0", zqStsOk, encode, [](ArgEnv& e) { encoder(e), e.len[0] = 0; }},
      {"Encode: negative source length", zqStsOk, encode, [](ArgEnv& e) { encoder(e), e.len[0] = -1; }},
      {"Encode: no source pointer needed for no source", zqStsOk, encode,
       [](ArgEnv& e) { encoder(e), e.len[0] = 0, e.src_ptr[0] = nullptr; }},

      {"Flush: null ppDst", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZSSFlush_8u(nullptr, &e.len[1], state_of(e)); }},
      {"Flush: null pDstLen", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZSSFlush_8u(&e.dst_ptr[0], nullptr, state_of(e)); }},
      {"Flush: null pState", zqStsNullPtr,
       [](ArgEnv& e) { return zqsEncodeLZSSFlush_8u(&e.dst_ptr[0], &e.len[1], nullptr); }},
      {"Flush: null *ppDst", zqStsNullPtr, flush, [](ArgEnv& e) { encoder(e), e.dst_ptr[0] = nullptr, e.len[1] = 0; }},
      {"Flush: capacity 0", zqStsBadSize, flush, [](ArgEnv& e) { encoder(e), e.len[1] = 0; }},
      {"Flush: negative capacity", zqStsBadSize, flush, [](ArgEnv& e) { encoder(e), e.len[1] = -1; }},
      {"Flush: nothing pending", zqStsOk, flush, encoder},

      {"Decode: capacity 0", zqStsBadSize, decode, [](ArgEnv& e) { decoder(e), e.len[1] = 0; }},
      {"Decode: negative capacity", zqStsBadSize, decode, [](ArgEnv& e) { decoder(e), e.len[1] = INT32_MIN; }},
      {"Decode: capacity 0 before source length", zqStsBadSize, decode,
       [](ArgEnv& e) { decoder(e), e.len[1] = 0, e.len[0] = -3; }},
      {"Decode: no source pointer needed for no source", zqStsOk, decode,
       [](ArgEnv& e) { decoder(e), e.len[0] = 0, e.src_ptr[0] = nullptr; }},
  };
  // The shared cases are added once per direction, each with its own init, because the two Init
  // functions lay out the same state record differently.
  for (auto& c : stream_null_cases("Encode", zqsEncodeLZSS_8u, encoder)) cases.push_back(c);
  for (auto& c : stream_null_cases("Decode", zqsDecodeLZSS_8u, decoder)) cases.push_back(c);
  zqtest::run_arg_cases(cases);
}

}  // namespace
