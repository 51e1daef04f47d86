// kernel_cap.hpp - the benchmark's cap on the kernel set: the zqbench binary
// answers the library's kernel-set question itself (bench_checksum.cpp), so a
// section can time our functions once per set this machine has.
#pragma once

#include <cstdint>

namespace zqbench {

// The widest set the machine (and ZQ_CPU) allows.
int32_t machine_kernel_set();

// While alive, the library runs no set wider than `cap` (a ZQ_KERNELS_* value).
class KernelCap {
 public:
  explicit KernelCap(int32_t cap);
  ~KernelCap();
  KernelCap(const KernelCap&) = delete;
  KernelCap& operator=(const KernelCap&) = delete;

 private:
  int32_t previous_;
};

}  // namespace zqbench
