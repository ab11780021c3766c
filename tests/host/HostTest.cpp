// HostTest.cpp: opening a plug-in module, running scripts and shutting down,
// against the stub module (StubPlugin.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <lua.hpp>

#include "host/Host.h"
#include "platform/test_hooks.h"
#include "platform/win32.h"

namespace {

using fr::host::Host;

// A folder of this program's own, removed when it ends: tests run in
// parallel, and builds may run their suites side by side. Its name is short,
// since Lua cuts long script names in its messages.
std::string scratchPath(const std::string& name) {
  // The static instance below is built by the first call and destroyed at program exit, so all
  // scripts of one run share one folder.
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::random_device random;
      path = std::filesystem::temp_directory_path() / ("ht-" + std::to_string(random()));
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      // The error_code overload keeps a failed removal from throwing out of the destructor, which
      // would end the program.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return (folder.path / name).string();
}

std::string writeScript(const std::string& name, const std::string& text) {
  const std::string path = scratchPath(name + ".lua");
  // The temporary stream closes at the end of this statement, so the text is on disk before a host
  // opens the path.
  std::ofstream(path) << text;
  return path;
}

// Leaves the Lua stack as it found it, which the lua_gettop checks rely on.
std::string globalString(lua_State* L, const char* name) {
  lua_getfield(L, LUA_GLOBALSINDEX, name);
  // tostring() also shows booleans and nil.
  lua_getfield(L, LUA_GLOBALSINDEX, "tostring");
  // Moves tostring below its argument, as lua_call expects: [value, tostring] becomes [tostring,
  // value], and the call replaces both with one string.
  lua_insert(L, -2);
  lua_call(L, 1, 1);
  // Copied before the pop, since Lua may collect the string once it is off the stack.
  std::string value = lua_tostring(L, -1);
  lua_pop(L, 1);
  return value;
}

// Holds the process ID, so suites running side by side do not see each other's event.
std::string cancelEventName() {
  return "IMAGEENG_CANCELED_EVENT_" + std::to_string(GetCurrentProcessId());
}

TEST(HostTest, OpenCallsBothEntriesInOrderAndInstallsTheHostFunctions) {
  Host host;
  std::string error;
  ASSERT_TRUE(host.Open(FR_TEST_STUB_PLUGIN, &error)) << error;
  lua_State* L = host.State();
  // The exact match also shows that each entry ran once.
  EXPECT_EQ(globalString(L, "StubCalls"), "install_bitmap_type;register_in_engine;");
  for (const char* name : {"CallBack", "CreateBitmap", "WriteBytes", "ReadBytes", "SetPalette",
                           "LoadBitmap", "SaveBitmap", "RequestCancel", "string", "io", "debug"}) {
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    EXPECT_FALSE(lua_isnil(L, -1)) << name;
    lua_pop(L, 1);
  }
  // The loop pops what it pushes, so anything left here would come from Open.
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST(HostTest, ModuleThatCannotBeUsedIsAClearErrorAndUndone) {
  struct Case {
    const char* path;
    const char* message;
  };
  // The first message stops after the colon, because the reason that follows comes from the
  // system's loader. The test searches for these texts anywhere in the error.
  const Case cases[] = {
      {"/nonexistent/libNothing.so", "cannot load plug-in module '/nonexistent/libNothing.so': "},
      // Our Win32 layer is a shared library without the plug-in's entries.
      {FR_TEST_MODULE_WITHOUT_ENTRIES, "does not export install_bitmap_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Host host;
    std::string error;
    EXPECT_FALSE(host.Open(c.path, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // Must be checked before the second Open, which gives the host a state again.
    EXPECT_EQ(host.State(), nullptr);
    // Nothing of the failed attempt stays: the same host opens afterwards.
    EXPECT_TRUE(host.Open(FR_TEST_STUB_PLUGIN, &error)) << error;
  }
}

TEST(HostTest, ScriptFailuresExitWithStatusOneAndTheProgramPrefix) {
  struct Case {
    const char* name;
    const char* text;  // null: no file at all
    const char* expected;
  };
  // The cases fail at different stages: "raises" and "table_error" while running, "syntax" while
  // compiling, and "missing" on opening, since none.lua is never written.
  const Case cases[] = {
      {"raises", "local function f() error('deliberate') end\nf()\n", "deliberate"},
      {"syntax", "this is not lua\n", "'=' expected"},
      {"table_error", "error({})\n", "(error object is not a string)"},
      {"missing", nullptr, "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        c.text != nullptr ? writeScript(c.name, c.text) : scratchPath("none.lua");
    Host host;
    std::string error;
    ASSERT_TRUE(host.Open(FR_TEST_STUB_PLUGIN, &error)) << error;
    ::testing::internal::CaptureStderr();
    const int status = host.RunScript(path, {});
    // Ends the capture before the checks, so that their own failure messages reach the real
    // stderr.
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(stderrText.rfind("defringe: ", 0), 0u) << stderrText;
    EXPECT_NE(stderrText.find(c.expected), std::string::npos) << stderrText;
    // A failed run must also clear its error value off the stack.
    EXPECT_EQ(lua_gettop(host.State()), 0);
  }
}

TEST(HostTest, RaisedErrorCarriesTheTraceback) {
  const std::string path =
      writeScript("traceback", "local function inner() error('deep') end\ninner()\n");
  Host host;
  std::string error;
  ASSERT_TRUE(host.Open(FR_TEST_STUB_PLUGIN, &error)) << error;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(host.RunScript(path, {}), 1);
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(text.rfind("defringe: " + path + ":1: deep\nstack traceback:\n", 0), 0u) << text;
  EXPECT_NE(text.find("in function 'inner'"), std::string::npos) << text;
}

TEST(HostTest, ScriptSeesItsPathAndArgumentsInArgAndInItsVarargs) {
  const std::string path =
      writeScript("args",
                  "Count = #arg\nZero, One, Two, Three = arg[0], arg[1], arg[2], arg[3]\n"
                  "Varargs = table.concat({...}, '|')\nVarargCount = select('#', ...)\n");
  Host host;
  std::string error;
  ASSERT_TRUE(host.Open(FR_TEST_STUB_PLUGIN, &error)) << error;
  // The empty last argument must survive: it still counts in #arg and select('#'), giving 3, and
  // leaves the trailing '|' in Varargs. arg[0] is the path and is not part of #arg.
  ASSERT_EQ(host.RunScript(path, {"one", "two words", ""}), 0);
  lua_State* L = host.State();
  EXPECT_EQ(globalString(L, "Count"), "3");
  EXPECT_EQ(globalString(L, "Zero"), path);
  EXPECT_EQ(globalString(L, "One"), "one");
  EXPECT_EQ(globalString(L, "Two"), "two words");
  EXPECT_EQ(globalString(L, "Three"), "");
  EXPECT_EQ(globalString(L, "Varargs"), "one|two words|");
  EXPECT_EQ(globalString(L, "VarargCount"), "3");
}

TEST(HostTest, RequestCancelSignalsTheProcessEventUntilTheHostCloses) {
  const std::string name = cancelEventName();
  // The name is the same for every host in this process, so an event left open by an earlier test
  // would already fail here.
  ASSERT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  Host host;
  std::string error;
  ASSERT_TRUE(host.Open(FR_TEST_STUB_PLUGIN, &error)) << error;
  lua_State* L = host.State();
  // The second round shows that a request signals again after the event was reset and this test's
  // handle closed.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Comparing with true accepts only the boolean; a number such as 1 would give "false".
    ASSERT_EQ(luaL_dostring(L, "Answer = RequestCancel() == true"), 0);
    EXPECT_EQ(globalString(L, "Answer"), "true");
    // As the plug-in polls: open by name, wait, reset on sight.
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    // A timeout of 0 polls without blocking. An auto-reset event would be consumed by this wait,
    // and the next one would time out.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // manual reset
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // A named event lives until its last handle closes, so a handle kept here would make the check
    // after Close fail.
    CloseHandle(event);
  }
  host.Close();
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
}

TEST(HostTest, CloseReleasesEveryRecordAndTheEvent) {
  // Both counts cover the whole process, so the test compares differences rather than absolute
  // numbers.
  const long blocksBefore = FrTestLiveGlobalBlocks();
  const long eventsBefore = FrTestLiveEvents();
  // The global Kept holds on to both bitmaps, so no garbage collection can release them before the
  // counts are read.
  const std::string path = writeScript(
      "keeps", "Kept = {CreateBitmap(64, 64, 3), CreateBitmap(3, 3, 8)}\nRequestCancel()\n");
  Host host;
  std::string error;
  ASSERT_TRUE(host.Open(FR_TEST_STUB_PLUGIN, &error)) << error;
  ASSERT_EQ(host.RunScript(path, {}), 0);
  // Two bitmaps add four blocks, two for each.
  EXPECT_EQ(FrTestLiveGlobalBlocks(), blocksBefore + 4);
  EXPECT_EQ(FrTestLiveEvents(), eventsBefore + 1);
  // Closed explicitly, so that the counts can be read while the host object still exists; its
  // destructor later runs on a closed host.
  host.Close();
  EXPECT_EQ(FrTestLiveGlobalBlocks(), blocksBefore);
  EXPECT_EQ(FrTestLiveEvents(), eventsBefore);
}

}  // namespace
