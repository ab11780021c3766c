// Cancel.h: Ctrl-C (SIGINT), SIGTERM and SIGHUP as a request to stop.
//
// The handler only sets an atomic flag, which the pages poll before every
// strip; the run then stops, discards its unfinished output files and exits
// with status 130. The handler also restores the default action, so a
// second Ctrl-C ends the process at once (leaving at most hidden temporary
// files, which a later run removes, never a partial file under an output's
// name). SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or a
// file-size limit fails the write and the run reports it.
//
// Thread safety: the flag is a lock-free atomic, safe in a signal handler
// and from every thread.
#ifndef FR_CLI_CANCEL_H
#define FR_CLI_CANCEL_H

#include <atomic>

namespace fr::cli {

std::atomic<bool>& CancelFlag();

// Installs the handlers; call once, from the main thread.
void InstallInterruptHandlers();

}  // namespace fr::cli

#endif  // FR_CLI_CANCEL_H
