// core_services.hpp - the questions zqdc asks the core-services library: does
// the processor have a feature, how large is its largest cache, and which is
// the widest kernel set to run.
#pragma once

#include "zqcore.h"

#include <cstdint>

namespace zq::kernels {

// The feature masks, as the core library defines them.
inline constexpr uint64_t kFeatureClmul = ZQ_FEATURE_CLMUL;    // carry-less multiplication
inline constexpr uint64_t kFeatureCrc32c = ZQ_FEATURE_CRC32C;  // the CRC-32C instruction

// The core library's functions are called through its global offset table
// entries directly (no stub): the CRC entry points ask on every call. (Only
// GCC has the attribute; other compilers keep the stub.)
#if defined(__GNUC__) && !defined(__clang__)
#define ZQ_CORE_CALL __attribute__((noplt))
#else
#define ZQ_CORE_CALL
#endif
extern "C" ZQ_CORE_CALL int32_t ownGetFeature(uint64_t mask);
extern "C" ZQ_CORE_CALL int32_t zqGetKernelSet(void);

// Asked anew on every call; the answer only selects among equivalent paths.
inline bool has_feature(uint64_t mask) { return ownGetFeature(mask) != 0; }

// True and the size in bytes when the core library answers with status 0.
bool largest_cache_size(int32_t* size_bytes);

// Kernel sets, narrowest first; each includes the ones below it.
enum class KernelSet : int32_t {
  Avx2 = ZQ_KERNELS_AVX2,               // every x86-64-v3 processor
  Avx2Vpclmul = ZQ_KERNELS_AVX2_VPCLMUL,  // and 256-bit carry-less multiplication
  Avx512 = ZQ_KERNELS_AVX512,           // AVX-512 F/BW/VL/VBMI/VNNI and 512-bit carry-less multiplication
};

// The widest set the processor, the operating system and the core library
// allow, asked anew on every call (the core library works it out once). An
// answer outside the known sets counts as Avx2.
inline KernelSet kernel_set() {
  const int32_t set = zqGetKernelSet();
  return set == ZQ_KERNELS_AVX512 || set == ZQ_KERNELS_AVX2_VPCLMUL ? KernelSet(set) : KernelSet::Avx2;
}

}  // namespace zq::kernels
