// io.hpp - file handling shared by every zq verb: reading an input file or
// standard input in chunks, writing an output next to the input through a
// temporary file that only replaces the target once the whole job succeeded,
// refusing to overwrite without -f, and the flags every verb shares.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zqtool {

// Flags common to the compression verbs. parse_common_flag consumes one
// argument if it is one of them: -d/--decompress, -c/--stdout, -f/--force,
// -k/--keep (the default: inputs are never deleted), -1 .. -9.
struct CommonFlags {
  bool decompress = false;
  bool to_stdout = false;
  bool force = false;
  int level = -1;  // -1: the verb's default
  std::vector<std::string> files;
};
bool parse_common_flag(const std::string& arg, CommonFlags& flags);

// Parses a verb's arguments into `flags`: the common flags, the verb's own
// flags through `own` (true when it took the argument), and file names ("-"
// is standard input; after "--" everything is a file). An unknown option is
// reported as "zq: VERB: unknown option 'X'" and gives false.
bool parse_verb_arguments(const char* verb, int argc, char** argv, CommonFlags& flags,
                          const std::function<bool(const std::string&)>& own = {});

class InputFile {
 public:
  // "-" is standard input.
  static std::optional<InputFile> open(const std::string& path, std::string& error);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  // Reads up to `capacity` bytes; 0 at the end. Sets failed() on a read error.
  size_t read(uint8_t* buf, size_t capacity);
  // Reads everything that is left.
  bool read_all(std::vector<uint8_t>& out);
  bool failed() const { return failed_; }
  const std::string& path() const { return path_; }
  // Permission bits of a regular input file (0644 for standard input).
  unsigned mode() const { return mode_; }

 private:
  InputFile(FILE* f, std::string path, unsigned mode) : file_(f), path_(std::move(path)), mode_(mode) {}
  FILE* file_;
  std::string path_;
  unsigned mode_;
  bool failed_ = false;
};

class OutputFile {
 public:
  // "-" is standard output. A named target is written through a temporary
  // file in the same folder; an existing target is refused unless `force`.
  static std::optional<OutputFile> open(const std::string& target, bool force, unsigned mode,
                                        std::string& error);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  // Without commit() the temporary file is removed: no partial output stays.
  ~OutputFile();

  bool write(const uint8_t* data, size_t size);
  bool write(const std::vector<uint8_t>& data) { return write(data.data(), data.size()); }
  // Flushes and moves the temporary file onto the target.
  bool commit(std::string& error);
  const std::string& target() const { return target_; }

 private:
  OutputFile(FILE* f, std::string target, std::string temp)
      : file_(f), target_(std::move(target)), temp_(std::move(temp)) {}
  FILE* file_;
  std::string target_;
  std::string temp_;  // empty for standard output
  bool failed_ = false;
  bool committed_ = false;
};

// A verb's work on one file: read `in`, write `out`; on failure return false
// with a message for the user (no "zq:" prefix, no file name).
using Transform = std::function<bool(InputFile& in, OutputFile& out, std::string& error)>;

// The file name of `path` without its directories (what the containers
// record for a named input).
std::string base_name(const std::string& path);

// Output name for compressing `input` (input + suffix), or for decompressing
// it (the suffix removed; an error if it does not end in one of `suffixes`).
// With to_stdout or input "-", the output is "-".
std::optional<std::string> output_name(const std::string& input, bool decompress, bool to_stdout,
                                       const std::vector<std::string>& suffixes, std::string& error);

// Opens input and output, runs the transform and commits, printing
// "zq: FILE: message" on any failure. Returns 0 on success, 1 on failure.
int run_transform(const std::string& input, const std::string& output, bool force, const Transform& transform);

// Runs the transform over every file of `flags` (standard input when none),
// naming outputs with `suffixes` (the first is the one compression appends).
// Returns 0 when every file succeeded, else 1.
int run_on_files(const CommonFlags& flags, const std::vector<std::string>& suffixes, const Transform& compress,
                 const Transform& decompress);

// Prints "zq: message" on standard error.
void report(const std::string& message);

}  // namespace zqtool
