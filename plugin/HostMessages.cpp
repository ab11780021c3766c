// HostMessages.cpp: progress and outcome texts and the cancellation poll.
#include "plugin/HostMessages.h"

#include <cstdio>
#include <cstring>

#include "platform/win32.h"

// Turns a command's progress and outcome into texts built in stack buffers and passed to
// executeCallBack, and polls a named event for the host's wish to cancel. Only progress reports
// poll; the outcome functions just send. The value below carries over from one run to the next, so
// a run whose first percentage equals the last one sent starts silently.
std::int32_t lastReportedPercent = 0;

namespace {

constexpr std::size_t kMessageBytes = 2000;
constexpr std::size_t kEventNameBytes = MAX_PATH;
constexpr DWORD kCancelPollMilliseconds = 40;

}  // namespace

bool reportProgress(lua_State* L, const char* name, std::int32_t percent) noexcept {
  // Polling comes before the comparison so that a strip with an unchanged percentage can still be
  // cancelled.
  if (isCancelRequested()) return false;
  if (percent == lastReportedPercent) return true;
  // A name cut to 1995 bytes, ":%", two digits and the terminator fill exactly 2000 bytes.
  char message[kMessageBytes];
  // The name is data, never part of the format.
  std::snprintf(message, sizeof message, "%.1995s:%%%d", name, static_cast<int>(percent));
  executeCallBack(L, message);
  lastReportedPercent = percent;
  return true;
}

namespace {

void reportWithSuffix(lua_State* L, const char* name, const char* suffix) noexcept {
  char message[kMessageBytes];
  boundedCopy(message, name, sizeof message);
  boundedAppend(message, suffix, sizeof message);
  executeCallBack(L, message);
}

}  // namespace

void reportSuccess(lua_State* L, const char* name) noexcept { reportWithSuffix(L, name, ":OK"); }

void reportFailure(lua_State* L, const char* name) noexcept { reportWithSuffix(L, name, ":FAIL"); }

void reportCancelled(lua_State* L, const char* name) noexcept {
  reportWithSuffix(L, name, ":FALSE");
}

void reportFailureReason(lua_State* L, const char* name, const char* reason) noexcept {
  char message[kMessageBytes];
  boundedCopy(message, name, sizeof message);
  boundedAppend(message, ":FAIL", sizeof message);
  boundedAppend(message, " - ", sizeof message);
  boundedAppend(message, reason, sizeof message);
  executeCallBack(L, message);
}

bool isCancelRequested() noexcept {
  char name[kEventNameBytes];
  std::snprintf(name, sizeof name, "IMAGEENG_CANCELED_EVENT_%d",
                static_cast<int>(GetCurrentProcessId()));
  HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
  if (event == nullptr) return false;
  bool requested = false;
  // While the event exists unsignalled, each poll waits the full 40 ms, which slows every strip.
  if (WaitForSingleObject(event, kCancelPollMilliseconds) == WAIT_OBJECT_0) {
    // Without this, a manual-reset event would stay signalled and cancel the next run too.
    ResetEvent(event);
    requested = true;
  }
  CloseHandle(event);
  return requested;
}
