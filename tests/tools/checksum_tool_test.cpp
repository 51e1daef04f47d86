// checksum_tool_test.cpp - `zq checksum` against Python: zlib.crc32 and
// zlib.adler32, and plain table implementations of CRC-32C and the bzip2 CRC,
// over the same files; standard input; a missing file among others.

#include "support/corpus.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The first argument picks the function under the same flag spelling zq takes, so a test can pass
// one argument string to both programs. Each line is eight hex digits, two spaces and the name as
// given, because the tests compare whole outputs as text. The CRC-32C table is reflected: it
// shifts right and is indexed by the low byte. The bzip2 one shifts left and is indexed by the top
// byte.
constexpr const char* kReferenceScript = R"PY(
import sys, zlib
def table(poly, reflected):
    t = []
    for i in range(256):
        r = i if reflected else i << 24
        for _ in range(8):
            if reflected:
                r = (r >> 1) ^ (poly if r & 1 else 0)
            else:
                r = ((r << 1) ^ (poly if r & 0x80000000 else 0)) & 0xFFFFFFFF
        t.append(r)
    return t
def crc32c(data):
    t, r = table(0x82F63B78, True), 0xFFFFFFFF
    for b in data:
        r = (r >> 8) ^ t[(r ^ b) & 0xFF]
    return r ^ 0xFFFFFFFF
def bzip2(data):
    t, r = table(0x04C11DB7, False), 0xFFFFFFFF
    for b in data:
        r = ((r << 8) & 0xFFFFFFFF) ^ t[(r >> 24) ^ b]
    return r ^ 0xFFFFFFFF
f = {"--crc32": zlib.crc32, "--adler32": zlib.adler32, "--crc32c": crc32c, "--crc32-bzip2": bzip2}[sys.argv[1]]
for name in sys.argv[2:]:
    data = sys.stdin.buffer.read() if name == "-" else open(name, "rb").read()
    print("%08x  %s" % (f(data) & 0xFFFFFFFF, name))
)PY";

struct Result {
  std::string out;
  std::string err;
  // Stays -1 when popen fails or the shell does not exit normally.
  int exit_code = -1;
};

class ChecksumTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    ZQ_REQUIRE_CORPUS();
    // The process id keeps test programs running at the same time out of each other's folder.
    dir_ = testing::TempDir() + "zq_checksum_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir_).c_str()), 0);
    script_ = dir_ + "/reference.py";
    // The unnamed stream closes at the end of the statement, so the script is complete on disk
    // before python3 opens it.
    std::ofstream(script_) << kReferenceScript;
    // Larger than the tool's 64 KiB chunks, so each value is continued over pieces.
    const auto big = zqtest::compressible_bytes(300000, 21);
    big_ = dir_ + "/big.bin";
    std::ofstream(big_, std::ios::binary).write(reinterpret_cast<const char*>(big.data()), big.size());
    empty_ = dir_ + "/empty";
    std::ofstream{empty_};
  }
  void TearDown() override {
    // TearDown runs even after a skip in SetUp; without python3, dir_ is still empty and there is
    // nothing to remove.
    if (!dir_.empty()) [[maybe_unused]] int rc = std::system(("rm -rf " + dir_).c_str());
  }

  // Standard output comes through the pipe and standard error through a file, which keeps them
  // apart. In a command such as "printf ... | zq", the appended redirection and the exit status
  // belong to the last program.
  Result run(const std::string& command) {
    Result r;
    const std::string err_path = dir_ + "/stderr";
    FILE* pipe = popen((command + " 2>" + err_path).c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) r.out.append(buf, n);
    const int status = pclose(pipe);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream e(err_path);
    // Read only after pclose has waited for the command, so the text is complete.
    r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    return r;
  }

  // The empty file checks the starting values: the CRCs give 00000000 and Adler-32 gives 00000001.
  std::string files() const {
    const std::string c = zqtest::corpus_dir() + "/";
    return c + "alice29.txt " + c + "fireworks.jpeg " + c + "edge/x " + big_ + " " + empty_;
  }

  std::string dir_, script_, big_, empty_;
};

TEST_F(ChecksumTool, MatchesPythonForEveryAlgorithm) {
  for (const char* flag : {"--crc32", "--adler32", "--crc32c", "--crc32-bzip2"}) {
    SCOPED_TRACE(flag);
    const Result ours = run(std::string(ZQ_TOOL_PATH) + " checksum " + flag + " " + files());
    const Result reference = run("python3 " + script_ + " " + flag + " " + files());
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    EXPECT_EQ(ours.exit_code, 0) << ours.err;
    EXPECT_EQ(ours.out, reference.out);
  }
}

TEST_F(ChecksumTool, DefaultIsCrc32AndDashReadsStandardInput) {
  const Result ours = run("printf 123456789 | " + std::string(ZQ_TOOL_PATH) + " checksum -");
  // The standard CRC-32 check value for these nine digits; printf adds no newline that would
  // change it.
  EXPECT_EQ(ours.out, "cbf43926  -\n");
  const Result c = run("printf 123456789 | " + std::string(ZQ_TOOL_PATH) + " checksum --crc32c -");
  EXPECT_EQ(c.out, "e3069283  -\n");
  const Result piped = run(std::string(ZQ_TOOL_PATH) + " checksum --adler32 - < " + big_);
  const Result reference = run("python3 " + script_ + " --adler32 - < " + big_);
  EXPECT_EQ(piped.out, reference.out);
}

TEST_F(ChecksumTool, MissingFileIsReportedAndTheOthersAreStillDone) {
  const std::string missing = dir_ + "/no-such-file";
  // The missing name stands between two good ones, so the line for empty_ shows that work went on
  // after the failure.
  const Result ours = run(std::string(ZQ_TOOL_PATH) + " checksum " + big_ + " " + missing + " " + empty_);
  EXPECT_NE(ours.exit_code, 0);
  // rfind from position 0 matches only a prefix; the reason after the name is left open.
  EXPECT_EQ(ours.err.rfind("zq: " + missing + ": ", 0), 0u) << ours.err;
  // The missing file is left out here because Python's open would raise and end the script before
  // empty_.
  const Result reference = run("python3 " + script_ + " --crc32 " + big_ + " " + empty_);
  EXPECT_EQ(ours.out, reference.out);
}

TEST_F(ChecksumTool, UnknownOptionIsAUsageError) {
  const Result ours = run(std::string(ZQ_TOOL_PATH) + " checksum --md5 " + big_);
  EXPECT_NE(ours.exit_code, 0);
  EXPECT_TRUE(ours.out.empty());
  EXPECT_NE(ours.err.find("usage"), std::string::npos);
}

}  // namespace
