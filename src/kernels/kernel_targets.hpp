// kernel_targets.hpp - the target attributes of the wider kernel sets. The
// library is compiled for x86-64-v3; a kernel of a wider set carries its
// set's attribute function by function, so that nothing else in its file
// (nor any inline function it shares with other files) is compiled for more
// than the baseline. Such a kernel runs only once the core library has named
// its set (kernels::kernel_set()).
#pragma once

#define ZQ_TARGET_AVX2_VPCLMUL __attribute__((target("avx2,bmi2,pclmul,vpclmulqdq")))
#define ZQ_TARGET_AVX512 \
  __attribute__((target("avx2,bmi2,pclmul,vpclmulqdq,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))

// The compiler's own AVX-512 cast, extract and reduce intrinsics start from an
// undefined vector, which its flow analysis reports as uninitialised in every
// file that uses them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
