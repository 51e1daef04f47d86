// tool_fixture.cpp - temporary folders and shell commands for the tool tests.

#include "support/tool_fixture.hpp"

#include "support/corpus.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace zqtest {

// Gives each test its own folder under the system's temporary directory and removes it afterwards.
// Commands go through the shell, and their wait status is turned into an exit code that tests can
// compare.
void ToolTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zq_tool_XXXXXX").string();
  // mkdtemp overwrites the X's in place, so the string then holds the real folder name.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void ToolTest::TearDown() {
  std::error_code ec;
  // An empty dir_ means SetUp failed before a folder existed; the error code keeps a failed
  // removal from throwing.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

int ToolTest::run(const std::string& command, std::string* err) const {
  int status;
  if (err) {
    const std::string err_path = path(".stderr");
    status = std::system((command + " 2>" + err_path).c_str());
    const std::vector<uint8_t> e = read_file(err_path);
    err->assign(e.begin(), e.end());
    // The capture file lies in the test's folder, where expect_only would count it.
    std::filesystem::remove(err_path);
  } else {
    status = std::system(command.c_str());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ToolTest::write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void ToolTest::expect_only(std::initializer_list<std::string> names) const {
  std::vector<std::string> have, want(names);
  for (const auto& e : std::filesystem::directory_iterator(dir_)) have.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so both lists are sorted before comparing.
  std::sort(have.begin(), have.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(have, want);
}

bool ToolTest::have_program(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace zqtest
