// zqcore.cpp - processor-feature and largest-cache queries. Features come from
// the C library's record of what the processor and the kernel enable (filled
// by the loader before any of our code runs), so a query costs a few loads
// rather than a trapping CPUID instruction under a hypervisor; cache sizes are
// read from CPUID, which only the large-copy paths ask for. Nothing is cached
// here, so concurrent callers need no coordination.

#include "zqcore.h"

#include <cpuid.h>
// The C library's processor header spells its result type _Bool, which g++
// accepts in C++ and clang++ does not.
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#endif
#include <sys/platform/x86.h>

#include <algorithm>
#include <cstdint>

namespace zq::core {
namespace {

struct Regs {
  uint32_t eax, ebx, ecx, edx;
};

Regs cpuid(uint32_t leaf, uint32_t subleaf = 0) {
  Regs r{};
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

uint32_t max_leaf(uint32_t base) { return cpuid(base).eax; }

// SSE4.2 carries the CRC-32C instruction.
uint64_t detected_features() {
  uint64_t mask = 0;
  if (CPU_FEATURE_ACTIVE(PCLMULQDQ)) mask |= ZQ_FEATURE_CLMUL;
  if (CPU_FEATURE_ACTIVE(SSE4_2)) mask |= ZQ_FEATURE_CRC32C;
  return mask;
}

// Walks a deterministic cache-parameters leaf (4 on Intel, 0x8000001D on AMD):
// each sub-leaf describes one cache until the type field reads 0.
int64_t largest_cache_from_leaf(uint32_t leaf) {
  int64_t largest = 0;
  for (uint32_t sub = 0; sub < 16; ++sub) {
    const Regs r = cpuid(leaf, sub);
    if ((r.eax & 0x1F) == 0) break;
    const int64_t ways = ((r.ebx >> 22) & 0x3FF) + 1;
    const int64_t partitions = ((r.ebx >> 12) & 0x3FF) + 1;
    const int64_t line = (r.ebx & 0xFFF) + 1;
    const int64_t sets = int64_t{r.ecx} + 1;
    largest = std::max(largest, ways * partitions * line * sets);
  }
  return largest;
}

// Fallback when no leaf describes the caches: a mid-range server L3.
constexpr int64_t kPlausibleCacheBytes = int64_t{32} << 20;

int64_t largest_cache_bytes() {
  int64_t size = 0;
  if (max_leaf(0) >= 4) size = largest_cache_from_leaf(4);
  if (size == 0 && max_leaf(0x80000000u) >= 0x8000001Du) size = largest_cache_from_leaf(0x8000001Du);
  if (size == 0 && max_leaf(0x80000000u) >= 0x80000006u) {
    const Regs r = cpuid(0x80000006u);
    const int64_t l2 = int64_t{r.ecx >> 16} << 10;          // KiB units
    const int64_t l3 = int64_t{r.edx >> 18} * (512 << 10);  // 512 KiB units
    size = std::max(l2, l3);
  }
  if (size <= 0) size = kPlausibleCacheBytes;
  return std::min<int64_t>(size, INT32_MAX);
}

}  // namespace
}  // namespace zq::core

extern "C" int32_t ownGetFeature(uint64_t mask) {
  return mask != 0 && (zq::core::detected_features() & mask) == mask ? 1 : 0;
}

extern "C" int32_t zqGetMaxCacheSizeB(int32_t* pSize) {
  if (pSize == nullptr) return -8;
  *pSize = static_cast<int32_t>(zq::core::largest_cache_bytes());
  return 0;
}
