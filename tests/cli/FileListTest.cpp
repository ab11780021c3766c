// FileListTest.cpp: the lists of input names (by line or by NUL), the
// output paths mirrored from them, on in-memory cases, and names compared
// as one file on a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/FileIdentity.h"
#include "cli/FileList.h"
#include "testing/ImageFixtures.h"

namespace {

// Each case is a whole list as text, parsed in one call and compared in full, so order counts as
// well as the names.
TEST(FileListTest, NamesByLineOrByNul) {
  struct Case {
    std::string text;
    bool nul;
    std::vector<std::string> names;
  };
  // By line, a CR before the break is dropped and blank lines give no name, while inner spaces are
  // kept. The NUL case passes its length, 15, because a plain literal would end at the first NUL;
  // there a line break belongs to the name.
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
  // Dots are resolved on the text alone: "a/../b.png" gives "b.png". A ".." at the root stays at
  // the root, but one that climbs above a relative start is refused, as are inputs that end up
  // naming no file, such as "a/..".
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
    // The null check keeps an input accepted against expectation from being compared with a null
    // string; the line above has already reported it.
    if (ok && c.relative != nullptr) {
      EXPECT_EQ(relative.string(), c.relative) << c.input;
    }
    if (!ok) {
      EXPECT_FALSE(reason.empty()) << c.input;
    }
  }
}

// A name looked at once says what the full comparison says, for every
// spelling of a file that exists, of one that does not, and through links.
TEST(FileListTest, AKnownNameAgreesWithTheFullComparison) {
  namespace fs = std::filesystem;
  fixtures::ScratchDir dir;
  fs::create_directories(dir / "real/sub");
  fixtures::WriteBytes(dir / "real/a.png", {1});
  // A hard link is a second name for the same file, so the two paths differ even after links are
  // resolved.
  fs::create_hard_link(dir / "real/a.png", dir / "real/hard.png");
  fs::create_directory_symlink(dir / "real", dir / "link");
  fs::create_symlink(dir / "real/a.png", dir / "real/soft.png");
  // The target is never created, so this link exists while what it leads to does not.
  fs::create_symlink(dir / "real/none.json", dir / "real/dangling.json");
  const std::vector<std::string> names = {
      "real/a.png",          "./real/a.png",    "link/a.png",
      "real/hard.png",       "real/soft.png",   "real/sub/../a.png",
      "real/r.json",         "link/r.json",     "real//r.json",
      "real/sub/../r.json",  "real/other.json", "real/dangling.json",
      "real/none.json",      "real/",           "real/sub/..",
      "gone/../real/r.json",
  };
  // All 16 names are paired with each other in both orders and with themselves, 256 pairs, which
  // would also show an answer that depends on the order.
  for (const std::string& a : names) {
    const fr::cli::KnownName known(dir / a);
    for (const std::string& b : names) {
      EXPECT_EQ(known.Names(dir / b), fr::cli::SameIdentity(dir / a, dir / b)) << a << " / " << b;
      // The same question with the second name's identity worked out beforehand must get the same
      // answer.
      EXPECT_EQ(known.Names(dir / b, fr::cli::IdentityOf(dir / b)),
                fr::cli::SameIdentity(dir / a, dir / b))
          << a << " / " << b << " (looked at before)";
    }
  }
}

}  // namespace
