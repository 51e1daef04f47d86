// io.hpp - what every zq verb shares: its command line (grouped short
// options, the common flags, the verb's own options with their values), the
// input file (a regular file, a pipe, a FIFO, a device or standard input)
// read in chunks, the output written through a temporary file in the target's
// folder that becomes the target only when the whole job succeeded and never
// replaces a file that appeared meanwhile (unless -f), the warning channel,
// and the loop over the files with its exit status.
//
// Exit status of a verb: 0 when every file succeeded, 1 when any file failed
// (an error), else 2 when any file gave a warning (trailing garbage, a file
// to decompress without a known suffix); usage errors are 2 too. A file to
// compress that has the suffix already is skipped with a notice, status 0.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zqtool {

// Flags common to the compression verbs (see parse_verb_arguments for their
// spellings).
struct CommonFlags {
  bool decompress = false;  // -d, --decompress, --uncompress
  bool to_stdout = false;   // -c, --stdout, --to-stdout
  bool force = false;       // -f, --force
  bool test = false;        // -t, --test: decode and discard
  bool list = false;        // -l, --list
  bool verbose = false;     // -v, --verbose
  bool quiet = false;       // -q, --quiet: no warnings (the status stays 2)
  bool keep = true;         // -k, --keep (the default); --rm sets it false
  bool no_name = false;     // -n, --no-name
  bool name = false;        // -N, --name
  bool help = false;        // -h, --help
  int level = -1;           // -1 .. -N; -1: the verb's default
  int max_level = 9;        // the highest level the verb takes (set before parsing)
  // -T N, -TN, --threads=N; counts above kMaxThreads are taken as
  // kMaxThreads, and 0 (or no -T) as the cores the process may use: after
  // parse_verb_arguments it holds the count, 1 .. kMaxThreads.
  int threads = 0;
  std::string suffix;       // -S SUF, --suffix=SUF; empty: the verb's own
  std::string output;       // a verb's -o FILE (the output of its single input)
  std::vector<std::string> files;
};

constexpr int kMaxThreads = 256;
// The cores this process may run on (sched_getaffinity), within 1 .. kMaxThreads.
int default_threads();

// The value of an option that takes one: the rest of "--name=value" or of a
// short cluster ("-T4", "-Sx"), else the next argument. take() gives nullopt
// (and makes the parse fail with "option 'X' needs a value") when none is left.
class OptionValue {
 public:
  OptionValue(const char* verb, std::string option, std::optional<std::string> attached, int& index, int argc,
              char** argv)
      : verb_(verb), option_(std::move(option)), attached_(std::move(attached)), index_(index), argc_(argc),
        argv_(argv) {}
  std::optional<std::string> take();
  // Whether the option was written with an attached value (--name=value).
  bool has_attached() const { return attached_.has_value(); }
  // Whether take() used the attached value (the rest of a short cluster).
  bool taken_attached() const { return taken_attached_; }
  bool failed() const { return failed_; }

 private:
  const char* verb_;
  std::string option_;
  std::optional<std::string> attached_;
  int& index_;
  int argc_;
  char** argv_;
  bool taken_attached_ = false;
  bool failed_ = false;
};

// A verb's own options: called with the option as written ("--fastest",
// "--level=3" arrives as "--level" with an attached value, "-B4", "-o") and
// its value; true when the verb took it. Inside a short cluster the verb sees
// first the whole argument ("-B4", "-12"), then each letter the common
// options do not know as "-X" (with the rest of the cluster as its value,
// used only if the verb calls take()).
using OwnOption = std::function<bool(const std::string& option, OptionValue& value)>;
using OwnFlag = std::function<bool(const std::string& option)>;

// Parses a verb's arguments into `flags`: the common flags, the verb's own
// options through `own`, and file names ("-" is standard input; after "--"
// everything is a file). Short options group ("-dc", "-9c", "-dkf", "-T4");
// "-T" and "-S" take the rest of the cluster or the next argument. An
// unknown option is reported as "zq: VERB: unknown option 'X'" and gives
// false; so does a level above flags.max_level or a bad thread count.
// -h / --help prints the verb's complete usage to standard output and ends
// the process with status 0 (nothing has been opened yet).
bool parse_verb_arguments(const char* verb, int argc, char** argv, CommonFlags& flags, const OwnOption& own);
bool parse_verb_arguments(const char* verb, int argc, char** argv, CommonFlags& flags, const OwnFlag& own = {});

class InputFile {
 public:
  // "-" is standard input. Any file but a directory opens: regular files,
  // pipes, FIFOs, devices (/dev/stdin).
  static std::optional<InputFile> open(const std::string& path, std::string& error);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  // Reads up to `capacity` bytes; 0 at the end. Sets failed() on a read error.
  size_t read(uint8_t* buf, size_t capacity);
  // Reads everything that is left.
  bool read_all(std::vector<uint8_t>& out);
  bool failed() const { return failed_; }
  // strerror of the read error ("read error" when the system gave none).
  std::string read_error() const;
  const std::string& path() const { return path_; }
  // The name for messages: the path, or "(stdin)".
  std::string display_name() const { return path_ == "-" ? "(stdin)" : path_; }
  // Permission bits of a regular input file (0666 less the umask otherwise).
  unsigned mode() const { return mode_; }
  bool is_regular() const { return S_ISREG(stat_.st_mode); }
  bool is_terminal() const;
  // The file's status (zeroed for standard input that fstat refused).
  const struct stat& status() const { return stat_; }
  // Size of a regular file, else 0 (unknown).
  uint64_t size() const { return is_regular() ? static_cast<uint64_t>(stat_.st_size) : 0; }
  uint64_t bytes_read() const { return bytes_read_; }

  // What a container records of this input when compressing: its base name
  // and modification time (seconds), empty and 0 for standard input, a
  // non-regular file, or with -n.
  std::string stored_name() const;
  uint32_t stored_mtime() const;

  // The warning channel: a format reports a sound but odd input here (for
  // example trailing garbage). It is printed as "zq: FILE: message" unless -q,
  // and the file's exit status becomes 2 unless an error makes it 1.
  void warn(const std::string& message);
  bool warned() const { return warned_; }
  void set_quiet(bool quiet) { quiet_ = quiet; }
  void set_no_name(bool no_name) { no_name_ = no_name; }

 private:
  InputFile(FILE* f, std::string path, const struct stat& st);
  FILE* file_;
  std::string path_;
  struct stat stat_ {};
  unsigned mode_;
  uint64_t bytes_read_ = 0;
  int errno_ = 0;
  bool failed_ = false;
  bool warned_ = false;
  bool quiet_ = false;
  bool no_name_ = false;
};

class OutputFile {
 public:
  // "-" is standard output (written directly, never through a temporary).
  // A named target is written through a temporary file "TARGET.zqtmp.XXXXXX"
  // in the same folder; an existing target is refused unless `force`.
  // `check_now` false leaves the refusal to commit() (always exclusive
  // without `force`): for a target that may still change its name (-N).
  static std::optional<OutputFile> open(const std::string& target, bool force, unsigned mode,
                                        std::string& error, bool check_now = true);
  // A sink that counts and discards what is written (-t, -l).
  static OutputFile discard();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  // Without commit() the temporary file is removed: no partial output stays.
  ~OutputFile();

  // False after a failed write; the reason stays in write_error().
  bool write(const uint8_t* data, size_t size);
  bool write(const std::vector<uint8_t>& data) { return write(data.data(), data.size()); }
  bool failed() const { return failed_; }
  // strerror of the first failed write or flush ("No space left on device").
  std::string write_error() const;
  uint64_t bytes_written() const { return bytes_written_; }

  // What the container recorded about the original file when decompressing
  // (gzip's FNAME and MTIME, lzop's name and mtime): an empty name and a zero
  // mtime mean none. With -N the output takes that name (in the target's
  // folder) and that modification time.
  void set_recorded(const std::string& name, int64_t mtime);
  const std::string& recorded_name() const { return recorded_name_; }
  int64_t recorded_mtime() const { return recorded_mtime_; }

  // Applied to the temporary file at commit: the owner (where permitted) and
  // the access and modification times.
  void set_owner(uid_t uid, gid_t gid);
  void set_times(const struct timespec& atime, const struct timespec& mtime);
  // A new final name (same folder rules); before commit only.
  void retarget(const std::string& target) { target_ = target; }

  // Flushes, applies owner, mode and times, and moves the temporary file onto
  // the target: exclusively (a target that appeared meanwhile is an error,
  // "already exists; use -f to overwrite") unless `force`.
  bool commit(std::string& error);
  const std::string& target() const { return target_; }
  // The name for messages: the target, or "(stdout)".
  std::string display_name() const { return target_ == "-" ? "(stdout)" : target_; }
  bool is_stdout() const { return file_ == stdout; }
  bool is_discard() const { return discard_; }

 private:
  OutputFile(FILE* f, std::string target, std::string temp, int slot, bool force, unsigned mode)
      : file_(f), target_(std::move(target)), temp_(std::move(temp)), slot_(slot), force_(force), mode_(mode) {}
  FILE* file_;
  std::string target_;
  std::string temp_;  // empty for standard output and the discarding sink
  int slot_ = -1;     // the temporary's entry in the signal handler's table
  bool force_ = false;
  unsigned mode_ = 0644;
  bool discard_ = false;
  bool failed_ = false;
  bool committed_ = false;
  int errno_ = 0;
  uint64_t bytes_written_ = 0;
  std::string recorded_name_;
  int64_t recorded_mtime_ = 0;
  bool chown_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool times_ = false;
  struct timespec times_value_[2] {};
};

// A verb's work on one file: read `in`, write `out`; on failure return false
// with a message for the user (no "zq:" prefix, no file name). When the
// failure is a refused write, the driver names the output and its reason.
using Transform = std::function<bool(InputFile& in, OutputFile& out, std::string& error)>;

// One row of -l: the sizes of a compressed file (or of one member of an
// archive) and the name it restores to (empty: the driver derives it).
struct ListEntry {
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  std::string name;
  // Container bytes the ratio leaves out (gzip -l rates the Deflate data).
  uint64_t overhead = 0;
};
// A verb's -l: reads `in` and appends its rows. Without one, the driver
// decodes with the verb's decompression into a counting sink.
using Lister = std::function<bool(InputFile& in, std::vector<ListEntry>& rows, std::string& error)>;

// The file name of `path` without its directories (what the containers
// record for a named input).
std::string base_name(const std::string& path);

// Output name for compressing `input` (input + suffix), or for decompressing
// it (the suffix removed; an error if it does not end in one of `suffixes`).
// With to_stdout or input "-", the output is "-".
std::optional<std::string> output_name(const std::string& input, bool decompress, bool to_stdout,
                                       const std::vector<std::string>& suffixes, std::string& error);

// Runs the transform over every file of `flags` (standard input when none),
// naming outputs with `suffixes` (the first is the one compression appends;
// -S puts its own first). Handles -t, -l, -v, -q, --rm, -n/-N, the times,
// mode and owner of the output, and the signals that remove temporaries.
// Returns the exit status above.
int run_on_files(const CommonFlags& flags, const std::vector<std::string>& suffixes, const Transform& compress,
                 const Transform& decompress, const Lister& list = {});

// Prints "zq: message" on standard error.
void report(const std::string& message);

}  // namespace zqtool
