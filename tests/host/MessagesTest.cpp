// MessagesTest.cpp: how the host reads the plug-in's message texts
// (outcome, progress, other) and the progress bar it draws from them.
#include <gtest/gtest.h>

#include <cstddef>

#include "host/Messages.h"

namespace {

TEST(MessagesTest, KindsFollowThePluginsTexts) {
  using fr::host::MessageKind;
  struct Case {
    const char* message;
    MessageKind kind;
    int percent;
    // Length of the text before ":%", 13 for "FringeRemoval" and 1 for "A"; the rows of the other
    // kinds expect 0.
    std::size_t nameLength;
  };
  // Progress needs a complete number after ":%", so a bare "%" and "%4x" fall to kOther. A
  // negative number still counts and comes back unclamped, as -3 shows.
  const Case cases[] = {
      {"FringeRemoval:OK", MessageKind::kOutcome, 0, 0},
      {"FringeRemoval:FAIL", MessageKind::kOutcome, 0, 0},
      {"FringeRemoval:FAIL - Memory full", MessageKind::kOutcome, 0, 0},
      {"FringeRemoval:FALSE", MessageKind::kOutcome, 0, 0},
      {"Error in function IsEqual - No image", MessageKind::kOutcome, 0, 0},
      {"FringeRemoval:%0", MessageKind::kProgress, 0, 13},
      {"FringeRemoval:%97", MessageKind::kProgress, 97, 13},
      {"A:%-3", MessageKind::kProgress, -3, 1},
      {"FringeRemoval:%", MessageKind::kOther, 0, 0},
      {"FringeRemoval:%4x", MessageKind::kOther, 0, 0},
      {"FringeRemoval:OKAY", MessageKind::kOther, 0, 0},
      {"registered - FringeRemoval plug-in", MessageKind::kOther, 0, 0},
      {"", MessageKind::kOther, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Zeroed for each case, so the zeros expected of non-progress rows hold whether the call
    // writes 0 or leaves its outputs alone.
    int percent = 0;
    std::size_t nameLength = 0;
    EXPECT_EQ(fr::host::ClassifyMessage(c.message, &percent, &nameLength), c.kind);
    EXPECT_EQ(percent, c.percent);
    EXPECT_EQ(nameLength, c.nameLength);
  }
}

TEST(MessagesTest, ProgressBarIsClampedAndOverwritesItsLine) {
  char bar[128];
  // The bar has 30 cells and rounds down: 42 * 30 / 100 = 12.6 fills 12. The percentage is padded
  // to three places, so successive bars for one name have equal length and "\r" leaves no
  // remnants.
  fr::host::FormatProgressBar("FringeRemoval:%42", 13, 42, bar, sizeof bar);
  EXPECT_STREQ(bar, "\rFringeRemoval [############..................]  42%");
  fr::host::FormatProgressBar("X", 1, 150, bar, sizeof bar);
  EXPECT_STREQ(bar, "\rX [##############################] 100%");
  fr::host::FormatProgressBar("X", 1, -5, bar, sizeof bar);
  EXPECT_STREQ(bar, "\rX [..............................]   0%");
}

}  // namespace
