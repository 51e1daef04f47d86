/* consumer.c - a program built against an installed zqdc: checks the
 * library's version against the header it was built with, the CRC-32 of the
 * standard check string, and an LZ4 block round trip. Exit 0 when all hold. */
#include <zqdc.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  const ZqLibraryVersion* v = zqdcGetLibVersion();
  if (argc > 1) {
    char want[64];
    snprintf(want, sizeof want, "%d.%d.%d", v->major, v->minor, v->update);
    if (strcmp(want, argv[1]) != 0) {
      fprintf(stderr, "version %s, expected %s\n", want, argv[1]);
      return 1;
    }
  }

  static const uint8_t check[] = "123456789";
  uint32_t crc = 0;
  if (zqsCRC32_8u(check, 9, &crc) != zqStsOk || crc != 0xCBF43926u) {
    fprintf(stderr, "CRC-32 %08x, expected cbf43926\n", (unsigned)crc);
    return 1;
  }

  uint8_t text[4096];
  for (size_t i = 0; i < sizeof text; ++i) text[i] = (uint8_t)("installed zqdc "[i % 15] + (i / 600));
  static uint8_t table[ZQ_LZ4_HASH_TABLE_BYTES] __attribute__((aligned(4)));
  uint8_t block[sizeof text + sizeof text / 255 + 2];
  int32_t block_len = 0;
  if (zqsEncodeLZ4_8u(text, (int32_t)sizeof text, block, &block_len, table) != zqStsOk ||
      block_len <= 0 || block_len >= (int32_t)sizeof text) {
    fprintf(stderr, "LZ4 encoding failed (%d bytes)\n", block_len);
    return 1;
  }
  uint8_t back[sizeof text];
  int32_t back_len = (int32_t)sizeof back;
  if (zqsDecodeLZ4_8u(block, block_len, back, &back_len) != zqStsOk || back_len != (int32_t)sizeof text ||
      memcmp(back, text, sizeof text) != 0) {
    fprintf(stderr, "LZ4 round trip failed\n");
    return 1;
  }
  printf("zqdc %s: CRC-32 and LZ4 round trip (%d -> %d bytes) ok\n", v->version, (int)sizeof text, block_len);
  return 0;
}
