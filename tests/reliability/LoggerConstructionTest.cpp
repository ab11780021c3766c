// LoggerConstructionTest.cpp: every allocation of the "ImageProcessing"
// logger's construction failed in turn, once alone (transient) and once with
// every later one (persistent): nothing is left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/Loggers.h"
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/PreferencesStorage.h"
#include "platform/win32.h"
#include "testing/CountingNew.h"
#include "testing/PluginState.h"

namespace reliability {
namespace {

// More allocation points than the construction has: the sweep's bound.
constexpr unsigned long kMostPoints = 5000;

// The "ImageProcessing" logger is built once per process, inside the first
// run; its construction (the "Debug.ini" path copy, the log file's handle)
// is swept here on a logger of the same type built directly.
TEST(LoggerConstruction, EveryFailedAllocationLeavesNothingBehind) {
  GetOdsLogger();  // receives the failure reports; lives for the process
  GetImageProcessingLogger();
  // Without the executable's path (its lookup allocates) the log file is
  // opened by its bare name in the current folder: a scratch one here.
  const std::filesystem::path previous = std::filesystem::current_path();
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                        ("fr-logsweep-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(scratch);
  std::filesystem::current_path(scratch);
  for (const bool persistent : {false, true}) {
    const Accounting baseline = Accounting::Now();
    unsigned long nth = 1;
    for (; nth < kMostPoints; ++nth) {
      counting_new::ArmFailure(nth, persistent);
      {
        ImageProcessingLogger logger("ImageProcessing", ReadDebugIniPreferences);
        logger.Print("LoggerConstruction: line %d", 1);
      }
      const unsigned long calls = counting_new::CallsSinceArming();
      counting_new::ArmFailure(0, false);
      EXPECT_EQ(Accounting::Now(), baseline)
          << (persistent ? "persistent" : "transient") << " failure of allocation " << nth;
      if (::testing::Test::HasFailure() || calls < nth) break;
    }
    EXPECT_GT(nth, 1u) << "the logger allocates nothing: the sweep tests nothing";
    std::printf("[ figures  ] logger construction, %s: %lu allocation points failed\n",
                persistent ? "persistent" : "transient", nth - 1);
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace reliability
