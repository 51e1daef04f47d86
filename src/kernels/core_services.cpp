// core_services.cpp - thin wrappers over the core-services library.

#include "kernels/core_services.hpp"

namespace zq::kernels {

bool largest_cache_size(int32_t* size_bytes) { return zqGetMaxCacheSizeB(size_bytes) == 0; }

}  // namespace zq::kernels
