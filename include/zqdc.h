/*
 * zqdc.h - public interface of zqdc, a library of lossless data-compression
 * primitives: checksums, LZ4, LZO1X, LZSS, the pieces of Deflate/Inflate and
 * the stages of the bzip2 pipeline.
 *
 * Conventions shared by every function:
 *  - Every function except zqdcGetLibVersion returns a ZqStatus: 0 success,
 *    a positive warning (the operation stopped early; what it produced is valid
 *    and the in/out arguments say how far it got) or a negative error.
 *  - Arguments are checked in a fixed order before anything is read or
 *    written: null pointers (zqStsNullPtr), then sizes (zqStsBadSize), then
 *    modes and levels (zqStsBadArg). The first failure is returned and
 *    nothing is written.
 *  - The library works only on memory that the caller passes. It allocates
 *    nothing, starts no threads, keeps no mutable global data and needs no
 *    initialisation. Calls may run concurrently as long as no two of them
 *    share a state record, table or output buffer.
 *  - Lengths, capacities, positions and sizes are signed 32-bit unless a
 *    function says otherwise.
 */
#ifndef ZQDC_H
#define ZQDC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define ZQDC_API __declspec(dllimport)
#else
#define ZQDC_API __attribute__((visibility("default")))
#endif

/* ------------------------------------------------------------------------ */
/* Status codes                                                             */
/* ------------------------------------------------------------------------ */

typedef int32_t ZqStatus;

enum {
  zqStsOk = 0,                /* success */
  zqStsSrcEnded = 32,         /* warning: input ended before the operation could complete */
  zqStsDstFull = 33,          /* warning: output space filled before the input was used up */
  zqStsSortLimit = 47,        /* warning: the select sort exceeded its work limit */
  zqStsHuffLenOverflow = -1,  /* code lengths cannot be brought within the length limit */
  zqStsError = -2,            /* inconsistent input or state with no more specific code */
  zqStsBadShift = -32,        /* internal only; never returned by an exported function */
  zqStsBadArg = -5,           /* a level, method or parameter outside its values */
  zqStsBadSize = -6,          /* a length, count, size or index outside its range */
  zqStsNullPtr = -8,          /* a required pointer is null */
  zqStsBadStream = -200,      /* compressed data or code-length description is corrupt */
  zqStsLzoBadStream = -214    /* the LZO data is corrupt */
};

/* ------------------------------------------------------------------------ */
/* Version                                                                  */
/* ------------------------------------------------------------------------ */

typedef struct ZqLibraryVersion {
  int32_t major;         /* 2018 */
  int32_t minor;         /* 0 */
  int32_t update;        /* 2 */
  int32_t revision;      /* 57678 */
  char targetCode[4];    /* processor target of this build: "n0" and two zero bytes */
  const char* name;      /* "zqDC Velox (n0)" */
  const char* version;   /* "2018.0.2 (r57678)" */
  const char* buildDate; /* "Jan 23 2018" */
} ZqLibraryVersion;

/* Returns the library's constant version record: never null, the same
 * pointer on every call. Do not write through it or free it. */
ZQDC_API const ZqLibraryVersion* zqdcGetLibVersion(void);

/* ------------------------------------------------------------------------ */
/* Checksums                                                                */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* LZ4                                                                      */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* LZO1X                                                                    */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* LZSS                                                                     */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Inflate                                                                  */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Deflate                                                                  */
/* ------------------------------------------------------------------------ */

/* One entry of a Deflate code table, or one occurrence count: `value` is a
 * count, or a code with its first transmitted bit in bit 0; `codeLen` is the
 * code's length in bits (0: the symbol has no code). */
typedef struct ZqDeflateHuffEntry {
  uint16_t value;
  uint16_t codeLen;
} ZqDeflateHuffEntry;

/* Search parameters of the LZ77 matchers. */
typedef struct ZqDeflateLZ77Params {
  int32_t maxChain; /* most candidates examined per position; 0: single-probe mode */
  int32_t goodLen;  /* a match this long shortens the rest of the search to maxChain >> 2 */
  int32_t niceLen;  /* a match this long ends the search */
  int32_t lazyLen;  /* greedy: longest match whose inner positions are hashed; lazy: no search past this */
} ZqDeflateLZ77Params;

/* --- Deflate: LZ77 matching and Huffman coding --------------------------- */

/* --- Deflate: fastest encoder, its tables and headers -------------------- */

/* ------------------------------------------------------------------------ */
/* bzip2 stages                                                             */
/* ------------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* ZQDC_H */
