// feature_override.hpp - lets a test make the core library answer "no" for a
// processor feature, or a narrower kernel set. Every test binary defines its
// own ownGetFeature and zqGetKernelSet and exports them, so the dynamic linker
// binds libzqdc.so's calls to them; by default they pass the question on to
// libzqcore.so.
#pragma once

#include "zqcore.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace zqtest {

// While alive, ownGetFeature answers 0 for any mask that shares a bit with `denied`.
class DenyFeatures {
 public:
  explicit DenyFeatures(uint64_t denied);
  ~DenyFeatures();
  DenyFeatures(const DenyFeatures&) = delete;
  DenyFeatures& operator=(const DenyFeatures&) = delete;

 private:
  uint64_t previous_;
};

// While alive, zqGetKernelSet answers at most `cap` (a ZQ_KERNELS_* value).
class CapKernelSet {
 public:
  explicit CapKernelSet(int32_t cap);
  ~CapKernelSet();
  CapKernelSet(const CapKernelSet&) = delete;
  CapKernelSet& operator=(const CapKernelSet&) = delete;

 private:
  int32_t previous_;
};

// The core library's own answer: the widest set this machine runs (under ZQ_CPU).
int32_t machine_kernel_set();

// Every kernel set, for tests that run once per set, and a set's name as a
// test name ("avx2_vpclmul").
inline constexpr int32_t kEveryKernelSet[] = {ZQ_KERNELS_AVX2, ZQ_KERNELS_AVX2_VPCLMUL, ZQ_KERNELS_AVX512};
inline std::string kernel_set_test_name(int32_t set) {
  std::string name = zqKernelSetName(set);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// How many times libzqdc.so asked since the last reset (to show it asks on every call).
uint64_t feature_queries();
void reset_feature_queries();

}  // namespace zqtest

// Skips the running test, naming the set, when this machine (or ZQ_CPU) lacks it.
#define ZQ_SKIP_UNLESS_KERNEL_SET(set) \
  if ((set) > zqtest::machine_kernel_set()) \
  GTEST_SKIP() << "kernel set " << zqKernelSetName(set) << " is not available on this machine (or ZQ_CPU)"

