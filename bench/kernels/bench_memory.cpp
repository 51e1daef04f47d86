// bench_memory.cpp - zqbench_memory: the library's memory primitives (the
// unexported kernels the codecs share, linked from the library's objects)
// against the C library's memcpy, memmove and memset, at 64 B, 4 KiB,
// 256 KiB and 64 MiB, under each kernel set this machine runs. The C
// library picks its own widest code, so the ratio compares like with like.

#include "kernels/memory.hpp"
#include "zqcore.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

int32_t g_cap = ZQ_KERNELS_AVX512;

// The core library's answer, found once before any timing: the stand-in
// below sits in the path of every timed call of ours and should cost no more
// than the real query does.
using KernelSetFn = int32_t (*)();
const KernelSetFn g_real_kernel_set = reinterpret_cast<KernelSetFn>(dlsym(RTLD_NEXT, "zqGetKernelSet"));

int32_t machine_set() { return g_real_kernel_set ? g_real_kernel_set() : ZQ_KERNELS_AVX2; }

// Best of several rounds, each repeating fn for at least a few milliseconds.
double bytes_per_second(const std::function<void()>& fn, size_t bytes) {
  double best = 1e30;
  const int rounds = bytes >= (size_t{1} << 24) ? 7 : 25;
  for (int r = 0; r < rounds; ++r) {
    size_t calls = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
      fn();
      ++calls;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.004);
    best = std::min(best, seconds / double(calls));
  }
  return double(bytes) / best;
}

void row(const char* name, size_t size, double ours, double peer) {
  std::printf("  %-34s %9zu B  %9.1f  %9.1f MB/s   %.2fx\n", name, size, ours / 1e6, peer / 1e6, ours / peer);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t zqGetKernelSet(void) {
  return std::min(machine_set(), g_cap);
}

int main() {
  std::printf("memory primitives against the C library (ours, C library, ratio)\n");
  const size_t sizes[] = {64, 4096, 256 << 10, 64 << 20};
  const size_t largest = 64 << 20;
  std::vector<uint8_t> a(largest + 4096, 1), b(largest + 4096, 2);
  // Page-aligned plus a cache line, as buffers of a codec tend to be.
  uint8_t* src = a.data() + (4096 - reinterpret_cast<uintptr_t>(a.data()) % 4096) + 64;
  uint8_t* dst = b.data() + (4096 - reinterpret_cast<uintptr_t>(b.data()) % 4096) + 64 + 16;
  volatile uint8_t sink = 0;
  for (int32_t set = machine_set(); set >= ZQ_KERNELS_AVX2; --set) {
    g_cap = set;
    std::printf("kernel set %s\n", zqKernelSetName(set));
    for (size_t n : sizes) {
      const int32_t count = int32_t(n);
      row("copy_bytes / memcpy", n, bytes_per_second([&] { zq::kernels::copy_bytes(src, dst, count); sink = dst[0]; }, n),
          bytes_per_second([&] { std::memcpy(dst, src, n); sink = dst[0]; }, n));
      row("move_bytes / memmove (overlap +8)", n,
          bytes_per_second([&] { zq::kernels::move_bytes(dst, dst + 8, count); sink = dst[0]; }, n),
          bytes_per_second([&] { std::memmove(dst + 8, dst, n); sink = dst[0]; }, n));
      row("move_bytes / memmove (overlap -8)", n,
          bytes_per_second([&] { zq::kernels::move_bytes(dst + 8, dst, count); sink = dst[0]; }, n),
          bytes_per_second([&] { std::memmove(dst, dst + 8, n); sink = dst[0]; }, n));
      row("fill_bytes / memset", n, bytes_per_second([&] { zq::kernels::fill_bytes(0x5A, dst, count); sink = dst[0]; }, n),
          bytes_per_second([&] { std::memset(dst, 0x5A, n); sink = dst[0]; }, n));
      row("zero_bytes / memset 0", n, bytes_per_second([&] { zq::kernels::zero_bytes(dst, count); sink = dst[0]; }, n),
          bytes_per_second([&] { std::memset(dst, 0, n); sink = dst[0]; }, n));
    }
  }
  return 0;
}
