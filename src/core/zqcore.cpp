// zqcore.cpp - processor-feature, largest-cache and kernel-set queries.
// Features come from the C library's record of what the processor and the
// kernel enable (filled by the loader before any of our code runs), so no
// query traps on a CPUID instruction under a hypervisor; cache sizes are read
// from CPUID, which only the large-copy paths ask for, anew each time. The
// feature mask and the kernel set (CPUID and XGETBV) are worked out on the
// first question and kept in one atomic word each, so that a question costs
// one load: racing first callers compute and store the same answer.

#include "zqcore.h"

#include <cpuid.h>
// The C library's processor header spells its result type _Bool, which g++
// accepts in C++ and clang++ does not.
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#endif
#include <sys/platform/x86.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// Walks a deterministic cache-parameters leaf (leaf 4, or the extended leaf
// 0x8000001D where leaf 4 describes nothing): each sub-leaf describes one
// cache (ways, partitions, line size, sets) until the type field reads 0.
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
    // Extended leaf 0x80000006: level-2 size in ECX, level-3 size in EDX.
    const int64_t l2 = int64_t{r.ecx >> 16} << 10;          // KiB units
    const int64_t l3 = int64_t{r.edx >> 18} * (512 << 10);  // 512 KiB units
    size = std::max(l2, l3);
  }
  if (size <= 0) size = kPlausibleCacheBytes;
  return std::min<int64_t>(size, INT32_MAX);
}

// --- kernel set -----------------------------------------------------------

// Leaf 1 ECX.
constexpr uint32_t kLeaf1Pclmul = 1u << 1, kLeaf1Osxsave = 1u << 27, kLeaf1Avx = 1u << 28;
// Leaf 7 sub-leaf 0 EBX and ECX.
constexpr uint32_t kLeaf7Avx2 = 1u << 5, kLeaf7Bmi2 = 1u << 8, kLeaf7Avx512f = 1u << 16, kLeaf7Avx512bw = 1u << 30,
                   kLeaf7Avx512vl = 1u << 31;
constexpr uint32_t kLeaf7Avx512vbmi = 1u << 1, kLeaf7Vpclmul = 1u << 10, kLeaf7Avx512vnni = 1u << 11;
// XGETBV(0): the register state the operating system saves on a switch.
constexpr uint64_t kXcrYmm = 0x6;    // SSE and AVX (upper halves of 256-bit registers)
constexpr uint64_t kXcrZmm = 0xE0;   // opmask, upper halves of zmm0-15, zmm16-31

uint64_t xgetbv0() {
  uint32_t lo, hi;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t{hi} << 32) | lo;
}

int32_t detected_kernel_set() {
  if (max_leaf(0) < 7) return ZQ_KERNELS_AVX2;
  const Regs l1 = cpuid(1);
  if ((l1.ecx & kLeaf1Osxsave) == 0 || (l1.ecx & kLeaf1Avx) == 0) return ZQ_KERNELS_AVX2;
  const uint64_t xcr = xgetbv0();
  const Regs l7 = cpuid(7, 0);
  const bool avx2 = (l7.ebx & kLeaf7Avx2) && (l7.ebx & kLeaf7Bmi2) && (xcr & kXcrYmm) == kXcrYmm;
  const bool vpclmul = avx2 && (l1.ecx & kLeaf1Pclmul) && (l7.ecx & kLeaf7Vpclmul);
  if (!vpclmul) return ZQ_KERNELS_AVX2;
  constexpr uint32_t kAvx512 = kLeaf7Avx512f | kLeaf7Avx512bw | kLeaf7Avx512vl;
  constexpr uint32_t kAvx512Ecx = kLeaf7Avx512vbmi | kLeaf7Avx512vnni;
  const bool avx512 = (l7.ebx & kAvx512) == kAvx512 && (l7.ecx & kAvx512Ecx) == kAvx512Ecx && (xcr & kXcrZmm) == kXcrZmm;
  return avx512 ? ZQ_KERNELS_AVX512 : ZQ_KERNELS_AVX2_VPCLMUL;
}

// The cap that ZQ_CPU names; no cap when it is unset or empty.
int32_t environment_cap() {
  const char* text = std::getenv("ZQ_CPU");
  if (text == nullptr || *text == 0) return ZQ_KERNELS_AVX512;
  for (int32_t set : {ZQ_KERNELS_AVX2, ZQ_KERNELS_AVX2_VPCLMUL, ZQ_KERNELS_AVX512})
    if (std::strcmp(text, zqKernelSetName(set)) == 0) return set;
  return ZQ_KERNELS_AVX2;
}

constexpr int32_t kNotYetKnown = -1;
std::atomic<int32_t> g_kernel_set{kNotYetKnown};
constexpr uint64_t kFeaturesNotYetKnown = ~uint64_t{0};
std::atomic<uint64_t> g_features{kFeaturesNotYetKnown};

}  // namespace
}  // namespace zq::core

extern "C" int32_t ownGetFeature(uint64_t mask) {
  uint64_t features = zq::core::g_features.load(std::memory_order_relaxed);
  if (features == zq::core::kFeaturesNotYetKnown) {
    features = zq::core::detected_features();
    zq::core::g_features.store(features, std::memory_order_relaxed);
  }
  return mask != 0 && (features & mask) == mask ? 1 : 0;
}

extern "C" int32_t zqGetMaxCacheSizeB(int32_t* pSize) {
  if (pSize == nullptr) return -8;
  *pSize = static_cast<int32_t>(zq::core::largest_cache_bytes());
  return 0;
}

extern "C" int32_t zqGetKernelSet(void) {
  int32_t set = zq::core::g_kernel_set.load(std::memory_order_relaxed);
  if (set == zq::core::kNotYetKnown) {
    set = std::min(zq::core::detected_kernel_set(), zq::core::environment_cap());
    zq::core::g_kernel_set.store(set, std::memory_order_relaxed);
  }
  return set;
}
