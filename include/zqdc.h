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

/* Every checksum continues from a running value that the caller keeps between
 * calls, so a stream may be fed in pieces of any size: the final value is the
 * same as for one call over the whole stream. The CRC functions choose, on
 * every call, between a table path and faster paths using processor
 * instructions, by asking the core library for the processor's features;
 * the folding paths and Adler-32 also run at the width of the kernel set
 * that the core library names (zqGetKernelSet: AVX2, AVX2 with 256-bit
 * carry-less multiplication, or AVX-512; a program can cap it with the
 * environment variable ZQ_CPU, which the core library reads, never zqdc).
 * Every path gives the same value for every input. No path reads a byte
 * outside [src, src + len), whatever the alignment of src. */

/* zqsAdler32_8u() adds `len` bytes at `src` to the Adler-32 checksum of
 * RFC 1950 (the zlib wrapper's checksum) held in *adler.
 *
 * src:   the bytes to add, or NULL to start a new checksum.
 * len:   number of bytes at src; 0 or below adds no bytes (not an error).
 * adler: in/out running value: sum A (1 plus the bytes, modulo 65521) in the
 *        low 16 bits, sum B (the sum of the successive A, modulo 65521) in the
 *        high 16 bits. The value of no data is 1. No inversion is applied.
 *
 * Returns:
 *   zqStsNullPtr if adler is NULL (even when src is NULL too); nothing written.
 *   zqStsOk      otherwise. With src NULL, *adler is set to 1 whatever it held
 *                and whatever len is. Otherwise *adler is the checksum after
 *                the len bytes; with no byte added it is the incoming value
 *                with each half reduced modulo 65521 (a value this function
 *                produced comes back unchanged). Any incoming value is
 *                accepted, halves of 65521 or more included. */
ZQDC_API ZqStatus zqsAdler32_8u(const uint8_t* src, int32_t len, uint32_t* adler);

/* zqsCRC32_8u() updates the CRC-32 of RFC 1952 (gzip; the value of zlib's
 * crc32()) with `len` bytes at `src`. Polynomial 0x04C11DB7, least
 * significant bit first.
 *
 * src: the bytes to add.
 * len: number of bytes at src, at least 1.
 * crc: in/out running value: the finished CRC of all data so far, final
 *      complement included. A new stream starts from 0.
 *
 * Returns zqStsNullPtr if src or crc is NULL, else zqStsBadSize if len is
 * below 1, else zqStsOk with *crc updated. On an error *crc is unchanged. */
ZQDC_API ZqStatus zqsCRC32_8u(const uint8_t* src, int32_t len, uint32_t* crc);

/* zqsCRC32_BZ2_8u() updates the CRC of the bzip2 format with `len` bytes at
 * `src`: polynomial 0x04C11DB7, most significant bit first. Arguments, value
 * convention (finished CRC, a new stream starts from 0) and statuses as for
 * zqsCRC32_8u(). */
ZQDC_API ZqStatus zqsCRC32_BZ2_8u(const uint8_t* src, int32_t len, uint32_t* crc);

/* zqsCRC32C_8u() updates a CRC-32C register (RFC 3720, Castagnoli polynomial
 * 0x1EDC6F41, least significant bit first) with `len` bytes at `src`.
 *
 * src: the bytes to add.
 * len: number of bytes at src, unsigned: any length from 1 to 4294967295.
 * crc: in/out bare register: no complement is applied on entry or exit. For
 *      the RFC 3720 value start the register at 0xFFFFFFFF and complement the
 *      value after the last piece.
 *
 * Returns zqStsNullPtr if src or crc is NULL, else zqStsBadSize if len is 0,
 * else zqStsOk with *crc updated. On an error *crc is unchanged. */
ZQDC_API ZqStatus zqsCRC32C_8u(const uint8_t* src, uint32_t len, uint32_t* crc);

/* ------------------------------------------------------------------------ */
/* LZ4                                                                      */
/* ------------------------------------------------------------------------ */

/*
 * Blocks of the LZ4 block format: a series of sequences, each a token (high
 * nibble: literal count, low nibble: match length - 4; a nibble of 15 is
 * followed by extension bytes, each 255 meaning "add 255 and read on"), the
 * literals, a 16-bit little-endian offset and the match-length extension. The
 * last sequence holds literals only. No header, checksum or end marker: the
 * caller writes any frame around the blocks.
 */

/*
 * zqsDecodeLZ4_8u() decodes one whole LZ4 block.
 *
 * pSrc, srcLen: the block, srcLen >= 1 bytes.
 * pDst: the output buffer.
 * pDstLen: in: the capacity of pDst in bytes (>= 1); out: the number of bytes
 *   decoded on zqStsOk, -1 on the warnings 32 and 33; untouched on errors.
 *
 * Returns:
 *   zqStsOk        the block decoded; an output that fills the capacity exactly
 *                  is a success.
 *   zqStsDstFull   (33) a literal run or match would pass the capacity.
 *                  Everything decoded before that sequence is in pDst (and
 *                  the failing sequence's literals when its match failed).
 *   zqStsSrcEnded  (32) a literal run passes the end of the source.
 *   zqStsBadStream (-200, our choice) the block is corrupt in a way that would
 *                  make a decoder leave the caller's buffers: a match offset
 *                  that reaches before pDst, or a source that ends inside a
 *                  length extension or a match offset. What pDst holds is
 *                  then unspecified (inside the capacity).
 *   zqStsNullPtr, zqStsBadSize: nothing written.
 *
 * The decoder never reads outside [pSrc, pSrc + srcLen) nor writes outside
 * [pDst, pDst + capacity). Bytes after the decoded length but inside the
 * capacity may be overwritten (fewer than 32 past the end of any sequence's
 * output). An offset of 0 is accepted: its match writes nothing and the
 * output position still advances, so those bytes keep what they held.
 * A block may end directly after a match, and the format's end-of-block
 * margins are not enforced (other decoders refuse a match that ends within
 * 5 bytes of the capacity or a length extension within 5 bytes of the source
 * end, and take a literal run ending within 12 bytes of the capacity as the
 * last one): this decoder checks lengths only against the capacity and the
 * source, so such blocks decode. A length however large (even
 * past the signed 32-bit range) that passes the capacity or the source gives
 * 33 or 32 as above; lengths are not otherwise checked.
 */
ZQDC_API ZqStatus zqsDecodeLZ4_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen);

/*
 * zqsDecodeLZ4Dict_8u() decodes one LZ4 block whose matches may reach into a
 * dictionary or into earlier output in the same destination buffer.
 *
 * pSrc: the block.
 * pSrcLen: the number of block bytes (>= 1). Without a dictionary it also
 *   receives, on zqStsOk, 32 and 33, the number of source bytes read when
 *   decoding stopped; with a dictionary it is only read.
 * pDst: the start of the destination buffer: positions count from here.
 * dstPos: the position in pDst where this block's bytes go. Not validated:
 *   keep it inside the buffer (0 <= dstPos).
 * pDstLen: in: the capacity counted from pDst + dstPos (>= 1); out: as for
 *   zqsDecodeLZ4_8u.
 * pDict, dictLen: the dictionary, or null / 0 for none.
 *
 * Without a dictionary (pDict null or dictLen 0) this is zqsDecodeLZ4_8u at
 * pDst + dstPos, with matches also reaching back into the dstPos bytes that
 * the caller left before it (a prefix of earlier output). With a dictionary
 * the dictionary stands in for positions 0 .. dictLen - 1 of pDst (which are
 * never read): a match starting at position q < dictLen copies from
 * pDict + q and, past the dictionary's end, continues from pDst + dictLen;
 * a match at q >= dictLen copies from pDst + q. With dstPos == dictLen the
 * dictionary directly precedes the block's output.
 *
 * Returns as zqsDecodeLZ4_8u; zqStsBadStream (-200) also for an offset
 * that reaches before position 0 (before pDst without a dictionary, before
 * pDict with one). On errors neither length argument is written.
 * zqStsBadSize also for dictLen < 0 with a non-null pDict.
 */
ZQDC_API ZqStatus zqsDecodeLZ4Dict_8u(const uint8_t* pSrc, int32_t* pSrcLen, uint8_t* pDst, int32_t dstPos,
                                      int32_t* pDstLen, const uint8_t* pDict, int32_t dictLen);

/*
 * Fast encoding. ZqLZ4HashTable is caller-owned memory of
 * ZQ_LZ4_HASH_TABLE_BYTES (16384) bytes, the size that
 * zqsEncodeLZ4HashTableGetSize_8u() reports, aligned to 4 bytes. The plain
 * encoders clear it at the start of every call and carry nothing in it
 * between calls; the dictionary encoders keep stream positions in it from
 * one block to the next.
 */
#define ZQ_LZ4_HASH_TABLE_BYTES 16384
typedef uint8_t ZqLZ4HashTable;

/* Stores 16384 (the hash table size in bytes) through pSize. */
ZQDC_API ZqStatus zqsEncodeLZ4HashTableGetSize_8u(int32_t* pSize);

/*
 * Clears the table for a source of srcLen bytes (>= 1): the first 8192 bytes
 * when srcLen < 65536 (4096 16-bit slots), else all 16384 (4096 32-bit
 * slots). zqStsNullPtr, zqStsBadSize (srcLen <= 0) write nothing.
 */
ZQDC_API ZqStatus zqsEncodeLZ4HashTableInit_8u(ZqLZ4HashTable* pHashTable, int32_t srcLen);

/*
 * zqsEncodeLZ4_8u() compresses pSrc[0 .. srcLen) into one self-contained LZ4
 * block at pDst and stores its length through pDstLen (not read on entry).
 * The caller provides room for the longest block,
 * srcLen + srcLen / 255 + 2 bytes; nothing is written past the block that
 * is reported. The last 12 source bytes are always literals and a source of
 * 45 bytes or fewer is one literal-only sequence. The same source always
 * gives the same bytes.
 *
 * The table is cleared first (as zqsEncodeLZ4HashTableInit_8u, 16-bit slots
 * when srcLen < 65536, including srcLen <= 0), so even the argument errors
 * after that step leave it cleared: zqStsNullPtr for a null table (nothing
 * written), then for a null pSrc, pDst or pDstLen; zqStsBadSize for
 * srcLen <= 0.
 */
ZQDC_API ZqStatus zqsEncodeLZ4_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen,
                                  ZqLZ4HashTable* pHashTable);

/*
 * zqsEncodeLZ4Safe_8u() is zqsEncodeLZ4_8u() within a capacity.
 *
 * pSrcLen: in: the source length (>= 1); out: the number of leading source
 *   bytes that the block encodes.
 * pDstLen: in: the capacity of pDst (>= 1); out: the block length.
 *
 * A sequence is written only while its estimated size leaves 9 bytes of the
 * capacity; the block then ends with as many literals as fit. Returns
 * zqStsOk when the whole source was encoded (always so with a capacity of at
 * least the block that zqsEncodeLZ4_8u writes, which it then equals), else
 * zqStsDstFull with a shorter valid block of *pSrcLen source bytes; a
 * capacity of 1 gives the single token 0x00 and a source count of 0.
 * Nothing is written past the reported block.
 *
 * Checks: null pSrcLen, then the table is cleared for *pSrcLen (null table:
 * zqStsNullPtr), null pSrc, pDst, pDstLen; zqStsBadSize for a source length
 * or capacity <= 0.
 */
ZQDC_API ZqStatus zqsEncodeLZ4Safe_8u(const uint8_t* pSrc, int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen,
                                      ZqLZ4HashTable* pHashTable);

/*
 * Dictionary encoding: blocks of a longer stream, whose matches may reach the
 * bytes before the block. The source sits at stream position srcIdx (the
 * number of stream bytes before it); the table, always 4096 32-bit slots
 * here, keeps the stream positions that earlier blocks entered.
 *
 * Prefix form (pDict null or dictLen 0, or a dictionary of srcIdx bytes that
 * ends exactly at pSrc): the srcIdx bytes before pSrc are the history and
 * must be readable. Decode with zqsDecodeLZ4Dict_8u without a dictionary,
 * dstPos = srcIdx, the earlier stream bytes in front of it.
 * Dictionary form: positions before srcIdx are the dictionary's tail (its
 * last byte directly before the source); a match copies from the dictionary
 * or from the source, never both. Decode with zqsDecodeLZ4Dict_8u given the
 * same dictionary and dstPos = dictLen.
 *
 * Offsets are at most 65535. The caller names only history that exists: the
 * prefix form reads every position the table names, from position 0 on.
 */

/* Sets all 4096 32-bit slots to 0. srcLen (>= 1) is only validated. */
ZQDC_API ZqStatus zqsEncodeLZ4DictHashTableInit_8u(ZqLZ4HashTable* pHashTable, int32_t srcLen);

/*
 * zqsEncodeLZ4Dict_8u() encodes srcLen bytes at stream position srcIdx into
 * one block and stores its length through pDstLen. Room as for
 * zqsEncodeLZ4_8u.
 *
 * Handling, in order: the table is prepared first (srcIdx <= 0: every slot
 * set to 0; otherwise every slot above srcIdx - 1 lowered to it, so a slot
 * never names this block's bytes); null table: zqStsNullPtr. Then a negative
 * dictLen with a non-null pDict: zqStsBadSize. Then null pSrc, pDst,
 * pDstLen: zqStsNullPtr; srcLen <= 0: zqStsBadSize; zqStsBadArg for
 * srcIdx < 0 and (our choice) for srcIdx + srcLen beyond INT32_MAX, where
 * stream positions would overflow.
 *
 * With srcIdx = 0 and no dictionary the block is that of zqsEncodeLZ4_8u with
 * 32-bit slots: the same for sources of 65536 bytes or more, possibly
 * different (the wide-slot encoder speeds up through data that does not
 * match) for shorter ones.
 */
ZQDC_API ZqStatus zqsEncodeLZ4Dict_8u(const uint8_t* pSrc, int32_t srcIdx, int32_t srcLen, uint8_t* pDst,
                                      int32_t* pDstLen, ZqLZ4HashTable* pHashTable, const uint8_t* pDict,
                                      int32_t dictLen);

/*
 * zqsEncodeLZ4DictSafe_8u() is zqsEncodeLZ4Dict_8u() within a capacity, with
 * the capacity rule of zqsEncodeLZ4Safe_8u(). pSrcLen: in: the source length;
 * out: the number of source bytes the block encodes. pDstLen: in: the
 * capacity (>= 1, else zqStsBadSize after the source length); out: the block
 * length. Returns zqStsOk or zqStsDstFull. Our choice: the source count is
 * reported through pSrcLen in the dictionary form too, so that a shorter
 * block is usable in both forms.
 */
ZQDC_API ZqStatus zqsEncodeLZ4DictSafe_8u(const uint8_t* pSrc, int32_t srcIdx, int32_t* pSrcLen, uint8_t* pDst,
                                          int32_t* pDstLen, ZqLZ4HashTable* pHashTable, const uint8_t* pDict,
                                          int32_t dictLen);

/*
 * High-compression encoding. Two caller-owned tables persist across the
 * blocks of a stream and are passed as ppHashTables, the address of an array
 * of two table addresses, head table first:
 *   head table:  32768 signed 32-bit entries (ZQ_LZ4HC_HEAD_TABLE_BYTES),
 *   chain table: 65536 signed 32-bit entries (ZQ_LZ4HC_CHAIN_TABLE_BYTES).
 * A stream starts with zqsEncodeLZ4HCHashTableInit_8u(); the encoder never
 * clears them.
 */
#define ZQ_LZ4HC_HEAD_TABLE_BYTES 131072
#define ZQ_LZ4HC_CHAIN_TABLE_BYTES 262144

/* Stores 131072 and 262144 (bytes). A null pointer: zqStsNullPtr, nothing written. */
ZQDC_API ZqStatus zqsEncodeLZ4HCHashTableGetSize_8u(int32_t* pHashTableSize, int32_t* pChainTableSize);

/*
 * Sets every head and chain entry to 0. zqStsNullPtr for a null ppHashTables
 * or table address; the chain table is not touched when the head table
 * address is null (a null chain address comes after the head is cleared).
 */
ZQDC_API ZqStatus zqsEncodeLZ4HCHashTableInit_8u(int32_t** ppHashTables);

/*
 * zqsEncodeLZ4HC_8u() encodes *pSrcLen bytes at stream position srcIdx into
 * one LZ4 block with hash-chain search and a three-match lookahead.
 *
 * pSrc, srcIdx: the source and its stream position. Without a dictionary
 *   every position below srcIdx is read from pSrc - srcIdx + position (the
 *   caller's earlier data directly before pSrc).
 * pSrcLen: the source length (>= 1); stored back unchanged on success.
 * pDst, pDstLen: the destination and its capacity (not validated; <= 0
 *   simply does not fit); receives the block length.
 * ppHashTables: the two tables.
 * pDict, dictLen: optional dictionary: positions below dictLen are read from
 *   pDict + position, and a comparison that runs past its end continues at
 *   position dictLen. Decode with zqsDecodeLZ4Dict_8u given the dictionary
 *   and dstPos = srcIdx. A dictionary of srcIdx bytes that ends at pSrc is
 *   treated as no dictionary.
 * level: 1 (1 search attempt) to 9 (256 attempts); 0 means 9, others are
 *   clamped to 1..9.
 *
 * Returns zqStsOk; or zqStsDstFull when any part of the block does not fit:
 * then neither length is written, pDst holds an unusable partial block, and
 * the tables keep the positions the call entered (a retry may choose other
 * matches). Checks, in order: dictLen < 0 with a non-null pDict:
 * zqStsBadSize; null pointers, including either table address:
 * zqStsNullPtr; *pSrcLen <= 0: zqStsBadSize; zqStsBadArg for srcIdx < 0 and,
 * our choices, for srcIdx + *pSrcLen beyond INT32_MAX and for a separate
 * dictionary with srcIdx < dictLen (source positions would fall inside the
 * dictionary and produce a block that does not decode to the source).
 * Matches reach at most 65534 bytes back.
 */
ZQDC_API ZqStatus zqsEncodeLZ4HC_8u(const uint8_t* pSrc, int32_t srcIdx, int32_t* pSrcLen, uint8_t* pDst,
                                    int32_t* pDstLen, int32_t** ppHashTables, const uint8_t* pDict,
                                    int32_t dictLen, int32_t level);

/* ------------------------------------------------------------------------ */
/* LZO1X                                                                    */
/* ------------------------------------------------------------------------ */

/* Decodes LZO1X data: one stream (ended by the three bytes 11 00 00), several
 * streams back to back (the output of each is appended to the output of the
 * ones before, and back-references may reach into it), or the library's
 * multi-part container, whose parts are independent streams.
 *
 *   pSrc     the compressed bytes
 *   srcLen   their number
 *   pDst     the output buffer
 *   pDstLen  in: the capacity of pDst in bytes; out: the number of bytes
 *            decoded (stored only on zqStsOk)
 *
 * Returns, in this order of checks:
 *   zqStsNullPtr       pSrc, pDst or pDstLen is null; nothing is written.
 *   zqStsOk            srcLen is 0, or the source begins 11 00 00: the
 *                      decoded length 0 is stored (bytes after 11 00 00 are
 *                      ignored). Otherwise the data decoded in full, and the
 *                      decoded length is stored.
 *   zqStsLzoBadStream  the data is corrupt, or decodes to more than the
 *                      capacity. *pDstLen is unchanged; pDst holds whatever
 *                      was decoded before the fault was found.
 *
 * A stream may end with its end marker and nothing after it. Two shorter
 * endings are accepted as well: the input may stop right after the
 * instruction byte of a match (a byte of 16 or more) that follows literals or
 * another match, and right after the byte that follows a stream's opening
 * literal run; that last byte is not executed. A stream's first byte is never
 * such an instruction byte (see the stream start below), so a source of the
 * single byte 16 or 17 is zqStsLzoBadStream. Callers that know the decoded
 * size should compare it with *pDstLen, which is the only way to notice a
 * stream cut short at one of those two places.
 *
 * The stream start: a first byte t of 17 or more opens a literal run of
 * t - 17 bytes (17 opens an empty one), 16 is corrupt, and a byte below 16
 * opens a literal run as an instruction byte below 16 does elsewhere. The byte
 * after the opening run is an instruction.
 *
 * The multi-part container: byte 0 is 0x55, byte 1 the number of parts n
 * (1..32), byte 2 is n XOR 0x55, bytes 3..6 the total decoded length
 * (little-endian); for n >= 2 the compressed length of each part but the last
 * follows (4 bytes each, little-endian), then the parts back to back, the last
 * running to the end of the source. It is recognised only when part 0 lies
 * inside the source and ends with 11 00 00; anything else is a single stream.
 * A stream whose opening literal run is 68 bytes long starts with 0x55 too,
 * and its literals (the data it holds) can form a header and parts that
 * decode. So that every stream an encoder writes decodes to what it was
 * given, a source is read as a container only when it does not decode as
 * single streams: the status, the stored length and pDst are those of the
 * reading that succeeded; when both fail, pDst holds what either wrote.
 * With q = total / n, part i < n - 1 decodes into the q bytes at i * q and the
 * last part into the q + total % n bytes at (n - 1) * q; no back-reference
 * leaves its slice. A part that decodes to fewer bytes than its slice leaves
 * the rest of the slice unwritten, and the stored length is the sum of the
 * parts' lengths. Our decisions for this container: a total length above the
 * capacity fails the container reading before it writes anything; a part whose
 * length runs past the end of the source, an empty part and a part that
 * overflows its slice are corrupt. Every part is decoded even after an
 * earlier one failed, and any failure gives zqStsLzoBadStream.
 *
 * Decisions on single streams: an instruction byte below 16 directly after a
 * stream's opening literal run is a 3-byte match (distance 2049 and up) when
 * the run held 4 or more literals and a 2-byte match otherwise, as LZO1X
 * compressors write it; at the start of every stream, not just the first, the
 * three bytes 11 00 00 are an empty stream. The end marker is a far match of
 * distance exactly 16384 in the short form (instruction byte 17 to 23); its
 * two low bits (trailing literals) are ignored. Outside container parts, bytes of pDst
 * after the decoded length and within the capacity may be overwritten: the
 * decoder copies in blocks of up to 32 bytes where the capacity leaves room.
 * The decoder never reads outside pSrc[0, srcLen) or writes outside
 * pDst[0, capacity), and no back-reference reaches before pDst (a later
 * stream's may reach into the output of the earlier ones, never further).
 * pSrc and pDst must not overlap.
 *
 * Where this differs from the LZO library's checking decoder
 * (lzo1x_decompress_safe), every case following from the rules above; no
 * LZO1X compressor writes any of these inputs:
 *   - a first byte 17 is an empty opening literal run, where the LZO library
 *     reads it as a far-match instruction: 11 01 00 and 11 02 00 are
 *     corrupt here and empty streams there; 11 xx alone decodes to nothing
 *     here and overruns the input there;
 *   - a far match of distance 16384 in the long form (instruction byte 16,
 *     then length-extension bytes, then 00 00) is a match here and the end
 *     marker there (10 01 00 00 after one literal: corrupt here, since the
 *     distance passes the output, and the end there);
 *   - the two shorter endings above succeed here and overrun the input
 *     there; an empty source succeeds here;
 *   - input after an end marker is a further stream here (decoded and
 *     appended; after a leading 11 00 00, ignored) and an error
 *     (input not consumed) there, after the first stream's output;
 *   - the multi-part container is this library's own. */
ZQDC_API ZqStatus zqsDecodeLZOSafe_8u(const uint8_t* pSrc, uint32_t srcLen, uint8_t* pDst, uint32_t* pDstLen);

/* Decodes LZO1X data from a trusted source, with the same arguments as
 * zqsDecodeLZOSafe_8u. For a well-formed stream whose decoded size fits the
 * capacity, the result is the same as that of zqsDecodeLZOSafe_8u and no byte
 * at or beyond the capacity is written.
 *
 * Our decision for every other input: this decoder never reads outside
 * pSrc[0, srcLen) or writes outside pDst[0, capacity) either; it runs the same
 * checks as zqsDecodeLZOSafe_8u and gives the same results, so corrupt data or
 * data that does not fit is zqStsLzoBadStream (*pDstLen unchanged, pDst
 * partly written), never a success. The checks cost little next to the
 * copying, so nothing is gained by skipping them. Its differences from the
 * LZO library's decoders are those listed at zqsDecodeLZOSafe_8u. */
ZQDC_API ZqStatus zqsDecodeLZO_8u(const uint8_t* pSrc, uint32_t srcLen, uint8_t* pDst, uint32_t* pDstLen);

/* The encoder's record: 131104 bytes. Treat it as opaque apart from the rule
 * below on clearing it. `dictionary` holds, per hash value, the last position
 * of the current input whose four bytes hashed to it (0: none). */
typedef struct ZqLZOEncodeState {
  uint32_t kind;              /* 0 after zqsEncodeLZOInit_8u */
  uint32_t reserved[7];
  uint32_t dictionary[32768]; /* indexed by the CRC-32C hash of 4 bytes AND 0x7FFF */
} ZqLZOEncodeState;

#define ZQ_LZO_ENCODE_STATE_SIZE 131104u

/* The destination size that zqsEncodeLZO_8u needs for n input bytes, in the
 * worst case: n + n / 23 + 5. Every match saves at least one byte, the only
 * growth comes from literal runs of 19 bytes or more between matches (two
 * header bytes) and the last run, so data that alternates 19 new bytes with a
 * 4-byte match at a distance beyond 2048 grows by one byte in 23; input in
 * which no match is found grows by n / 255 + 5 bytes or less. The bound
 * exceeds 32 bits above n = 4116010320. */
#define ZQ_LZO_ENCODE_BOUND(n) ((n) + (n) / 23 + 5)

/* Reports the size of ZqLZOEncodeState in *pSize.
 *   method   0 or 1 (both select the single-stream encoder)
 *   reserved not used
 * Returns zqStsNullPtr for a null pSize; zqStsBadArg for any other method,
 * after storing 0 in *pSize; else stores 131104 and returns zqStsOk. */
ZQDC_API ZqStatus zqsEncodeLZOGetSize(int32_t method, uint32_t reserved, uint32_t* pSize);

/* Prepares pState for zqsEncodeLZO_8u: sets its kind word to 0, for method 0
 * and 1 alike. It does not clear the dictionary (see zqsEncodeLZO_8u).
 * Returns zqStsNullPtr for a null pState, zqStsBadArg (nothing written) for a
 * method other than 0 or 1, else zqStsOk. `reserved` is not used. */
ZQDC_API ZqStatus zqsEncodeLZOInit_8u(int32_t method, uint32_t reserved, ZqLZOEncodeState* pState);

/* Compresses pSrc[0, srcLen) into one complete LZO1X stream, ended by
 * 11 00 00, with a one-probe CRC-32C hash dictionary and greedy matching
 * (matches of 4 bytes or more, distances up to 49151, none reaching into the
 * last 13 input bytes). The stream decodes with any LZO1X decoder.
 *
 *   pSrc     the input; srcLen its length in bytes
 *   pDst     room for ZQ_LZO_ENCODE_BOUND(srcLen) bytes: no capacity is passed
 *            and none is checked. Nothing is written beyond the stream.
 *   pDstLen  out: the length of the stream
 *   pState   a record prepared by zqsEncodeLZOInit_8u
 *
 * Returns, in this order of checks: zqStsNullPtr when pState, pSrc, pDst or
 * pDstLen is null; zqStsOk with *pDstLen = 0 and nothing written (not even the
 * end marker) for srcLen 0; zqStsBadArg when the kind word is neither 0 nor 1
 * (our decision: kind 1 encodes exactly as kind 0); else zqStsOk with the
 * stream written.
 *
 * The dictionary is never cleared by the library. Its entries are only hints
 * that the encoder checks before use, so stale entries never make a stream
 * wrong, but they decide which matches are found: output that must depend on
 * the input alone needs a dictionary of zeros, for instance state memory that
 * the caller cleared before the call. srcLen must not exceed 4116010320, so
 * that the stream length fits in *pDstLen. pSrc and pDst must not overlap. */
ZQDC_API ZqStatus zqsEncodeLZO_8u(const uint8_t* pSrc, uint32_t srcLen, uint8_t* pDst, uint32_t* pDstLen,
                                  ZqLZOEncodeState* pState);

/* ------------------------------------------------------------------------ */
/* LZSS                                                                     */
/* ------------------------------------------------------------------------ */

/*
 * A streaming LZSS codec with a bit format of this library's own. The stream
 * is a sequence of tokens packed most significant bit first (the first bit is
 * bit 7 of the first byte), not aligned to bytes:
 *   literal, 9 bits:  1, then the byte (8 bits);
 *   match,  24 bits:  0, then the offset (15 bits, 1..32767, counted back from
 *                     the current output position), then length - 3 (8 bits;
 *                     lengths 3..258). A match copies byte by byte and may
 *                     overlap its own output.
 * There is no header, length, checksum or end marker: the caller's framing
 * says where a stream ends. The flush pads the last byte with 0 bits; a
 * decoder ignores trailing bits that do not form a whole token. An encoded
 * stream holds at most 2^31 - 1 input bytes: the encoder consumes none past
 * that (its calls then return zqStsOk with the rest left in *pSrcLen).
 *
 * Both directions work through one caller-owned ZqLZSSState: ask its size
 * with zqsLZSSGetSize_8u (or use sizeof), prepare it with zqsEncodeLZSSInit_8u
 * or zqsDecodeLZSSInit_8u, and pass it to every call of that stream. The
 * record holds addresses of its own areas: it must not be moved or copied
 * between calls (a moved copy would still work on the old memory). A record
 * serves one direction; passing it to a function of the other direction, or
 * before its Init, is undefined.
 */

/* Size in bytes of ZqLZSSState: a 64-byte header and 327680 bytes of areas. */
enum { zqLZSSStateSize = 327744 };

typedef struct ZqLZSSState {
  const uint16_t* hashValues; /* encoder: the library's constant hash-value table; decoder: 0 */
  int32_t* chain;             /* encoder: chain area, 32768 positions; decoder: 0 */
  int32_t* head;              /* encoder: head area, 32768 positions; decoder: 0 */
  uint8_t* window;            /* encoder: its 65536-byte window area; decoder: its 32768-byte
                                 window, which starts at areas[0] */
  uint8_t* windowOrigin;      /* encoder: windowOrigin + p addresses the window copy of stream
                                 position p; decoder: not used */
  int32_t position;           /* encoder: input bytes consumed since Init; decoder: the index in
                                 its window that the next output byte goes to (0 after Init) */
  int32_t bitCount;           /* bits held in the bit buffer */
  uint32_t bitsHigh;          /* encoder: bits 63..32 of its 64-bit bit buffer; decoder: its
                                 32-bit bit buffer. Left-aligned: the next bit is bit 31 */
  uint32_t bitsLow;           /* encoder: bits 31..0 of its bit buffer; decoder: 0 */
  int32_t matchOffset;        /* encoder: 0; decoder: offset of the pending match */
  int32_t matchLeft;          /* encoder: 0; decoder: bytes of the pending match not yet copied */
  uint8_t areas[327680];      /* encoder: chain (131072 bytes), head (131072), window (65536);
                                 decoder: its window (32768), not initialised by Init */
} ZqLZSSState;

/* Stores zqLZSSStateSize (327744) in *pSize.
 * Returns zqStsOk, or zqStsNullPtr if pSize is null. */
ZQDC_API ZqStatus zqsLZSSGetSize_8u(int32_t* pSize);

/* Prepares pState for encoding one new stream: empty chains and head table,
 * position 0, no pending bits. The window area is not cleared (the encoder
 * never reads a byte it has not written there).
 * Returns zqStsOk, or zqStsNullPtr if pState is null. */
ZQDC_API ZqStatus zqsEncodeLZSSInit_8u(ZqLZSSState* pState);

/* Encodes the next piece of a stream. *ppSrc holds *pSrcLen input bytes;
 * *ppDst has room for *pDstLen bytes. On return both pointers have advanced
 * and both lengths have dropped by the bytes consumed and written. Matching is
 * greedy over hash chains of the last 32767 bytes (at most 16 candidates per
 * position); the piece's last two bytes are always literals and matches never
 * reach into them, so the stream depends on how the input is divided into
 * calls, and on nothing else: not on the destination room offered, and not on
 * what the state memory held before Init.
 *
 * A token counts as consumed once its bits are produced, even while some of
 * them are still pending in the state. The encoder first writes any whole
 * pending bytes and appends a token only when fewer than 8 bits are pending, so
 * at most 23 bits are pending between calls whatever the room per call (1- and
 * 2-byte destinations included) and no bit is ever lost or misplaced.
 *
 * Returns:
 *  zqStsOk        all input consumed (a source length of 0 or less: nothing done);
 *  zqStsDstFull   the destination filled (this includes a call whose last byte
 *                 exactly filled it, even with no input left); a capacity of 0
 *                 or less also returns zqStsDstFull, consuming and writing
 *                 nothing. Call again with more room and the remaining input;
 *  zqStsNullPtr   ppSrc, pSrcLen, ppDst, pDstLen or pState is null, *ppDst is
 *                 null, or *ppSrc is null while *pSrcLen is above 0. Nothing is
 *                 changed.
 * Worst case: every input byte becomes a 9-bit literal (a match spends 24 bits
 * on 3 or more bytes), so a whole stream of n input bytes, flush included, is
 * at most ceil(9 * n / 8) bytes long. */
ZQDC_API ZqStatus zqsEncodeLZSS_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                   int32_t* pDstLen, ZqLZSSState* pState);

/* Ends an encoded stream: writes the pending bits (at most 23, so at most 3
 * bytes), the last byte padded with 0 bits, advancing *ppDst and lowering
 * *pDstLen by one per byte.
 * Returns:
 *  zqStsOk        nothing was pending, or everything pending was written with
 *                 room to spare;
 *  zqStsDstFull   the destination filled; the rest stays pending and the next
 *                 flush continues (when the byte that filled it was the last
 *                 one, nothing is pending and the next flush returns zqStsOk);
 *  zqStsNullPtr   ppDst, pDstLen, pState or *ppDst is null;
 *  zqStsBadSize   *pDstLen is below 1.
 * After the flush the stream is complete; a new stream needs Init again. */
ZQDC_API ZqStatus zqsEncodeLZSSFlush_8u(uint8_t** ppDst, int32_t* pDstLen, ZqLZSSState* pState);

/* Prepares pState for decoding one new stream: no pending bits, no pending
 * match. The window is not cleared: a stream whose offsets reach before its
 * first byte takes those bytes from the window as the record holds it (a
 * caller may write a preset history into areas[32768 - k .. 32767] after Init;
 * a caller that wants such streams to decode to fixed bytes clears it). */
ZQDC_API ZqStatus zqsDecodeLZSSInit_8u(ZqLZSSState* pState);

/* Decodes the next piece of a stream. *ppSrc holds *pSrcLen input bytes (0 or
 * less: none); *ppDst has room for *pDstLen bytes. A match cut off by the end
 * of the destination stays pending in the state and is finished first by the
 * next call; a token cut off by the end of the source is completed by the next
 * call's bytes. On return both pointers have advanced and both lengths have
 * dropped by the bytes taken and written. The decoder makes no test of the
 * stream and cannot report corruption, but never reads or writes outside the
 * caller's buffers and the state, whatever the input.
 * Returns:
 *  zqStsOk        the source is used up (fewer bits than a whole token remain;
 *                 they stay in the state);
 *  zqStsDstFull   the destination is full; call again with more room;
 *  zqStsNullPtr   ppSrc, pSrcLen, ppDst, pDstLen or pState is null, *ppDst is
 *                 null, or *ppSrc is null while *pSrcLen is above 0;
 *  zqStsBadSize   *pDstLen is below 1.
 * Nothing is changed on an error. */
ZQDC_API ZqStatus zqsDecodeLZSS_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                   int32_t* pDstLen, ZqLZSSState* pState);

/* ------------------------------------------------------------------------ */
/* Inflate                                                                  */
/* ------------------------------------------------------------------------ */

/*
 * Inflate is shared between the caller and two functions. The caller reads
 * the Deflate block headers of RFC 1951 (final bit, block type, stored-block
 * lengths, the code-length code of a dynamic block) and copies stored blocks
 * itself. For a dynamic block it passes the decoded code lengths to
 * zqsInflateBuildHuffTable; for a fixed-code block it sets tableKind to 0.
 * zqsInflate_8u then decodes the block's Huffman-coded data, in as many calls
 * as the caller likes, up to and including the end-of-block symbol.
 */

/* Decoding state, allocated and owned by the caller (there is no size query).
 * The layout is part of the interface. */
typedef struct ZqInflateState {
  uint8_t* window;         /* caller's circular history buffer, or NULL; never written by the library */
  uint32_t windowSize;     /* size of `window` in bytes */
  uint32_t tableKind;      /* 0: built-in fixed-code tables; 1: two-level tables; 2: direct tables */
  uint64_t reserved;       /* never read or written by the library */
  uint32_t resumeStep;     /* decoding step to resume (2..6), written when zqsInflate_8u returns mode 2 */
  uint32_t resumeValue;    /* pending literal or length value */
  uint32_t resumeBits;     /* pending number of extra bits */
  uint32_t resumeDistance; /* pending distance */
  uint32_t maxLitLenBits;  /* longest literal/length code (direct tables) */
  uint32_t maxDistBits;    /* longest distance code (direct tables; 0: no distance codes) */
  uint8_t tables[7168];    /* decoding tables in the layout that tableKind names */
} ZqInflateState;

/* Checks a dynamic block's code lengths and writes decoding tables into
 * `state`.
 *
 * codeLens:  numLitLen literal/length code lengths followed by numDist
 *            distance code lengths, each 0 (no code) to 15.
 * numLitLen: number of literal/length lengths, at most 288.
 * numDist:   number of distance lengths, 0 to 30.
 * state:     receives the tables, tableKind and, for the direct layout,
 *            maxLitLenBits and maxDistBits. Nothing else is touched.
 *
 * Both codes must be complete (Kraft sum exactly one), or consist of a single
 * code of length 1; the distance code may also be empty. When every
 * literal/length code has at most 11 bits and every distance code at most 10,
 * the direct layout is chosen (tableKind 2) and symbol 256 must have a code;
 * otherwise the two-level layout (tableKind 1).
 *
 * Returns:
 *   zqStsOk         the tables are ready.
 *   zqStsNullPtr    codeLens or state is NULL.
 *   zqStsBadSize    numLitLen above 288, or numDist outside 0..30.
 *   zqStsBadStream  no literal/length code; an over-subscribed or incomplete
 *                   code; the direct layout without an end-of-block code; a
 *                   code length above 15 (our choice: refused rather than
 *                   left undefined); or a two-level description that needs
 *                   more than the 512 literal/length or 256 distance
 *                   second-level entries (our choice; no complete code of
 *                   Deflate's alphabets needs that many).
 * On every error the state is left untouched: every check is made before
 * anything is written.
 *
 * Our choices for entries that no code fills: bit patterns that no code uses
 * and the reserved symbols 286 and 287 get all-zero entries, which
 * zqsInflate_8u reports as zqStsBadStream. In the two-level layout a
 * first-level entry that points to the second level has high nibble 0 and
 * its longest code length (11..15) in its low nibble; second-level blocks are
 * placed one after another in the order in which their 10-bit prefixes first
 * occur among the symbols (literal/length first-level values hold half the
 * block start, distance values the start). The two-level layout folds
 * the extra bits of every length or distance symbol whose code and extra bits
 * fit in 10 bits.
 */
ZQDC_API ZqStatus zqsInflateBuildHuffTable(const uint16_t* codeLens, uint32_t numLitLen, int32_t numDist,
                                           ZqInflateState* state);

/* Decodes the Huffman-coded data of one Deflate block, resumably.
 *
 * src, srcLen:   next input byte and the bytes available (0 allowed); both
 *                advanced past the bytes moved into the bit buffer.
 * code, codeBits: the bit buffer, consumed from bit 0, and its number of
 *                valid bits (0..32). Bits of `code` above codeBits are
 *                ignored. New bytes land above the bits already held.
 * winIdx:        write position in state->window (0..windowSize): the
 *                window's newest history is window[0..winIdx), its oldest
 *                window[winIdx..windowSize).
 * dst, dstLen:   next output byte and the space left; both advanced past the
 *                bytes written.
 * dstIdx:        number of bytes of this stream's output directly before
 *                *dst in the same buffer that matches may refer to.
 * mode:          in: 2 resumes from the state's resume fields, anything else
 *                starts at a symbol boundary. out (on zqStsOk): 0 the
 *                end-of-block symbol was decoded (the bits after it stay in
 *                `code`); 1 the input ran out at a symbol boundary; 2 the
 *                input or the output space ran out inside a symbol, whose
 *                step and values are saved in the resume fields.
 * state:         tables, window and resume fields.
 *
 * A match may reach back through this call's output, the dstIdx bytes before
 * the output pointer, and then the window. When a new output buffer is
 * started, the caller appends the output so far to the window first and
 * passes dstIdx 0.
 *
 * Returns:
 *   zqStsOk         see `mode`.
 *   zqStsNullPtr    any pointer argument, *src or *dst is NULL.
 *   zqStsBadSize    codeBits above 32, or winIdx above windowSize (both
 *                   compared as unsigned).
 *   zqStsBadStream  corrupt data or an unusable state; *src, *srcLen, *code,
 *                   *codeBits, *dst and *dstLen then hold the progress made
 *                   before the error and the block cannot be resumed; mode
 *                   and the resume fields are unchanged. An unusable
 *                   tableKind is reported before anything is written.
 *
 * Our choices for corrupt or impossible cases, all reported as zqStsBadStream
 * without reading or writing outside any buffer: a bit pattern that no code
 * uses, the reserved symbols 286, 287, 30 and 31; a distance reaching further
 * back than windowSize + dstIdx + the bytes written in the call (or further
 * than dstIdx + the bytes written when window is NULL); a resume with mode 2
 * whose resumeStep is outside 2..6 or whose saved values are impossible (more
 * extra bits than the step can have, a distance of 0); direct tables
 * (tableKind 2) with maxLitLenBits outside 1..11 or maxDistBits above 10. The
 * resume step and the table kind are checked before anything is written.
 * Table entries are not validated: tables that zqsInflateBuildHuffTable did
 * not write may decode to wrong bytes, but every lookup stays inside
 * `tables` and every copy inside the history and the output space. Such
 * tables still decode alike however the calls are cut as long as every entry
 * recurs at each index that agrees with it in as many low bits as it
 * consumes (as in every table the builder writes): the byte-at-a-time path
 * looks entries up with only the bits it holds.
 *
 * Speed and scratch space: while at least 16 input bytes and 328 bytes of
 * output space remain, a fast loop decodes with a 64-bit bit buffer from
 * 32-bit copies of the first-level entries that it writes once per call on
 * the stack (about 12 KiB), and copies matches in pieces of up to 32 bytes;
 * it may read and store into the output space beyond the bytes it reports
 * as written (never beyond dstLen). The rest is decoded byte by byte with the same
 * results. On leaving, the fast loop gives back every whole byte it read
 * ahead, so how many bits `code` holds at a return can differ from the
 * byte-at-a-time path, but *src and *code always describe the same position
 * in the stream and the output is the same.
 */
ZQDC_API ZqStatus zqsInflate_8u(const uint8_t** src, uint32_t* srcLen, uint32_t* code, uint32_t* codeBits,
                                int32_t winIdx, uint8_t** dst, uint32_t* dstLen, int32_t dstIdx, int32_t* mode,
                                ZqInflateState* state);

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

/* The general Deflate encoder in two stages: a matcher turns bytes into LZ77
 * items (a literal, or a match of length 3..258 at distance 1..winSize-1)
 * and counts their RFC 1951 symbols; zqsDeflateHuff_8u writes the items as
 * Huffman-coded bits with code tables that the caller builds from the counts.
 * Block headers, stored blocks, the end-of-block code and the wrapper are the
 * caller's.
 *
 * Stream positions. Every byte has a signed 32-bit stream position chosen by
 * the caller for the first byte (0, or the dictionary length after
 * zqsDeflateDictionarySet_8u) and growing by one per byte. The hash tables
 * hold stream positions:
 *  - pHashHead: hashSize entries (256..65536), indexed by hash value;
 *  - pHashPrev: winSize entries (256..32768); position p owns entry
 *    p & (winSize - 1), the previous position with the same hash.
 * Both sizes are used through a mask: give powers of two. Before the first
 * call of a stream every entry of both tables must be <= -winSize (-32768
 * serves every window size).
 *
 * Window. pWindow points where the entry position would lie in the buffer
 * that holds the remembered data: the byte of an earlier position c is read
 * at pWindow[c - entry position] (a negative offset), and a match that runs
 * on past the remembered data continues at pWindow[0], pWindow[1], ..., which
 * must equal the current input. Keep the input directly behind the remembered
 * data in one buffer and pass the source pointer as pWindow.
 *
 * Items. pLitLen (8-bit) and pDist (16-bit) are parallel arrays written from
 * index 0 at every call: a literal is (byte, 0), a match (length - 3,
 * distance). *pDstRoom is the number of free entries on entry; it is
 * decreased by the number written. A room of 0 or below writes nothing.
 * Every item covers at least one byte, so a room of *pSrcLen items always
 * lets a flushed call consume its whole input.
 *
 * Statistics. pLitLenStat (286 entries, by literal/length symbol: the byte,
 * or 257 + length code; 256 is never counted) and pDistStat (30 entries, by
 * distance code) get 1 added to the 16-bit `value` of each emitted item's
 * symbols, modulo 65536; `codeLen` is never touched and the tables are never
 * cleared: counts accumulate until the caller clears them. Keep blocks below
 * 65536 items when the counts must be exact.
 *
 * Hashes. The 4-byte hash is one CRC-32C step (Castagnoli, reflected, from 0,
 * no inversion) over the little-endian word at the position, masked to the
 * head table. The single-probe mode (maxChain 0: levels 0, 10, 20) uses a
 * rolling 3-byte hash h = ((h << 5) ^ b[p + 2]) & (hashSize - 1), started
 * from the first two source bytes of each call, and never touches pHashPrev.
 * All matches of the other modes are at least 4 bytes long.
 *
 * The matchers keep nothing between calls but what is in the tables. When
 * a call's positions could approach 2^31 (entry position + 2 * length +
 * winSize >= 2^31 - 1, modulo 2^32, and the entry position above winSize),
 * the call first rebases: every table entry x becomes
 * max(max(x, -32768) - delta, -32768) with delta = position - winSize, and
 * the call continues from position winSize (reported in *pSrcPos). Unless
 * the shift is a multiple of winSize, chain entries then sit in slots that
 * other positions own: every match found is still exact, but fewer are found
 * until the window has refilled.
 *
 * Loop bounds. With flush below 2 a call stops at the first position from
 * which fewer than 262 bytes remain (fewer than 261 in the single-probe mode;
 * exactly 261 given bytes still give one position), or earlier when the item
 * room runs out; the rest stays unconsumed for the next call, which the
 * caller makes with the unconsumed bytes followed by new input. With flush 2
 * or more the data ends with this call and every byte is consumed as far as
 * the room allows; the last three bytes (two in the single-probe mode) are
 * then always literals. No warning is returned when the room runs out: the
 * caller compares *pSrcLen and *pDstRoom before and after.
 *
 * Parameters (ZqDeflateLZ77Params): maxChain candidates at most per position
 * (0: single-probe mode, greedy function only); a match of goodLen or more
 * cuts the rest of the search to maxChain >> 2; a match of niceLen or more
 * ends it; lazyLen: greedy, the longest match (for a match overlapping
 * itself: the largest distance) whose inner positions are entered into the
 * tables; lazy, no search at a position whose pending match is this long.
 *
 * Arguments, in this order: ppSrc, pSrcLen (bytes available), pSrcPos (stream
 * position of **ppSrc), pWindow, winSize, pHashHead, pHashPrev, hashSize,
 * pLitLenStat, pDistStat, pLitLen, pDist, pDstRoom, pParams (or level), flush.
 * On return *ppSrc and *pSrcLen are advanced past the bytes consumed and
 * *pSrcPos is the stream position of the first unconsumed byte.
 *
 * Returns:
 *  zqStsOk       the call ran (also when the room ran out first).
 *  zqStsNullPtr  a pointer argument, the source pointer *ppSrc or pParams
 *                is null (in that order).
 *  zqStsBadSize  winSize outside 256..32768 or hashSize outside 256..65536.
 *  zqStsBadArg   bad parameters: for zqsDeflateLZ77Fast_8u maxChain below 0,
 *                or maxChain above 0 with goodLen, niceLen or lazyLen below 4;
 *                for zqsDeflateLZ77Slow_8u maxChain below 1 or any of the
 *                three below 4.
 * After an error nothing is written: no table, count, item or argument.
 *
 * Our own decision: a table entry that lies at or ahead of the current
 * position (possible only when the caller restarts positions without
 * clearing the tables) is never a candidate, so no match reads past the input.
 */

/* Greedy matching: at each position the longest match among maxChain
 * candidates is emitted; maxChain 0 selects the single-probe mode. */
ZQDC_API ZqStatus zqsDeflateLZ77Fast_8u(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos,
                                        const uint8_t* pWindow, uint32_t winSize, int32_t* pHashHead,
                                        int32_t* pHashPrev, uint32_t hashSize, ZqDeflateHuffEntry* pLitLenStat,
                                        ZqDeflateHuffEntry* pDistStat, uint8_t* pLitLen, uint16_t* pDist,
                                        int32_t* pDstRoom, const ZqDeflateLZ77Params* pParams, int32_t flush);

/* Lazy matching: a match is held back while the next position is searched
 * and replaced by a literal when that finds a longer one. With a room below
 * two items or fewer than 262 source bytes it runs a plain chained search
 * (no goodLen, niceLen or lazyLen). Lazy state never survives a call: the
 * pending item is emitted before it returns. */
ZQDC_API ZqStatus zqsDeflateLZ77Slow_8u(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos,
                                        const uint8_t* pWindow, uint32_t winSize, int32_t* pHashHead,
                                        int32_t* pHashPrev, uint32_t hashSize, ZqDeflateHuffEntry* pLitLenStat,
                                        ZqDeflateHuffEntry* pDistStat, uint8_t* pLitLen, uint16_t* pDist,
                                        int32_t* pDstRoom, const ZqDeflateLZ77Params* pParams, int32_t flush);

/* Matching at a compression level 0..29: levels whose last digit is 5..9 run
 * zqsDeflateLZ77Slow_8u, the others zqsDeflateLZ77Fast_8u, with these
 * parameters (maxChain, goodLen, niceLen, lazyLen):
 *   0, 10, 20: single probe      5: 32, 8, 32, 16    15: 24, 6, 32, 16
 *   1: 4, 8, 8, 8               6: 128, 8, 256, 16  16: 120, 7, 256, 16
 *   2: 4, 16, 16, 9             7: 144, 8, 256, 16  17: 140, 7, 256, 16
 *   3: 4, 16, 16, 12            8: 192, 32, 258, 128  18, 28: as 8
 *   4: 48, 32, 32, 16           9: 256, 32, 258, 258  19, 29: 512, 32, 258, 258
 *   11: 3, 7, 8, 258    12: 3, 8, 16, 258    13: 5, 8, 16, 258    14: 16, 32, 32, 258
 *   21: 4, 8, 8, 258    22, 23: 4, 16, 16, 258    24: 16, 32, 32, 258
 *   25, 26, 27: as 5, 6, 7
 * A level outside 0..29 (taken as unsigned) returns zqStsBadSize before any
 * other check; otherwise the status of the chosen function. */
ZQDC_API ZqStatus zqsDeflateLZ77_8u(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos,
                                    const uint8_t* pWindow, uint32_t winSize, int32_t* pHashHead,
                                    int32_t* pHashPrev, uint32_t hashSize, ZqDeflateHuffEntry* pLitLenStat,
                                    ZqDeflateHuffEntry* pDistStat, uint8_t* pLitLen, uint16_t* pDist,
                                    int32_t* pDstRoom, int32_t level, int32_t flush);

/* Enters known bytes into the hash tables without producing items: the
 * positions srcPos .. srcPos + srcLen - m of pSrc[0..srcLen), with m = 4 and
 * the 4-byte hash into both tables when mode is nonzero, with m = 3 and the
 * rolling 3-byte hash into pHashHead only when mode is 0 (for the
 * single-probe levels). Fewer than m bytes: nothing happens. No rebasing.
 * Returns zqStsNullPtr for a null pSrc, pHashHead or pHashPrev, then
 * zqStsBadSize for winSize, then hashSize, out of range; else zqStsOk. */
ZQDC_API ZqStatus zqsDeflateUpdateHash_8u(const uint8_t* pSrc, uint32_t srcPos, uint32_t srcLen,
                                          int32_t* pHashHead, uint32_t hashSize, int32_t* pHashPrev,
                                          uint32_t winSize, int32_t mode);

/* Loads a preset dictionary: the last k = min(dictLen, winSize) bytes of
 * pDict are copied to pWindow[0..k) and, when k >= 258, positions 0..k-258
 * (a position equals its window index) are entered: with the 4-byte hash into
 * both tables for mode > 0, with the rolling 3-byte hash into pHashHead only
 * for mode <= 0. The last 257 bytes are not entered. A dictionary shorter
 * than 4 bytes (mode nonzero) or 3 bytes (mode 0) changes nothing, the window
 * included. Compression then continues at stream position k, with the
 * matchers' pWindow at pWindow + k and the input behind it. The tables must
 * be initialised first (see above). Returns zqStsNullPtr for a null pDict,
 * pHashHead, pHashPrev or pWindow, then zqStsBadSize for winSize, then
 * hashSize, out of range; else zqStsOk. */
ZQDC_API ZqStatus zqsDeflateDictionarySet_8u(const uint8_t* pDict, uint32_t dictLen, int32_t* pHashHead,
                                             uint32_t hashSize, int32_t* pHashPrev, uint8_t* pWindow,
                                             uint32_t winSize, int32_t mode);

/* Writes LZ77 items as the Huffman-coded symbols and extra bits of an RFC 1951
 * compressed block, behind the pending bits.
 *  pLitLen, pDist, itemCount: the items as the matchers write them (a
 *      literal: byte, 0; a match: length - 3, distance 1..32768).
 *  pBitBuf, pBitCount: in, 0..16 pending bits (oldest in bit 0); out, the
 *      0..7 bits of the unfinished last byte.
 *  pLitLenCodes (286 entries, by literal/length symbol; 256 unused here) and
 *  pDistCodes (30 entries): `value` is the code with its first bit in bit 0,
 *      no bits at or above `codeLen`, `codeLen` 1..15 for every symbol that
 *      occurs.
 *  pDst, pDstPos: complete bytes are stored from pDst[*pDstPos] on, and
 *      *pDstPos is advanced past them; nothing is written at or beyond the
 *      returned position.
 * Room: the caller provides room for the complete bytes of the pending bits
 * and of all items, at most 48 bits per item (6 * itemCount + 2 bytes).
 * Distances above 32768, code lengths above 15 or more than 16 pending bits
 * are outside the contract. The end-of-block code and the filling of the
 * last byte are the caller's. Long item runs (2048 and more) take a faster
 * path with the same bytes.
 * Our own decision: even outside the contract no more than the room above is
 * written: codes are cut to 15 bits and to their codeLen, a pending count
 * above 16 is taken as 16, and a distance above 32768 still finds a code
 * (the output is then not a valid stream).
 * Returns zqStsNullPtr for a null pLitLen, pDist, pBitBuf, pBitCount,
 * pLitLenCodes, pDistCodes, pDst or pDstPos (nothing changed), else zqStsOk. */
ZQDC_API ZqStatus zqsDeflateHuff_8u(const uint8_t* pLitLen, const uint16_t* pDist, uint32_t itemCount,
                                    uint16_t* pBitBuf, uint32_t* pBitCount, const ZqDeflateHuffEntry* pLitLenCodes,
                                    const ZqDeflateHuffEntry* pDistCodes, uint8_t* pDst, uint32_t* pDstPos);

/* --- Deflate: fastest encoder, its tables and headers -------------------- */

/* Largest header that zqsDeflateLZ77FastestGenHeader_8u writes: 17 fixed bits,
 * 19 three-bit code-length lengths and 316 lengths of at most 7 + 7 bits. */
#define ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES 563

/* Builds length-limited canonical Huffman code tables for the literal/length
 * alphabet (286 symbols, codes of at most 15 bits) and the distance alphabet
 * (30 symbols, at most 9 bits) from symbol counts.
 *
 * pLitLenStat: 286 counts indexed by literal/length symbol;
 * pDistStat: 30 counts indexed by distance code;
 * pLitLenCodes, pDistCodes: receive 286 and 30 entries, `value` the code with
 *   its first bit in bit 0, `codeLen` its length.
 *
 * Every symbol gets a code, also one that never occurs. The tables follow only
 * from the counts: the same counts always give the same tables. When a code
 * comes out too long, the lengths are rebuilt with k added to every count,
 * for k = 1, 2, ... up to 4095. A count plus k is capped at 2^31 - 1 (counts
 * of 2^31 and more weigh as much as any), and the sums formed while merging
 * are exact, so counts gathered over more than 2 GiB still give sound codes.
 *
 * Returns zqStsOk; zqStsHuffLenOverflow when even with k = 4095 a literal/
 * length code is longer than 15 bits or a distance code longer than 9 bits
 * (the tables are filled all the same, and such a table must not be given to
 * an encoder); zqStsNullPtr when a pointer is null (nothing written). */
ZQDC_API ZqStatus zqsDeflateLZ77FastestGenHuffTable_8u(const uint32_t* pLitLenStat, const uint32_t* pDistStat,
                                                       ZqDeflateHuffEntry* pLitLenCodes,
                                                       ZqDeflateHuffEntry* pDistCodes);

/* Writes the RFC 1951 dynamic block header that describes two code tables:
 * the bits 1 (final block) and 2 (dynamic codes), HLIT and HDIST of 29 (all
 * 286 + 30 lengths are sent), the code-length code, then the two length
 * sequences, each run-length coded on its own.
 *
 * pLitLenCodes, pDistCodes: 286 and 30 entries; only `codeLen` is read;
 * pDst: receives the header from bit 0 of the first byte, the last byte filled
 *   up with zero bits; there must be room for
 *   ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES (563) bytes; only the header's own
 *   bytes are written;
 * pHeaderBytes, pHeaderBits: receive the header's length in bytes (rounded
 *   up) and in bits.
 * To use the header for a block that is not the last, replace its first three
 * bits.
 *
 * Tables whose lengths are all 0 give a header that sends four code-length
 * lengths (HCLEN 0), the fewest the format allows.
 *
 * Returns zqStsOk; zqStsNullPtr when a pointer is null; zqStsBadSize when a
 * `codeLen` is above 15, which no header can describe. Nothing is written on
 * an error. */
ZQDC_API ZqStatus zqsDeflateLZ77FastestGenHeader_8u(const ZqDeflateHuffEntry* pLitLenCodes,
                                                    const ZqDeflateHuffEntry* pDistCodes, uint8_t* pDst,
                                                    uint32_t* pHeaderBytes, uint32_t* pHeaderBits);

/* Fastest Deflate encoding: LZ77 matching with one hash candidate per
 * position and Huffman coding in one pass, writing RFC 1951 bits straight to
 * the destination. Never writes an end-of-block code: after the last call
 * the caller appends the code of symbol 256 to the pending bits and fills
 * the last byte.
 *
 * ppSrc, pSrcLen: the source and its length in bytes; advanced past the bytes
 *   consumed.
 * pSrcPos: stream position of the first source byte (0 at the start of a
 *   stream); set to the position of the first unconsumed byte. When a call
 *   could carry positions to 2^31 the table is rebased and the position
 *   becomes winSize.
 * pWindow: where the entry position would lie in the remembered data (as for
 *   zqsDeflateLZ77_8u); with the whole input in one buffer, pass the current
 *   source pointer. At least winSize bytes in front of it must be readable
 *   once the stream has that much history, and the source must follow it.
 * winSize: 256..32768; matches reach back at most winSize bytes.
 * pHashTable, hashSize: hashSize (256..65536, used through hashSize - 1)
 *   signed 32-bit stream positions; before the first call of a stream every
 *   entry must be -winSize or lower (for instance -32768).
 * pBitBuf, pBitCount: bits of an unfinished byte carried between calls,
 *   oldest in bit 0, and their number (0..16 on entry, at most 16 on
 *   return).
 * pDst, dstLen, pDstUsed: the encoder writes from pDst; dstLen is the size of
 *   the whole destination buffer and *pDstUsed the bytes of it already used;
 *   the complete bytes written are added to *pDstUsed. The caller moves its
 *   pDst on by the same amount before the next call. Bytes between the new
 *   used count and dstLen may be overwritten with scratch bits.
 * pLitLenCodes, pDistCodes: the code tables (286 and 30 entries, codes of at
 *   most 15 bits; from zqsDeflateLZ77FastestGenHuffTable_8u), or both null for
 *   the RFC 1951 fixed codes (then no header is written: the caller writes the
 *   block's three bits itself).
 * flush: below 2 stops at the first position from which fewer than 259
 *   bytes remain (a match may run into them) and leaves the rest for the
 *   next call; 2 or more encodes the rest of the input, room permitting.
 *
 * At stream position 0 with code tables, zqsDeflateLZ77Fastest_8u first writes
 * the dynamic header of the two tables from bit 0 of pDst, dropping any bits
 * pending on entry; the header marks the block final, so the stream is one
 * block. A call at position 0 that consumes no input (fewer than 33 bytes
 * without flush, or too little room) leaves every output as it was, so that
 * the header goes out once, with the first input consumed; with flush 2 and
 * no input at all the header is written and counted (an empty stream).
 *
 * Running out of room is no error: the encoder stops between items, keeps the
 * bits it could not store in the pending bits and returns zqStsOk; the caller
 * sees unconsumed input. It never lets more than 16 bits go unstored: a match
 * that would leave more behind when the destination is nearly full goes out as
 * a literal instead.
 *
 * Returns zqStsOk; zqStsNullPtr for a null pointer or source pointer (and,
 * unless both are null, a null code table); zqStsBadSize for winSize or
 * hashSize out of range, dstLen not above *pDstUsed, a pending count above
 * 16, or at position 0 a header that does not fit the room left. Nothing is
 * written on an error. */
ZQDC_API ZqStatus zqsDeflateLZ77Fastest_8u(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos,
                                           const uint8_t* pWindow, uint32_t winSize, int32_t* pHashTable,
                                           uint32_t hashSize, uint16_t* pBitBuf, uint32_t* pBitCount,
                                           uint8_t* pDst, uint32_t dstLen, uint32_t* pDstUsed,
                                           const ZqDeflateHuffEntry* pLitLenCodes,
                                           const ZqDeflateHuffEntry* pDistCodes, int32_t flush);

/* zqsDeflateLZ77Fastest_8u with a block header prepared by the caller (for
 * instance by zqsDeflateLZ77FastestGenHeader_8u).
 *
 * pHeader, headerBits: the header bits, first bit in bit 0 of the first
 *   16-bit word, and their number. At stream position 0 with code tables, the
 *   bits pending on entry are kept and the header follows them from its bit 3
 *   on: its first three bits (final flag and block type) are not copied, the
 *   caller puts its own three bits into the pending bits. A header of three
 *   bits or fewer adds nothing. pHeader null: the header is generated from
 *   the tables, as zqsDeflateLZ77Fastest_8u does. Both are ignored with the
 *   fixed codes and at other positions.
 *
 * Returns as zqsDeflateLZ77Fastest_8u, and zqStsBadSize for a non-null
 * pHeader with headerBits 0 (code tables given), or at position 0 when the
 * pending bits and the header need more than the room left minus one byte. */
ZQDC_API ZqStatus zqsDeflateLZ77FastestPrecompHeader_8u(const uint8_t** ppSrc, uint32_t* pSrcLen,
                                                        uint32_t* pSrcPos, const uint8_t* pWindow, uint32_t winSize,
                                                        int32_t* pHashTable, uint32_t hashSize, uint16_t* pBitBuf,
                                                        uint32_t* pBitCount, uint8_t* pDst, uint32_t dstLen,
                                                        uint32_t* pDstUsed, const ZqDeflateHuffEntry* pLitLenCodes,
                                                        const ZqDeflateHuffEntry* pDistCodes,
                                                        const uint16_t* pHeader, uint32_t headerBits, int32_t flush);

/* Counts the literal/length symbols and distance codes that a one-candidate
 * matcher like the fastest encoder's finds in the input, for
 * zqsDeflateLZ77FastestGenHuffTable_8u. Writes nothing but the table and the
 * counters.
 *
 * ppSrc, pSrcLen, pSrcPos, pWindow, winSize, pHashTable, hashSize: as for
 *   zqsDeflateLZ77Fastest_8u (use a table of its own, prepared the same way;
 *   no rebasing is done here).
 * pLitLenStat, pDistStat: 286 and 30 counters; each counted item adds 1; never
 *   cleared here.
 * flush: below 2 stops, as the encoder does, once fewer than 259 bytes
 *   remain; 2 or more counts to the end and consumes everything, except that
 *   when fewer than four bytes remain after the main loop those last bytes
 *   are neither counted nor consumed.
 *
 * Returns zqStsOk; zqStsNullPtr for a null pointer or source pointer;
 * zqStsBadSize for winSize or hashSize out of range (nothing written). */
ZQDC_API ZqStatus zqsDeflateLZ77FastestGetStat_8u(const uint8_t** ppSrc, uint32_t* pSrcLen, uint32_t* pSrcPos,
                                                  const uint8_t* pWindow, uint32_t winSize, int32_t* pHashTable,
                                                  uint32_t hashSize, uint32_t* pLitLenStat, uint32_t* pDistStat,
                                                  int32_t flush);

/* ------------------------------------------------------------------------ */
/* bzip2 stages                                                             */
/* ------------------------------------------------------------------------ */

/*
 * Every stage of a bzip2 block coder as a separate function. Compressing a
 * block: run-length coding (zqsEncodeRLE_BZ2_8u), the forward transform
 * (zqsBWTFwd_8u), alphabet reduction (zqsReduceDictionary_8u_I),
 * move-to-front (zqsMTFFwd_8u), zero-run coding (zqsEncodeZ1Z2_BZ2_8u16u),
 * then the Huffman stage (zqsEncodeHuffInit_BZ2_16u8u,
 * zqsPackHuffContext_BZ2_16u8u, zqsEncodeHuff_BZ2_16u8u). Decompressing:
 * zqsUnpackHuffContext_BZ2_8u16u and zqsDecodeHuff_BZ2_8u16u, then either the
 * fused zqsDecodeBlock_BZ2_16u8u or the separate inverses, then
 * zqsDecodeRLEState_BZ2_8u. The caller writes the stream and block headers,
 * the in-use bitmap and the CRCs.
 *
 * Corruption is reported the same way by every decoding stage: a table
 * context that no encoder writes is zqStsBadStream; coded bits that no table
 * lists, or more symbols than the selectors cover, are zqStsError; symbols
 * that describe no block (longer than the capacity, a move-to-front position
 * beyond the alphabet, a primary index outside the block) are zqStsError.
 */

/* --- Initial run-length coding ------------------------------------------ */

/* The run-length coder's record, 264 bytes; one type serves both directions
 * (the decoder uses only runValue and runCount). */
typedef struct ZqRLEState_BZ2 {
  uint8_t inUse[256]; /* encoder: 1 for every byte value written to its output */
  int32_t runValue;   /* the current run's byte value, -1 for none */
  int32_t runCount;   /* encoder: bytes of the current run; decoder: bytes still owed */
} ZqRLEState_BZ2;

#define ZQ_RLE_STATE_BZ2_SIZE 264

/* Coded form: every run of 4 to 259 equal bytes becomes its first four bytes
 * and one count byte holding the length minus 4 (0 to 255); a longer run is
 * cut into runs of 259 and a rest coded by the same rule; runs of 1 to 3
 * bytes are written unchanged.
 *
 * Encoder: zqsEncodeRLEInit_BZ2_8u once per block, zqsEncodeRLE_BZ2_8u for
 * each piece of the block, zqsEncodeRLEFlush_BZ2_8u once the block's source
 * is used up, then zqsRLEGetInUseTable_8u. Decoder: zqsDecodeRLEStateInit_BZ2_8u
 * once, zqsDecodeRLEState_BZ2_8u while coded bytes remain (with new space after
 * each zqStsDstFull), then zqsDecodeRLEStateFlush_BZ2_8u until it returns
 * zqStsOk; the state is then as after Init and takes the next block.
 *
 * Argument errors write nothing and change neither the state nor the in/out
 * arguments. */

/* Stores the size of ZqRLEState_BZ2, 264, in *pSize.
 * Returns zqStsOk, or zqStsNullPtr if pSize is null. */
ZQDC_API ZqStatus zqsRLEGetSize_BZ2_8u(int32_t* pSize);

/* Prepares pState for encoding a block: no byte read yet (runValue -1,
 * runCount 0) and every in-use flag 0.
 * Returns zqStsOk, or zqStsNullPtr if pState is null. */
ZQDC_API ZqStatus zqsEncodeRLEInit_BZ2_8u(ZqRLEState_BZ2* pState);

/* Encodes the next piece of a block. *ppSrc holds *pSrcLen bytes; pDst has
 * room for *pDstLen bytes. On return *ppSrc has advanced and *pSrcLen dropped
 * by the bytes consumed, and *pDstLen holds the number of bytes written; the
 * in-use flag of every byte value written (literal or count byte) is set.
 *
 * A run may be cut anywhere by the ends of source and destination: the state
 * carries it, and the output of all calls and the flush is the same as for
 * the whole block in one call. A count byte is written only once its run is
 * known to be over (a different byte follows, or the run reached 259 bytes
 * and more source follows); until then it is owed, and source bytes that join
 * the run count as consumed. Every call consumes or writes something.
 *
 * Returns:
 *  zqStsOk        the whole source was consumed;
 *  zqStsDstFull   the destination filled with source bytes left; call again
 *                 with the rest and new room;
 *  zqStsNullPtr   ppSrc, pDst, pSrcLen, pDstLen, *ppSrc or pState is null;
 *  zqStsBadSize   *pSrcLen is below 1, or else *pDstLen is below 1. */
ZQDC_API ZqStatus zqsEncodeRLE_BZ2_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen,
                                      ZqRLEState_BZ2* pState);

/* Ends a block: writes the owed count byte, if any. *pDstLen is the room on
 * entry (at least 1) and the number of bytes written (0 or 1) on return. When
 * runCount is 4 or more it writes runCount - 4 at pDst, sets that value's
 * in-use flag and sets runCount to 0; otherwise the state is unchanged
 * (runValue is never reset here).
 * Returns zqStsOk; zqStsNullPtr if pDst, pDstLen or pState is null;
 * zqStsBadSize if *pDstLen is below 1. */
ZQDC_API ZqStatus zqsEncodeRLEFlush_BZ2_8u(uint8_t* pDst, int32_t* pDstLen, ZqRLEState_BZ2* pState);

/* Copies the encoder's 256 in-use flags (1 for every byte value written to
 * its output since Init, else 0) into the caller's 256-byte table pInUse: the
 * bzip2 bitmap of used bytes and the table of alphabet reduction.
 * Returns zqStsOk, or zqStsNullPtr if pInUse or pState is null. */
ZQDC_API ZqStatus zqsRLEGetInUseTable_8u(uint8_t* pInUse, const ZqRLEState_BZ2* pState);

/* Prepares pState for decoding: no run pending (runValue -1, runCount 0).
 * The in-use flags are not touched.
 * Returns zqStsOk, or zqStsNullPtr if pState is null. */
ZQDC_API ZqStatus zqsDecodeRLEStateInit_BZ2_8u(ZqRLEState_BZ2* pState);

/* Decodes coded bytes into free space. *ppSrc holds *pSrcLen coded bytes;
 * *ppDst has *pDstLen bytes of free space. On return both pointers have
 * advanced by the bytes consumed and written, *pSrcLen has dropped by the
 * bytes consumed and *pDstLen tells the space left. Nothing past the bytes
 * written is touched.
 *
 * A run pending from an earlier call is written first; if it does not fit,
 * the space is filled, the rest stays pending and the source is not read.
 * Four equal bytes followed by a count byte c inside the source open a run
 * of 4 + c bytes, and the groups of the same byte that follow at once are
 * merged into it; a run that does not fit fills the space and the rest stays
 * pending in the state, the source having advanced past the merged groups.
 * (Our choice: merging stops before the pending rest would pass 2^31 - 1
 * bytes, which the state cannot hold; the groups after that stay in the
 * source.) Any other byte is copied.
 *
 * The decoder keeps no coded bytes between calls: a group whose bytes are
 * split over two calls is not joined up (four equal bytes that end the
 * source are copied unchanged), so each call's source must end where a
 * group ends; a whole coded block does. Every byte sequence is accepted.
 *
 * Returns:
 *  zqStsOk        the whole source was consumed and nothing is pending;
 *  zqStsDstFull   source bytes are left or a run is pending: call again with
 *                 new space (or, once the source is used up, flush);
 *  zqStsNullPtr   ppSrc, pSrcLen, ppDst, pDstLen, *ppSrc, *ppDst or pState
 *                 is null;
 *  zqStsBadSize   *pSrcLen is below 1, or else *pDstLen is below 1. */
ZQDC_API ZqStatus zqsDecodeRLEState_BZ2_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen,
                                           ZqRLEState_BZ2* pState);

/* Writes what fits of the pending run: n = min(runCount, *pDstLen) copies of
 * runValue at *ppDst, advancing *ppDst and lowering *pDstLen and runCount by
 * n. There is no size check: a free space of 0, and also a negative one
 * (our choice; the space is never read as a large unsigned number), is no
 * space: nothing is written and *ppDst, *pDstLen and runCount stay.
 * Returns:
 *  zqStsOk        the whole pending run was written (or none was pending);
 *                 runValue is now -1 and the state is as after Init;
 *  zqStsDstFull   part of the run is still pending: flush again with space;
 *  zqStsNullPtr   pState, ppDst, pDstLen or *ppDst is null. */
ZQDC_API ZqStatus zqsDecodeRLEStateFlush_BZ2_8u(ZqRLEState_BZ2* pState, uint8_t** ppDst, int32_t* pDstLen);

/* --- Alphabet reduction ------------------------------------------------- */

/* Both functions work in place on len bytes, driven by a 256-byte in-use
 * table (as zqsRLEGetInUseTable_8u delivers it): an entry that is not 0 marks
 * a byte value in use (our choice for entries other than 0 and 1). N, the dictionary size, is the number of values in use
 * (0 to 256). */

/* Replaces every byte b by its rank: the number of values in use below b,
 * taken modulo 256. A value in use becomes 0 to N - 1 in increasing order of
 * value; a value not in use becomes the rank of the next value in use (N when
 * none follows). Stores N in *pDictSize first.
 * Returns zqStsOk; zqStsNullPtr if pInUse, pSrcDst or pDictSize is null;
 * zqStsBadSize if len is below 1. */
ZQDC_API ZqStatus zqsReduceDictionary_8u_I(const uint8_t* pInUse, uint8_t* pSrcDst, int32_t len, int32_t* pDictSize);

/* Replaces every byte r below N by the r-th value in use in increasing order
 * (the inverse of the reduction). A byte not below N stands for no value: it
 * is left as it is (our choice; no lookup reaches past the map).
 * Returns zqStsOk; zqStsNullPtr if pInUse or pSrcDst is null; zqStsBadSize if
 * len is below 1, or else dictSize is below 1; zqStsError if dictSize is not
 * N, the bytes unchanged. */
ZQDC_API ZqStatus zqsExpandDictionary_8u_I(const uint8_t* pInUse, uint8_t* pSrcDst, int32_t len, int32_t dictSize);

/* --- Move-to-front ------------------------------------------------------ */

/* The move-to-front record, 256 bytes: the rank of every value (forward) or
 * the list of values (inverse). */
typedef struct ZqMTFState {
  uint8_t table[256];
} ZqMTFState;

#define ZQ_MTF_STATE_SIZE 256

/* zqsMTFGetSize_8u() stores the size of ZqMTFState, 256, in *pSize.
 * Returns zqStsNullPtr if pSize is null, else zqStsOk. */
ZQDC_API ZqStatus zqsMTFGetSize_8u(int32_t* pSize);

/* zqsMTFInit_8u() writes the identity (byte i = i) into the record: the
 * initial rank table of the forward transform and the initial list of the
 * inverse. A record that has served one direction is not fit for the other
 * (the two meanings differ as soon as a value has moved): keep one record per
 * direction, or initialise again.
 * Returns zqStsNullPtr if pState is null, else zqStsOk. */
ZQDC_API ZqStatus zqsMTFInit_8u(ZqMTFState* pState);

/* zqsMTFFwd_8u() replaces each of the `len` values at pSrc by its rank in the
 * move-to-front list and writes the ranks to pDst: for a value v, the rank is
 * r = table[v]; every rank below r then grows by 1 and table[v] becomes 0.
 * The record carries the rank table from call to call, so a buffer split
 * into several calls gives the same ranks as one call. pSrc and pDst may be
 * the same buffer (each rank is written after its value is read); other
 * overlaps are not allowed. Any 256 bytes are a valid rank table: a table
 * that is not a permutation follows the same rule (on a slower path).
 * Returns zqStsNullPtr if pSrc, pDst or pState is null; zqStsBadSize if len
 * is 0 or less (nothing is written); else zqStsOk. */
ZQDC_API ZqStatus zqsMTFFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, ZqMTFState* pState);

/* zqsMTFInv_8u() undoes zqsMTFFwd_8u: for each of the `len` positions p at
 * pSrc it writes the value v = table[p] of the list to pDst, moves the
 * entries 0 to p - 1 up by one place and puts v in front. The record carries
 * the list from call to call; pSrc and pDst may be the same buffer.
 * Returns zqStsNullPtr if pSrc, pDst or pState is null; zqStsBadSize if len
 * is 0 or less (nothing is written); else zqStsOk. */
ZQDC_API ZqStatus zqsMTFInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, ZqMTFState* pState);

/* --- Burrows-Wheeler forward transform ---------------------------------- */

/*
 * The forward transform of one block: the n cyclic rotations of the block
 * are sorted (as unsigned byte strings), output byte k is the last byte of
 * the k-th smallest rotation, and the primary index is the place of the
 * unrotated block in that order. Where several rotations are identical (the
 * block repeats a shorter string) the output bytes are still fixed, and the
 * primary index is the place of one of the rotations identical to rotation
 * 0; zqsBWTInv_8u rebuilds the block from any of them. A block of one
 * repeated byte value comes back unchanged with primary index 0.
 *
 * Three sorting methods give the same output:
 *   direct    blocks under 100 bytes, in every mode: a radix quicksort of all
 *             rotations finished by Shell sort, limited to comparing 100
 *             bytes per block byte; when that runs out, the fallback method
 *             computes the result.
 *   main      blocks of 100 bytes and more: 2-byte buckets, a comparison sort
 *             of one class of rotations (at most half, about a third in
 *             text) and two linear passes that place all the others.
 *             Limited, it may compare 100 bytes per block byte (25 from
 *             99,900 bytes on); unlimited, its time grows with the square
 *             of the length of the block's repeats (seconds for a few
 *             hundred kilobytes of repeated text).
 *   fallback  prefix doubling: about n log n steps whatever the block
 *             holds, though each is slower than the main method's.
 *
 * The work buffer need not be aligned; its size comes from the size query
 * of the function and mode. Its contents on return are unspecified.
 */

/* Reports the work-buffer size of zqsBWTFwd_8u for a block of `len` bytes:
 * max(6 * len + 524484, 18 * len + 80); the second term is the larger from
 * 43,701 bytes on.
 *
 * Returns, in this order of checks:
 *   zqStsNullPtr  pSize is null.
 *   zqStsBadSize  len is 0 or less, or the size does not fit a signed 32-bit
 *                 value (len above 119,304,642); nothing is written.
 *   zqStsOk       the size is stored in *pSize. */
ZQDC_API ZqStatus zqsBWTFwdGetSize_8u(int32_t len, int32_t* pSize);

/* Transforms the block pSrc[0, len) into pDst[0, len) and stores the primary
 * index in *pIndex. pBuffer is a work buffer of the size that
 * zqsBWTFwdGetSize_8u reports. The output is that of
 * zqsBWTFwd_SelectSort_8u in mode 3 (for a block whose rotations are all
 * distinct the index is the same too). Blocks under 100 bytes take the direct
 * method; longer blocks are transformed by a suffix sort of the block's least
 * rotation, in time linear in len for every block (no work limit applies).
 * Where rotations are identical (a periodic block) *pIndex is the first
 * place of their group.
 *
 * Returns, in this order of checks:
 *   zqStsNullPtr  pSrc, pDst or pIndex is null, then pBuffer is null.
 *   zqStsBadSize  len is 0 or less, or above 119,304,642 (the buffer size
 *                 would not fit a signed 32-bit value).
 *   zqStsOk       pDst and *pIndex hold the transform.
 * Nothing is written on an error. pDst must not overlap pSrc. */
ZQDC_API ZqStatus zqsBWTFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t* pIndex, uint8_t* pBuffer);

/* Reports the work-buffer size of zqsBWTFwd_SelectSort_8u for a block of
 * `len` bytes in `mode`:
 *   modes 0 and 1  6 * len + 524484
 *   mode 2         18 * len + 80
 *   mode 3         max(6 * len + 524484, 18 * len + 80)
 *
 * Returns, in this order of checks:
 *   zqStsNullPtr  pSize is null.
 *   zqStsBadSize  len is 0 or less; for modes 0 to 3 also a size that does
 *                 not fit a signed 32-bit value (len above 357,826,527 in
 *                 modes 0 and 1, above 119,304,642 in modes 2 and 3).
 *                 Nothing is written.
 *   zqStsOk       the size is stored in *pSize; for a mode other than 0 to 3
 *                 nothing is written (the transform does nothing in such a
 *                 mode for blocks of 100 bytes and more, and blocks below
 *                 100 bytes fit the size of mode 0).
 * Sizes are worked out in 64 bits and never cut to 32. */
ZQDC_API ZqStatus zqsBWTFwdGetBufSize_SelectSort_8u(int32_t len, int32_t* pSize, int32_t mode);

/* Transforms the block pSrc[0, len) into pDst[0, len), storing the primary
 * index in *pIndex, with the sorting method that `mode` selects. pBuffer is
 * a work buffer of the size that zqsBWTFwdGetBufSize_SelectSort_8u reports
 * for the mode. Blocks under 100 bytes take the direct method whatever the
 * mode; longer blocks:
 *   mode 0  the main method, limited. When the limit is exceeded the result
 *           is zqStsSortLimit and neither pDst nor *pIndex is written (the
 *           work buffer is).
 *   mode 1  the main method without a limit; blocks of up to 45,322 bytes,
 *           whose suffix-sort work fits this mode's buffer, get the same
 *           bytes by the suffix sort of mode 3.
 *   mode 2  the fallback method.
 *   mode 3  the same bytes as the main method, limited, with the fallback
 *           method when the limit is exceeded; they are computed by a suffix
 *           sort of the block's least rotation, in time linear in len
 *           (zqStsOk).
 *   other   nothing is done: nothing is written, zqStsOk.
 *
 * Returns, in this order of checks:
 *   zqStsNullPtr    pSrc, pDst, pIndex or pBuffer is null.
 *   zqStsBadSize    len is 0 or less, or the buffer size of the mode (modes 0
 *                   to 3, blocks of 100 bytes and more) does not fit a
 *                   signed 32-bit value; see the size query.
 *   zqStsSortLimit  mode 0 only, as above.
 *   zqStsOk         otherwise.
 * The mode is not checked: a mode other than 0 to 3 is no error. Nothing is
 * written on an error. pDst must not overlap pSrc (the fallback method reads
 * the source while it writes the output).
 *
 * Our decisions:
 *   - In mode 2, blocks of 1 to 3 bytes take the fallback method instead of
 *     the direct one: the direct method's layout needs up to 127 + 4 * len
 *     bytes (with an unaligned buffer), more than the 18 * len + 80 reported
 *     for them. The output bytes are the same.
 *   - The limited sort compares two rotations in 4-byte groups and charges
 *     the equal groups before the deciding one. Two identical rotations
 *     compare as equal after every byte of theirs past the common depth,
 *     and cost the whole 4-byte groups among those bytes; no sort ever reads
 *     past the rotations' ends. Blocks of long repeats therefore exceed the
 *     limit quickly: zqStsSortLimit in mode 0.
 *   - The suffix sort (mode 3, mode 1 up to 45,322 bytes) gives the first
 *     place of the group of rotations identical to rotation 0 as the index;
 *     the main and fallback methods may give another place of the group.
 *   - The sorts keep their pending ranges on fixed stacks (40 ranges for the
 *     main and direct methods, 32 for the fallback's group sort). A range
 *     that would overflow them is sorted another way (by the Shell sort step,
 *     or a heap sort in the fallback); with these sizes that cannot happen
 *     for any block length below 2^31.
 *   - The limits (100 or 25 bytes per block byte) are counted in 64 bits, so
 *     they hold for every accepted length. */
ZQDC_API ZqStatus zqsBWTFwd_SelectSort_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t* pIndex,
                                          uint8_t* pBuffer, int32_t mode);

/* --- Burrows-Wheeler inverse -------------------------------------------- */

/* Reports in *pSize the size of the work buffer that zqsBWTInv_8u needs for
 * a block of `len` bytes: 4 * len + 1024.
 *
 *   zqStsOk       the size is written.
 *   zqStsNullPtr  pSize is null.
 *   zqStsBadSize  len is below 1, or above 536,870,655, where the size would
 *                 no longer fit a signed 32-bit number (our decision); *pSize
 *                 is unchanged. */
ZQDC_API ZqStatus zqsBWTInvGetSize_8u(int32_t len, int32_t* pSize);

/* Rebuilds a block from its Burrows-Wheeler transform: pSrc holds the `len`
 * bytes of the transform (the last byte of every sorted rotation), `index`
 * the primary index (the row of the unrotated block), and the block's `len`
 * bytes are written to pDst. pBuffer is a work buffer of the size that
 * zqsBWTInvGetSize_8u reports, with no alignment required; its contents are
 * not kept.
 *
 *   zqStsOk       the block is written.
 *   zqStsNullPtr  pSrc, pDst or pBuffer is null.
 *   zqStsBadSize  len is below 1, or index is negative or not below len.
 *
 * The walk starts at the successor of row `index` and follows the successor
 * links `len` times, writing the first byte of every rotation it reaches. The
 * index is not checked against the data: another row whose rotation equals
 * the block's (a periodic block) gives the same block, and any other row in
 * range gives a rotation of the block, or a shorter cycle repeated to `len`
 * bytes, exactly as the step-by-step walk gives it; any bytes at all are
 * accepted. A block of one byte is copied. A block longer than the size
 * query accepts decodes the same way with a work buffer of 4 * len + 1024
 * bytes. Nothing outside pSrc[0, len),
 * pDst[0, len) and the work buffer is read or written, whatever the input.
 * pDst must not overlap pSrc or the work buffer. */
ZQDC_API ZqStatus zqsBWTInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t index, uint8_t* pBuffer);

/* --- Zero-run coding ---------------------------------------------------- */

/* Between the move-to-front bytes and the 16-bit symbols of the Huffman stage.
 * Symbols 0 (RUNA, digit 1) and 1 (RUNB, digit 2) are run digits; symbols 2 to
 * 256 stand for the bytes 1 to 255 (symbol = byte + 1). A run of z zero bytes
 * is written as the digits of z in bijective base 2, least significant first
 * (1 zero: RUNA; 2: RUNB; 3: RUNA RUNA; 4: RUNB RUNA; 5: RUNA RUNB); r digits
 * hold at most 2^(r+1) - 2 zeros. Neither function keeps state between calls,
 * and neither writes or reads the end-of-block symbol: the caller appends it
 * after a block's last symbol and keeps it out of the decoder's input.
 *
 * A call that can make no progress (it would consume nothing and write
 * nothing although input remains) returns zqStsBadSize with nothing changed,
 * rather than a warning that would have the caller call again forever. The
 * room that always makes progress: 2 symbols for the encoder; for the
 * decoder, room for the next run, plus one byte when a value follows it. */

/* Encodes *pSrcLen move-to-front bytes at *ppSrc into at most *pDstLen
 * symbols at pDst, and adds 1 to pFreq[symbol] for every symbol written
 * (pFreq holds at least 257 counters; the caller zeroes them once per block).
 * On return *ppSrc has advanced and *pSrcLen dropped by the bytes consumed,
 * and *pDstLen holds the number of symbols written.
 *
 * When the room left cannot hold a run and the value after it (one symbol
 * is kept for the value), or a run at the end of the source, the longest run
 * that fits is written and the remaining zeros are given back (not consumed);
 * the value stays unread. The next call codes them as a new run whose digits
 * start again at weight 1, so each call's output is a complete code on its
 * own. With at least as many symbols of room as source bytes no run is cut.
 * Nothing past the symbols written is touched.
 *
 * Returns:
 *  zqStsOk        every source byte was consumed;
 *  zqStsDstFull   source bytes are left: call again with them;
 *  zqStsNullPtr   ppSrc, pDst, pSrcLen, pDstLen, *ppSrc or pFreq is null;
 *  zqStsBadSize   *pSrcLen is below 1, or else *pDstLen is below 1; or no
 *                 progress: a room of 1 symbol where the source starts with
 *                 zeros and a value (nothing written, counters unchanged). */
ZQDC_API ZqStatus zqsEncodeZ1Z2_BZ2_8u16u(const uint8_t** ppSrc, int32_t* pSrcLen, uint16_t* pDst, int32_t* pDstLen,
                                          uint32_t* pFreq);

/* Decodes *pSrcLen symbols at *ppSrc into at most *pDstLen bytes at pDst. On
 * return *ppSrc has advanced and *pSrcLen dropped by the symbols consumed,
 * and *pDstLen holds the number of bytes written. A value symbol v becomes
 * the byte (v - 1) AND 255: symbols above 256 are not rejected.
 *
 * A run and the value after it are written together or not at all; when a
 * run exactly fills the room its zeros are written and the value stays
 * unread; a run that does not fit stays unread. Run lengths are added up
 * without overflow: a run of more than 31 digits is longer than any output
 * and is left unread (only a corrupt block holds one; a caller that cannot
 * offer more room treats the block as corrupt). Nothing past the bytes
 * written is touched.
 *
 * Returns:
 *  zqStsOk        every symbol was consumed;
 *  zqStsDstFull   symbols are left: call again with new room;
 *  zqStsNullPtr   ppSrc, pDst, pSrcLen, pDstLen or *ppSrc is null;
 *  zqStsBadSize   *pSrcLen is below 1, or else *pDstLen is below 1; or no
 *                 progress: the first run (with its value, when one follows)
 *                 does not fit the room, for instance RUNB RUNB 2 (six zeros
 *                 and the byte 1) into 5 bytes. */
ZQDC_API ZqStatus zqsDecodeZ1Z2_BZ2_16u8u(const uint16_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen);

/* --- Huffman encoding --------------------------------------------------- */

/*
 * The entropy stage of a block: zqsEncodeHuffInit_BZ2_16u8u chooses 2 to 6
 * code tables (by the block's symbol count: 2 below 200 symbols, 3 below 600,
 * 4 below 1200, 5 below 2400, else 6) and one table for every group of 50
 * symbols (a selector), refining both over four passes; code lengths are at
 * most 17 bits. zqsPackHuffContext_BZ2_16u8u writes the table context (the
 * table count in 3 bits, the selector count in 15 bits, the selectors in
 * move-to-front form as unary numbers, each table's code lengths as a 5-bit
 * start and up/down steps), zqsEncodeHuff_BZ2_16u8u the symbols' codes.
 *
 * The writers share the caller's bit accumulator: *pCode holds the pending
 * bits left-aligned (the first pending bit in bit 31), *pCodeLenBits their
 * number (0 to 32 on entry; bits of *pCode below the pending ones are
 * ignored). Each value is appended most significant bit first behind the
 * pending bits; before each value, whole bytes (the word's top 8 bits) move
 * to the output while 8 or more bits are pending and room remains. Bits left
 * at the end of a call stay in the accumulator for the next writer; the
 * caller writes out the last bits of the stream itself. When the output is
 * too small the writers still consume their whole input: the bits that find
 * no room pile up, *pCodeLenBits grows past 32 (the bits past 32 are lost)
 * and the result is zqStsDstFull; the output is then unusable. A block needs
 * at most 17 bits per symbol plus the context (at most 3 + 15 + 6 per
 * selector + 6 x (5 + 33 x alphaSize) bits).
 */

/* The Huffman encoder's record; its size comes from
 * zqsEncodeHuffGetSize_BZ2_16u8u. Opaque; it holds no pointers, so it may be
 * copied or moved between calls, and it needs no alignment. */
typedef struct ZqHuffEncState_BZ2 ZqHuffEncState_BZ2;

/* zqsEncodeHuffGetSize_BZ2_16u8u() stores in *pSize the size of an encoder
 * record for blocks of up to `len` symbols (the end-of-block symbol
 * included): 7780 + 2 x ceil(len / 50) bytes.
 * Returns zqStsNullPtr if pSize is null; zqStsBadSize if len is 0 or less,
 * or above 1,638,350 (32,767 selectors of 50 symbols, the most that the
 * context's 15-bit field can describe); else zqStsOk. */
ZQDC_API ZqStatus zqsEncodeHuffGetSize_BZ2_16u8u(int32_t len, int32_t* pSize);

/* zqsEncodeHuffInit_BZ2_16u8u() builds the tables, codes and selectors of one
 * block into the record. pSrc holds the block's `len` symbols, each below
 * alphaSize, ending with the end-of-block symbol alphaSize - 1; pFreq holds
 * alphaSize counters, the count of each symbol in pSrc (the end-of-block
 * symbol included), which decide the initial tables. The record must be at
 * least the size that zqsEncodeHuffGetSize_BZ2_16u8u reports for len.
 * The result depends only on the arguments: the same block always gives the
 * same tables and bits. A table's Huffman tree over a lone symbol (alphaSize
 * 1) has depth 0, which the context cannot describe: that symbol gets a code
 * of one bit.
 * Returns zqStsNullPtr if pFreq, pSrc or pState is null; zqStsBadSize if
 * alphaSize is 0 or less, then if len is 0 or less, then if alphaSize is
 * above 258 (a table has room for 258 symbols), len above 1,638,350, or a
 * symbol of pSrc is alphaSize or more (nothing is written then); else
 * zqStsOk. */
ZQDC_API ZqStatus zqsEncodeHuffInit_BZ2_16u8u(int32_t alphaSize, const uint32_t* pFreq, const uint16_t* pSrc,
                                              int32_t len, ZqHuffEncState_BZ2* pState);

/* zqsPackHuffContext_BZ2_16u8u() appends the block's table context to the
 * accumulator, writing whole bytes to pDst (capacity *pDstLen on entry; the
 * number of bytes written on return). It also stores the move-to-front form
 * of the selectors in the record.
 * Returns zqStsNullPtr if any pointer is null; zqStsBadSize if *pDstLen is 0
 * or less or *pCodeLenBits is outside 0 to 32 (nothing is written); else
 * zqStsDstFull when more than 32 bits are left pending at the end (the
 * output was too small), else zqStsOk. */
ZQDC_API ZqStatus zqsPackHuffContext_BZ2_16u8u(uint32_t* pCode, int32_t* pCodeLenBits, uint8_t* pDst, int32_t* pDstLen,
                                               ZqHuffEncState_BZ2* pState);

/* zqsEncodeHuff_BZ2_16u8u() appends the codes of the *pSrcLen symbols at
 * *ppSrc to the accumulator, writing whole bytes to pDst (capacity *pDstLen
 * on entry; bytes written on return). Symbol k of the call uses the table of
 * selector k / 50, so a block's symbols (those given to Init) are written in
 * one call. It consumes every symbol: *ppSrc advances by *pSrcLen, and
 * *pSrcLen becomes 0. A symbol count of 0 writes nothing and returns
 * zqStsOk.
 * Returns zqStsNullPtr if pCode, pCodeLenBits, ppSrc or pSrcLen is null,
 * then if *ppSrc, pDst, pDstLen or pState is null; zqStsBadSize if *pDstLen
 * is 0 or less, *pCodeLenBits is outside 0 to 32, *pSrcLen is negative or
 * more than the record's selectors cover (50 per selector), or a symbol is
 * not below the record's alphaSize (nothing is written then); else
 * zqStsDstFull when more than 32 bits are left pending at the end (the
 * output was too small), else zqStsOk. */
ZQDC_API ZqStatus zqsEncodeHuff_BZ2_16u8u(uint32_t* pCode, int32_t* pCodeLenBits, const uint16_t** ppSrc,
                                          int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen,
                                          ZqHuffEncState_BZ2* pState);

/* --- Huffman decoding --------------------------------------------------- */

/*
 * zqsUnpackHuffContext_BZ2_8u16u reads a block's table context (the layout
 * that zqsPackHuffContext_BZ2_16u8u writes) and builds the decoding tables;
 * zqsDecodeHuff_BZ2_8u16u then decodes the block's symbols up to and
 * including the end-of-block symbol alphaSize - 1. Both take the compressed
 * bytes through *ppSrc and *pSrcLen, advance them by the bytes they take into
 * the accumulator, and may be called again with more input wherever the
 * input ends: all progress lives in the record and the accumulator.
 *
 * The accumulator is that of the encoder: *pCode holds *pCodeLenBits
 * pending bits left-aligned (0 to 32 on entry; bits below the pending ones
 * are ignored); a byte joins below the pending bits only while a step needs
 * more bits than are pending (the symbol decoder keeps 20 bits before every
 * symbol). On every return the accumulator holds exactly the bits that this
 * byte-at-a-time rule leaves, however many bytes the decoder read ahead.
 */

/* The Huffman decoder's record; its size comes from
 * zqsDecodeHuffGetSize_BZ2_8u16u. Opaque; it holds no pointers, so it may be
 * copied or moved between calls, and it needs no alignment. */
typedef struct ZqHuffDecState_BZ2 ZqHuffDecState_BZ2;

/* zqsDecodeHuffGetSize_BZ2_8u16u() stores in *pSize the size of a decoder
 * record: 54,112 + max(ceil(len / 50), 32,767) bytes. The record always has
 * room for 32,767 selectors, the most that a context can declare, so a
 * context that declares more selectors than a block of `len` symbols needs
 * is read without overrunning the record.
 * Returns zqStsNullPtr if pSize is null; zqStsBadSize if len is 0 or less;
 * else zqStsOk. */
ZQDC_API ZqStatus zqsDecodeHuffGetSize_BZ2_8u16u(int32_t len, int32_t* pSize);

/* zqsDecodeHuffInit_BZ2_8u16u() prepares the record for a block of
 * `alphaSize` symbols (the symbols in use + 2): it stores alphaSize and
 * starts the context reader. Until a context has been read completely,
 * zqsDecodeHuff_BZ2_8u16u refuses to decode (zqStsError).
 * Returns zqStsNullPtr if pState is null; zqStsBadSize if alphaSize is 0 or
 * less or above 258; else zqStsOk. */
ZQDC_API ZqStatus zqsDecodeHuffInit_BZ2_8u16u(int32_t alphaSize, ZqHuffDecState_BZ2* pState);

/* zqsUnpackHuffContext_BZ2_8u16u() reads the table context from the
 * accumulator and the *pSrcLen bytes at *ppSrc: the table count (3 bits),
 * the selector count (15 bits, any value from 1 to 32,767), the selectors
 * and each table's code lengths, then builds the decoding tables. It may
 * stop wherever the input ends and continue in the next call.
 * Returns zqStsNullPtr if pCode, ppSrc, pSrcLen, pState or pCodeLenBits is
 * null, then if *ppSrc is null; zqStsBadSize if *pSrcLen is 0 or less or
 * *pCodeLenBits is outside 0 to 32 (nothing changes then);
 *   zqStsOk when the context is complete (the decoder may start);
 *   zqStsSrcEnded when the input ran out first: every byte was taken into
 *     the accumulator; call again with more input;
 *   zqStsBadStream for a context that no encoder writes: a table count
 *     outside 2 to 6, a selector count of 0, a selector of as many one-bits
 *     as tables or more, a starting length of 0 or above 20, a length
 *     walking outside 1 to 20, a change of direction inside one symbol's
 *     steps, or code lengths that oversubscribe the code space (incomplete
 *     codes are accepted; their unused codes are errors when met). The
 *     record is left mid-context: abandon the block;
 *   zqStsError when the record is in a state that no call leaves (a phase
 *     other than header, selectors or code lengths, or counters out of
 *     their range).
 * On every return *ppSrc and *pSrcLen are advanced by the bytes taken and
 * the accumulator is handed back. */
ZQDC_API ZqStatus zqsUnpackHuffContext_BZ2_8u16u(uint32_t* pCode, int32_t* pCodeLenBits, const uint8_t** ppSrc,
                                                 int32_t* pSrcLen, ZqHuffDecState_BZ2* pState);

/* zqsDecodeHuff_BZ2_8u16u() decodes symbols into pDst (capacity *pDstLen on
 * entry; symbols written on return) from the accumulator and the *pSrcLen
 * bytes at *ppSrc (a count of 0 is allowed). Symbol k of the block uses the
 * table of selector k / 50; the position in the block lives in the record,
 * so a block may be decoded in any number of calls. Before every symbol 20
 * bits must be pending: a block's last codes decode only when 20 bits (the
 * next block header or the stream trailer) stand behind them.
 * Returns zqStsNullPtr if pCode, pCodeLenBits, ppSrc or pSrcLen is null,
 * then if *ppSrc, pDst, pDstLen or pState is null; zqStsBadSize if *pDstLen
 * is 0 or less, *pSrcLen is negative or *pCodeLenBits is outside 0 to 32
 * (nothing changes then);
 *   zqStsOk when the end-of-block symbol was decoded: *pDstLen is the count
 *     of symbols before it, and the end-of-block symbol is stored behind
 *     them (so the capacity must allow one symbol more than the block has);
 *     the record is ready for the next block's context;
 *   zqStsSrcEnded when every input byte has been taken into the accumulator
 *     and fewer than 20 bits are pending: call again with more input. The
 *     same status comes when the output fills just as the last input byte
 *     is taken: *pDstLen then equals the capacity, and the end-of-block code
 *     may already be in the accumulator, so call again with more room (with
 *     no new input if there is none; it decodes what 20 pending bits allow
 *     and returns zqStsSrcEnded again if it needs more);
 *   zqStsDstFull when the output filled with input bytes left;
 *   zqStsError for coded bits that no table lists, more symbols than the
 *     selectors cover, or a record without a completely read context. The
 *     decoder never reads outside its tables; abandon the block.
 * On every return *ppSrc and *pSrcLen are advanced by the bytes taken and
 * the accumulator is handed back. */
ZQDC_API ZqStatus zqsDecodeHuff_BZ2_8u16u(uint32_t* pCode, int32_t* pCodeLenBits, const uint8_t** ppSrc,
                                          int32_t* pSrcLen, uint16_t* pDst, int32_t* pDstLen,
                                          ZqHuffDecState_BZ2* pState);

/* --- Block decoding ----------------------------------------------------- */

/* Reports in *pSize the size of the work buffer that zqsDecodeBlock_BZ2_16u8u
 * needs for blocks of up to `len` bytes (the capacity it will be given):
 * 4 * len, one 32-bit entry per byte. A len of 0 gives 0.
 *
 *   zqStsOk       the size is written.
 *   zqStsNullPtr  pSize is null.
 *   zqStsBadSize  len is negative or 16,777,216 (2^24) or more: the entries
 *                 hold 24-bit links. *pSize is unchanged. */
ZQDC_API ZqStatus zqsDecodeBlockGetSize_BZ2_8u(int32_t len, int32_t* pSize);

/* Decodes one bzip2 block from its `len` Huffman-decoded symbols at pSrc (as
 * zqsDecodeHuff_BZ2_8u16u writes them, without the end-of-block symbol) into
 * the run-length-coded block that zqsDecodeRLEState_BZ2_8u expands: zero-run
 * decoding, inverse move-to-front, expansion of the reduced alphabet and the
 * inverse Burrows-Wheeler transform in one pass.
 *
 *   pSrc      the symbols: 0 RUNA and 1 RUNB (run digits worth 1 and 2 times
 *             their place, least significant first: a run of the byte at the
 *             front of the move-to-front list), v >= 2 the move-to-front
 *             position v - 1.
 *   pDst      receives the block.
 *   pDstLen   on entry the capacity, the longest block accepted (below 2^24);
 *             on success the block's length.
 *   index     the primary index of the transform.
 *   nInUse    the number of byte values in use, at most 256.
 *   pInUse    256 entries, nonzero for a byte value in use; the values in use,
 *             in increasing order, are the alphabet the positions refer to.
 *   pBuffer   a work buffer of the size zqsDecodeBlockGetSize_BZ2_8u reports
 *             for the capacity; no alignment required.
 *
 *   zqStsOk       the block is written to pDst[0, *pDstLen).
 *   zqStsNullPtr  pSrc, pDst, pDstLen, pInUse or pBuffer is null.
 *   zqStsBadSize  len is below 1; the capacity, taken without sign, is 2^24
 *                 or more (a negative capacity included); index is negative
 *                 or not below the capacity; nInUse is above 256.
 *   zqStsError    the symbols describe no block. Nothing is written to pDst,
 *                 the work buffer holds a partial block, and:
 *                 - the in-use table does not hold nInUse values: nothing is
 *                   written at all;
 *                 - the block would be longer than the capacity: *pDstLen
 *                   receives the length decoded before the run or byte that
 *                   did not fit;
 *                 - index is not below the block's length: *pDstLen receives
 *                   that length;
 *                 - a move-to-front position at or beyond nInUse (the
 *                   end-of-block symbol nInUse + 1 among them), or any symbol
 *                   when nInUse is 0 (no byte to run): our decision; *pDstLen
 *                   is unchanged.
 *
 * Run lengths are computed without overflow: a run of any number of digits
 * that passes the capacity is a capacity failure. As for zqsBWTInv_8u, the
 * index is not checked against the data (another row in range gives a
 * rotation or a shorter cycle repeated), and nothing outside pSrc[0, len),
 * pDst[0, capacity), pInUse[0, 256) and the work buffer is read or written,
 * whatever the input. pDst must not overlap the other buffers. */
ZQDC_API ZqStatus zqsDecodeBlock_BZ2_16u8u(const uint16_t* pSrc, int32_t len, uint8_t* pDst, int32_t* pDstLen,
                                           int32_t index, uint32_t nInUse, const uint8_t* pInUse,
                                           uint8_t* pBuffer);

#ifdef __cplusplus
}
#endif

#endif /* ZQDC_H */
