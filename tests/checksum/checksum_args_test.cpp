// checksum_args_test.cpp - the checksums' argument checks: null pointers
// before lengths, and nothing written on an error.

#include "zqdc.h"

#include "support/arg_cases.hpp"

#include <gtest/gtest.h>

namespace {

using zqtest::ArgCase;
using zqtest::ArgEnv;

// Each row pairs a label and the expected status with a call that provokes it. The lambdas take
// their buffers from the ArgEnv they are handed, so a row owns no storage of its own. Rows with
// two bad arguments at once pin down which check comes first.
TEST(ArgumentChecks, Checksums) {
  // The Adler-32 rows expect only zqStsNullPtr, and only for the value pointer: a null source or a
  // length below one is valid input there and returns zqStsOk.
  std::vector<ArgCase> cases = {
      {"adler32 null value", zqStsNullPtr, [](ArgEnv& e) { return zqsAdler32_8u(e.src, 64, nullptr); }},
      {"adler32 null value and source", zqStsNullPtr, [](ArgEnv&) { return zqsAdler32_8u(nullptr, 64, nullptr); }},
      {"adler32 null value, bad length", zqStsNullPtr, [](ArgEnv& e) { return zqsAdler32_8u(e.src, -1, nullptr); }},
  };
  using Signed = ZqStatus (*)(const uint8_t*, int32_t, uint32_t*);
  // These two share a signature with a signed length, so one loop covers both. CRC-32C stays
  // outside it.
  for (auto [name, fn] : {std::pair<const char*, Signed>{"crc32", zqsCRC32_8u}, {"crc32 bzip2", zqsCRC32_BZ2_8u}}) {
    // A std::string, because the labels are built with +, which two character pointers do not
    // support.
    const std::string n = name;
    // The lambda copies fn. The rows run after the loop has ended, when a reference to the loop's
    // binding would dangle.
    cases.push_back({n + " null source", zqStsNullPtr, [fn](ArgEnv& e) { return fn(nullptr, 64, &e.u32[0]); }});
    cases.push_back({n + " null value", zqStsNullPtr, [fn](ArgEnv& e) { return fn(e.src, 64, nullptr); }});
    // Null source and zero length together: zqStsNullPtr is expected, so testing the length first
    // would fail this row.
    cases.push_back({n + " null before length", zqStsNullPtr, [fn](ArgEnv& e) { return fn(nullptr, 0, &e.u32[0]); }});
    cases.push_back({n + " null value before length", zqStsNullPtr, [fn](ArgEnv& e) { return fn(e.src, -1, nullptr); }});
    cases.push_back({n + " zero length", zqStsBadSize, [fn](ArgEnv& e) { return fn(e.src, 0, &e.u32[0]); }});
    cases.push_back({n + " negative length", zqStsBadSize, [fn](ArgEnv& e) { return fn(e.src, -1, &e.u32[0]); }});
    // INT32_MIN has no positive counterpart in 32 bits, so a length check that negated its
    // argument would go wrong only here.
    cases.push_back({n + " most negative length", zqStsBadSize,
                     [fn](ArgEnv& e) { return fn(e.src, INT32_MIN, &e.u32[0]); }});
  }
  cases.push_back({"crc32c null source", zqStsNullPtr, [](ArgEnv& e) { return zqsCRC32C_8u(nullptr, 64, &e.u32[0]); }});
  cases.push_back({"crc32c null value", zqStsNullPtr, [](ArgEnv& e) { return zqsCRC32C_8u(e.src, 64, nullptr); }});
  cases.push_back({"crc32c null before length", zqStsNullPtr,
                   [](ArgEnv& e) { return zqsCRC32C_8u(nullptr, 0, &e.u32[0]); }});
  // Zero is the only bad length tried for CRC-32C; the negative rows above have no counterpart
  // here.
  cases.push_back({"crc32c zero length", zqStsBadSize, [](ArgEnv& e) { return zqsCRC32C_8u(e.src, 0, &e.u32[0]); }});
  zqtest::run_arg_cases(cases);
}

}  // namespace
