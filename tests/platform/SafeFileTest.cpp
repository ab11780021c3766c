// SafeFileTest.cpp: what SafeFile does with each kind of thing under the
// target's name, and that a file appears only when it is complete.
#include "platform/SafeFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_hooks.h"
#include "platform/win32.h"
#include "testing/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using fr::platform::SafeFile;

// The tests write through SafeFile in the order Open, Stream, Commit and then look at the folder
// itself: names() lists everything in it, so a forgotten temporary file or a lost target shows up
// as a wrong list. Most go through save(), which turns the outcome into one string; those that
// must look or interfere between Open and Commit hold a SafeFile of their own. The list is sorted
// because a directory is read in no fixed order, so expected lists must be sorted too.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    found.push_back(entry.path().filename().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Writes `text` through a SafeFile and commits; the error, empty on success.
std::string save(const std::string& target, bool replace, const std::string& text) {
  // Local to the call: on each return the object is destroyed, so the callers' folder listings
  // also cover what its destructor leaves behind.
  SafeFile out;
  std::string error;
  // The prefix records which step refused. Most refusals are expected from Open, before a single
  // byte is written.
  if (!out.Open(target, replace, &error)) return "open: " + error;
  std::fputs(text.c_str(), out.Stream());
  if (!out.Commit(&error)) return "commit: " + error;
  return "";
}

TEST(SafeFileTest, NoNameExistsUntilTheFileIsComplete) {
  fixtures::ScratchDir dir;
  dir.Write("old", "old");
  SafeFile out;
  std::string error;
  ASSERT_TRUE(out.Open(dir.File("new"), false, &error)) << error;
  std::fputs("new", out.Stream());
  // An unnamed file, or one short hidden name of ours beside the old file.
  const std::vector<std::string> during = names(dir.path());
  // An empty path means that the data has no name yet, so the folder must look untouched.
  if (out.TemporaryPath().empty()) {
    EXPECT_EQ(during, std::vector<std::string>{"old"});
  } else {
    const std::string temp = fs::path(out.TemporaryPath()).filename().string();
    EXPECT_TRUE(fr::platform::IsTemporaryName(temp)) << temp;
    // A name such as .defringe-1-0123abcd.tmp has 23 characters besides the process number, which
    // leaves room for ten digits. The length does not depend on the target's name.
    EXPECT_LE(temp.size(), 33u);
  }
  ASSERT_TRUE(out.Commit(&error)) << error;
  EXPECT_EQ(dir.Read("new"), "new");
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"new", "old"}));
}

TEST(SafeFileTest, ExistingFilesAreReplacedOnlyWhenAskedAndOnlyWhole) {
  fixtures::ScratchDir dir;
  dir.Write("kept", "old");
  EXPECT_EQ(save(dir.File("kept"), false, "new"), "open: exists; use --overwrite to replace it");
  EXPECT_EQ(dir.Read("kept"), "old");

  {  // Never committed: the old file stays, nothing is left beside it.
    // Leaving this block destroys the object without a Commit, which must throw the half-written
    // text away.
    SafeFile out;
    std::string error;
    ASSERT_TRUE(out.Open(dir.File("kept"), true, &error)) << error;
    std::fputs("half", out.Stream());
  }
  EXPECT_EQ(dir.Read("kept"), "old");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"kept"});

  // Mode 0640 differs from the 0644 that a new file commonly gets, so a replacement that did not
  // copy the old mode would be noticed.
  fs::permissions(dir.File("kept"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(save(dir.File("kept"), true, "new"), "");
  EXPECT_EQ(dir.Read("kept"), "new");
  EXPECT_EQ(fs::status(dir.File("kept")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"kept"});
}

TEST(SafeFileTest, ANameTakenWhileWritingIsNotOverwritten) {
  fixtures::ScratchDir dir;
  SafeFile out;
  std::string error;
  ASSERT_TRUE(out.Open(dir.File("race"), false, &error)) << error;
  std::fputs("ours", out.Stream());
  // The name was free when Open looked, so only Commit can notice the newcomer. A plain rename at
  // that point would silently destroy it.
  dir.Write("race", "theirs");
  EXPECT_FALSE(out.Commit(&error));
  // No "commit: " prefix here, since Commit is called directly and not through save().
  EXPECT_EQ(error, "exists; use --overwrite to replace it");
  EXPECT_EQ(dir.Read("race"), "theirs");
  // `out` is still alive, so it is the failed Commit, not the destructor, that has to clear the
  // temporary file away.
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"race"});
}

// Names up to the file system's limit work, though the temporary file is
// made beside them.
TEST(SafeFileTest, LongNamesFitWhereverTheFinalNameFits) {
  fixtures::ScratchDir dir;
  // 255 bytes is the usual Linux limit for one name, so a temporary name made by adding to the
  // target's would no longer fit.
  for (std::size_t length : {200u, 233u, 244u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    EXPECT_EQ(save(dir.File(name), true, "first"), "");
    // The first save creates the file and this one replaces it, so each length goes through both
    // ways of committing.
    EXPECT_EQ(save(dir.File(name), true, "second"), "");
    EXPECT_EQ(dir.Read(name), "second");
    fs::remove(dir.File(name));
  }
  EXPECT_TRUE(names(dir.path()).empty());
}

// If the link itself were replaced, it would turn into a regular file and real/scan would keep its
// old text; the checks look at both ends.
TEST(SafeFileTest, ALinkIsFollowedAndKept) {
  fixtures::ScratchDir dir;
  fs::create_directories(dir.path() / "real");
  dir.Write("real/scan", "old");
  fs::create_symlink(dir.path() / "real" / "scan", dir.path() / "link");
  EXPECT_EQ(save(dir.File("link"), true, "new"), "");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(dir.Read("real/scan"), "new");
  EXPECT_EQ(names(dir.path() / "real"), std::vector<std::string>{"scan"});
}

// What a replaced file carries besides its bytes.
struct Carried {
  // The mode holds the permission and set-id bits only, not the file type.
  unsigned uid, gid, mode;
  std::string note;  // the value of user.note; "-" when it has none
  bool operator==(const Carried& o) const {
    return uid == o.uid && gid == o.gid && mode == o.mode && note == o.note;
  }
};

// Reads the state through the path on each call, so it sees whichever file now bears the name. A
// missing attribute, or one longer than the 63 bytes offered, makes getxattr fail and gives "-".
Carried carriedBy(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  char value[64] = "";
  const ssize_t got = getxattr(path.c_str(), "user.note", value, sizeof value - 1);
  return {static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
          static_cast<unsigned>(st.st_mode & 07777), got < 0 ? "-" : std::string(value, got)};
}

// Replacing a file changes its bytes only: owner and group (where the
// process may give them), permission bits and extended attributes stay.
TEST(SafeFileTest, AReplacedFileKeepsOwnerModeAndAttributes) {
  fixtures::ScratchDir dir;
  const std::string scan = dir.File("scan");
  dir.Write("scan", "old");
  // The length 4 leaves out the terminating zero, so the value is just the four letters.
  if (setxattr(scan.c_str(), "user.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system";
  }
  const bool superuser = FrTestRunningAsSuperuser() != 0;
  // Only a privileged process may give a file away. With foreign ids such as 4321:8765, a new file
  // that merely belongs to the process cannot match by accident; without the privilege the ids are
  // simply the process's own.
  if (superuser) {
    ASSERT_EQ(std::system(("chown 4321:8765 '" + scan + "'").c_str()), 0);
  }
  fs::permissions(scan, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const Carried before = carriedBy(scan);
  // `before` is taken once, and the second round replaces the file that the first one made, so a
  // loss in either round shows. Both settings must keep everything here, as nothing stands in the
  // way of keeping it.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "kept where possible");
    SafeFile out;
    out.SetKeepMetadata(keep);
    std::string error;
    ASSERT_TRUE(out.Open(scan, true, &error)) << error;
    std::fputs("new", out.Stream());
    ASSERT_TRUE(out.Commit(&error)) << error;
    EXPECT_EQ(dir.Read("scan"), "new");
    const Carried after = carriedBy(scan);
    EXPECT_EQ(after, before) << after.uid << ":" << after.gid << " " << std::oct << after.mode
                             << " " << after.note;
  }
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"scan"});
}

// One path that is not a plain file, and the exact answer that saving to it must give.
struct Special {
  const char* name;
  fs::path path;
  bool replace;
  std::string expected;  // save()'s answer
};

TEST(SafeFileTest, SpecialFilesAreWrittenIntoOrRefusedButNeverReplaced) {
  fixtures::ScratchDir dir;
  fs::create_directories(dir.path() / "folder");
  // The dangling row names a path that is created only after the table; nothing looks at it before
  // the loop.
  std::vector<Special> cases = {
      {"character device", "/dev/null", true, ""},
      {"character device unasked", "/dev/null", false,
       "open: exists; use --overwrite to replace it"},
      {"directory", dir.path() / "folder", true, "open: is a folder"},
      {"dangling link", dir.path() / "folder" / "dangling", true,
       "open: is a link to nowhere, which does not exist"},
  };
  fs::create_symlink("nowhere", dir.path() / "folder" / "dangling");
  // Which block devices exist differs between machines, so the first one found joins the table,
  // and without one the row is left out. The error code keeps an entry that vanishes meanwhile
  // from throwing.
  for (const auto& entry : fs::directory_iterator("/dev")) {
    std::error_code ec;
    if (fs::is_block_file(fs::symlink_status(entry.path(), ec))) {
      cases.push_back({"block device", entry.path(), true,
                       "open: is a block device; only a regular file, a FIFO or a character "
                       "device can be written"});
      break;
    }
  }
  for (const Special& c : cases) {
    SCOPED_TRACE(c.name);
    // symlink_status does not follow links, so the dangling link is compared as a link. A target
    // that had been replaced would come back as a regular file.
    const fs::file_type before = fs::symlink_status(c.path).type();
    EXPECT_EQ(save(c.path.string(), c.replace, "data"), c.expected);
    EXPECT_EQ(fs::symlink_status(c.path).type(), before);
  }
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"folder"});
}

TEST(SafeFileTest, AFifoIsWrittenStraightInto) {
  fixtures::ScratchDir dir;
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
  std::string received;
  // Opening a FIFO blocks until its other end is opened as well, so reader and writer need a
  // thread each.
  std::thread reader([&] { received = fixtures::ScratchDir::ReadFile(fifo); });
  SafeFile out;
  std::string error;
  const bool opened = out.Open(fifo, true, &error);
  if (opened) {
    // A pipe takes bytes only in order, so a writer that wants to go back and patch a header has
    // to ask this first.
    EXPECT_FALSE(out.Seekable());
    std::fputs("through the pipe", out.Stream());
    EXPECT_TRUE(out.Commit(&error)) << error;
  } else {
    ADD_FAILURE() << error;
    std::ofstream(fifo) << "";  // lets the reader go
  }
  // `out` is still in scope, so after a good Open the reader's end of file has to come from Commit
  // closing the stream; otherwise this join would wait for ever.
  reader.join();
  EXPECT_EQ(received, opened ? "through the pipe" : "");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"pipe"});
}

// A killed run's temporary file is removed by the next Open in its folder;
// those of live processes, and names that only look alike, stay.
TEST(SafeFileTest, StaleTemporaryFilesOfDeadRunsAreRemoved) {
  fixtures::ScratchDir dir;
  const std::string live = ".defringe-1-0123abcd.tmp";  // process 1 always lives
  const std::string own = ".defringe-" + std::to_string(GetCurrentProcessId()) + "-0123abcd.tmp";
  const std::string dead = ".defringe-4194303-0123abcd.tmp";  // above every default pid_max
  // Lacks the leading .defringe- and the process number, so it counts as somebody else's file.
  const std::string other = ".scan.defringe-0123abcd.tmp";
  for (const std::string& name : {live, own, dead, other}) dir.Write(name, "x");
  // The clean-up happens inside this Open; no other call is needed to set it off.
  EXPECT_EQ(save(dir.File("out"), false, "new"), "");
  std::vector<std::string> expected = {live, own, other, "out"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(dir.path()), expected);
}

TEST(SafeFileTest, AFolderThatCannotTakeAFileIsNamed) {
  fixtures::ScratchDir dir;
  // The message names the missing folder and not the file, followed by the system's own text for
  // the error.
  EXPECT_EQ(save(dir.File("missing/out"), false, "x"),
            "open: cannot create a file in " + dir.File("missing") + ": No such file or directory");
}

}  // namespace
