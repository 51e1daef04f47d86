// core_services.hpp - the two questions zqdc asks the core-services library:
// does the processor have a feature, and how large is its largest cache.
#pragma once

#include <cstdint>

namespace zq::kernels {

inline constexpr uint64_t kFeatureClmul = 0x800;   // carry-less multiplication
inline constexpr uint64_t kFeatureCrc32c = 0x80;   // the CRC-32C instruction

// Asked anew on every call; the answer only selects among equivalent paths.
bool has_feature(uint64_t mask);

// True and the size in bytes when the core library answers with status 0.
bool largest_cache_size(int32_t* size_bytes);

}  // namespace zq::kernels
