// BoundedTextTest.cpp: the bounded copy and append that every message text
// of the plug-in goes through.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "plugin/HostMessages.h"

namespace {

// A table runs boundedCopy and boundedAppend with the size of the whole buffer, terminator
// included, and checks the text kept and the length returned. That length is what the uncut text
// would have had: "ab" plus "cde" in 5 bytes keeps "abcd" and answers 5, so an answer not below
// the size means a cut.
TEST(BoundedText, CopyAndAppendCutAndReportTheWholeLength) {
  const struct {
    const char* start;
    const char* text;
    std::size_t size;
    bool append;
    const char* result;
    std::size_t length;
  } cases[] = {
      {"", "abc", 4, false, "abc", 3},   {"", "abcd", 4, false, "abc", 4},
      {"zz", "abc", 1, false, "", 3},    {"ab", "cd", 5, true, "abcd", 4},
      {"ab", "cde", 5, true, "abcd", 5}, {"abcd", "xyz", 5, true, "abcd", 7},
  };
  for (const auto& c : cases) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    std::strcpy(buffer, c.start);
    const std::size_t length =
        c.append ? boundedAppend(buffer, c.text, c.size) : boundedCopy(buffer, c.text, c.size);
    EXPECT_STREQ(buffer, c.result) << c.start << " + " << c.text;
    EXPECT_EQ(length, c.length) << c.start << " + " << c.text;
    EXPECT_EQ(buffer[7], '#') << "wrote past the buffer";
  }
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  // With no terminator inside the 4 bytes, all 4 count as text: the answer is 4 + 2 and nothing is
  // written.
  EXPECT_EQ(boundedAppend(unterminated, "xy", sizeof unterminated), 6u);
  EXPECT_EQ(std::memcmp(unterminated, "abcd", 4), 0);
}

}  // namespace
