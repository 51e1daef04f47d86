// lzo.cpp - zq lzo: lzop files (.lzo) and lzop's multi-file archives,
// written and read by formats/lzop on every core.

#include "formats/lzop.hpp"
#include "io.hpp"
#include "ordered_pool.hpp"
#include "verbs.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace zqtool {
namespace {

constexpr const char* kHelp =
    "usage: zq lzo [options] [FILE...]\n"
    "  writes FILE.lzo in lzop format, or restores FILE from FILE.lzo with -d;\n"
    "  - or no FILE is standard input. Input files are kept.\n"
    "  -d, --decompress   restore          -c, --stdout  write to standard output\n"
    "  -f, --force        overwrite        -t, --test    check files, write nothing\n"
    "  -l, --list         list the files an .lzo file holds\n"
    "  -o FILE            write FILE: compressing several inputs, one archive holding\n"
    "                     them all; restoring, every file's content joined into FILE\n"
    "  -1 .. -9           accepted for lzop's habits: every level writes LZO1X-1, the\n"
    "                     only LZO1X compressor there is (-7 .. -9 say so on standard error)\n"
    "  -T N, --threads=N  threads (default: every core); the output is the same for every N\n"
    "  An archive of several files (zq lzo -o ARCHIVE.lzo a b c, or lzop's) restores\n"
    "  with -d into the folder of ARCHIVE.lzo, each file under its stored name reduced\n"
    "  to its last component (a name that is empty, '.' or '..' is refused); with -c\n"
    "  or -o the contents are joined instead.\n";

int usage(FILE* to) {
  std::fputs(kHelp, to);
  return to == stdout ? 0 : 2;
}

bool parse_count(const std::string& text, int& value) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 0 || n > 4096) return false;
  value = static_cast<int>(n);
  return true;
}

// What lzop marks every member of an archive of several files with.
constexpr uint32_t kArchiveFlag = 0x400;

std::string who(const std::string& path) { return path == "-" ? "(stdin)" : path; }

ByteSource source_of(InputFile& in) {
  return [&in](uint8_t* buf, size_t capacity, bool& failed) {
    const size_t n = in.read(buf, capacity);
    failed = in.failed();
    return n;
  };
}

template <class Job>
bool guarded(std::string& error, Job&& job) {
  try {
    return job();
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::system_error& e) {
    error = e.what();
  }
  return false;
}

// What a member records for an input file (standard input: no name, mode 0,
// the current time).
LzopMember member_of(const InputFile& in) {
  LzopMember m;
  m.mtime = static_cast<uint64_t>(std::time(nullptr));
  if (in.path() == "-") return m;
  m.name = base_name(in.path());
  m.mode = S_IFREG | in.mode();
  struct stat st {};
  if (stat(in.path().c_str(), &st) == 0) m.mtime = static_cast<uint64_t>(st.st_mtime);
  return m;
}

// A regular file read with stdio and passed over by seeking, for listing.
struct SeekableFile {
  explicit SeekableFile(const std::string& path) : f(path == "-" ? stdin : std::fopen(path.c_str(), "rb")) {
    source = [this](uint8_t* buf, size_t capacity, bool& failed) {
      const size_t n = std::fread(buf, 1, capacity, f);
      if (n < capacity && std::ferror(f)) failed = true;
      return n;
    };
    struct stat st {};
    if (f && f != stdin && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
      seek = [this](uint64_t n) { return fseeko(f, static_cast<off_t>(n), SEEK_CUR) == 0; };
  }
  ~SeekableFile() {
    if (f && f != stdin) std::fclose(f);
  }
  FILE* f;
  ByteSource source;
  std::function<bool(uint64_t)> seek;
};

// Reads the member headers of `path`; false with a message when damaged.
bool scan_members(const std::string& path, int threads, std::vector<LzopMember>& members, std::string& error) {
  SeekableFile file(path);
  if (!file.f) return error = "cannot open", false;
  LzopReader reader(file.source, threads, error, file.seek ? 4096 : size_t{64} << 10);
  if (file.seek) reader.set_seek(file.seek);
  for (;;) {
    LzopMember m;
    const int r = reader.next(m);
    if (r < 0) return false;
    if (r == 0) return true;
    if (!reader.skip_blocks(m)) return false;
    members.push_back(m);
  }
}

const char* method_name(uint32_t method) {
  switch (method) {
    case 1: return "LZO1X-1";
    case 2: return "LZO1X-1(15)";
    case 3: return "LZO1X-999";
    default: return "?";
  }
}

std::string ratio(uint64_t packed, uint64_t size) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%5.1f%%", size ? 100.0 * static_cast<double>(packed) / static_cast<double>(size) : 0.0);
  return buf;
}

int list_files(const std::vector<std::string>& files, int threads) {
  int rc = 0;
  uint64_t all_packed = 0, all_size = 0, count = 0;
  std::printf("method      compressed  uncompr. ratio uncompressed_name\n");
  for (const std::string& file : files) {
    std::vector<LzopMember> members;
    std::string error;
    const bool ok = guarded(error, [&] { return scan_members(file, threads, members, error); });
    for (const LzopMember& m : members) {
      std::printf("%-11s %9llu %9llu %s %s\n", method_name(m.method), static_cast<unsigned long long>(m.packed),
                  static_cast<unsigned long long>(m.size), ratio(m.packed, m.size).c_str(),
                  m.name.empty() ? "(stdin)" : m.name.c_str());
      all_packed += m.packed;
      all_size += m.size;
      ++count;
    }
    if (!ok) {
      report(who(file) + ": " + error);
      rc = 1;
    }
  }
  if (count > 1)
    std::printf("%-11s %9llu %9llu %s (totals -- %llu files)\n", "", static_cast<unsigned long long>(all_packed),
                static_cast<unsigned long long>(all_size), ratio(all_packed, all_size).c_str(),
                static_cast<unsigned long long>(count));
  return rc;
}

// Decodes every member of `in` onto `sink` (null: check only).
bool read_all_members(InputFile& in, const ByteSink* sink, int threads, std::string& error) {
  return guarded(error, [&] {
    LzopReader reader(source_of(in), threads, error);
    for (;;) {
      LzopMember m;
      const int r = reader.next(m);
      if (r < 0) return false;
      if (r == 0) return true;
      if (!reader.blocks(sink, m)) return false;
    }
  });
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Restores each member of the archive `path` under its stored name in the
// archive's folder.
int restore_archive(const std::string& path, bool force, int threads) {
  std::string error;
  auto in = InputFile::open(path, error);
  if (!in) {
    report(who(path) + ": " + error);
    return 1;
  }
  int rc = 0;
  const bool ok = guarded(error, [&] {
    const ByteSource source = source_of(*in);
    LzopReader reader(source, threads, error);
    for (;;) {
      LzopMember m;
      const int r = reader.next(m);
      if (r < 0) return false;
      if (r == 0) return true;
      const std::string name = lzop_safe_name(m.name);
      if (name.empty()) {
        report(path + ": stored name '" + m.name + "' is not a file name in this folder; skipped");
        rc = 1;
        if (!reader.blocks(nullptr, m)) return false;
        continue;
      }
      const std::string target = folder_of(path) + name;
      std::string open_error;
      auto out = OutputFile::open(target, force, m.mode ? (m.mode & 0777) : 0644, open_error);
      if (!out) {
        report(target + ": " + open_error);
        rc = 1;
        if (!reader.blocks(nullptr, m)) return false;
        continue;
      }
      const ByteSink sink = [&out](const uint8_t* p, size_t n) { return out->write(p, n); };
      if (!reader.blocks(&sink, m)) return false;
      if (!out->commit(open_error)) {
        report(target + ": " + open_error);
        rc = 1;
        continue;
      }
      const struct timespec times[2] = {{static_cast<time_t>(m.mtime), 0}, {static_cast<time_t>(m.mtime), 0}};
      utimensat(AT_FDCWD, target.c_str(), times, 0);
    }
  });
  if (!ok) {
    report(who(path) + ": " + error);
    return 1;
  }
  return rc;
}

// Writes every input as one member of the archive `target`.
int write_archive(const std::vector<std::string>& inputs, const std::string& target, bool force, int threads) {
  std::string error;
  auto out = OutputFile::open(target, force, 0644, error);
  if (!out) {
    report(target + ": " + error);
    return 1;
  }
  const ByteSink sink = [&out](const uint8_t* p, size_t n) { return out->write(p, n); };
  for (const std::string& input : inputs) {
    auto in = InputFile::open(input, error);
    if (!in) {
      report(who(input) + ": " + error);
      return 1;
    }
    LzopMember member = member_of(*in);
    if (inputs.size() > 1) member.flags = kArchiveFlag;
    if (!guarded(error, [&] { return lzop_write_member(source_of(*in), sink, member, threads, error); }) ||
        in->failed()) {
      report(who(input) + ": " + (error.empty() ? "read error" : error));
      return 1;
    }
  }
  if (!out->commit(error)) {
    report(target + ": " + error);
    return 1;
  }
  return 0;
}

// Joins the contents of every member of every input into `target`.
int restore_joined(const std::vector<std::string>& inputs, const std::string& target, bool force, int threads) {
  std::string error;
  auto out = OutputFile::open(target, force, 0644, error);
  if (!out) {
    report(target + ": " + error);
    return 1;
  }
  const ByteSink sink = [&out](const uint8_t* p, size_t n) { return out->write(p, n); };
  for (const std::string& input : inputs) {
    auto in = InputFile::open(input, error);
    if (!in || !read_all_members(*in, &sink, threads, error)) {
      report(who(input) + ": " + error);
      return 1;
    }
  }
  if (!out->commit(error)) {
    report(target + ": " + error);
    return 1;
  }
  return 0;
}

}  // namespace

int lzo_main(int argc, char** argv) {
  int threads = 0;
  bool list = false, test = false;
  std::string output;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      for (; i < argc; ++i) rest.push_back(argv[i]);
      break;
    }
    bool ok = true;
    if (arg == "-h" || arg == "--help") return usage(stdout);
    if (arg == "-T") ok = i + 1 < argc && parse_count(argv[++i], threads);
    else if (arg.rfind("-T", 0) == 0) ok = parse_count(arg.substr(2), threads);
    else if (arg.rfind("--threads=", 0) == 0) ok = parse_count(arg.substr(10), threads);
    else if (arg == "-o") ok = i + 1 < argc && !(output = argv[++i]).empty();
    else if (arg.rfind("-o", 0) == 0 && arg.size() > 2) output = arg.substr(2);
    else if (arg.rfind("--output=", 0) == 0) ok = !(output = arg.substr(9)).empty();
    else if (arg == "-l" || arg == "--list") list = true;
    else if (arg == "-t" || arg == "--test") test = true;
    else rest.push_back(argv[i]);
    if (!ok) {
      report("lzo: bad value in '" + arg + "'");
      return usage(stderr);
    }
  }
  CommonFlags flags;
  if (!parse_verb_arguments("lzo", static_cast<int>(rest.size()), rest.data(), flags)) return usage(stderr);
  threads = threads > 0 ? threads : usable_cores();
  if (flags.files.empty()) flags.files.push_back("-");

  if (list) return list_files(flags.files, 1);
  if (test) {
    int rc = 0;
    for (const std::string& file : flags.files) {
      std::string error;
      auto in = InputFile::open(file, error);
      if (!in || !read_all_members(*in, nullptr, threads, error)) {
        report(who(file) + ": " + error);
        rc = 1;
      }
    }
    return rc;
  }
  if (!flags.decompress && flags.level >= 7)
    report("lzo: -" + std::to_string(flags.level) + ": LZO1X-999 is not available; writing LZO1X-1");

  if (!output.empty()) {
    if (flags.to_stdout) {
      report("lzo: -o and -c do not go together");
      return usage(stderr);
    }
    return flags.decompress ? restore_joined(flags.files, output, flags.force, threads)
                            : write_archive(flags.files, output, flags.force, threads);
  }

  const Transform compress = [&](InputFile& in, OutputFile& out, std::string& error) {
    const ByteSink sink = [&out](const uint8_t* p, size_t n) { return out.write(p, n); };
    return guarded(error, [&] { return lzop_write_member(source_of(in), sink, member_of(in), threads, error); });
  };
  const Transform decompress = [&](InputFile& in, OutputFile& out, std::string& error) {
    const ByteSink sink = [&out](const uint8_t* p, size_t n) { return out.write(p, n); };
    return read_all_members(in, &sink, threads, error);
  };
  if (!flags.decompress || flags.to_stdout) return run_on_files(flags, {".lzo"}, compress, decompress);

  // Restoring named files: an archive of several members restores each
  // under its own name; a single member goes to the input's name without
  // the suffix.
  int rc = 0;
  for (const std::string& file : flags.files) {
    std::vector<LzopMember> members;
    std::string error;
    if (file != "-" && guarded(error, [&] { return scan_members(file, 1, members, error); }) && members.size() > 1) {
      rc |= restore_archive(file, flags.force, threads);
      continue;
    }
    CommonFlags one = flags;
    one.files = {file};
    rc |= run_on_files(one, {".lzo"}, compress, decompress);
  }
  return rc;
}

}  // namespace zqtool
