// feature_override.hpp - lets a test make the core library answer "no" for a
// processor feature. Every test binary defines its own ownGetFeature and
// exports it, so the dynamic linker binds libzqdc.so's calls to it; by default
// it passes the question on to libzqcore.so.
#pragma once

#include <cstdint>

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

// How many times libzqdc.so asked since the last reset (to show it asks on every call).
uint64_t feature_queries();
void reset_feature_queries();

}  // namespace zqtest
