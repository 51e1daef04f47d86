// terminal_progress.hpp - the "zq: NN%" line the compressing verbs keep on
// standard error while a large input goes through, when standard error is a
// terminal; the line is cleared at the end.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace zqtool {

class TerminalProgress {
 public:
  // Inputs below this size finish too soon for a progress line.
  static constexpr uint64_t kFrom = 16u << 20;

  TerminalProgress(uint64_t total, bool wanted) : active_(wanted && total >= kFrom && isatty(2)) {}
  ~TerminalProgress() {
    if (active_ && shown_ >= 0) std::fputs("\r         \r", stderr);
  }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void update(uint64_t done, uint64_t total) {
    if (!active_) return;
    const int percent = static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
    if (percent == shown_) return;
    shown_ = percent;
    std::fprintf(stderr, "\rzq: %3d%%", percent);
    std::fflush(stderr);
  }

 private:
  bool active_;
  int shown_ = -1;
};

}  // namespace zqtool
