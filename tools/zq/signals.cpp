// signals.cpp - the table of temporary paths and the handler that removes
// them (async-signal-safe: unlink, sigaction and raise only).

#include "signals.hpp"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace zqtool::signals {
namespace {

// Keeps a fixed table of temporary file paths, each paired with an atomic flag, so that a
// terminating signal can delete the files before the process ends. create_temp() stores the path
// first and sets the flag after it, and the handler tests the flag before it reads the path.
// unregister() clears the flag, which also frees the slot for reuse.
constexpr int kSlots = 16;
constexpr int kTerminating[] = {SIGINT, SIGTERM, SIGHUP};

char g_paths[kSlots][PATH_MAX];
std::atomic<bool> g_used[kSlots];
std::mutex g_table_mutex;  // guards slot allocation among threads (never taken by the handler)

extern "C" void on_signal(int sig) {
  const int saved = errno;
  for (int i = 0; i < kSlots; ++i)
    if (g_used[i].load(std::memory_order_acquire)) unlink(g_paths[i]);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  errno = saved;
  // Blocked while this handler runs: delivered with the default action as it returns.
  raise(sig);
}

}  // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int sig : kTerminating) {
      struct sigaction old {};
      if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction act {};
      act.sa_handler = on_signal;
      sigemptyset(&act.sa_mask);
      // Another of these signals then waits until the handler returns instead of nesting a second
      // run on the same thread.
      for (const int other : kTerminating) sigaddset(&act.sa_mask, other);
      sigaction(sig, &act, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
  });
}

int create_temp(char* pattern, int& slot) {
  slot = -1;
  // PATH_MAX counts the terminating null, so PATH_MAX - 1 characters is the longest pattern that
  // fits a table entry.
  if (strlen(pattern) >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_table_mutex);
  int free_slot = -1;
  for (int i = 0; i < kSlots && free_slot < 0; ++i)
    if (!g_used[i].load(std::memory_order_relaxed)) free_slot = i;
  if (free_slot < 0) {
    errno = EMFILE;
    return -1;
  }
  sigset_t block, old;
  sigemptyset(&block);
  for (const int sig : kTerminating) sigaddset(&block, sig);
  // A signal handled on this thread between mkstemp() and the flag's store would leave the new
  // file behind.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  const int fd = mkstemp(pattern);
  if (fd >= 0) {
    memcpy(g_paths[free_slot], pattern, strlen(pattern) + 1);
    g_used[free_slot].store(true, std::memory_order_release);
    slot = free_slot;
  }
  const int saved = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return fd;
}

void unregister(int slot) {
  // The -1 that create_temp() leaves in the slot on failure is accepted and does nothing.
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard<std::mutex> lock(g_table_mutex);
  g_used[slot].store(false, std::memory_order_release);
}

}  // namespace zqtool::signals
