// tool_fixture.hpp - what the zq tool tests share: a fresh temporary folder
// per test, files written into it, and shell commands run with their exit
// code (and, when asked, their standard error).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace zqtest {

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string zq(const char* verb) { return std::string(ZQ_TOOL_PATH) + " " + verb; }
  // The exit code of a shell command (-1 if it did not exit); with `err`, its
  // standard error is captured there instead of shown.
  int run(const std::string& command, std::string* err = nullptr) const;
  static void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
  // The folder holds exactly these names (no temporary file left behind).
  void expect_only(std::initializer_list<std::string> names) const;
  // True when a command-line program is installed.
  static bool have_program(const char* name);

  std::filesystem::path dir_;
};

}  // namespace zqtest
