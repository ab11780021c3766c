// FileListTest.cpp: the lists of input names (by line or by NUL) and the
// output paths mirrored from them, on in-memory cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/FileList.h"

namespace {

TEST(FileListTest, NamesByLineOrByNul) {
  struct Case {
    std::string text;
    bool nul;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"a.tif\nb/c.png\n", false, {"a.tif", "b/c.png"}},
      {"a.tif\r\nb.tif\r\n\r\n", false, {"a.tif", "b.tif"}},
      {"no final break", false, {"no final break"}},
      {"\n\nlead  space.tif\n", false, {"lead  space.tif"}},
      {std::string("a\nb.tif\0c.tif\0\0", 15), true, {"a\nb.tif", "c.tif"}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    std::vector<std::string> names;
    fr::cli::ReadFileList(in, c.nul, &names);
    EXPECT_EQ(names, c.names) << c.text;
  }
}

TEST(FileListTest, MirroredPathsStayInsideTheOutputFolder) {
  struct Case {
    const char* input;
    const char* relative;  // null: refused
  };
  for (const Case c :
       {Case{"scans/v1/p1.tif", "scans/v1/p1.tif"}, Case{"./a/./b.png", "a/b.png"},
        Case{"a/../b.png", "b.png"}, Case{"/archive/v1/p.tif", "archive/v1/p.tif"},
        Case{"//x/y.tif", "x/y.tif"}, Case{"/../etc/p.tif", "etc/p.tif"}, Case{"../p.tif", nullptr},
        Case{"a/../../p.tif", nullptr}, Case{".", nullptr}, Case{"a/..", nullptr},
        Case{"a/", nullptr}, Case{"/", nullptr}}) {
    std::filesystem::path relative;
    std::string reason;
    const bool ok = fr::cli::MirroredPath(c.input, &relative, &reason);
    EXPECT_EQ(ok, c.relative != nullptr) << c.input << ": " << relative;
    if (ok && c.relative != nullptr) {
      EXPECT_EQ(relative.string(), c.relative) << c.input;
    }
    if (!ok) {
      EXPECT_FALSE(reason.empty()) << c.input;
    }
  }
}

}  // namespace
