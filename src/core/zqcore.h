/* zqcore.h - core services imported by zqdc: processor features and cache size.
 * A separate shared library, so that a program (or a test) can answer these
 * questions in its own way. */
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

#ifdef __cplusplus
}
#endif

#endif
