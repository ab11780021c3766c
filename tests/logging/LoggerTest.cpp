// Logger<Policy>: the eight line layouts, the cut limits, newline handling
// and the inactive fast path.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <regex>
#include <string>

#include "Recording.h"

namespace {

// Prints through a logger whose policy keeps the received text in a vector, then compares those
// strings with the exact expected output. Settings reach a logger through the shared NextSettings
// object, so they have to be stored before the logger is built. MakeRecordingLogger does both
// steps in that order, and the tests that need other settings construct the logger themselves.
// ThreadHex gives the calling thread's id in uppercase hex, so it must run on the thread that
// prints.
std::string ThreadHex() {
  char text[32];
  std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(GetCurrentThreadId()));
  return text;
}

TEST(LoggerTest, LayoutsTable) {
  // The clock cannot be predicted, so the time is matched by shape: "[23:59:07]" fits and
  // "[24:00:00]" does not. Brackets and braces are escaped because they are regex operators.
  const std::string T = "\\[([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\]";
  const std::string M = "Mod";
  const std::string H = "\\{" + ThreadHex() + "\\}";
  struct Case {
    bool time, module, thread;
    std::string pattern;
  };
  const Case cases[] = {
      {false, false, false, "msg 7\r\n"},
      {true, false, false, T + ": msg 7\r\n"},
      {false, true, false, M + ": msg 7\r\n"},
      {false, false, true, H + ": msg 7\r\n"},
      {true, true, false, T + " " + M + ": msg 7\r\n"},
      {true, false, true, T + " " + H + ": msg 7\r\n"},
      {false, true, true, M + " " + H + ": msg 7\r\n"},
      {true, true, true, T + " " + M + " " + H + ": msg 7\r\n"},
  };
  for (const Case& c : cases) {
    RecordingLogger logger = MakeRecordingLogger("Mod", c.time, c.module, c.thread);
    logger.Print("msg %d", 7);
    ASSERT_EQ(logger.GetPolicy().texts.size(), 1u);
    // regex_match must consume the whole string, so a stray prefix or a missing "\r\n" fails the
    // row.
    EXPECT_TRUE(std::regex_match(logger.GetPolicy().texts[0], std::regex(c.pattern)))
        << c.time << c.module << c.thread << " gave \"" << logger.GetPolicy().texts[0] << "\"";
  }
}

TEST(LoggerTest, InactiveLoggerFormatsNothing) {
  // Mask 0 clears the one bit the recording policy tests, which makes it inactive.
  NextSettings() = ChosenSettings{0, true, true, true};
  RecordingLogger logger("Mod", ChosenPreferences);
  // An argument that would fault if it were read.
  const char* poison = reinterpret_cast<const char*>(1);
  logger.Print("%s", poison);
  logger.PrintRaw("%s", poison);
  logger.Print(L"%s", poison);
  logger.PrintRaw(L"%s", poison);
  EXPECT_TRUE(logger.GetPolicy().texts.empty());
}

TEST(LoggerTest, SettingsComeFromThePreferencesFunctionWhateverItAnswers) {
  // Writes only the mask and the module switch, then reports failure. The expected "Name: x"
  // therefore also shows that the stored values are used despite the false, and that the two
  // untouched switches count as off.
  const auto failing = [](const char*, DWORD* mask, bool*, bool* showModule, bool*) {
    *mask = 3;
    *showModule = true;
    return false;
  };
  RecordingLogger logger("Name", failing);
  EXPECT_EQ(logger.OutputMask(), 3u);
  logger.Print("x");
  ASSERT_EQ(logger.GetPolicy().texts.size(), 1u);
  EXPECT_EQ(logger.GetPolicy().texts[0], "Name: x\r\n");
}

TEST(LoggerTest, ModuleNameIsCutTo127Characters) {
  const std::string longName(200, 'n');
  RecordingLogger logger = MakeRecordingLogger(longName.c_str(), false, true, false);
  EXPECT_EQ(std::string(logger.ModuleName()), longName.substr(0, 127));
  logger.Print("m");
  EXPECT_EQ(logger.GetPolicy().texts.at(0), longName.substr(0, 127) + ": m\r\n");
}

TEST(LoggerTest, LongMessagesAreCutToTheBuffer) {
  const std::string longText(1500, 'a');
  for (bool decorated : {false, true}) {
    RecordingLogger logger = MakeRecordingLogger("Mod", decorated, decorated, decorated);
    logger.Print("%s", longText.c_str());
    const std::string& line = logger.GetPolicy().texts.at(0);
    // The 1023 characters include prefix and line end. Undecorated, that leaves 1021 of the 1500
    // letters plus "\r\n"; a prefix takes its length from the letters as well.
    EXPECT_EQ(line.size(), 1023u) << decorated;
    EXPECT_EQ(line.substr(line.size() - 3), "a\r\n") << "the line end survives the cut";
  }
  RecordingLogger raw = MakeRecordingLogger("Mod", true, true, true);
  raw.PrintRaw("%s", longText.c_str());
  // PrintRaw adds neither prefix nor line end, even with all switches on, so the whole 1023
  // belongs to the message.
  EXPECT_EQ(raw.GetPolicy().texts.at(0), longText.substr(0, 1023))
      << "the message itself stops at 1023";
}

TEST(LoggerTest, NewlinesBareUnderPrintConvertedUnderPrintRaw) {
  RecordingLogger logger = MakeRecordingLogger("Mod", false, false, false);
  logger.Print("a\nb");
  logger.PrintRaw("a\nb\n");
  logger.PrintRaw("%s", "");
  logger.Print("%s", "");
  // An empty message still reaches the policy: Print turns it into a lone line end, PrintRaw
  // passes on an empty string.
  const std::vector<std::string> expected = {"a\nb\r\n", "a\r\nb\r\n", "", "\r\n"};
  EXPECT_EQ(logger.GetPolicy().texts, expected);
}

TEST(LoggerTest, PrintRawCutNeverSplitsALineEnd) {
  RecordingLogger logger = MakeRecordingLogger("Mod", false, false, false);
  const std::string newlines(600, '\n');
  logger.PrintRaw("%s", newlines.c_str());
  std::string expected;
  for (int i = 0; i < 511; ++i) expected += "\r\n";  // 1022 characters; one more would not fit
  EXPECT_EQ(logger.GetPolicy().texts.at(0), expected);
  // After 1022 letters one place is left, but "\r\n" needs two, so the pair is dropped whole
  // instead of leaving a lone "\r".
  logger.PrintRaw("%s\n", std::string(1022, 'x').c_str());
  EXPECT_EQ(logger.GetPolicy().texts.at(1), std::string(1022, 'x'));
}

TEST(LoggerTest, WideTextStopsAtTheFirstUnconvertibleCharacter) {
  // In the "C" locale the accented letter used below has no narrow form, which is what triggers
  // the stop.
  std::setlocale(LC_ALL, "C");
  RecordingLogger logger = MakeRecordingLogger("Mod", false, false, false);
  logger.Print(L"wide %d", 5);
  logger.Print(L"ab\u00E9cd");
  logger.PrintRaw(L"%ls\n", std::wstring(1500, L'w').c_str());
  ASSERT_EQ(logger.GetPolicy().texts.size(), 3u);
  EXPECT_EQ(logger.GetPolicy().texts[0], "wide 5\r\n");
  EXPECT_EQ(logger.GetPolicy().texts[1], "ab\r\n");
  const std::string& cut = logger.GetPolicy().texts[2];
  // Only an upper bound is set on the length here; the next check requires that no part of the
  // line end follows the letters.
  EXPECT_LE(cut.size(), 1023u);
  EXPECT_EQ(cut, std::string(cut.size(), 'w')) << "a cut keeps the beginning";
}

}  // namespace
