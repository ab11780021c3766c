// Cancel.cpp: the tool's stop signals set the cancel flag (platform/SafeFile.h
// installs them with the write signals that must fail writes instead).
#include "cli/Cancel.h"

#include "platform/SafeFile.h"

namespace fr::cli {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set in a signal handler");

std::atomic<bool> cancelled{false};

void onStop(int) { cancelled.store(true); }

}  // namespace

std::atomic<bool>& CancelFlag() { return cancelled; }

void InstallInterruptHandlers() { platform::InstallStopSignals(onStop); }

}  // namespace fr::cli
