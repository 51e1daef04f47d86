// feature_override.cpp - the test binaries' own ownGetFeature.

#include "support/feature_override.hpp"

#include <dlfcn.h>

#include <atomic>

namespace zqtest {
namespace {
std::atomic<uint64_t> g_denied{0};
std::atomic<uint64_t> g_queries{0};
}  // namespace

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
