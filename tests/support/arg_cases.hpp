// arg_cases.hpp - the table-driven argument-check test. Each family lists its
// cases: a name, the expected status, and a call that takes its arguments from
// an ArgEnv (poisoned buffers, lengths and records). run_arg_cases runs each
// case in a fresh ArgEnv and checks the status and that the call changed no
// byte of the ArgEnv: no output, no in/out argument, no record.
#pragma once

#include "zqdc.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zqtest {

struct ArgEnv {
  static constexpr size_t kBufBytes = 4096;
  static constexpr size_t kStateBytes = 1 << 20;  // room for the largest state record

  alignas(64) uint8_t src[kBufBytes];
  alignas(64) uint8_t dst[kBufBytes];
  alignas(64) uint8_t aux[kBufBytes];
  alignas(64) uint8_t state[kStateBytes];
  // In/out scalars and pointer slots for pointer-to-pointer arguments.
  int32_t len[8];
  uint32_t u32[8];
  const uint8_t* src_ptr[4];
  uint8_t* dst_ptr[4];
};

struct ArgCase {
  std::string name;
  ZqStatus expected;
  std::function<ZqStatus(ArgEnv&)> call;
  // Runs before the snapshot: initialise a record, set up pointers.
  std::function<void(ArgEnv&)> prepare = {};
};

// Runs every case; failures name the case.
void run_arg_cases(const std::vector<ArgCase>& cases);

}  // namespace zqtest
