// TPreferencesStorage::ReadInt and the rule that places "Debug.ini" and
// "SFTest.log" beside the executable.
#include <gtest/gtest.h>

#include <string>

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/ModulePath.h"
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/PreferencesStorage.h"
#include "testing/ScratchDir.h"

namespace {

// The ReadInt tests open this char storage on a file name and check the return value and the
// destination separately, since a key can be present and still read as 0. The path tests don't use
// it: they compare the text that BuildPathBeside and GetDebugIniPath return.
typedef TPreferencesStorage<char, PreferencesStorageTraits<char>> Storage;

TEST(PreferencesTest, ReadIntTable) {
  fixtures::ScratchDir dir;
  dir.Write(
      "Debug.ini",
      "[Modules]\nImageProcessing=2\nMarker=6844\nWord=abc\n[Format]\nShowTime=0\nShowThread=1\n");
  const Storage storage(dir.File("Debug.ini").c_str());
  struct Case {
    const char* section;
    const char* key;
    bool present;
    DWORD value;
  };
  const Case cases[] = {
      {"Modules", "ImageProcessing", true, 2},
      {"Modules", "Marker", true, 6844},  // the marker value is still a value
      {"Modules", "Word", true, 0},       // no number reads as 0
      {"Format", "ShowTime", true, 0},    // present with 0 is present
      {"Format", "ShowThread", true, 1},
      {"Format", "ShowModule", false, 0},
      {"Missing", "ImageProcessing", false, 0},
      {nullptr, "ImageProcessing", false, 0},
      {"Modules", nullptr, false, 0},
  };
  for (const Case& c : cases) {
    // 12345 occurs nowhere in the table, so a write to the destination on a miss shows up even
    // where the file holds 0 or 1.
    DWORD value = 12345;
    EXPECT_EQ(storage.ReadInt(c.section, c.key, &value), c.present)
        << (c.section ? c.section : "null") << "/" << (c.key ? c.key : "null");
    EXPECT_EQ(value, c.present ? c.value : 12345u) << "a missing key leaves the destination";
  }
  // The key exists with value 2, so false here comes from the null destination alone.
  EXPECT_FALSE(storage.ReadInt("Modules", "ImageProcessing", nullptr));
}

TEST(PreferencesTest, StorageWithoutAUsableFileReadsNothing) {
  fixtures::ScratchDir dir;
  // The folder is new and nothing writes none.ini into it. The string must outlive the loop,
  // because names keeps its c_str pointer.
  const std::string missing = dir.File("none.ini");
  const char* names[] = {nullptr, "", missing.c_str()};
  for (const char* name : names) {
    const Storage storage(name);
    DWORD value = 7;
    EXPECT_FALSE(storage.ReadInt("Modules", "ImageProcessing", &value)) << (name ? name : "null");
    EXPECT_EQ(value, 7u);
  }
}

TEST(PreferencesTest, PathBesideTheExecutableTable) {
  // The limit applies to the result, not the executable. One slash, 248 letters, another slash and
  // the 9 characters of Debug.ini make 259, or 260 with the terminator. With 250 letters it would
  // be 261 before the terminator, though the executable's own path has only 256 characters.
  const std::string folder250(250, 'd');
  struct Case {
    std::string executable;
    std::string expected;
  };
  const Case cases[] = {
      {"/opt/scan/host", "/opt/scan/Debug.ini"},
      {"/host", "/Debug.ini"},
      {"host", "Debug.ini"},  // no folder: the current one
      {"", "Debug.ini"},
      {"/" + std::string(248, 'd') + "/host",
       "/" + std::string(248, 'd') + "/Debug.ini"},  // 259 fits
      {"/" + folder250 + "/host", "Debug.ini"},      // would not fit: not a cut name
  };
  for (const Case& c : cases) {
    ModulePathBuffer path;
    EXPECT_EQ(std::string(BuildPathBeside(path, c.executable.c_str(), "Debug.ini")), c.expected)
        << c.executable;
  }
  ModulePathBuffer path;
  // A null executable gives the bare file name, as an empty one does.
  EXPECT_STREQ(BuildPathBeside(path, nullptr, "SFTest.log"), "SFTest.log");
}

TEST(PreferencesTest, DebugIniLiesBesideThisExecutable) {
  char executable[MAX_PATH] = "";
  ASSERT_GT(GetModuleFileNameA(nullptr, executable, MAX_PATH), 0u);
  std::string expected(executable);
  // Without a slash find_last_of returns npos, and npos + 1 wraps to 0: the folder part is then
  // empty and the bare name is expected, the same rule as in the table above.
  expected = expected.substr(0, expected.find_last_of('/') + 1) + "Debug.ini";
  EXPECT_EQ(std::string(GetDebugIniPath()), expected);
}

}  // namespace
