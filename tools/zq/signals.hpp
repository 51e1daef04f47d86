// signals.hpp - removing zq's temporary files when SIGINT, SIGTERM or SIGHUP
// ends the process. The paths sit in a fixed table that the handler reads
// without allocating; it unlinks every registered path and re-raises the
// signal with its default action, so the exit status is the conventional one
// (128 + the signal number for a shell).
#pragma once

namespace zqtool::signals {

// Installs the handlers once (a signal the process ignores, as under nohup,
// stays ignored) and ignores SIGXFSZ, so that a file size limit is a write
// error ("File too large") rather than a core dump.
void install();

// Creates a temporary file from `pattern` (mkstemp) and registers it in the
// same step, with the signals blocked in between. Gives the descriptor and
// the slot through the arguments; -1 with errno set on failure.
int create_temp(char* pattern, int& slot);

// Forgets a registered path (after it was renamed or removed).
void unregister(int slot);

}  // namespace zqtool::signals
