// System texts and string helpers: the messages that failure reports quote,
// the time text of decorated lines and the debugger output.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "platform/win32.h"

namespace {

// Checks the text functions of the platform layer against exact strings, lengths and last errors.
// This helper fetches one system message, turning a zero return into an empty string, so a test
// can compare the text and then read the last error the call left. The remaining tests call the
// time, string and debug-output functions directly, including with null pointers and with buffers
// one byte too small.
std::string SystemText(DWORD code, DWORD size = 1024) {
  // The preset text exposes a call that reports success without writing: its length or its content
  // would not fit the expected message.
  char buffer[1024] = "unchanged";
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, size, nullptr);
  if (n == 0) return std::string();
  EXPECT_EQ(n, std::strlen(buffer));
  return buffer;
}

TEST(TextTest, SystemMessagesOfTheMappedCodes) {
  struct Case {
    DWORD code;
    const char* text;
  };
  const Case cases[] = {
      {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
      {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
      {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemText(c.code), c.text) << c.code;
  // Every code this layer sets has a text ending in a line break.
  const DWORD codes[] = {
      ERROR_SUCCESS,        ERROR_TOO_MANY_OPEN_FILES,  ERROR_NOT_ENOUGH_MEMORY,
      ERROR_WRITE_PROTECT,  ERROR_GEN_FAILURE,          ERROR_HANDLE_DISK_FULL,
      ERROR_FILE_EXISTS,    ERROR_INVALID_PARAMETER,    ERROR_INSUFFICIENT_BUFFER,
      ERROR_MOD_NOT_FOUND,  ERROR_PROC_NOT_FOUND,       ERROR_NEGATIVE_SEEK,
      ERROR_ALREADY_EXISTS, ERROR_FILENAME_EXCED_RANGE, ERROR_DIRECTORY};
  for (DWORD code : codes) {
    const std::string text = SystemText(code);
    // Asserted rather than expected, because for a text shorter than two characters the
    // subtraction below would wrap and substr would throw. Three means a line break and at least
    // one character before it.
    ASSERT_GE(text.size(), 3u) << code;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << code;
  }
}

TEST(TextTest, UnknownCodesAndSmallBuffersGiveNothing) {
  EXPECT_EQ(SystemText(0x12345678u), "");
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // The function is told 5 bytes although the real buffer is larger. "Access is denied." with its
  // line break needs 19 characters and a zero, and no shortened text may come back.
  EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED, 5), "");
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(TextTest, TimeTextIs24HourClock) {
  char text[256] = "";
  // A null time means the current time, so only the shape of the result can be checked here.
  const int n =
      GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT, nullptr, nullptr, text, 256);
  EXPECT_EQ(n, 9) << "eight characters and the terminating zero";
  EXPECT_TRUE(std::regex_match(text, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]")))
      << text;

  // The fields run year, month, day of the week, day, hour, minute, second and milliseconds:
  // Monday, 1 January 2024, 21:05:09. Returned lengths count the terminating zero, hence 9 with
  // seconds and 6 without.
  const SYSTEMTIME evening = {2024, 1, 1, 1, 21, 5, 9, 0};
  EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &evening, nullptr, text, 256), 9);
  EXPECT_STREQ(text, "21:05:09");
  EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &evening, nullptr, text, 256), 6);
  EXPECT_STREQ(text, "21:05");

  EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &evening, nullptr, nullptr, 0), 9)
      << "size query";
  // Eight bytes would hold the characters of 21:05:09 but not the zero, so this is the largest
  // buffer that must still be refused.
  EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &evening, nullptr, text, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(TextTest, StringHelpersTolerateNull) {
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrlenA("abc"), 3);
  char buffer[8] = "";
  EXPECT_EQ(lstrcpyA(buffer, "abc"), buffer);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(lstrcpyA(nullptr, "abc"), nullptr);
  EXPECT_EQ(lstrcpyA(buffer, nullptr), nullptr);
  EXPECT_TRUE(IsBadStringPtrA(nullptr, 260));
  // 260 is an upper bound for the scan, not a demand: the literal has just two bytes and must
  // still pass.
  EXPECT_FALSE(IsBadStringPtrA("x", 260));
  EXPECT_TRUE(IsBadWritePtr(nullptr, 4));
  EXPECT_FALSE(IsBadWritePtr(buffer, 4));
}

TEST(TextTest, DebugOutputGoesToStandardErrorAsItStands) {
  ::testing::internal::CaptureStderr();
  // The three calls are captured together, so the comparison also shows that no line break is
  // added and that the empty and the null text contribute nothing.
  OutputDebugStringA("ODS {1A}: line\r\nwith\nbreaks");
  OutputDebugStringA("");
  OutputDebugStringA(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ODS {1A}: line\r\nwith\nbreaks");
}

}  // namespace
