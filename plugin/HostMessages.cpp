// HostMessages.cpp: message texts, the CallBack script and the cancellation poll.
#include "plugin/HostMessages.h"

#include <cstdio>
#include <cstring>

#include "platform/win32.h"

std::int32_t lastReportedPercent = 0;

namespace {

constexpr std::size_t kMessageBytes = 2000;
constexpr std::size_t kEventNameBytes = MAX_PATH;
constexpr DWORD kCancelPollMilliseconds = 40;

void noteIfCut(std::size_t wanted) noexcept {
  if (wanted >= kMessageBytes) std::fputs("String too long\n", stderr);
}

}  // namespace

std::size_t boundedCopy(char* destination, const char* source, std::size_t size) noexcept {
  const std::size_t length = std::strlen(source);
  if (size != 0) {
    const std::size_t kept = length < size ? length : size - 1;
    std::memcpy(destination, source, kept);
    destination[kept] = '\0';
  }
  return length;
}

std::size_t boundedAppend(char* destination, const char* source, std::size_t size) noexcept {
  const void* end = std::memchr(destination, '\0', size);
  const std::size_t used =
      end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - destination) : size;
  if (used == size) return size + std::strlen(source);  // not terminated within size
  return used + boundedCopy(destination + used, source, size - used);
}

void executeCallBack(lua_State* L, const char* message) noexcept {
  const int top = lua_gettop(L);
  char script[kMessageBytes] = "CallBack('";
  noteIfCut(boundedAppend(script, message, sizeof script));
  noteIfCut(boundedAppend(script, "')", sizeof script));
  // Both calls run protected: a compile error, a missing CallBack or an
  // error inside it comes back as a status, never as a longjmp.
  if (luaL_loadstring(L, script) == 0) lua_pcall(L, 0, LUA_MULTRET, 0);
  lua_settop(L, top);
}

bool reportProgress(lua_State* L, const char* name, std::int32_t percent) noexcept {
  if (isCancelRequested()) return false;
  if (percent == lastReportedPercent) return true;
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

void reportFunctionError(lua_State* L, const char* name, const char* reason) noexcept {
  char message[kMessageBytes] = "Error in function ";
  boundedAppend(message, name, sizeof message);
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
  if (WaitForSingleObject(event, kCancelPollMilliseconds) == WAIT_OBJECT_0) {
    ResetEvent(event);
    requested = true;
  }
  CloseHandle(event);
  return requested;
}
