// checksum.cpp - zq checksum: Adler-32, CRC-32, CRC-32C or the bzip2 CRC of
// files, read in chunks so that each checksum is continued piece by piece.

#include "help.hpp"
#include "io.hpp"
#include "verbs.hpp"

#include "zqdc.h"

#include <cstdio>
#include <string>
#include <vector>

namespace zqtool {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

struct Algorithm {
  const char* flag;
  uint32_t start;       // the running value of no data
  uint32_t final_xor;   // applied before printing
  ZqStatus (*update)(const uint8_t* src, uint32_t len, uint32_t* value);
};

// CRC-32C keeps the bare register: start at all ones and complement at the
// end for the RFC 3720 value. The others keep the finished value.
constexpr Algorithm kAlgorithms[] = {
    {"--crc32", 0, 0, [](const uint8_t* s, uint32_t n, uint32_t* v) { return zqsCRC32_8u(s, static_cast<int32_t>(n), v); }},
    {"--adler32", 1, 0,
     [](const uint8_t* s, uint32_t n, uint32_t* v) { return zqsAdler32_8u(s, static_cast<int32_t>(n), v); }},
    {"--crc32c", 0xFFFFFFFF, 0xFFFFFFFF, [](const uint8_t* s, uint32_t n, uint32_t* v) { return zqsCRC32C_8u(s, n, v); }},
    {"--crc32-bzip2", 0, 0,
     [](const uint8_t* s, uint32_t n, uint32_t* v) { return zqsCRC32_BZ2_8u(s, static_cast<int32_t>(n), v); }},
};

int usage() {
  std::fprintf(stderr, "usage: zq checksum [--adler32|--crc32|--crc32c|--crc32-bzip2] FILE...\n"
                       "  prints the checksum (default CRC-32) of each FILE in hex; - is standard input\n");
  return 2;
}

// Prints "value  NAME" for one file; reports and returns false on failure.
bool checksum_file(const Algorithm& algorithm, const std::string& name, std::vector<uint8_t>& chunk) {
  std::string error;
  auto in = InputFile::open(name, error);
  if (!in) {
    report(name + ": " + error);
    return false;
  }
  uint32_t value = algorithm.start;
  while (const size_t got = in->read(chunk.data(), chunk.size())) {
    if (algorithm.update(chunk.data(), static_cast<uint32_t>(got), &value) != zqStsOk) {
      report(name + ": checksum failed");
      return false;
    }
  }
  if (in->failed()) {
    report(name + ": " + in->read_error());
    return false;
  }
  std::printf("%08x  %s\n", value ^ algorithm.final_xor, name.c_str());
  return true;
}

}  // namespace

int checksum_main(int argc, char** argv) {
  const Algorithm* algorithm = &kAlgorithms[0];
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "-h" || arg == "--help")) {
      print_verb_help("checksum", stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      const Algorithm* chosen = nullptr;
      for (const Algorithm& a : kAlgorithms)
        if (arg == a.flag) chosen = &a;
      if (!chosen) {
        report("checksum: unknown option '" + arg + "'");
        return usage();
      }
      algorithm = chosen;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) files.push_back("-");

  std::vector<uint8_t> chunk(kChunkBytes);
  int status = 0;
  for (const std::string& name : files)
    if (!checksum_file(*algorithm, name, chunk)) status = 1;
  return status;
}

}  // namespace zqtool
