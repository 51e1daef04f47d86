/* zqcore.h - core services imported by zqdc: processor features, cache size
 * and the widest kernel set to run. A separate shared library, so that a
 * program (or a test) can answer these questions in its own way. */
#ifndef ZQCORE_H
#define ZQCORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Feature masks that zqdc asks about. */
#define ZQ_FEATURE_CLMUL 0x800u /* carry-less multiplication (PCLMULQDQ) */
#define ZQ_FEATURE_CRC32C 0x80u /* the SSE4.2 CRC-32C instruction */

/* Returns non-zero when the processor has every feature in `mask`. Safe to
 * call from any thread at any time. */
__attribute__((visibility("default"))) int32_t ownGetFeature(uint64_t mask);

/* Stores the size in bytes of the largest processor cache in *pSize and
 * returns 0; returns -8 for a null pointer. Where CPUID describes no cache a
 * plausible fixed size is reported. */
__attribute__((visibility("default"))) int32_t zqGetMaxCacheSizeB(int32_t* pSize);

/* Kernel sets, narrowest first. Each includes everything below it. */
#define ZQ_KERNELS_AVX2 0         /* AVX2 and BMI2: every x86-64-v3 processor */
#define ZQ_KERNELS_AVX2_VPCLMUL 1 /* and 256-bit VPCLMULQDQ */
#define ZQ_KERNELS_AVX512 2       /* AVX-512 F, BW, VL, VBMI and VNNI with 512-bit VPCLMULQDQ */

/* Returns the widest kernel set that both the processor (CPUID) and the
 * operating system (XGETBV: the vector and mask registers it saves) support,
 * capped by the environment variable ZQ_CPU when it is set and not empty:
 * "avx2", "avx2-vpclmul" or "avx512" (a cap above what the machine has
 * changes nothing; any other text caps at ZQ_KERNELS_AVX2, the set every
 * machine runs). Worked out once per process, on the first call; safe to
 * call from any thread at any time. The answer only selects among kernels
 * that give identical results. */
__attribute__((visibility("default"))) int32_t zqGetKernelSet(void);

/* "avx2", "avx2-vpclmul" or "avx512"; "unknown" for any other value. */
static inline const char* zqKernelSetName(int32_t set) {
  return set == ZQ_KERNELS_AVX2           ? "avx2"
         : set == ZQ_KERNELS_AVX2_VPCLMUL ? "avx2-vpclmul"
         : set == ZQ_KERNELS_AVX512       ? "avx512"
                                          : "unknown";
}

#ifdef __cplusplus
}
#endif

#endif
