// GetPrivateProfileIntA: the INI semantics that "Debug.ini" is read with.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "testing/ScratchDir.h"

namespace {

// One INI text is written to a scratch folder before each ProfileTest, and single keys are read
// back through GetPrivateProfileIntA and compared with the number expected. The text mixes a byte
// order mark, both line endings, stray blanks, a commented key, a repeated key and a line without
// an equals sign, so a change to it can shift several rows at once. The last test writes a file of
// its own with lines far longer than usual.
const char kIni[] =
    "\xEF\xBB\xBF[Modules]\r\n"
    "; ImageProcessing=9\r\n"
    "ImageProcessing=3\r\n"
    "  Padded Key  =   42   \r\n"
    "Signed=-5\r\n"
    "Plus=+7\r\n"
    "Trailing=12abc\r\n"
    "Text=abc\r\n"
    "Empty=\r\n"
    "Hex=0x10\r\n"
    "Marker=6844\r\n"
    "Zero=0\r\n"
    "Dup=1\r\n"
    "Dup=2\r\n"
    "NoEquals\r\n"
    "[  format ]\n"
    "ShowTime=1\n"
    "[Other]\n"
    "ShowTime=9\n";

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Write("Debug.ini", kIni); }
  // The answer is unsigned, so a negative value or default comes back modulo 2^32: -5 reads as
  // 4294967291.
  UINT Read(const char* section, const char* key, INT fallback) {
    return GetPrivateProfileIntA(section, key, fallback, dir_.File("Debug.ini").c_str());
  }
  fixtures::ScratchDir dir_;
};

TEST_F(ProfileTest, ValuesTable) {
  struct Case {
    const char* section;
    const char* key;
    UINT expected;
  };
  const Case cases[] = {
      {"Modules", "ImageProcessing", 3},
      {"MODULES", "imageprocessing", 3},  // names compare without case
      {"Modules", "Padded Key", 42},      // blanks around names and values
      {"Modules", "Signed", static_cast<UINT>(-5)},
      {"Modules", "Plus", 7},
      {"Modules", "Trailing", 12},  // the leading number counts
      {"Modules", "Text", 0},       // no number: 0, not the default
      {"Modules", "Empty", 0},
      {"Modules", "Hex", 0},
      {"Modules", "Marker", 6844},
      {"Modules", "Zero", 0},
      {"Modules", "Dup", 1},  // the first appearance counts
      {"Format", "ShowTime", 1},
      {"Other", "ShowTime", 9},
  };
  for (const Case& c : cases) {
    // No row expects 77, so a key that wrongly falls back to the default cannot pass unnoticed.
    EXPECT_EQ(Read(c.section, c.key, 77), c.expected) << c.section << "/" << c.key;
  }
}

TEST_F(ProfileTest, MissingThingsGiveTheDefault) {
  EXPECT_EQ(Read("Modules", "Absent", 6844), 6844u);
  // The word stands in [Modules], but without an equals sign it is no key.
  EXPECT_EQ(Read("Modules", "NoEquals", -1), static_cast<UINT>(-1));
  EXPECT_EQ(Read("Absent", "ImageProcessing", 5), 5u);
  EXPECT_EQ(Read("Format", "ImageProcessing", 5), 5u) << "keys belong to their section";
  EXPECT_EQ(Read(nullptr, "ImageProcessing", 5), 5u);
  EXPECT_EQ(Read("Modules", nullptr, 5), 5u);
  EXPECT_EQ(GetPrivateProfileIntA("Modules", "ImageProcessing", 5, dir_.File("none.ini").c_str()),
            5u);
  EXPECT_EQ(GetPrivateProfileIntA("Modules", "ImageProcessing", 5, dir_.path().string().c_str()),
            5u)
      << "a folder is no file";
  EXPECT_EQ(GetPrivateProfileIntA("Modules", "ImageProcessing", 5, nullptr), 5u);
}

TEST_F(ProfileTest, OverlongLinesAreSkippedAndReadingGoesOn) {
  std::string ini = "[Modules]\n";
  ini += "Long=" + std::string(100000, '9') + "\n";
  // Made of opening brackets on purpose: if any piece of this line were taken for a section
  // header, After would no longer belong to [Modules] and would read as 5.
  ini += std::string(50000, '[') + "\n";
  ini += "After=8\n";
  dir_.Write("long.ini", ini);
  const std::string path = dir_.File("long.ini");
  // The default, not a number built from some of the nines: a line that is too long is dropped
  // whole.
  EXPECT_EQ(GetPrivateProfileIntA("Modules", "Long", 5, path.c_str()), 5u);
  EXPECT_EQ(GetPrivateProfileIntA("Modules", "After", 5, path.c_str()), 8u);
}

}  // namespace
