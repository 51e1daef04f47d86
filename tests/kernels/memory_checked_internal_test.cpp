// memory_checked_internal_test.cpp - the validating memory primitives report
// a null pointer before a bad count and write nothing on either.

#include "kernels/memory.hpp"
#include "support/arg_cases.hpp"

#include <gtest/gtest.h>

namespace {

using zqtest::ArgCase;
using zqtest::ArgEnv;
namespace k = zq::kernels;

// Runs a table of deliberately invalid calls, each pairing a label and an expected status with a
// lambda that makes one call on the buffers of a shared argument environment. The environment
// hands out byte pointers, so two small casts adapt them to the primitives that take unsigned or
// signed 32-bit words. The table is passed to a common runner, and a new case needs only another
// row.
uint32_t* words(uint8_t* p) { return reinterpret_cast<uint32_t*>(p); }
int32_t* ints(uint8_t* p) { return reinterpret_cast<int32_t*>(p); }

TEST(ArgumentChecks, MemoryPrimitives) {
  // Every primitive has a row that combines a null pointer with a count of 0, which fixes the
  // order of the two checks: testing the count first would return zqStsBadSize there. Rows with a
  // null pointer and a usable count, such as CopyBytes with 16, show that the pointer alone is
  // enough for refusal. For CopyWords32, a count of 2^29 means 2^31 bytes, one more than
  // INT32_MAX, so the limit has to be applied to the count before it is multiplied by 4.
  const std::vector<ArgCase> cases = {
      {"CopyBytes null source, count 0", zqStsNullPtr, [](ArgEnv& e) { return k::CopyBytes(nullptr, e.dst, 0); }},
      {"CopyBytes null destination", zqStsNullPtr, [](ArgEnv& e) { return k::CopyBytes(e.src, nullptr, 16); }},
      {"CopyBytes count 0", zqStsBadSize, [](ArgEnv& e) { return k::CopyBytes(e.src, e.dst, 0); }},
      {"CopyBytes count -1", zqStsBadSize, [](ArgEnv& e) { return k::CopyBytes(e.src, e.dst, -1); }},
      {"CopyWords32 null source", zqStsNullPtr,
       [](ArgEnv& e) { return k::CopyWords32(nullptr, words(e.dst), 0); }},
      {"CopyWords32 null destination", zqStsNullPtr,
       [](ArgEnv& e) { return k::CopyWords32(words(e.src), nullptr, 4); }},
      {"CopyWords32 count INT32_MIN", zqStsBadSize,
       [](ArgEnv& e) { return k::CopyWords32(words(e.src), words(e.dst), INT32_MIN); }},
      // One past the largest count whose byte size fits the byte copy.
      {"CopyWords32 count 2^29", zqStsBadSize,
       [](ArgEnv& e) { return k::CopyWords32(words(e.src), words(e.dst), k::kCopyWords32Max + 1); }},
      {"CopyWords32 count INT32_MAX", zqStsBadSize,
       [](ArgEnv& e) { return k::CopyWords32(words(e.src), words(e.dst), INT32_MAX); }},
      {"MoveBytes null source", zqStsNullPtr, [](ArgEnv& e) { return k::MoveBytes(nullptr, e.dst, 0); }},
      {"MoveBytes null destination", zqStsNullPtr, [](ArgEnv& e) { return k::MoveBytes(e.src, nullptr, 4); }},
      {"MoveBytes count 0", zqStsBadSize, [](ArgEnv& e) { return k::MoveBytes(e.src, e.dst, 0); }},
      {"ZeroWords16 null", zqStsNullPtr, [](ArgEnv&) { return k::ZeroWords16(nullptr, 0); }},
      {"ZeroWords16 count -5", zqStsBadSize,
       [](ArgEnv& e) { return k::ZeroWords16(reinterpret_cast<uint16_t*>(e.dst), -5); }},
      {"ZeroWords32 null", zqStsNullPtr, [](ArgEnv&) { return k::ZeroWords32(nullptr, 0); }},
      {"ZeroWords32 count 0", zqStsBadSize, [](ArgEnv& e) { return k::ZeroWords32(words(e.dst), 0); }},
      {"FillWords32 null", zqStsNullPtr, [](ArgEnv&) { return k::FillWords32(1, nullptr, 0); }},
      {"FillWords32 count -1", zqStsBadSize, [](ArgEnv& e) { return k::FillWords32(1, words(e.dst), -1); }},
      {"ClampWords32 null", zqStsNullPtr, [](ArgEnv&) { return k::ClampWords32(nullptr, 0, -1); }},
      {"ClampWords32 count 0", zqStsBadSize, [](ArgEnv& e) { return k::ClampWords32(ints(e.dst), 0, -1); }},
      {"MaxWords32 null source", zqStsNullPtr,
       [](ArgEnv& e) { return k::MaxWords32(nullptr, 1, &e.len[0]); }},
      {"MaxWords32 null result, count 0", zqStsNullPtr,
       [](ArgEnv& e) { return k::MaxWords32(ints(e.src), 0, nullptr); }},
      {"MaxWords32 count 0", zqStsBadSize, [](ArgEnv& e) { return k::MaxWords32(ints(e.src), 0, &e.len[0]); }},
  };
  zqtest::run_arg_cases(cases);
}

}  // namespace
