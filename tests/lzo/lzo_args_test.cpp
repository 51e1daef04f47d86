// lzo_args_test.cpp - argument checks of the LZO1X entry points, in check
// order, each proving that nothing was written.

#include "support/arg_cases.hpp"
#include "zqdc.h"

#include <gtest/gtest.h>

namespace {

using zqtest::ArgCase;
using zqtest::ArgEnv;

// Views the environment's raw state area as the encoder record. No encoder case calls Init on it
// first, so the kind word still holds the poison unless a case sets it.
ZqLZOEncodeState* state_of(ArgEnv& e) { return reinterpret_cast<ZqLZOEncodeState*>(e.state); }

// Adds the null-pointer cases for one decoder; both decoders share this signature. The lambdas
// capture fn by value because they run later, in run_arg_cases, after this call has returned.
void decoder_cases(std::vector<ArgCase>& cases, const std::string& name,
                   ZqStatus (*fn)(const uint8_t*, uint32_t, uint8_t*, uint32_t*)) {
  cases.push_back({name + ": null pSrc", zqStsNullPtr, [fn](ArgEnv& e) { return fn(nullptr, 64, e.dst, &e.u32[0]); }});
  // An empty source is valid input for the decoders, so a null pointer here must be caught before
  // the length is looked at.
  cases.push_back({name + ": null pSrc before a zero length", zqStsNullPtr,
                   [fn](ArgEnv& e) { return fn(nullptr, 0, e.dst, &e.u32[0]); }});
  cases.push_back({name + ": null pDst", zqStsNullPtr, [fn](ArgEnv& e) { return fn(e.src, 64, nullptr, &e.u32[0]); }});
  cases.push_back({name + ": null pDstLen", zqStsNullPtr, [fn](ArgEnv& e) { return fn(e.src, 64, e.dst, nullptr); }});
  cases.push_back({name + ": all null", zqStsNullPtr, [fn](ArgEnv&) { return fn(nullptr, 0, nullptr, nullptr); }});
}

TEST(ArgumentChecks, Lzo) {
  std::vector<ArgCase> cases;
  decoder_cases(cases, "zqsDecodeLZOSafe_8u", zqsDecodeLZOSafe_8u);
  decoder_cases(cases, "zqsDecodeLZO_8u", zqsDecodeLZO_8u);

  cases.push_back({"zqsEncodeLZOGetSize: null pSize", zqStsNullPtr,
                   [](ArgEnv&) { return zqsEncodeLZOGetSize(0, 0, nullptr); }});
  // Method 7 is bad as well, so the null status shows that the pointer is checked before the
  // method.
  cases.push_back({"zqsEncodeLZOGetSize: null pSize before a bad method", zqStsNullPtr,
                   [](ArgEnv&) { return zqsEncodeLZOGetSize(7, 0, nullptr); }});

  cases.push_back({"zqsEncodeLZOInit_8u: null pState", zqStsNullPtr,
                   [](ArgEnv&) { return zqsEncodeLZOInit_8u(0, 0, nullptr); }});
  cases.push_back({"zqsEncodeLZOInit_8u: null pState before a bad method", zqStsNullPtr,
                   [](ArgEnv&) { return zqsEncodeLZOInit_8u(2, 0, nullptr); }});
  // 2 is the first value past the valid methods 0 and 1, -1 catches a check of the upper limit
  // alone, and 0x7FFFFFFF is the largest int32_t.
  for (int32_t method : {2, -1, 0x7FFFFFFF}) {
    cases.push_back({"zqsEncodeLZOInit_8u: method " + std::to_string(method), zqStsBadArg,
                     [method](ArgEnv& e) { return zqsEncodeLZOInit_8u(method, 0, state_of(e)); }});
  }

  // Captures nothing, so the case lambdas can copy it with [=] and stay valid after this scope.
  const auto encode = [](const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t* dst_len, ZqLZOEncodeState* s) {
    return zqsEncodeLZO_8u(src, len, dst, dst_len, s);
  };
  cases.push_back({"zqsEncodeLZO_8u: null pState", zqStsNullPtr,
                   [=](ArgEnv& e) { return encode(e.src, 64, e.dst, &e.u32[0], nullptr); }});
  cases.push_back({"zqsEncodeLZO_8u: null pState before a zero length", zqStsNullPtr,
                   [=](ArgEnv& e) { return encode(e.src, 0, e.dst, &e.u32[0], nullptr); }});
  // The state passed here still has its poisoned kind, which alone would give zqStsBadArg.
  // Expecting zqStsNullPtr in this case and the next two therefore also fixes the order: pointers
  // first, then kind.
  cases.push_back({"zqsEncodeLZO_8u: null pSrc", zqStsNullPtr,
                   [=](ArgEnv& e) { return encode(nullptr, 64, e.dst, &e.u32[0], state_of(e)); }});
  cases.push_back({"zqsEncodeLZO_8u: null pDst", zqStsNullPtr,
                   [=](ArgEnv& e) { return encode(e.src, 64, nullptr, &e.u32[0], state_of(e)); }});
  cases.push_back({"zqsEncodeLZO_8u: null pDstLen", zqStsNullPtr,
                   [=](ArgEnv& e) { return encode(e.src, 64, e.dst, nullptr, state_of(e)); }});
  // The poisoned record's kind word (A5A5A5A5) is neither 0 nor 1.
  cases.push_back({"zqsEncodeLZO_8u: unknown kind", zqStsBadArg,
                   [=](ArgEnv& e) { return encode(e.src, 64, e.dst, &e.u32[0], state_of(e)); }});
  // The last lambda stores kind 2, the smallest value past the accepted 0 and 1, so a check that
  // is off by one shows here.
  cases.push_back({"zqsEncodeLZO_8u: kind 2", zqStsBadArg,
                   [=](ArgEnv& e) { return encode(e.src, 64, e.dst, &e.u32[0], state_of(e)); },
                   [](ArgEnv& e) { state_of(e)->kind = 2; }});
  zqtest::run_arg_cases(cases);
}

// Kept out of the case table because this error path does write: a bad method must turn the size
// into 0.
TEST(ArgumentChecks, LzoGetSizeStoresZeroForABadMethod) {
  for (int32_t method : {2, -1, 100}) {
    // Starts nonzero so that the stored 0 can be told from an untouched variable.
    uint32_t size = 77;
    EXPECT_EQ(zqsEncodeLZOGetSize(method, 0, &size), zqStsBadArg);
    EXPECT_EQ(size, 0u);
  }
  for (int32_t method : {0, 1}) {
    uint32_t size = 0;
    // The second argument, 12345 here, must not change the size.
    EXPECT_EQ(zqsEncodeLZOGetSize(method, 12345, &size), zqStsOk);
    // The dictionary's 32768 four-byte entries take 131072 bytes, which leaves 32 for the rest of
    // the record. The next check ties the number to the struct, so a layout change breaks the
    // test.
    EXPECT_EQ(size, 131104u);
    EXPECT_EQ(size, sizeof(ZqLZOEncodeState));
  }
}

TEST(ArgumentChecks, LzoInitSetsKindZeroForBothMethods) {
  for (int32_t method : {0, 1}) {
    ZqLZOEncodeState state;
    // A junk kind proves that Init stores the 0 itself, and the marked dictionary entry shows
    // whether Init clears more than that. A caller who wants a clean dictionary has to zero it.
    state.kind = 0xA5A5A5A5u;
    state.dictionary[5] = 1234;
    EXPECT_EQ(zqsEncodeLZOInit_8u(method, 0, &state), zqStsOk);
    EXPECT_EQ(state.kind, 0u);
    EXPECT_EQ(state.dictionary[5], 1234u) << "Init leaves the dictionary alone";
  }
}

}  // namespace
