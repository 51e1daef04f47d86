// cli_tool_test.cpp - the conventions every zq verb shares: grouped options,
// -h, -t, -l, -v, -q, --rm, suffixes, the exit status of warnings, inputs
// that are pipes, FIFOs and /dev/stdin, the mode and times of outputs, error
// messages that name the output and the reason, and the safe files: an
// output that appears during a job is never replaced, and a signal leaves no
// temporary file behind.

#include "support/corpus.hpp"
#include "support/tool_fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Verb {
  const char* name;
  const char* suffix;
  // The verb lists in the common table (lz4 and lzo list in their tools' own
  // columns).
  bool common_list;
};
constexpr Verb kVerbs[] = {
    {"gzip", ".gz", true}, {"zlib", ".zz", true}, {"lz4", ".lz4", false}, {"lzo", ".lzo", false}, {"bzip2", ".bz2", true}};

class CliTool : public zqtest::ToolTest {
 protected:
  // Starts zq with `args`, standard input from /dev/null and standard error
  // into the file `err` of the test folder.
  pid_t spawn(const std::vector<std::string>& args) const {
    const std::string err = path("spawn.err");
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null, 0);
      dup2(null, 1);
      dup2(e, 2);
      std::vector<char*> argv;
      static std::string tool = ZQ_TOOL_PATH;
      argv.push_back(tool.data());
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(tool.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }
  // The names in the test folder that contain `part`.
  std::vector<std::string> names_with(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name.find(part) != std::string::npos) out.push_back(name);
    }
    return out;
  }
  // Waits (at most 20 s) until a temporary file shows up: the job has opened
  // its output.
  bool wait_for_temporary() const {
    for (int i = 0; i < 2000; ++i) {
      if (!names_with(".zqtmp.").empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
};

TEST_F(CliTool, GroupedOptionsAndHelp) {
  const Bytes data = zqtest::compressible_bytes(100000, 1);
  write_file(path("a"), data);
  for (const Verb& v : kVerbs) {
    SCOPED_TRACE(v.name);
    std::string err;
    // -h and --help: the complete usage on standard output, status 0.
    ASSERT_EQ(run(zq(v.name) + " -h > " + path("help"), &err), 0) << err;
    const std::string help = text(zqtest::read_file(path("help")));
    for (const char* option :
         {"--decompress", "--test", "--list", "--threads", "--rm", "--suffix", "--name", "--verbose", "--quiet"})
      EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_EQ(run(zq(v.name) + " --help > /dev/null"), 0);
    EXPECT_EQ(run(zq(v.name) + " -9c " + path("a") + " > " + path("a.z")), 0);
    EXPECT_EQ(run(zq(v.name) + " -dc " + path("a.z") + " > " + path("back")), 0);
    EXPECT_EQ(zqtest::read_file(path("back")), data);
    EXPECT_EQ(run(zq(v.name) + " -T2 -1 -c " + path("a") + " > " + path("a.z")), 0);
    EXPECT_EQ(run(zq(v.name) + " -dcT 3 " + path("a.z") + " > " + path("back")), 0);
    EXPECT_EQ(zqtest::read_file(path("back")), data);
    // Counts above the cap are taken as the cap; 0 is the default.
    EXPECT_EQ(run(zq(v.name) + " --threads=100000 -T0 -c " + path("a") + " > /dev/null"), 0);
    // -dkf onto an existing output.
    fs::copy_file(path("a.z"), path("k") + v.suffix);
    write_file(path("k"), {'o', 'l', 'd'});
    EXPECT_EQ(run(zq(v.name) + " -dkf " + path("k") + v.suffix), 0);
    EXPECT_EQ(zqtest::read_file(path("k")), data);
    EXPECT_TRUE(fs::exists(path("k") + v.suffix));
    // Usage errors are status 2 with the reason.
    for (const char* bad : {"-x", "-dx", "--bogus", "-T", "-T x", "-13", "--keep=1", "-S", "-S a/b"}) {
      EXPECT_EQ(run(zq(v.name) + " -c " + path("a") + " " + bad + " > /dev/null", &err), 2) << bad;
      EXPECT_NE(err.find("zq: "), std::string::npos) << bad;
    }
    fs::remove(path("k"));
    fs::remove(path("k") + v.suffix);
  }
  EXPECT_EQ(run(zq("checksum") + " --help > /dev/null"), 0);
}

TEST_F(CliTool, AnOutputThatAppearsDuringTheJobSurvives) {
  for (const char* verb : {"gzip", "bzip2"}) {
    SCOPED_TRACE(verb);
    const std::string fifo = path("in");
    const std::string target = fifo + (std::string(verb) == "gzip" ? ".gz" : ".bz2");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const pid_t pid = spawn({verb, fifo});
    const int w = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, "some data\n", 10), 10);
    ASSERT_TRUE(wait_for_temporary());
    write_file(target, {'m', 'i', 'n', 'e'});
    close(w);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(text(zqtest::read_file(target)), "mine");
    EXPECT_NE(text(zqtest::read_file(path("spawn.err"))).find("already exists"), std::string::npos);
    EXPECT_TRUE(names_with(".zqtmp.").empty());
    // With -f the job's output replaces it.
    const pid_t forced = spawn({verb, "-f", fifo});
    const int w2 = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w2, 0);
    ASSERT_EQ(write(w2, "some data\n", 10), 10);
    close(w2);
    ASSERT_EQ(waitpid(forced, &status, 0), forced);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(text(zqtest::read_file(target)), "mine");
    fs::remove(fifo);
    fs::remove(target);
  }
}

TEST_F(CliTool, SignalsRemoveTheTemporaryFile) {
  const std::string fifo = path("in");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::vector<std::pair<const char*, int>> cases = {
      {"gzip", SIGTERM}, {"bzip2", SIGINT}, {"lzo", SIGHUP}, {"lz4", SIGTERM}, {"zlib", SIGINT}};
  for (const auto& [verb, sig] : cases) {
    SCOPED_TRACE(std::string(verb) + " " + strsignal(sig));
    const pid_t pid = spawn({verb, fifo});
    const int w = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    const Bytes chunk = zqtest::random_bytes(4096, 9);
    ASSERT_EQ(write(w, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    ASSERT_TRUE(wait_for_temporary());
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(w);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(names_with(".zqtmp.").empty());
    EXPECT_TRUE(names_with(".").size() <= 1) << "only spawn.err";
  }
  // Through a shell: the conventional 128 + 15.
  const std::string cmd = "(" + zq("gzip") + " " + fifo + " & p=$!; exec 3>" + fifo +
                          "; while ! ls " + dir_.string() + " | grep -q zqtmp; do sleep 0.01; done; kill $p; wait $p) 2>/dev/null";
  EXPECT_EQ(run(cmd), 143);
  EXPECT_TRUE(names_with(".zqtmp.").empty());
}

TEST_F(CliTool, ModeAndTimesAreKeptBothWays) {
  const Bytes data = zqtest::compressible_bytes(50000, 2);
  for (const Verb& v : kVerbs) {
    SCOPED_TRACE(v.name);
    const std::string a = path("a"), packed = a + v.suffix;
    write_file(a, data);
    ASSERT_EQ(chmod(a.c_str(), 0640), 0);
    const struct timespec times[2] = {{1000000000, 0}, {1111111111, 500000000}};  // atime, mtime
    ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    // The owner too, where the system lets us give files away.
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown(a.c_str(), 1234, 5678), 0);
    }
    ASSERT_EQ(run(zq(v.name) + " " + a), 0);
    struct stat st {};
    ASSERT_EQ(stat(packed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    if (root) {
      EXPECT_TRUE(st.st_uid == 1234 && st.st_gid == 5678);
    }
    EXPECT_EQ(st.st_mtim.tv_sec, 1111111111);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    fs::remove(a);
    ASSERT_EQ(chmod(packed.c_str(), 0604), 0);
    const struct timespec later[2] = {{1200000000, 0}, {1222222222, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, packed.c_str(), later, 0), 0);
    ASSERT_EQ(run(zq(v.name) + " -d " + packed), 0);
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1222222222);
    EXPECT_EQ(zqtest::read_file(a), data);
    fs::remove(a);
    fs::remove(packed);
  }
}

TEST_F(CliTool, PipesFifosAndStandardInputAreFiles) {
  const Bytes data = zqtest::compressible_bytes(200000, 3);
  write_file(path("a"), data);
  for (const Verb& v : kVerbs) {
    SCOPED_TRACE(v.name);
    // /dev/stdin named as a file, fed by a pipe, both ways.
    ASSERT_EQ(run("cat " + path("a") + " | " + zq(v.name) + " -c /dev/stdin > " + path("p")), 0);
    ASSERT_EQ(run("cat " + path("p") + " | " + zq(v.name) + " -dc /dev/stdin > " + path("back")), 0);
    EXPECT_EQ(zqtest::read_file(path("back")), data);
    // A FIFO named on the command line: the output goes next to it.
    ASSERT_EQ(mkfifo(path("f").c_str(), 0644), 0);
    ASSERT_EQ(run("cat " + path("a") + " > " + path("f") + " & " + zq(v.name) + " " + path("f") + "; r=$?; wait; exit $r"), 0);
    ASSERT_EQ(run(zq(v.name) + " -dc " + path("f") + v.suffix + " > " + path("back")), 0);
    EXPECT_EQ(zqtest::read_file(path("back")), data);
    // Process substitution hands a /dev/fd path.
    ASSERT_EQ(run("bash -c '" + zq(v.name) + " -dc <(cat " + path("p") + ") > " + path("back") + "'"), 0);
    EXPECT_EQ(zqtest::read_file(path("back")), data);
    fs::remove(path("f"));
    fs::remove(path("f") + v.suffix);
  }
  // A directory is refused.
  fs::create_directory(path("d"));
  std::string err;
  EXPECT_EQ(run(zq("gzip") + " " + path("d"), &err), 1);
  EXPECT_NE(err.find("is a directory"), std::string::npos) << err;
}

TEST_F(CliTool, TestListAndVerbose) {
  const Bytes data = zqtest::compressible_bytes(100000, 4);
  write_file(path("a"), data);
  for (const Verb& v : kVerbs) {
    SCOPED_TRACE(v.name);
    const std::string packed = path("a") + v.suffix;
    std::string err;
    ASSERT_EQ(run(zq(v.name) + " -v " + path("a"), &err), 0);
    EXPECT_NE(err.find(path("a") + ":\t"), std::string::npos) << err;
    EXPECT_NE(err.find("% -- created " + packed), std::string::npos) << err;
    // -t writes nothing (and says OK with -v).
    fs::remove(path("a"));
    ASSERT_EQ(run(zq(v.name) + " -tv " + packed, &err), 0);
    EXPECT_NE(err.find(packed + ":\t OK"), std::string::npos) << err;
    expect_only({packed.substr(packed.rfind('/') + 1)});
    // A damaged file fails -t.
    Bytes bad = zqtest::read_file(packed);
    bad.resize(bad.size() - 5);
    write_file(path("bad") + v.suffix, bad);
    EXPECT_EQ(run(zq(v.name) + " -t " + path("bad") + v.suffix, &err), 1);
    EXPECT_NE(err.find(path("bad") + v.suffix + ": "), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(path("bad")));
    // -l: the sizes and the name; totals for several files.
    ASSERT_EQ(run(zq(v.name) + " -l " + packed + " > " + path("list")), 0);
    const std::string list = text(zqtest::read_file(path("list")));
    if (v.common_list) {
      EXPECT_NE(list.find("compressed        uncompressed  ratio uncompressed_name"), std::string::npos) << list;
      const std::string row = std::to_string(fs::file_size(packed)) + "              100000";
      EXPECT_NE(list.find(row), std::string::npos) << list;
      EXPECT_NE(list.find("% " + path("a") + "\n"), std::string::npos) << list;
      ASSERT_EQ(run(zq(v.name) + " -l " + packed + " " + packed + " > " + path("list")), 0);
      EXPECT_NE(text(zqtest::read_file(path("list"))).find("200000"), std::string::npos);
      EXPECT_NE(text(zqtest::read_file(path("list"))).find("(totals)"), std::string::npos);
    }
    // Decompressing with -v names the output.
    ASSERT_EQ(run(zq(v.name) + " -dv " + packed, &err), 0);
    EXPECT_NE(err.find("% -- created " + path("a")), std::string::npos) << err;
    EXPECT_EQ(zqtest::read_file(path("a")), data);
    fs::remove(packed);
    fs::remove(path("bad") + v.suffix);
    fs::remove(path("list"));
  }
}

TEST_F(CliTool, SuffixesAndRemovingInputs) {
  const Bytes data = zqtest::compressible_bytes(30000, 5);
  for (const Verb& v : kVerbs) {
    SCOPED_TRACE(v.name);
    const std::string packed = path("a") + v.suffix;
    write_file(path("a"), data);
    std::string err;
    // --rm removes the input only after success.
    ASSERT_EQ(run(zq(v.name) + " --rm " + path("a")), 0);
    EXPECT_FALSE(fs::exists(path("a")));
    // Compressing a file that has the suffix already: skipped with a notice.
    EXPECT_EQ(run(zq(v.name) + " " + packed, &err), 0);
    EXPECT_NE(err.find(packed + " already has " + v.suffix + " suffix -- unchanged"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(packed + v.suffix));
    // A damaged input stays with --rm.
    Bytes bad = zqtest::read_file(packed);
    bad.resize(bad.size() / 2);
    write_file(path("bad") + v.suffix, bad);
    EXPECT_EQ(run(zq(v.name) + " -d --rm " + path("bad") + v.suffix, &err), 1);
    EXPECT_TRUE(fs::exists(path("bad") + v.suffix));
    EXPECT_FALSE(fs::exists(path("bad")));
    ASSERT_EQ(run(zq(v.name) + " -d --rm " + packed), 0);
    EXPECT_FALSE(fs::exists(packed));
    EXPECT_EQ(zqtest::read_file(path("a")), data);
    // -c never removes.
    ASSERT_EQ(run(zq(v.name) + " --rm -c " + path("a") + " > " + path("x")), 0);
    EXPECT_TRUE(fs::exists(path("a")));
    // -S: written and read with another suffix.
    ASSERT_EQ(run(zq(v.name) + " -S .pack " + path("a")), 0);
    ASSERT_TRUE(fs::exists(path("a.pack")));
    fs::remove(path("a"));
    ASSERT_EQ(run(zq(v.name) + " -d --suffix=.pack " + path("a.pack")), 0);
    EXPECT_EQ(zqtest::read_file(path("a")), data);
    // A name that does not exist stands for the name with the suffix.
    fs::rename(path("a"), path("b"));
    ASSERT_EQ(run(zq(v.name) + " " + path("b")), 0);
    fs::remove(path("b"));
    ASSERT_EQ(run(zq(v.name) + " -d " + path("b")), 0);
    EXPECT_EQ(zqtest::read_file(path("b")), data);
    EXPECT_EQ(run(zq(v.name) + " -t " + path("nothing")), 1);
    fs::rename(path("b"), path("a"));
    fs::remove(path("b") + v.suffix);
    // An unknown suffix on decompression: skipped with a warning.
    EXPECT_EQ(run(zq(v.name) + " -d " + path("a"), &err), 2);
    EXPECT_NE(err.find("unknown suffix -- ignored"), std::string::npos) << err;
    for (const char* f : {"a", "a.pack", "x"}) fs::remove(path(f));
    fs::remove(path("bad") + v.suffix);
  }
  // The tar short forms.
  write_file(path("t.tar"), data);
  ASSERT_EQ(run("gzip -c " + path("t.tar") + " > " + path("t.tgz") + " && bzip2 -c " + path("t.tar") + " > " +
                path("t.tbz2")),
            0);
  fs::remove(path("t.tar"));
  ASSERT_EQ(run(zq("gzip") + " -d " + path("t.tgz")), 0);
  EXPECT_EQ(zqtest::read_file(path("t.tar")), data);
  fs::remove(path("t.tar"));
  ASSERT_EQ(run(zq("bzip2") + " -d " + path("t.tbz2")), 0);
  EXPECT_EQ(zqtest::read_file(path("t.tar")), data);
}

TEST_F(CliTool, WarningsAndErrorsHaveTheirStatus) {
  const Bytes data = zqtest::compressible_bytes(30000, 6);
  write_file(path("a"), data);
  ASSERT_EQ(run(zq("bzip2") + " " + path("a")), 0);
  Bytes packed = zqtest::read_file(path("a.bz2"));
  packed.insert(packed.end(), {'j', 'u', 'n', 'k'});
  write_file(path("j.bz2"), packed);
  std::string err;
  // Trailing garbage: a warning, the output kept, status 2; -q keeps the status.
  EXPECT_EQ(run(zq("bzip2") + " -d " + path("j.bz2"), &err), 2);
  EXPECT_NE(err.find("trailing garbage"), std::string::npos) << err;
  EXPECT_EQ(zqtest::read_file(path("j")), data);
  EXPECT_EQ(run(zq("bzip2") + " -dqc " + path("j.bz2") + " > /dev/null", &err), 2);
  EXPECT_EQ(err, "");
  // One rule for every verb: zero bytes after the data are ignored silently,
  // other bytes are ignored with a warning, the output kept, status 2.
  for (const Verb& v : kVerbs) {
    SCOPED_TRACE(v.name);
    ASSERT_EQ(run(zq(v.name) + " -c " + path("a") + " > " + path("p")), 0);
    const Bytes clean = zqtest::read_file(path("p"));
    for (const auto& [tail, status] : std::vector<std::pair<Bytes, int>>{
             {Bytes(1000, 0), 0}, {{0, 0, 0, 7}, 2}, {{'j', 'u', 'n', 'k', 'j', 'u', 'n', 'k'}, 2}}) {
      Bytes bytes = clean;
      bytes.insert(bytes.end(), tail.begin(), tail.end());
      write_file(path("t") + v.suffix, bytes);
      EXPECT_EQ(run(zq(v.name) + " -d " + path("t") + v.suffix, &err), status) << err;
      EXPECT_EQ(zqtest::read_file(path("t")), data);
      EXPECT_EQ(err.find("trailing garbage") != std::string::npos, status == 2) << err;
      EXPECT_EQ(run(zq(v.name) + " -t " + path("t") + v.suffix, &err), status) << err;
      fs::remove(path("t"));
    }
    fs::remove(path("t") + v.suffix);
  }
  // An error among the files wins over a warning.
  EXPECT_EQ(run(zq("bzip2") + " -dc " + path("j.bz2") + " " + path("missing.bz2") + " > /dev/null", &err), 1);
  EXPECT_NE(err.find("missing.bz2: No such file or directory"), std::string::npos) << err;
  // A full device: the output is named with the reason.
  for (const Verb& v : kVerbs) {
    EXPECT_EQ(run(zq(v.name) + " -c " + path("a") + " > /dev/full", &err), 1) << v.name;
    EXPECT_NE(err.find("zq: (stdout): No space left on device"), std::string::npos) << v.name << err;
  }
  // A file size limit: "File too large" for the output, no temporary left.
  write_file(path("r"), zqtest::random_bytes(100000, 7));
  for (const Verb& v : kVerbs) {
    EXPECT_EQ(run("prlimit --fsize=20000 " + zq(v.name) + " " + path("r"), &err), 1) << v.name;
    EXPECT_NE(err.find(path("r") + v.suffix + ": File too large"), std::string::npos) << v.name << err;
    EXPECT_TRUE(names_with(".zqtmp.").empty());
    EXPECT_FALSE(fs::exists(path("r") + v.suffix));
  }
}

TEST_F(CliTool, NamesAndTimesWithGzip) {
  const Bytes data = zqtest::compressible_bytes(40000, 8);
  const struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  write_file(path("orig"), data);
  ASSERT_EQ(utimensat(AT_FDCWD, path("orig").c_str(), times, 0), 0);
  // gzip records the name and time; -N restores both, without it the
  // output is named after the compressed file and takes its time.
  ASSERT_EQ(run("gzip -c " + path("orig") + " > " + path("x.gz")), 0);
  fs::remove(path("orig"));
  ASSERT_EQ(run(zq("gzip") + " -dN " + path("x.gz")), 0);
  struct stat st {};
  ASSERT_EQ(stat(path("orig").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(zqtest::read_file(path("orig")), data);
  EXPECT_FALSE(fs::exists(path("x")));
  ASSERT_EQ(run(zq("gzip") + " -d " + path("x.gz")), 0);
  EXPECT_EQ(zqtest::read_file(path("x")), data);
  // With -N only the recorded name counts: x is there, orig is not.
  fs::remove(path("orig"));
  write_file(path("x"), {'k', 'e', 'e', 'p'});
  ASSERT_EQ(run(zq("gzip") + " -dN " + path("x.gz")), 0);
  EXPECT_EQ(zqtest::read_file(path("orig")), data);
  EXPECT_EQ(text(zqtest::read_file(path("x"))), "keep");
  std::string err;
  EXPECT_EQ(run(zq("gzip") + " -dN " + path("x.gz"), &err), 1);
  EXPECT_NE(err.find("orig: already exists"), std::string::npos) << err;
  EXPECT_TRUE(names_with(".zqtmp.").empty());
  fs::remove(path("x"));
  ASSERT_EQ(run(zq("gzip") + " -d " + path("x.gz")), 0);
  // Our -l agrees with gzip's, and -N shows the recorded name.
  std::string ours, theirs;
  ASSERT_EQ(run(zq("gzip") + " -l " + path("x.gz") + " > " + path("l1") + " && gzip -l " + path("x.gz") + " > " +
                path("l2")),
            0);
  EXPECT_EQ(zqtest::read_file(path("l1")), zqtest::read_file(path("l2")));
  ASSERT_EQ(run(zq("gzip") + " -lN " + path("x.gz") + " > " + path("l1")), 0);
  EXPECT_NE(text(zqtest::read_file(path("l1"))).find("% orig\n"), std::string::npos);
  // What we record, gzip -N restores; -n records neither.
  fs::remove(path("x.gz"));
  ASSERT_EQ(run(zq("gzip") + " " + path("orig")), 0);
  fs::rename(path("orig.gz"), path("y.gz"));
  fs::remove(path("orig"));
  ASSERT_EQ(run("gzip -dN " + path("y.gz")), 0);
  ASSERT_EQ(stat(path("orig").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  ASSERT_EQ(run(zq("gzip") + " -n " + path("orig")), 0);
  const Bytes packed = zqtest::read_file(path("orig.gz"));
  ASSERT_GE(packed.size(), 10u);
  EXPECT_EQ(packed[3] & 0x08, 0) << "no FNAME";
  EXPECT_EQ(packed[4] | packed[5] | packed[6] | packed[7], 0) << "no MTIME";
}

// A recorded name is a name in the output's folder, never a path.
TEST_F(CliTool, RecordedNamesStayInTheFolder) {
  const Bytes data = zqtest::compressible_bytes(5000, 10);
  fs::create_directory(path("sub"));
  write_file(path("evil"), data);
  ASSERT_EQ(run("gzip -n -c " + path("evil") + " > " + path("sub/plain.gz")), 0);
  const Bytes plain = zqtest::read_file(path("sub/plain.gz"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../x", "sub/x"}, {"..", "sub/f"}, {".", "sub/f"}, {"", "sub/f"}, {"/tmp/y", "sub/y"}, {"dir/", "sub/f"}};
  for (const auto& [name, restored] : cases) {
    SCOPED_TRACE(name);
    // The same member with FNAME set to `name`.
    Bytes packed(plain.begin(), plain.begin() + 10);
    packed[3] |= 0x08;
    packed.insert(packed.end(), name.begin(), name.end());
    packed.push_back(0);
    packed.insert(packed.end(), plain.begin() + 10, plain.end());
    write_file(path("sub/f.gz"), packed);
    ASSERT_EQ(run(zq("gzip") + " -dN " + path("sub/f.gz")), 0);
    EXPECT_EQ(zqtest::read_file(path(restored)), data);
    fs::remove(path(restored));
  }
  EXPECT_FALSE(fs::exists(path("x")));
}

// What we write passes the standard tools' own -t, and what they write passes ours.
TEST_F(CliTool, TestAgreesWithTheStandardTools) {
  const Bytes data = zqtest::compressible_bytes(300000, 11);
  write_file(path("a"), data);
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"gzip", "gzip"}, {"gzip", "pigz"}, {"lz4", "lz4"}, {"lzo", "lzop"}, {"bzip2", "bzip2"}};
  for (const auto& [verb, tool] : pairs) {
    SCOPED_TRACE(tool);
    if (!have_program(tool.c_str())) continue;
    ASSERT_EQ(run(zq(verb.c_str()) + " -c " + path("a") + " > " + path("ours")), 0);
    EXPECT_EQ(run(tool + " -t " + path("ours") + " 2>/dev/null"), 0);
    ASSERT_EQ(run(tool + " -c " + path("a") + " > " + path("theirs")), 0);
    EXPECT_EQ(run(zq(verb.c_str()) + " -t " + path("theirs")), 0);
    // A damaged file fails both.
    Bytes bad = zqtest::read_file(path("theirs"));
    bad[bad.size() / 2] ^= 0x55;
    write_file(path("bad"), bad);
    EXPECT_NE(run(tool + " -t " + path("bad") + " 2>/dev/null"), 0);
    EXPECT_EQ(run(zq(verb.c_str()) + " -t " + path("bad") + " 2>/dev/null"), 1);
  }
}

TEST_F(CliTool, CompressedDataAndTerminals) {
  if (!have_program("script")) GTEST_SKIP() << "script is not installed";
  write_file(path("a"), zqtest::compressible_bytes(1000, 9));
  std::string err;
  // script gives the command a terminal for its input and output.
  for (const Verb& v : kVerbs) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(run("script -qec '" + zq(v.name) + " -d' /dev/null > " + path("out") + " < /dev/null"), 1);
    EXPECT_NE(text(zqtest::read_file(path("out"))).find("not read from a terminal"), std::string::npos);
    EXPECT_EQ(run("script -qec '" + zq(v.name) + " -c " + path("a") + "' /dev/null > " + path("out") + " < /dev/null"),
              1);
    EXPECT_NE(text(zqtest::read_file(path("out"))).find("not written to a terminal"), std::string::npos);
  }
}

// The man page and the bash completion know every long option that a verb's
// --help names, so they cannot fall behind the tool.
TEST_F(CliTool, ManPageAndCompletionKnowEveryOption) {
  std::string man = text(zqtest::read_file(std::string(ZQ_SOURCE_DIR) + "/tools/zq/zq.1"));
  for (size_t at; (at = man.find("\\-")) != std::string::npos;) man.replace(at, 2, "-");
  const std::string completion = text(zqtest::read_file(std::string(ZQ_SOURCE_DIR) + "/tools/zq/zq.bash-completion"));
  ASSERT_EQ(run("bash -n " + std::string(ZQ_SOURCE_DIR) + "/tools/zq/zq.bash-completion"), 0);
  for (const char* verb : {"gzip", "zlib", "lz4", "lzo", "bzip2", "checksum"}) {
    SCOPED_TRACE(verb);
    ASSERT_EQ(run(zq(verb) + " --help > " + path("help")), 0);
    const std::string help = text(zqtest::read_file(path("help")));
    for (size_t at = 0; (at = help.find("--", at)) != std::string::npos;) {
      size_t end = at + 2;
      while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
      const std::string option = help.substr(at, end - at);
      at = end;
      if (option.size() <= 2) continue;
      EXPECT_NE(man.find(option), std::string::npos) << option << " is not in zq.1";
      EXPECT_NE(completion.find(option), std::string::npos) << option << " is not in the completion";
    }
  }
}

}  // namespace
