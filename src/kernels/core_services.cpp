// core_services.cpp - thin wrappers over the core-services library.

#include "kernels/core_services.hpp"

namespace zq::kernels {

bool has_feature(uint64_t mask) { return ownGetFeature(mask) != 0; }

bool largest_cache_size(int32_t* size_bytes) { return zqGetMaxCacheSizeB(size_bytes) == 0; }

KernelSet kernel_set() {
  const int32_t set = zqGetKernelSet();
  return set == ZQ_KERNELS_AVX512 || set == ZQ_KERNELS_AVX2_VPCLMUL ? KernelSet(set) : KernelSet::Avx2;
}

}  // namespace zq::kernels
