// MessageFunctions.cpp: the default CallBack and RequestCancel, the host's
// two ends of the plug-in's message and cancellation channels.
//
// The plug-in runs "CallBack('...')" in the middle of a command and drops
// whatever the call raises or returns, so CallBack never raises: a message
// that is not a string is ignored.
#include <cstdio>

#include "host/Messages.h"
#include "host/ScriptSupport.h"

namespace fr::host {

void EndProgressLine(HostState* state) noexcept {
  if (state == nullptr || !state->progressLineOpen) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  state->progressLineOpen = false;
}

namespace script {
namespace {

void showMessage(HostState* state, const char* message) noexcept {
  int percent = 0;
  std::size_t nameLength = 0;
  switch (ClassifyMessage(message, &percent, &nameLength)) {
    case MessageKind::kProgress:
      // A bar is only useful where someone watches it; logs stay clean.
      if (state->stderrIsTerminal) {
        char bar[128];
        FormatProgressBar(message, nameLength, percent, bar, sizeof bar);
        std::fputs(bar, stderr);
        std::fflush(stderr);
        state->progressLineOpen = true;
      }
      break;
    case MessageKind::kOutcome:
      EndProgressLine(state);
      // What the script printed so far comes first where both streams meet.
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", message);
      std::fflush(stderr);
      break;
    case MessageKind::kOther:
      break;
  }
}

// Creates the event on first use and keeps the handle: the plug-in only
// opens the event by name, which works while some handle keeps it alive.
bool signalCancelEvent(HostState* state) noexcept {
  if (state->cancelEvent == nullptr) {
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "IMAGEENG_CANCELED_EVENT_%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    state->cancelEvent = CreateEventA(nullptr, TRUE, FALSE, name);
    if (state->cancelEvent == nullptr) return false;
  }
  return SetEvent(state->cancelEvent) != FALSE;
}

int callBack(lua_State* L) {
  const char* message = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
  if (message != nullptr) showMessage(StateOf(L), message);
  return 0;
}

int requestCancel(lua_State* L) {
  if (!signalCancelEvent(StateOf(L))) {
    lua_pushnil(L);
    lua_pushfstring(L, "cannot signal the cancellation event (error %d)",
                    static_cast<int>(GetLastError()));
    return 2;
  }
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

void InstallMessageFunctions(lua_State* L, HostState* state) {
  static const luaL_Reg kFunctions[] = {
      {"CallBack", callBack},
      {"RequestCancel", requestCancel},
      {nullptr, nullptr},
  };
  InstallFunctions(L, kFunctions, state);
}

}  // namespace script
}  // namespace fr::host
