// Cancel.cpp: the signal handlers of the tool (standard C++ <csignal>).
#include "cli/Cancel.h"

#include <csignal>

namespace fr::cli {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set in a signal handler");

std::atomic<bool> cancelled{false};

extern "C" void onSignal(int signal) {
  cancelled.store(true);
  std::signal(signal, SIG_DFL);
}

}  // namespace

std::atomic<bool>& CancelFlag() { return cancelled; }

void InstallInterruptHandlers() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
}

}  // namespace fr::cli
