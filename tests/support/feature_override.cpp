// feature_override.cpp - the test binaries' own ownGetFeature and zqGetKernelSet.

#include "support/feature_override.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <climits>

namespace zqtest {
namespace {
// Answers the core library's two processor questions, passing them on through dlsym unless a guard
// object narrows the answer. The guards share these process-wide atomics: each keeps the old value
// and its destructor puts it back, so nested guards must end in reverse order of creation.
std::atomic<uint64_t> g_denied{0};
std::atomic<uint64_t> g_queries{0};
std::atomic<int32_t> g_kernel_cap{INT32_MAX};

using KernelSetFn = int32_t (*)();
KernelSetFn real_kernel_set() {
  // RTLD_NEXT skips this binary's own exported definition, which would otherwise call itself
  // without end.
  static const KernelSetFn real = reinterpret_cast<KernelSetFn>(dlsym(RTLD_NEXT, "zqGetKernelSet"));
  return real;
}
}  // namespace

CapKernelSet::CapKernelSet(int32_t cap) : previous_(g_kernel_cap.exchange(cap)) {}
CapKernelSet::~CapKernelSet() { g_kernel_cap = previous_; }

int32_t machine_kernel_set() { return real_kernel_set() ? real_kernel_set()() : 0; }

// Adds to the bits already denied: with 1 denied, denying 2 stores 3 and keeps 1 to restore.
DenyFeatures::DenyFeatures(uint64_t denied) : previous_(g_denied.exchange(g_denied | denied)) {}
DenyFeatures::~DenyFeatures() { g_denied = previous_; }

uint64_t feature_queries() { return g_queries; }
void reset_feature_queries() { g_queries = 0; }

}  // namespace zqtest

extern "C" __attribute__((visibility("default"))) int32_t ownGetFeature(uint64_t mask) {
  ++zqtest::g_queries;
  if (mask & zqtest::g_denied) return 0;
  using Fn = int32_t (*)(uint64_t);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "ownGetFeature"));
  return real ? real(mask) : 0;
}

extern "C" __attribute__((visibility("default"))) int32_t zqGetKernelSet(void) {
  return std::min(zqtest::machine_kernel_set(), zqtest::g_kernel_cap.load());
}
