// "SFTest.log" shared by many writers: threads of one process and two
// processes at once, each line one append. Every line must arrive whole,
// exactly once; a writer that seeks to the end and then writes would lose
// lines to the others and leave torn fragments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "testing/ScratchDir.h"

namespace {

constexpr unsigned kThreads = 8;
constexpr unsigned kLines = 400;

TEST(LogAppendTest, ThreadsAndTwoProcessesLoseAndTearNoLine) {
  fixtures::ScratchDir dir;
  const std::filesystem::path helper = dir.path() / "logging_helper";
  std::filesystem::copy_file(FR_LOGGING_HELPER, helper);
  dir.Write("Debug.ini", "[Modules]\nImageProcessing=2\n");
  dir.Write("SFTest.log", "an earlier line\r\n");
  const std::string burst = ":" + std::to_string(kThreads) + ":" + std::to_string(kLines);
  const std::string command = "cd '" + dir.path().string() + "' && (./logging_helper burst:A" +
                              burst + " & ./logging_helper burst:B" + burst + "; wait)";
  ASSERT_EQ(std::system(command.c_str()), 0);

  const std::string filler(300, 'x');
  std::map<std::string, int> seen;
  std::istringstream log(dir.Read("SFTest.log"));
  std::string line;
  std::getline(log, line);
  EXPECT_EQ(line, "an earlier line\r");
  int torn = 0;
  while (std::getline(log, line)) {
    char tag = 0;
    unsigned t = 0;
    unsigned n = 0;
    char rest[512] = {};
    const bool whole = std::sscanf(line.c_str(), "%c %u %u %511s", &tag, &t, &n, rest) == 4 &&
                       rest == filler && line.back() == '\r' && t < kThreads && n < kLines;
    if (!whole) {
      ++torn;
      continue;
    }
    ++seen[line];
  }
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(seen.size(), 2u * kThreads * kLines) << "lines lost";
  for (const auto& [text, count] : seen) EXPECT_EQ(count, 1) << text;
}

}  // namespace
