// MisuseTableTest.cpp: the misuse table (misuse.lua) run through the reference
// host and the real plug-in module, as `defringe run` runs it, with a light
// userdata made available to the script and the accounting afterwards:
// once the host is closed every record is released exactly once and no
// event is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <lua.hpp>

#include "host/Host.h"
#include "platform/test_hooks.h"
#include "platform/win32.h"

#ifndef FR_TEST_PLUGIN
#error "the build names the plug-in module in FR_TEST_PLUGIN"
#endif
#ifndef FR_TEST_MISUSE_SCRIPT
#error "the build names misuse.lua in FR_TEST_MISUSE_SCRIPT"
#endif

namespace {

namespace fs = std::filesystem;

int g_notARecord = 0;

TEST(MisuseTable, EveryCellAnswersAsDocumentedAndNothingIsLeft) {
  std::error_code ec;
  const fs::path scratch =
      fs::temp_directory_path() / ("fr-misuse-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(scratch, ec);
  ASSERT_TRUE(fs::create_directories(scratch, ec)) << ec.message();
  const fs::path previous = fs::current_path();
  // Wrong values used as file names create their files here.
  fs::current_path(scratch);

  const long blocks = FrTestLiveGlobalBlocks();
  const unsigned long refused = FrTestRefusedGlobalFrees();
  const long events = FrTestLiveEvents();
  {
    fr::host::Host host;
    std::string error;
    ASSERT_TRUE(host.Open(FR_TEST_PLUGIN, &error)) << error;
    lua_pushlightuserdata(host.State(), &g_notARecord);
    lua_setfield(host.State(), LUA_GLOBALSINDEX, "LIGHT_USERDATA");
    EXPECT_EQ(host.RunScript(FR_TEST_MISUSE_SCRIPT, {scratch.string()}), 0);
  }
  EXPECT_EQ(FrTestLiveGlobalBlocks(), blocks) << "records left after the host closed";
  EXPECT_EQ(FrTestRefusedGlobalFrees(), refused) << "a record was released twice";
  EXPECT_EQ(FrTestLiveEvents(), events);
  EXPECT_EQ(g_notARecord, 0);

  fs::current_path(previous);
  fs::remove_all(scratch, ec);
}

}  // namespace
