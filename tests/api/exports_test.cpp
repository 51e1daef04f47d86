// exports_test.cpp - what leaves libzqdc.so: exactly the names listed in the
// version script, each one of the library's 73 entry points, and no code that
// runs when the library is loaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

// Inspects the built libraries from outside: nm and readelf run through a shell, and their output
// is held as sets of lines. Two name lists are involved, this array and the names parsed from the
// version script. The script may list only names found in the array, and the library's dynamic
// symbols must equal the script, so a new export has to be entered in both places before the tests
// pass.
constexpr std::array<const char*, 73> kAllEntryPoints = {
    "zqdcGetLibVersion", "zqsAdler32_8u", "zqsCRC32_8u", "zqsCRC32C_8u", "zqsCRC32_BZ2_8u",
    "zqsDecodeLZ4_8u", "zqsDecodeLZ4Dict_8u", "zqsEncodeLZ4HashTableGetSize_8u",
    "zqsEncodeLZ4HashTableInit_8u", "zqsEncodeLZ4_8u", "zqsEncodeLZ4Safe_8u",
    "zqsEncodeLZ4DictHashTableInit_8u", "zqsEncodeLZ4Dict_8u", "zqsEncodeLZ4DictSafe_8u",
    "zqsEncodeLZ4HCHashTableGetSize_8u", "zqsEncodeLZ4HCHashTableInit_8u", "zqsEncodeLZ4HC_8u",
    "zqsDecodeLZO_8u", "zqsDecodeLZOSafe_8u", "zqsEncodeLZOGetSize", "zqsEncodeLZOInit_8u",
    "zqsEncodeLZO_8u", "zqsLZSSGetSize_8u", "zqsEncodeLZSSInit_8u", "zqsEncodeLZSS_8u",
    "zqsEncodeLZSSFlush_8u", "zqsDecodeLZSSInit_8u", "zqsDecodeLZSS_8u", "zqsInflateBuildHuffTable",
    "zqsInflate_8u", "zqsDeflateLZ77_8u", "zqsDeflateLZ77Fast_8u", "zqsDeflateLZ77Slow_8u",
    "zqsDeflateUpdateHash_8u", "zqsDeflateDictionarySet_8u", "zqsDeflateHuff_8u",
    "zqsDeflateLZ77Fastest_8u", "zqsDeflateLZ77FastestGetStat_8u",
    "zqsDeflateLZ77FastestPrecompHeader_8u", "zqsDeflateLZ77FastestGenHuffTable_8u",
    "zqsDeflateLZ77FastestGenHeader_8u", "zqsRLEGetSize_BZ2_8u", "zqsEncodeRLEInit_BZ2_8u",
    "zqsEncodeRLE_BZ2_8u", "zqsEncodeRLEFlush_BZ2_8u", "zqsDecodeRLEStateInit_BZ2_8u",
    "zqsDecodeRLEState_BZ2_8u", "zqsDecodeRLEStateFlush_BZ2_8u", "zqsRLEGetInUseTable_8u",
    "zqsReduceDictionary_8u_I", "zqsExpandDictionary_8u_I", "zqsMTFGetSize_8u", "zqsMTFInit_8u",
    "zqsMTFFwd_8u", "zqsMTFInv_8u", "zqsBWTFwdGetSize_8u", "zqsBWTFwd_8u",
    "zqsBWTFwdGetBufSize_SelectSort_8u", "zqsBWTFwd_SelectSort_8u", "zqsBWTInvGetSize_8u",
    "zqsBWTInv_8u", "zqsEncodeZ1Z2_BZ2_8u16u", "zqsDecodeZ1Z2_BZ2_16u8u",
    "zqsEncodeHuffGetSize_BZ2_16u8u", "zqsEncodeHuffInit_BZ2_16u8u", "zqsEncodeHuff_BZ2_16u8u",
    "zqsPackHuffContext_BZ2_16u8u", "zqsDecodeHuffGetSize_BZ2_8u16u", "zqsDecodeHuffInit_BZ2_8u16u",
    "zqsDecodeHuff_BZ2_8u16u", "zqsUnpackHuffContext_BZ2_8u16u", "zqsDecodeBlockGetSize_BZ2_8u",
    "zqsDecodeBlock_BZ2_16u8u",
};

// Collects the command's output as a set, so order and repeats vanish and blank lines are dropped.
// A pipe that cannot be opened gives an empty set, just like a command that prints nothing.
std::set<std::string> command_lines(const std::string& command) {
  std::set<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) {
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty()) lines.insert(s);
  }
  pclose(pipe);
  return lines;
}

std::set<std::string> names_in_version_script() {
  std::ifstream in(ZQ_VERSION_SCRIPT);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A name counts only when a semicolon follows it, with optional space between: "zqsCRC32_8u;"
  // yields zqsCRC32_8u through group 1, while "local: *;" yields nothing.
  const std::regex name(R"(\b(zq\w+)\s*;)");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

TEST(Exports, DynamicSymbolsAreExactlyTheListedEntryPoints) {
  const auto listed = names_in_version_script();
  // An empty list would equal the empty set from an nm that printed nothing, so the comparison
  // below needs at least one name.
  ASSERT_FALSE(listed.empty());
  const std::set<std::string> all(kAllEntryPoints.begin(), kAllEntryPoints.end());
  // The set drops repeats, so a size of 73 shows that no name occurs twice in the array.
  ASSERT_EQ(all.size(), 73u);
  for (const auto& n : listed) EXPECT_TRUE(all.count(n)) << n << " is not an entry point";

  // For a defined symbol nm prints address, type and name, hence the third column.
  const auto exported = command_lines("nm -D --defined-only " ZQDC_LIBRARY_PATH " | awk '{print $3}'");
  EXPECT_EQ(exported, listed);
}

TEST(Exports, LoadingRunsNoLibraryCode) {
  // Static constructors show up as _GLOBAL__sub_I_* functions.
  for (const char* lib : {ZQDC_LIBRARY_PATH, ZQCORE_LIBRARY_PATH}) {
    SCOPED_TRACE(lib);
    // Without -D nm reads the full symbol table, where these local functions appear. Finding
    // nothing makes grep fail, though it is the wanted result, hence the "|| true".
    const auto ctors = command_lines(std::string("nm ") + lib + " | grep -E '_GLOBAL__sub_I|_GLOBAL__I_' || true");
    // The message is evaluated only on failure, so begin() is never dereferenced on an empty set.
    EXPECT_TRUE(ctors.empty()) << *ctors.begin();
  }
}

TEST(Exports, CoreLibraryIsImportedDynamically) {
  const auto needed = command_lines("readelf -d " ZQDC_LIBRARY_PATH " | grep NEEDED");
  // Each entry is a whole readelf line, so a substring search is used; it also accepts a suffixed
  // name such as libzqcore.so.1.
  EXPECT_TRUE(std::any_of(needed.begin(), needed.end(),
                          [](const std::string& l) { return l.find("libzqcore.so") != std::string::npos; }));
}

}  // namespace
