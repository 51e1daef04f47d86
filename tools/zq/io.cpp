// io.cpp - zq's file handling: chunked input, all-or-nothing output.

#include "io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zqtool {

void report(const std::string& message) { std::fprintf(stderr, "zq: %s\n", message.c_str()); }

bool parse_common_flag(const std::string& arg, CommonFlags& flags) {
  if (arg == "-d" || arg == "--decompress") flags.decompress = true;
  else if (arg == "-c" || arg == "--stdout") flags.to_stdout = true;
  else if (arg == "-f" || arg == "--force") flags.force = true;
  else if (arg == "-k" || arg == "--keep") {}
  else if (arg.size() == 2 && arg[0] == '-' && arg[1] >= '1' && arg[1] <= '9') flags.level = arg[1] - '0';
  else return false;
  return true;
}

bool parse_verb_arguments(const char* verb, int argc, char** argv, CommonFlags& flags,
                          const std::function<bool(const std::string&)>& own) {
  bool only_files = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (only_files || arg == "-" || arg.empty() || arg[0] != '-') {
      flags.files.push_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if (!parse_common_flag(arg, flags) && !(own && own(arg))) {
      report(std::string(verb) + ": unknown option '" + arg + "'");
      return false;
    }
  }
  return true;
}

std::optional<InputFile> InputFile::open(const std::string& path, std::string& error) {
  if (path == "-") return InputFile(stdin, path, 0644);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    std::fclose(f);
    return std::nullopt;
  }
  return InputFile(f, path, st.st_mode & 0777);
}

InputFile::InputFile(InputFile&& other) noexcept
    : file_(other.file_), path_(std::move(other.path_)), mode_(other.mode_), failed_(other.failed_) {
  other.file_ = nullptr;
}

InputFile::~InputFile() {
  if (file_ && file_ != stdin) std::fclose(file_);
}

size_t InputFile::read(uint8_t* buf, size_t capacity) {
  const size_t n = std::fread(buf, 1, capacity, file_);
  if (n < capacity && std::ferror(file_)) failed_ = true;
  return n;
}

bool InputFile::read_all(std::vector<uint8_t>& out) {
  constexpr size_t kChunk = size_t{1} << 20;
  for (;;) {
    const size_t old = out.size();
    out.resize(old + kChunk);
    const size_t n = read(out.data() + old, kChunk);
    out.resize(old + n);
    if (n < kChunk) return !failed_;
  }
}

std::optional<OutputFile> OutputFile::open(const std::string& target, bool force, unsigned mode,
                                           std::string& error) {
  if (target == "-") return OutputFile(stdout, target, "");
  struct stat st {};
  if (!force && lstat(target.c_str(), &st) == 0) {
    error = "already exists; use -f to overwrite";
    return std::nullopt;
  }
  std::string temp = target + ".zqtmp.XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  fchmod(fd, mode & 0777);
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    error = std::strerror(errno);
    close(fd);
    unlink(temp.c_str());
    return std::nullopt;
  }
  return OutputFile(f, target, temp);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(other.file_), target_(std::move(other.target_)), temp_(std::move(other.temp_)),
      failed_(other.failed_), committed_(other.committed_) {
  other.file_ = nullptr;
  other.temp_.clear();
}

OutputFile::~OutputFile() {
  if (!file_) return;
  if (file_ == stdout) {
    std::fflush(stdout);
    return;
  }
  std::fclose(file_);
  if (!committed_) unlink(temp_.c_str());
}

bool OutputFile::write(const uint8_t* data, size_t size) {
  if (size && std::fwrite(data, 1, size, file_) != size) failed_ = true;
  return !failed_;
}

bool OutputFile::commit(std::string& error) {
  if (std::fflush(file_) != 0) failed_ = true;
  if (failed_) {
    error = std::string("write failed: ") + std::strerror(errno);
    return false;
  }
  if (file_ == stdout) return true;
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  committed_ = true;
  return true;
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> output_name(const std::string& input, bool decompress, bool to_stdout,
                                       const std::vector<std::string>& suffixes, std::string& error) {
  if (to_stdout || input == "-") return std::string("-");
  if (!decompress) return input + suffixes.front();
  for (const auto& s : suffixes) {
    if (input.size() > s.size() && input.compare(input.size() - s.size(), s.size(), s) == 0)
      return input.substr(0, input.size() - s.size());
  }
  error = "unknown suffix (expected " + suffixes.front() + "); use -c to write to standard output";
  return std::nullopt;
}

int run_transform(const std::string& input, const std::string& output, bool force, const Transform& transform) {
  const std::string who = input == "-" ? "(stdin)" : input;
  std::string error;
  auto in = InputFile::open(input, error);
  if (!in) {
    report(who + ": " + error);
    return 1;
  }
  auto out = OutputFile::open(output, force, in->mode(), error);
  if (!out) {
    report(output + ": " + error);
    return 1;
  }
  if (!transform(*in, *out, error)) {
    report(who + ": " + error);
    return 1;
  }
  if (in->failed()) {
    report(who + ": read error");
    return 1;
  }
  if (!out->commit(error)) {
    report(output + ": " + error);
    return 1;
  }
  return 0;
}

int run_on_files(const CommonFlags& flags, const std::vector<std::string>& suffixes, const Transform& compress,
                 const Transform& decompress) {
  std::vector<std::string> files = flags.files;
  if (files.empty()) files.push_back("-");
  int rc = 0;
  for (const auto& file : files) {
    std::string error;
    const auto out = output_name(file, flags.decompress, flags.to_stdout, suffixes, error);
    if (!out) {
      report(file + ": " + error);
      rc = 1;
      continue;
    }
    if (*out == "-" && !flags.decompress && !flags.force && isatty(STDOUT_FILENO)) {
      report("compressed data not written to a terminal; use -f to force");
      rc = 1;
      continue;
    }
    rc |= run_transform(file, *out, flags.force, flags.decompress ? decompress : compress);
  }
  return rc;
}

}  // namespace zqtool
