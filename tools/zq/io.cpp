// io.cpp - zq's command line, chunked input, all-or-nothing exclusive
// output, and the loop over the files.

#include "io.hpp"

#include "guarded.hpp"
#include "help.hpp"
#include "ordered_pool.hpp"
#include "signals.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace zqtool {

// Turns a verb's arguments into CommonFlags, then takes each file through input, transform and
// output and merges the outcomes into one exit status. parse_verb_arguments fills the flags that
// run_on_files reads. For each file, Job::one opens an InputFile, opens an OutputFile that writes
// under a temporary name, runs the verb's transform, sets name, owner and times, and commits,
// which is when the target appears. The input may be removed only after that. An OutputFile
// destroyed without a commit deletes its temporary file, so an early return needs no cleanup of
// its own.
void report(const std::string& message) { std::fprintf(stderr, "zq: %s\n", message.c_str()); }

// Held to the same ceiling that parse_threads puts on -T.
int default_threads() { return std::min(usable_cores(), kMaxThreads); }

// --- the command line --------------------------------------------------------

std::optional<std::string> OptionValue::take() {
  // An attached value, as in "-T4" or "--threads=4", comes before the next argument. It is cleared
  // once taken, so that has_attached() then shows whether an option left its value unused, and
  // taken_attached_ tells parse_short that the rest of the cluster is spent.
  if (attached_) {
    std::optional<std::string> v = std::move(attached_);
    attached_.reset();
    taken_attached_ = true;
    return v;
  }
  // The next argument is taken whatever it looks like: "-T -c" yields "-c", which parse_threads
  // then refuses.
  if (index_ + 1 < argc_) return std::string(argv_[++index_]);
  report(std::string(verb_) + ": option '" + option_ + "' needs a value");
  // An option callback may still return true after this; the parsers look at failed() to turn that
  // into a refusal.
  failed_ = true;
  return std::nullopt;
}

namespace {

// The common switches: short letter, long name, the field they set.
struct Switch {
  // '\0' marks a long name without a short form; no character of a command-line argument can equal
  // it.
  char letter;
  const char* name;
  bool CommonFlags::*field;
  // What the switch stores: true but for --rm, which clears keep.
  bool value;
};

// Only switches without a value that set a single field belong here; -n and -N set two fields, and
// -T, -S and the levels carry values, so the parsers handle those themselves.
constexpr Switch kSwitches[] = {
    {'d', "decompress", &CommonFlags::decompress, true},
    {'\0', "uncompress", &CommonFlags::decompress, true},
    {'c', "stdout", &CommonFlags::to_stdout, true},
    {'\0', "to-stdout", &CommonFlags::to_stdout, true},
    {'f', "force", &CommonFlags::force, true},
    {'t', "test", &CommonFlags::test, true},
    {'l', "list", &CommonFlags::list, true},
    {'v', "verbose", &CommonFlags::verbose, true},
    {'q', "quiet", &CommonFlags::quiet, true},
    {'\0', "silent", &CommonFlags::quiet, true},
    {'k', "keep", &CommonFlags::keep, true},
    {'\0', "rm", &CommonFlags::keep, false},
    {'h', "help", &CommonFlags::help, true},
};

// quiet and verbose exclude each other and the later one wins: "-qv" ends verbose, "-vq" ends
// quiet.
void set_switch(const Switch& s, CommonFlags& flags) {
  flags.*s.field = s.value;
  if (s.field == &CommonFlags::quiet) flags.verbose = false;
  if (s.field == &CommonFlags::verbose) flags.quiet = false;
}

bool parse_threads(const char* verb, const std::string& text, CommonFlags& flags) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  const long n = text.empty() ? -1 : std::strtol(text.c_str(), &end, 10);
  // The empty test has to come first: for empty text strtol is not called and end is still null.
  if (text.empty() || *end != '\0' || n < 0 || errno == ERANGE) {
    report(std::string(verb) + ": bad thread count '" + text + "'");
    return false;
  }
  // Clamped while still a long, so a huge count cannot wrap in the narrowing to int. 0 passes
  // through and is replaced at the end of parse_verb_arguments.
  flags.threads = n > kMaxThreads ? kMaxThreads : static_cast<int>(n);
  return true;
}

bool parse_suffix(const char* verb, const std::string& text, CommonFlags& flags) {
  // An empty suffix would give the output the input's own name, and a slash would move it to
  // another folder.
  if (text.empty() || text.find('/') != std::string::npos) {
    report(std::string(verb) + ": bad suffix '" + text + "'");
    return false;
  }
  flags.suffix = text;
  return true;
}

bool set_level(const char* verb, long level, CommonFlags& flags) {
  // The top level belongs to the verb, so max_level has to be set before parsing starts. "-0" is
  // refused.
  if (level < 1 || level > flags.max_level) {
    report(std::string(verb) + ": level " + std::to_string(level) + " is out of range 1.." +
           std::to_string(flags.max_level));
    return false;
  }
  flags.level = static_cast<int>(level);
  return true;
}

// "--name" or "--name=value".
bool parse_long(const char* verb, const std::string& arg, int& i, int argc, char** argv, CommonFlags& flags,
                const OwnOption& own, bool& ok) {
  // Only the first '=' splits: "--suffix=.a=b" gives the value ".a=b". Without one, substr takes
  // the whole argument as the name.
  const size_t eq = arg.find('=');
  const std::string name = arg.substr(0, eq);
  std::optional<std::string> attached;
  if (eq != std::string::npos) attached = arg.substr(eq + 1);
  OptionValue value(verb, name, attached, i, argc, argv);
  // The verb's own options are asked first, so a verb can take over a common long name. The return
  // value says whether the option is known, ok whether its use was right.
  if (own && own(name, value)) {
    ok = !value.failed();
    // A value that the callback did not take is an error, so "--fastest=3" is refused though
    // "--fastest" is known.
    if (ok && value.has_attached()) {
      report(std::string(verb) + ": option '" + name + "' takes no value");
      ok = false;
    }
    return true;
  }
  const std::string bare = name.substr(2);
  if (bare == "threads" || bare == "suffix") {
    const auto v = value.take();
    // When v is empty, take() has already reported the missing value.
    ok = v && (bare == "threads" ? parse_threads(verb, *v, flags) : parse_suffix(verb, *v, flags));
    return true;
  }
  if (bare == "fast" || bare == "best") {
    ok = !attached && set_level(verb, bare == "fast" ? 1 : flags.max_level, flags);
    return true;
  }
  if (bare == "no-name" || bare == "name") {
    flags.no_name = bare == "no-name";
    flags.name = !flags.no_name;
    ok = !attached;
    return true;
  }
  for (const Switch& s : kSwitches) {
    if (bare == s.name) {
      set_switch(s, flags);
      ok = !attached;
      if (!ok) report(std::string(verb) + ": option '" + name + "' takes no value");
      return true;
    }
  }
  return false;
}

// A short cluster such as "-dkf", "-9c", "-T4", "-Sx".
bool parse_short(const char* verb, const std::string& arg, int& i, int argc, char** argv, CommonFlags& flags,
                 const OwnOption& own, bool& ok) {
  // The argument is offered whole before it is split into letters, so a verb can have options such
  // as -BD or -10 that would otherwise be read as a cluster.
  if (own) {
    OptionValue whole(verb, arg, std::nullopt, i, argc, argv);
    if (own(arg, whole)) {
      ok = !whole.failed();
      return true;
    }
  }
  ok = true;
  // Walks the letters after the dash. A letter that takes a value uses up the rest of the cluster
  // and ends the walk; the others let it go on.
  for (size_t j = 1; j < arg.size() && ok; ++j) {
    const char c = arg[j];
    const std::string rest = arg.substr(j + 1);
    if (c >= '0' && c <= '9') {
      // A run of digits is one number, so "-12" is level 12 and not 1 followed by 2. Reading stops
      // once the value reaches 1000, which keeps a long run from overflowing.
      size_t k = j;
      long level = 0;
      while (k < arg.size() && arg[k] >= '0' && arg[k] <= '9' && level < 1000) level = level * 10 + (arg[k++] - '0');
      ok = set_level(verb, level, flags);
      // The loop's ++j steps past the last digit: in "-9c" k is 2, j goes back to 1, and the next
      // turn reads 'c'.
      j = k - 1;
      continue;
    }
    // The value is the rest of the cluster, or the next argument if nothing is left: "-dT4" and
    // "-dT 4" mean the same.
    if (c == 'T' || c == 'S') {
      OptionValue value(verb, std::string("-") + c, rest.empty() ? std::nullopt : std::optional(rest), i, argc,
                        argv);
      const auto v = value.take();
      ok = v && (c == 'T' ? parse_threads(verb, *v, flags) : parse_suffix(verb, *v, flags));
      return true;
    }
    if (c == 'n' || c == 'N') {
      flags.no_name = c == 'n';
      flags.name = c == 'N';
      continue;
    }
    const Switch* found = nullptr;
    for (const Switch& s : kSwitches)
      if (s.letter == c) found = &s;
    if (found) {
      set_switch(*found, flags);
      continue;
    }
    // Inside a cluster the common letters come first and the verb's own only see what is left, the
    // reverse of the order for a whole argument.
    if (own) {
      OptionValue value(verb, std::string("-") + c, rest.empty() ? std::nullopt : std::optional(rest), i, argc,
                        argv);
      if (own(std::string("-") + c, value)) {
        ok = !value.failed();
        if (value.taken_attached()) return true;  // the rest of the cluster was its value
        continue;
      }
    }
    // A lone "-x" is quoted as it is; in a cluster the letter and its context are both named:
    // unknown option '-x' in '-dx'.
    report(std::string(verb) + ": unknown option '" + (arg.size() == 2 ? arg : "-" + std::string(1, c) + "' in '" + arg) +
           "'");
    ok = false;
  }
  // True even for an unknown letter, because it was reported above; ok carries the refusal.
  return true;
}

}  // namespace

// argv starts at the verb's first argument, since the loop reads index 0. Files and options may be
// mixed, and files keep their order. On false a usage error has been found and flags may be half
// filled.
bool parse_verb_arguments(const char* verb, int argc, char** argv, CommonFlags& flags, const OwnOption& own) {
  bool only_files = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // "-" is standard input, hence a file. The empty test guards arg[0], and an empty argument
    // counts as a file name.
    if (only_files || arg == "-" || arg.empty() || arg[0] != '-') {
      flags.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    bool ok = false;
    if (arg[1] == '-') {
      if (!parse_long(verb, arg, i, argc, argv, flags, own, ok)) {
        report(std::string(verb) + ": unknown option '" + arg + "'");
        return false;
      }
    } else {
      parse_short(verb, arg, i, argc, argv, flags, own, ok);
    }
    if (!ok) return false;
    // Help takes effect at the first argument that asks for it, before later ones are looked at,
    // and the process ends here with 1 if the text could not be flushed.
    if (flags.help) {
      print_verb_help(verb, stdout);
      std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    }
  }
  if (flags.threads == 0) flags.threads = default_threads();
  return true;
}

bool parse_verb_arguments(const char* verb, int argc, char** argv, CommonFlags& flags, const OwnFlag& own) {
  // An empty callback must not be wrapped: the lambda would make a non-empty OwnOption, and
  // calling it would throw from the empty function inside. A wrapped flag never takes its value,
  // so parse_long refuses one that is attached.
  if (!own) return parse_verb_arguments(verb, argc, argv, flags, OwnOption{});
  return parse_verb_arguments(verb, argc, argv, flags,
                              OwnOption([&own](const std::string& option, OptionValue&) { return own(option); }));
}

// --- input -------------------------------------------------------------------

namespace {

// The umask can be read only by setting it, so it is set to 0 and put back at once. With a umask
// of 022 the result is 0666 & ~022 = 0644.
unsigned default_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace

// The mode is what the output will get: a regular file's permission bits, or the default for
// pipes, devices and a status that could not be read.
InputFile::InputFile(FILE* f, std::string path, const struct stat& st)
    : file_(f), path_(std::move(path)), stat_(st),
      mode_(S_ISREG(st.st_mode) ? static_cast<unsigned>(st.st_mode & 0777) : default_mode()) {}

std::optional<InputFile> InputFile::open(const std::string& path, std::string& error) {
  struct stat st {};
  if (path == "-") {
    // A zeroed status is not that of a regular file, so no name, time or owner is taken from it
    // later.
    if (fstat(STDIN_FILENO, &st) != 0) st = {};
    return InputFile(stdin, path, st);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  // The status comes from the open descriptor, so it describes the very file being read even if
  // the path is renamed meanwhile. Opening a directory for reading succeeds, which is why it is
  // refused here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "is a directory" : std::strerror(errno);
    close(fd);
    return std::nullopt;
  }
  // From here the stream owns the descriptor; only when fdopen fails must it be closed by hand.
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    error = std::strerror(errno);
    close(fd);
    return std::nullopt;
  }
  return InputFile(f, path, st);
}

InputFile::InputFile(InputFile&& other) noexcept
    : file_(other.file_), path_(std::move(other.path_)), stat_(other.stat_), mode_(other.mode_),
      bytes_read_(other.bytes_read_), errno_(other.errno_), failed_(other.failed_), warned_(other.warned_),
      quiet_(other.quiet_), no_name_(other.no_name_) {
  // The moved-from object must not close the stream in its destructor.
  other.file_ = nullptr;
}

InputFile::~InputFile() {
  if (file_ && file_ != stdin) std::fclose(file_);
}

// A count below capacity means end of input or an error, and failed() tells which; bytes read
// before the error are still returned. After a failure each further call returns 0, so a reading
// loop ends.
size_t InputFile::read(uint8_t* buf, size_t capacity) {
  if (failed_ || capacity == 0) return 0;
  const size_t n = std::fread(buf, 1, capacity, file_);
  if (n < capacity && std::ferror(file_)) {
    failed_ = true;
    errno_ = errno;
  }
  bytes_read_ += n;
  return n;
}

// Appends to out in 1 MiB steps and cuts off the unused part after each. 2.5 MiB takes three
// reads, the last one short; an exact multiple takes one more that returns 0. On failure out keeps
// what was read.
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

std::string InputFile::read_error() const {
  return errno_ ? std::string("read error: ") + std::strerror(errno_) : std::string("read error");
}

bool InputFile::is_terminal() const { return file_ && isatty(fileno(file_)); }

// Only the last path component is recorded, and nothing for standard input, for pipes or with -n.
std::string InputFile::stored_name() const {
  if (no_name_ || path_ == "-" || !is_regular()) return {};
  return base_name(path_);
}

uint32_t InputFile::stored_mtime() const {
  // 0 stands for "no time" in the gzip header, so a time at or before 1970 is recorded as none.
  if (no_name_ || path_ == "-" || !is_regular() || stat_.st_mtime <= 0) return 0;
  return static_cast<uint32_t>(stat_.st_mtime);
}

void InputFile::warn(const std::string& message) {
  // Set even when the message is held back, so that -q still ends with status 2.
  warned_ = true;
  if (!quiet_) report(display_name() + ": " + message);
}

// --- output ------------------------------------------------------------------

namespace {

// "TARGET.zqtmp.XXXXXX", with the base name shortened when the whole would
// exceed a file name's limit.
std::string temp_pattern(const std::string& target) {
  const std::string tail = ".zqtmp.XXXXXX";
  const size_t slash = target.find_last_of('/');
  const size_t base_at = slash == std::string::npos ? 0 : slash + 1;
  std::string base = target.substr(base_at);
  constexpr size_t kNameMax = 255;
  // The tail is 13 characters, so a base name of up to 242 stays whole and one of 250 is cut to
  // 242. The folder is kept, since commit's rename and link work only within one file system.
  if (base.size() + tail.size() > kNameMax) base.resize(kNameMax - tail.size());
  return target.substr(0, base_at) + base + tail;
}

const char* const kExists = "already exists; use -f to overwrite";

}  // namespace

std::optional<OutputFile> OutputFile::open(const std::string& target, bool force, unsigned mode,
                                           std::string& error, bool check_now) {
  // Standard output has no temporary file and no slot; what is written there cannot be taken back.
  if (target == "-") return OutputFile(stdout, target, "", -1, force, mode);
  signals::install();
  struct stat st {};
  // lstat, so a symbolic link that points nowhere also counts as existing. This check only spares
  // useless work; commit decides again, because the name may be taken in between.
  if (lstat(target.c_str(), &st) == 0) {
    if (!force && check_now) {
      error = kExists;
      return std::nullopt;
    }
    // Refused even with force, since a rename cannot put a file in a directory's place.
    if (S_ISDIR(st.st_mode)) {
      error = "is a directory";
      return std::nullopt;
    }
  }
  std::string temp = temp_pattern(target);
  int slot = -1;
  const int fd = signals::create_temp(temp.data(), slot);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    error = std::strerror(errno);
    // No OutputFile exists yet to clean up, so descriptor, file and slot are each released here.
    close(fd);
    unlink(temp.c_str());
    signals::unregister(slot);
    return std::nullopt;
  }
  return OutputFile(f, target, temp, slot, force, mode);
}

// A sink for -t and for listing by decoding: it has no stream, and write only counts the bytes.
OutputFile OutputFile::discard() {
  OutputFile out(nullptr, "", "", -1, false, 0);
  out.discard_ = true;
  return out;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(other.file_), target_(std::move(other.target_)), temp_(std::move(other.temp_)), slot_(other.slot_),
      force_(other.force_), mode_(other.mode_), discard_(other.discard_), failed_(other.failed_),
      committed_(other.committed_), errno_(other.errno_), bytes_written_(other.bytes_written_),
      recorded_name_(std::move(other.recorded_name_)), recorded_mtime_(other.recorded_mtime_), chown_(other.chown_),
      uid_(other.uid_), gid_(other.gid_), times_(other.times_) {
  times_value_[0] = other.times_value_[0];
  times_value_[1] = other.times_value_[1];
  // Null stream, empty name and slot -1 leave the moved-from destructor nothing to close or
  // delete.
  other.file_ = nullptr;
  other.temp_.clear();
  other.slot_ = -1;
}

// Standard output is flushed but left open for the next file. For others, whatever was not
// committed is deleted, including after a commit that failed.
OutputFile::~OutputFile() {
  if (file_ == stdout) {
    std::fflush(stdout);
    return;
  }
  if (file_) std::fclose(file_);
  if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
  signals::unregister(slot_);
}

bool OutputFile::write(const uint8_t* data, size_t size) {
  if (failed_) return false;
  // Comes before fwrite, so an empty buffer may have a null pointer.
  if (size == 0) return true;
  if (discard_) {
    bytes_written_ += size;
    return true;
  }
  const size_t n = std::fwrite(data, 1, size, file_);
  bytes_written_ += n;
  if (n != size) {
    // Failure is lasting: later writes are refused, and commit will not give the target its name.
    failed_ = true;
    errno_ = errno;
  }
  return !failed_;
}

std::string OutputFile::write_error() const {
  return errno_ ? std::string(std::strerror(errno_)) : std::string("write error");
}

void OutputFile::set_recorded(const std::string& name, int64_t mtime) {
  recorded_name_ = name;
  recorded_mtime_ = mtime;
}

void OutputFile::set_owner(uid_t uid, gid_t gid) {
  chown_ = true;
  uid_ = uid;
  gid_ = gid;
}

void OutputFile::set_times(const struct timespec& atime, const struct timespec& mtime) {
  times_ = true;
  times_value_[0] = atime;
  times_value_[1] = mtime;
}

// The order matters: flush, owner, mode, times, close, rename. The file is complete and has its
// attributes before it takes the target's name. After false the target was not produced and the
// destructor removes the temporary file.
bool OutputFile::commit(std::string& error) {
  if (discard_) return true;
  // Flushed before the times are set: data still buffered would be written by fclose and move the
  // modification time to now.
  if (!failed_ && std::fflush(file_) != 0) {
    failed_ = true;
    errno_ = errno;
  }
  if (file_ == stdout) {
    if (!failed_ && std::ferror(stdout)) failed_ = true;
    if (failed_) error = write_error();
    return !failed_;
  }
  const int fd = fileno(file_);
  if (!failed_) {
    // The group where the owner is refused (not the owner's, not root).
    if (chown_ && fchown(fd, uid_, gid_) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), gid_);
    // Only permission bits pass; set-user-ID and the like are dropped.
    fchmod(fd, mode_ & 0777);
    if (times_) futimens(fd, times_value_);
  }
  // fclose stands on the left so that it runs even after an earlier failure. Its own result counts
  // too, because some write errors show only on closing.
  if (std::fclose(file_) != 0 && !failed_) {
    failed_ = true;
    errno_ = errno;
  }
  file_ = nullptr;
  if (failed_) {
    error = write_error();
    return false;
  }
  int rc;
  if (force_) {
    // rename replaces an existing target in one step, so a reader sees the old file or the new
    // one, never a part.
    rc = std::rename(temp_.c_str(), target_.c_str());
  } else {
    // With RENAME_NOREPLACE the kernel tests and renames in one step, so a target that appeared
    // after open() makes this fail with EEXIST. Only errors meaning "not supported" lead to the
    // fallbacks.
    rc = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
      // No exclusive rename on this file system: a hard link is exclusive too.
      rc = link(temp_.c_str(), target_.c_str());
      // Both names now lead to the same file, so dropping the temporary one completes the move.
      if (rc == 0) {
        unlink(temp_.c_str());
      } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EMLINK) {
        // No hard links either: claim the name, then move onto the claim.
        const int claim = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // O_EXCL makes the open fail with EEXIST if the name is taken. The comma closes the claim
        // and leaves the rename's result in rc.
        rc = claim < 0 ? -1 : (close(claim), std::rename(temp_.c_str(), target_.c_str()));
      }
    }
  }
  if (rc != 0) {
    // errno still belongs to the last call that failed, whichever way was tried.
    error = errno == EEXIST ? kExists : std::strerror(errno);
    return false;
  }
  // The temporary name is gone, so the destructor must no longer delete it.
  committed_ = true;
  signals::unregister(slot_);
  slot_ = -1;
  return true;
}

// --- names -------------------------------------------------------------------

std::string base_name(const std::string& path) {
  // A path ending in a slash gives an empty name, which named_target checks for.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  // Strictly longer, so a file called just ".gz" does not match and cannot be restored to an empty
  // name.
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The suffixes of a verb with what each restores to: the verb's own (to
// nothing) and the tar short forms of its family.
std::vector<std::pair<std::string, std::string>> suffix_table(const std::vector<std::string>& suffixes,
                                                              const std::string& extra) {
  std::vector<std::pair<std::string, std::string>> table;
  // A suffix from -S is added to the built-in ones and does not replace them. It goes first
  // because lookups take the first match.
  if (!extra.empty()) table.push_back({extra, ""});
  for (const auto& s : suffixes) table.push_back({s, ""});
  if (suffixes.empty()) return table;
  // The first suffix stands for the verb's family, so the verb has to list its main one in front.
  const std::string& own = suffixes.front();
  if (own == ".gz") table.push_back({".tgz", ".tar"});
  if (own == ".bz2") {
    table.push_back({".tbz2", ".tar"});
    table.push_back({".tbz", ".tar"});
  }
  if (own == ".lz4") table.push_back({".tlz4", ".tar"});
  if (own == ".lzo") table.push_back({".tzo", ".tar"});
  return table;
}

}  // namespace

std::optional<std::string> output_name(const std::string& input, bool decompress, bool to_stdout,
                                       const std::vector<std::string>& suffixes, std::string& error) {
  if (to_stdout || input == "-") return std::string("-");
  if (!decompress) return input + suffixes.front();
  // "dir/a.tgz" becomes "dir/a.tar" and "dir/a.gz" becomes "dir/a"; the match is made on the base
  // name, the cut on the whole path.
  const std::string base = base_name(input);
  for (const auto& [s, replacement] : suffix_table(suffixes, ""))
    if (ends_with(base, s)) return input.substr(0, input.size() - s.size()) + replacement;
  error = "unknown suffix -- ignored";
  return std::nullopt;
}

// --- the loop over the files -------------------------------------------------

namespace {

// The share saved, measured against larger: 25 against 100 gives 75.0. Both are made double before
// subtracting, so data that grew gives a negative figure, 110 against 100 being -10.0, in place of
// an unsigned wrap.
double ratio_percent(uint64_t smaller, uint64_t larger) {
  if (larger == 0) return 0.0;
  return 100.0 * (static_cast<double>(larger) - static_cast<double>(smaller)) / static_cast<double>(larger);
}

// What all files of one run share. It holds references to the flags, transforms and lister, so it
// must not outlive the run_on_files call that made it. one and list_one return 0, 1 for an error
// or 2 for a warning.
struct Job {
  const CommonFlags& flags;
  std::vector<std::pair<std::string, std::string>> table;  // suffix -> restored ending
  std::string own_suffix;                                  // what compression appends
  const Transform& compress;
  const Transform& decompress;
  const Lister& list;

  bool decoding() const { return flags.decompress || flags.test || flags.list; }

  // The suffix of `input` that this verb knows, if any.
  const std::pair<std::string, std::string>* known_suffix(const std::string& input) const {
    // Matching the base name keeps "dir/.gz" from counting as a name with a suffix.
    const std::string base = base_name(input);
    for (const auto& entry : table)
      if (ends_with(base, entry.first)) return &entry;
    return nullptr;
  }

  std::string restored_name(const std::string& input) const {
    const auto* s = known_suffix(input);
    if (!s) return input;
    return input.substr(0, input.size() - s->first.size()) + s->second;
  }

  // Opens the input, refusing compressed data from a terminal.
  std::optional<InputFile> open_input(const std::string& file) const {
    std::string error;
    auto in = InputFile::open(file, error);
    if (!in) {
      report((file == "-" ? std::string("(stdin)") : file) + ": " + error);
      return std::nullopt;
    }
    if (decoding() && !flags.force && in->is_terminal()) {
      report("compressed data not read from a terminal; use -f to force decompression");
      return std::nullopt;
    }
    in->set_quiet(flags.quiet);
    in->set_no_name(flags.no_name);
    return in;
  }

  // Runs `transform` with every exception turned into an error message.
  static bool guarded(const Transform& transform, InputFile& in, OutputFile& out, std::string& error) {
    // The namespace must be spelled out, since this member hides the free function of the same
    // name.
    return zqtool::guarded(error, [&] { return transform(in, out, error); });
  }

  // Reports why a transform failed: the output's reason when a write was
  // refused, else the transform's message for the input.
  static void report_failure(const InputFile& in, const OutputFile& out, const std::string& error) {
    if (out.failed()) report(out.display_name() + ": " + out.write_error());
    else if (in.failed()) report(in.display_name() + ": " + in.read_error());
    else report(in.display_name() + ": " + (error.empty() ? std::string("failed") : error));
  }

  // The restored name from -N, in the folder of the derived target.
  std::string named_target(const std::string& derived, const std::string& recorded) const {
    // The recorded name comes from the compressed data, so only its last component is used:
    // "x/y.txt" with the derived target "out/a" gives "out/y.txt". A name that leaves nothing
    // usable falls back to the derived one.
    const std::string base = base_name(recorded);
    if (base.empty() || base == "." || base == "..") return derived;
    const size_t slash = derived.find_last_of('/');
    return slash == std::string::npos ? base : derived.substr(0, slash + 1) + base;
  }

  // Decoding, a name that does not exist stands for the name with one of
  // the verb's suffixes (zq gzip -d notes finds notes.gz).
  std::string with_suffix(const std::string& file) const {
    struct stat st {};
    // The errno test relies on lstat having just failed. Any error but "no such file" keeps the
    // name as given, so that opening it reports the real reason.
    if (!decoding() || file == "-" || lstat(file.c_str(), &st) == 0 || errno != ENOENT) return file;
    for (const auto& entry : table)
      if (stat((file + entry.first).c_str(), &st) == 0) return file + entry.first;
    return file;
  }

  int one(const std::string& given) const {
    const std::string file = with_suffix(given);
    const std::string who = file == "-" ? "(stdin)" : file;
    std::string target = "-";
    if (!flags.test) {
      // A given output name wins over the derived one and skips the suffix checks.
      if (!flags.output.empty()) {
        target = flags.output;
      } else if (!flags.decompress) {
        if (!flags.to_stdout && file != "-" && !flags.force) {
          if (const auto* s = known_suffix(file)) {
            // Not counted as a warning: the file is skipped with status 0, while an unknown suffix
            // when restoring gives 2.
            if (!flags.quiet) report(who + " already has " + s->first + " suffix -- unchanged");
            return 0;
          }
        }
        target = flags.to_stdout || file == "-" ? "-" : file + own_suffix;
      } else if (!flags.to_stdout && file != "-") {
        if (!known_suffix(file)) {
          if (!flags.quiet) report(who + ": unknown suffix -- ignored");
          return 2;
        }
        target = restored_name(file);
      }
      if (target == "-" && !flags.decompress && !flags.force && isatty(STDOUT_FILENO)) {
        report("compressed data not written to a terminal; use -f to force compression");
        return 1;
      }
    }
    // The input is opened before the output, so a missing input leaves no temporary file behind.
    auto in = open_input(file);
    if (!in) return 1;
    std::string error;
    std::optional<OutputFile> out =
        flags.test ? std::optional<OutputFile>(OutputFile::discard())
                   // With -N the name comes from the data: whether it exists is known at commit.
                   : OutputFile::open(target, flags.force, in->mode(), error, !(flags.decompress && flags.name));
    if (!out) {
      report(target + ": " + error);
      return 1;
    }
    if (!guarded(flags.decompress || flags.test ? decompress : compress, *in, *out, error)) {
      report_failure(*in, *out, error);
      return 1;
    }
    // A transform may take a failed read for the end of the input and return true, so the input is
    // asked once more before anything is committed.
    if (in->failed()) {
      report(who + ": " + in->read_error());
      return 1;
    }
    const bool to_file = !out->is_stdout() && !out->is_discard();
    if (to_file) {
      // The recorded name is known only after decoding, so the target changes here, ahead of
      // commit; a name given as output stays.
      if (flags.decompress && flags.name && !out->recorded_name().empty() && flags.output.empty())
        out->retarget(named_target(target, out->recorded_name()));
      if (in->is_regular()) {
        const struct stat& st = in->status();
        out->set_owner(st.st_uid, st.st_gid);
        struct timespec atime = st.st_atim, mtime = st.st_mtim;
        // With -N the recorded time replaces both of the input's times; 0 means none was recorded.
        if (flags.decompress && flags.name && out->recorded_mtime() > 0) {
          mtime = {static_cast<time_t>(out->recorded_mtime()), 0};
          atime = mtime;
        }
        out->set_times(atime, mtime);
      } else if (flags.decompress && flags.name && out->recorded_mtime() > 0) {
        const struct timespec t = {static_cast<time_t>(out->recorded_mtime()), 0};
        out->set_times(t, t);
      }
    }
    if (!out->commit(error)) {
      report(out->display_name() + ": " + error);
      return 1;
    }
    // Removal waits for a successful commit and applies only to a regular file whose output went
    // to a file, so -c and -t keep the input.
    const bool removed = to_file && !flags.keep && file != "-" && in->is_regular();
    if (removed && unlink(file.c_str()) != 0) {
      report(who + ": cannot remove: " + std::strerror(errno));
      return 1;
    }
    if (flags.verbose) {
      const uint64_t in_bytes = in->bytes_read(), out_bytes = out->bytes_written();
      if (flags.test) {
        std::fprintf(stderr, "%s:\t OK\n", who.c_str());
      } else {
        // The arguments swap because the ratio is always against the uncompressed size: 1000 bytes
        // packed into 250 show 75.0% both ways.
        const double r = flags.decompress ? ratio_percent(in_bytes, out_bytes) : ratio_percent(out_bytes, in_bytes);
        std::fprintf(stderr, "%s:\t%5.1f%%", who.c_str(), r);
        if (to_file) std::fprintf(stderr, " -- %s %s", removed ? "replaced with" : "created", out->target().c_str());
        std::fprintf(stderr, "\n");
      }
    }
    return in->warned() ? 2 : 0;
  }

  // -l for one file: its rows (printed by the caller).
  int list_one(const std::string& given, std::vector<ListEntry>& rows) const {
    const std::string file = with_suffix(given);
    auto in = open_input(file);
    if (!in) return 1;
    std::string error;
    std::vector<ListEntry> got;
    bool ok;
    OutputFile sink = OutputFile::discard();
    // Without a lister the file is decoded into the sink and the byte counts on either side make
    // the row.
    if (list) {
      ok = zqtool::guarded(error, [&] { return list(*in, got, error); });
    } else {
      ok = guarded(decompress, *in, sink, error);
      if (ok) got.push_back({in->bytes_read(), sink.bytes_written(), "", 0});
    }
    if (!ok || in->failed()) {
      report_failure(*in, sink, error);
      return 1;
    }
    for (auto& row : got) {
      // The recorded name only with -N, as decompression would restore it.
      if (row.name.empty() || !flags.name) row.name = file == "-" ? "(stdin)" : restored_name(file);
      else row.name = base_name(row.name);
      // Reached only on success, so a file that failed adds nothing to the totals.
      rows.push_back(row);
    }
    return in->warned() ? 2 : 0;
  }
};

// The overhead is left out of the ratio: 118 compressed bytes with 18 of overhead and 200
// uncompressed give 50.0%. It is capped at the compressed size, as the subtraction is unsigned.
void print_row(const ListEntry& row) {
  std::printf("%19llu %19llu %5.1f%% %s\n", static_cast<unsigned long long>(row.compressed),
              static_cast<unsigned long long>(row.uncompressed),
              ratio_percent(row.compressed - std::min(row.overhead, row.compressed), row.uncompressed),
              row.name.c_str());
}

}  // namespace

int run_on_files(const CommonFlags& flags, const std::vector<std::string>& suffixes, const Transform& compress,
                 const Transform& decompress, const Lister& list) {
  signals::install();
  // Compression appends the -S suffix if there is one, else the first in the list, which must not
  // be empty.
  const std::string own_suffix = flags.suffix.empty() ? suffixes.front() : flags.suffix;
  const Job job{flags, suffix_table(suffixes, flags.suffix), own_suffix, compress, decompress, list};
  std::vector<std::string> files = flags.files;
  if (files.empty()) files.push_back("-");
  bool any_error = false, any_warning = false;
  const auto note = [&](int status) {
    any_error |= status == 1;
    any_warning |= status == 2;
  };
  if (flags.list) {
    std::printf("         compressed        uncompressed  ratio uncompressed_name\n");
    ListEntry total;
    size_t count = 0;
    for (const auto& file : files) {
      std::vector<ListEntry> rows;
      note(job.list_one(file, rows));
      for (const auto& row : rows) {
        print_row(row);
        total.compressed += row.compressed;
        total.uncompressed += row.uncompressed;
        total.overhead += row.overhead;
        ++count;
      }
      // Flushed per file, so that rows keep their place among the messages on standard error.
      std::fflush(stdout);
    }
    // Rows are counted, not files, so one input that yields several rows gets totals too.
    if (count > 1) {
      total.name = "(totals)";
      print_row(total);
    }
  } else {
    for (const auto& file : files) note(job.one(file));
  }
  // Rows still buffered could fail to be written; without this check that would go unnoticed in
  // the exit status.
  if (std::fflush(stdout) != 0) {
    report(std::string("(stdout): ") + std::strerror(errno));
    any_error = true;
  }
  // One error outweighs any number of warnings, and a failed file does not stop the ones after it.
  return any_error ? 1 : any_warning ? 2 : 0;
}

}  // namespace zqtool
