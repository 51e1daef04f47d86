// lzo.cpp - zq lzo: lzop files (.lzo) and lzop's multi-file archives,
// written and read by formats/lzop on every core; -l lists the members in
// the columns of lzop -l.

#include "file_streams.hpp"
#include "formats/lzop.hpp"
#include "guarded.hpp"
#include "io.hpp"
#include "verbs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

namespace zqtool {
namespace {

// What lzop marks every member of an archive of several files with.
constexpr uint32_t kArchiveFlag = 0x400;

std::string who(const std::string& path) { return path == "-" ? "(stdin)" : path; }

// What a member records for an input: its base name and mtime (none for
// standard input, a pipe or with -n), its mode for a regular file.
LzopMember member_of(const InputFile& in) {
  LzopMember m;
  m.name = in.stored_name();
  m.mtime = in.stored_mtime();
  if (in.is_regular()) m.mode = S_IFREG | in.mode();
  if (m.mtime == 0 && m.mode == 0) m.mtime = static_cast<uint64_t>(std::time(nullptr));
  return m;
}

// A file read with stdio and, when regular, passed over by seeking (the
// member walk of listing and of archive detection).
struct SeekableFile {
  explicit SeekableFile(const std::string& path) : f(path == "-" ? stdin : std::fopen(path.c_str(), "rb")) {
    if (!f) return;
    source = [this](uint8_t* buf, size_t capacity, bool& failed) {
      const size_t n = std::fread(buf, 1, capacity, f);
      if (n < capacity && std::ferror(f)) failed = true;
      return n;
    };
    struct stat st {};
    if (f != stdin && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
      seek = [this](uint64_t n) { return fseeko(f, static_cast<off_t>(n), SEEK_CUR) == 0; };
  }
  ~SeekableFile() {
    if (f && f != stdin) std::fclose(f);
  }
  SeekableFile(const SeekableFile&) = delete;
  SeekableFile& operator=(const SeekableFile&) = delete;
  FILE* f;
  ByteSource source;
  std::function<bool(uint64_t)> seek;
};

// Reads the member headers of `path`; false with a message when damaged.
bool scan_members(const std::string& path, std::vector<LzopMember>& members, std::string& error) {
  SeekableFile file(path);
  if (!file.f) return error = std::strerror(errno), false;
  LzopReader reader(file.source, 1, error, file.seek ? 4096 : size_t{64} << 10);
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
  std::snprintf(buf, sizeof buf, "%5.1f%%",
                size ? 100.0 * static_cast<double>(packed) / static_cast<double>(size) : 0.0);
  return buf;
}

int list_files(const std::vector<std::string>& files) {
  int rc = 0;
  uint64_t all_packed = 0, all_size = 0, count = 0;
  std::printf("method      compressed  uncompr. ratio uncompressed_name\n");
  for (const std::string& file : files) {
    std::vector<LzopMember> members;
    std::string error;
    const bool ok = guarded(error, [&] { return scan_members(file, members, error); });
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

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Restores each member of the archive `path` under its stored name in the
// archive's folder, with its stored mode and time.
int restore_archive(const std::string& path, const CommonFlags& flags) {
  std::string error;
  auto in = InputFile::open(path, error);
  if (!in) {
    report(who(path) + ": " + error);
    return 1;
  }
  in->set_quiet(flags.quiet);
  int rc = 0;
  std::string failed_output;
  const bool ok = guarded(error, [&] {
    LzopReader reader(source_of(*in), flags.threads, error);
    for (;;) {
      LzopMember m;
      const int r = reader.next(m);
      if (r < 0) return false;
      if (r == 0) {
        if (!reader.warning().empty()) in->warn(reader.warning());
        return true;
      }
      const std::string name = lzop_safe_name(m.name);
      if (name.empty()) {
        report(path + ": stored name '" + m.name + "' is not a file name in this folder; skipped");
        rc = 1;
        if (!reader.blocks(nullptr, m)) return false;
        continue;
      }
      const std::string target = folder_of(path) + name;
      std::string open_error;
      auto out = OutputFile::open(target, flags.force, m.mode ? (m.mode & 0777) : in->mode(), open_error);
      if (!out) {
        report(target + ": " + open_error);
        rc = 1;
        if (!reader.blocks(nullptr, m)) return false;
        continue;
      }
      const ByteSink sink = sink_of(*out);
      if (!reader.blocks(&sink, m)) {
        if (out->failed()) failed_output = out->display_name() + ": " + out->write_error();
        return false;
      }
      if (m.mtime > 0) {
        const struct timespec t = {static_cast<time_t>(m.mtime), 0};
        out->set_times(t, t);
      }
      if (!out->commit(open_error)) {
        report(target + ": " + open_error);
        rc = 1;
        continue;
      }
      if (flags.verbose) std::fprintf(stderr, "%s: -- created %s\n", path.c_str(), target.c_str());
    }
  });
  if (!ok) {
    report(!failed_output.empty() ? failed_output : who(path) + ": " + (in->failed() ? in->read_error() : error));
    return 1;
  }
  if (rc == 0 && !flags.keep && unlink(path.c_str()) != 0) {
    report(who(path) + ": cannot remove: " + std::strerror(errno));
    return 1;
  }
  return rc != 0 ? rc : in->warned() ? 2 : 0;
}

// Runs `each` on every input in turn, all writing the one file -o names,
// which is committed only when every input succeeded (then the inputs go
// with --rm). `each` returns false with a message in `error`.
int into_one_output(const CommonFlags& flags, const Transform& each) {
  std::string error;
  auto out = OutputFile::open(flags.output, flags.force, 0644, error);
  if (!out) {
    report(flags.output + ": " + error);
    return 1;
  }
  bool warned = false;
  for (const std::string& input : flags.files) {
    auto in = InputFile::open(input, error);
    if (!in) {
      report(who(input) + ": " + error);
      return 1;
    }
    in->set_quiet(flags.quiet);
    in->set_no_name(flags.no_name);
    if (!each(*in, *out, error) || in->failed()) {
      if (out->failed()) report(out->display_name() + ": " + out->write_error());
      else report(in->display_name() + ": " + (in->failed() ? in->read_error() : error));
      return 1;
    }
    warned |= in->warned();
  }
  if (!out->commit(error)) {
    report(out->display_name() + ": " + error);
    return 1;
  }
  if (!flags.keep)
    for (const std::string& input : flags.files)
      if (input != "-" && unlink(input.c_str()) != 0) {
        report(who(input) + ": cannot remove: " + std::strerror(errno));
        return 1;
      }
  return warned ? 2 : 0;
}

// Writes every input as one member of the archive -o names.
int write_archive(const CommonFlags& flags) {
  return into_one_output(flags, [&](InputFile& in, OutputFile& out, std::string& error) {
    LzopMember member = member_of(in);
    member.flags = kArchiveFlag;
    return guarded(error, [&] { return lzop_write_member(source_of(in), sink_of(out), member, flags.threads, error); });
  });
}

}  // namespace

int lzo_main(int argc, char** argv) {
  CommonFlags flags;
  const OwnOption own = [&](const std::string& option, OptionValue& value) {
    if (option != "-o" && option != "--output") return false;
    const auto v = value.take();
    if (v && v->empty()) {
      report("lzo: -o needs a file name");
      return false;
    }
    if (v) flags.output = *v;
    return true;
  };
  if (!parse_verb_arguments("lzo", argc, argv, flags, own)) {
    std::fprintf(stderr, "usage: zq lzo [-d|-t|-l] [-1..-9] [-o FILE] [-T N] [-cfkqv] [--rm] [-S SUF] [FILE...]\n"
                         "  (zq lzo --help tells more)\n");
    return 2;
  }
  if (flags.files.empty()) flags.files.push_back("-");
  if (flags.list) return list_files(flags.files);
  if (!flags.decompress && !flags.test && flags.level >= 7 && !flags.quiet)
    report("lzo: -" + std::to_string(flags.level) + ": LZO1X-999 is not available; writing LZO1X-1");
  if (!flags.output.empty() && flags.to_stdout) {
    report("lzo: -o and -c do not go together");
    return 2;
  }
  // Several inputs into one -o FILE make an archive.
  if (!flags.output.empty() && !flags.decompress && !flags.test && flags.files.size() > 1) return write_archive(flags);

  const Transform compress = [&](InputFile& in, OutputFile& out, std::string& error) {
    return guarded(error, [&] { return lzop_write_member(source_of(in), sink_of(out), member_of(in), flags.threads, error); });
  };
  // Every member's content, joined; the first member's name and time are
  // what -N restores.
  const Transform decompress = [&](InputFile& in, OutputFile& out, std::string& error) {
    return guarded(error, [&] {
      LzopReader reader(source_of(in), flags.threads, error);
      const ByteSink sink = sink_of(out);
      for (bool first = true;; first = false) {
        LzopMember m;
        const int r = reader.next(m);
        if (r < 0) return false;
        if (r == 0) {
          if (!reader.warning().empty()) in.warn(reader.warning());
          return true;
        }
        if (first) out.set_recorded(lzop_safe_name(m.name), static_cast<int64_t>(m.mtime));
        if (!reader.blocks(&sink, m)) return false;
      }
    });
  };
  // Several archives restored into one -o FILE: their contents, joined.
  if (!flags.output.empty() && flags.decompress && !flags.test && flags.files.size() > 1)
    return into_one_output(flags, decompress);
  if (!flags.decompress || flags.to_stdout || !flags.output.empty())
    return run_on_files(flags, {".lzo"}, compress, decompress);

  // Restoring named files: a file of several members (an archive) restores
  // each under its own name; a single member goes through the common rules.
  bool any_error = false, any_warning = false;
  for (const std::string& file : flags.files) {
    std::vector<LzopMember> members;
    std::string error;
    int rc;
    // Only a regular file with the suffix: anything else takes the common
    // path (which reads a pipe once, and passes over an unknown suffix).
    const std::string suffix = flags.suffix.empty() ? ".lzo" : flags.suffix;
    const std::string base = base_name(file);
    struct stat st {};
    const bool candidate = base.size() > suffix.size() &&
                           base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                           stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (candidate && guarded(error, [&] { return scan_members(file, members, error); }) && members.size() > 1) {
      rc = restore_archive(file, flags);
    } else {
      CommonFlags one = flags;
      one.files = {file};
      rc = run_on_files(one, {".lzo"}, compress, decompress);
    }
    any_error |= rc == 1;
    any_warning |= rc == 2;
  }
  return any_error ? 1 : any_warning ? 2 : 0;
}

}  // namespace zqtool
