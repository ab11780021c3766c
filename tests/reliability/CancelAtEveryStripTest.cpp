// CancelAtEveryStripTest.cpp: a run cancelled before each of its strips in turn.
//
// The host creates and signals the cancellation event from inside CallBack
// when the progress message of strip i - 1 arrives (before the run for
// i = 0), so the poll before strip i is the first to see it; the event
// exists only from then on, so no poll waits for it. Every run must answer
// ":FALSE" and no value right after i progress messages, leave the source
// as it was and leave nothing behind; the next run in the same process must
// give the full result.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/win32.h"
#include "plugin/HostMessages.h"
#include "testing/PluginState.h"

namespace reliability {
namespace {

struct Canceller {
  int cancelBeforeStrip = -1;  // -1: never
  HANDLE event = nullptr;

  void signal() {
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "IMAGEENG_CANCELED_EVENT_%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    event = CreateEventA(nullptr, TRUE, FALSE, name);
    if (event != nullptr) SetEvent(event);
  }
  void close() {
    if (event != nullptr) CloseHandle(event);
    event = nullptr;
  }
};

// Plain buffers only: the accounting after a run counts heap blocks.
struct RunOutcome {
  int results = 0;
  int progress = 0;
  char last[128] = "";
};

// One run of command(src); every strip sends its percentage, since the last
// one sent is reset to a value no run sends.
RunOutcome run(PluginState& lua, const char* command) {
  lastReportedPercent = -1;
  lua.ClearMessages();
  lua_State* L = lua.L();
  const int top = lua_gettop(L);
  lua_getfield(L, LUA_GLOBALSINDEX, command);
  lua_getfield(L, LUA_GLOBALSINDEX, "src");
  RunOutcome outcome;
  if (lua_pcall(L, 1, LUA_MULTRET, 0) != 0) {
    std::snprintf(outcome.last, sizeof outcome.last, "error: %s", lua_tostring(L, -1));
    lua_settop(L, top);
    return outcome;
  }
  outcome.results = lua_gettop(L) - top;
  outcome.progress = lua.ProgressCount();
  std::snprintf(outcome.last, sizeof outcome.last, "%s", lua.LastMessage());
  if (outcome.results == 1) lua_setfield(L, LUA_GLOBALSINDEX, "result");
  lua_settop(L, top);
  return outcome;
}

// Both commands: FringeRealign polls once more, before its estimate, where
// it sends its 0 % (the loop's first poll then sends nothing).
class CancelAtEveryStrip : public ::testing::TestWithParam<std::tuple<const char*, std::uint32_t>> {
};

TEST_P(CancelAtEveryStrip, EachRunStopsCleanlyAndTheNextOneWorks) {
  const char* const command = std::get<0>(GetParam());
  const std::uint32_t height = std::get<1>(GetParam());
  const std::string ok = std::string(command) + ":OK";
  const std::string cancelledMessage = std::string(command) + ":FALSE";
  PluginState lua;
  lua.SetGlobalBitmap("src", MakeFringePage(15, height, 200));
  const std::vector<unsigned char> before = PixelsOf(*lua.GlobalRecord("src"));

  struct Hook {
    Canceller canceller;
    PluginState* lua;
  } hook{{}, &lua};
  lua.SetMessageHook(
      [](void* context, const char*) {
        auto* h = static_cast<Hook*>(context);
        if (h->canceller.event == nullptr &&
            h->lua->ProgressCount() == h->canceller.cancelBeforeStrip) {
          h->canceller.signal();
        }
      },
      &hook);

  // The uncancelled run: the strips it makes and the result every later
  // run must give.
  const RunOutcome full = run(lua, command);
  ASSERT_EQ(full.results, 1) << full.last;
  ASSERT_EQ(full.last, ok);
  const int strips = full.progress;
  ASSERT_GE(strips, 49);
  const std::vector<unsigned char> expected = PixelsOf(*lua.GlobalRecord("result"));
  ASSERT_EQ(lua.Run("result = nil"), 0);
  lua.Collect();
  // The process's first handle makes its handle table, which lives on; the
  // cancellation event may be that first handle now that no log file is
  // opened while logging is off.
  Canceller warmUp;
  warmUp.signal();
  warmUp.close();
  const Accounting baseline = Accounting::Now();

  for (int strip = 0; strip < strips; ++strip) {
    hook.canceller.cancelBeforeStrip = strip;
    if (strip == 0) hook.canceller.signal();
    const RunOutcome cancelled = run(lua, command);
    hook.canceller.cancelBeforeStrip = -1;
    hook.canceller.close();
    EXPECT_EQ(cancelled.results, 0) << "strip " << strip;
    EXPECT_EQ(cancelled.progress, strip) << "progress messages before the cancellation";
    EXPECT_EQ(cancelled.last, cancelledMessage) << "strip " << strip;
    lua.Collect();
    EXPECT_EQ(PixelsOf(*lua.GlobalRecord("src")), before) << "strip " << strip;
    EXPECT_EQ(Accounting::Now(), baseline) << "left behind, cancelled before strip " << strip;

    const RunOutcome next = run(lua, command);
    EXPECT_EQ(next.last, ok) << "the run after cancelling at strip " << strip;
    ASSERT_EQ(next.results, 1);
    EXPECT_EQ(PixelsOf(*lua.GlobalRecord("result")), expected) << "after strip " << strip;
    ASSERT_EQ(lua.Run("result = nil"), 0);
    lua.Collect();
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("[ figures  ] %s, %u lines: cancelled before each of %d strips\n", command, height,
              strips);
}

INSTANTIATE_TEST_SUITE_P(Reliability, CancelAtEveryStrip,
                         ::testing::Combine(::testing::Values("FringeRemoval", "FringeRealign"),
                                            ::testing::Values(400u, 401u, 1010u)),
                         [](const auto& param) {
                           const std::string name = std::get<0>(param.param);
                           const std::uint32_t height = std::get<1>(param.param);
                           // The rule's cases keep their names.
                           return (name == "FringeRemoval" ? std::string() : name) +
                                  std::to_string(height) + "Lines";
                         });

}  // namespace
}  // namespace reliability
