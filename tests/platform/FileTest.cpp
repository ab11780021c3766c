// Files: every creation disposition, the errors the log policy reports
// (directory in place of the file, missing folder, no access), seeking
// with SetFilePointer and WriteFile's failure on a full disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/test_hooks.h"
#include "platform/win32.h"
#include "testing/ScratchDir.h"

namespace {

// Checks a Win32-style file API against real files: what an open does to existing content, which
// last-error code it leaves, how the position moves, and how writes fail. Tests reach CreateFileA
// through one helper that fixes sharing and attributes, so disposition and access are what vary.
// Last error is shared state that later calls may overwrite, so a test reads it right after the
// call it judges. Content is read back from disk once the handle is closed.
HANDLE Open(const std::string& path, DWORD disposition,
            DWORD access = GENERIC_READ | GENERIC_WRITE) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A short write counts as failure too. The && matters: `written` is compared only after WriteFile
// has filled it, and empty text passes as 0 == 0.
bool Write(HANDLE file, const std::string& text) {
  DWORD written = 0;
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

TEST(FileTest, DispositionsTable) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD lastError;
    const char* contentAfter;  // null: no file
  };
  // A successful open can still carry an error code: CREATE_ALWAYS and OPEN_ALWAYS report
  // ERROR_ALREADY_EXISTS over an existing file, while CREATE_NEW fails there with
  // ERROR_FILE_EXISTS and must leave "old" intact.
  const Case cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},  // never truncates
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    fixtures::ScratchDir dir;
    if (c.exists) dir.Write("f.txt", "old");
    // A stale value put in beforehand, so a row expecting ERROR_SUCCESS passes only if the open
    // itself resets the last error.
    SetLastError(0xDEAD);
    HANDLE file = Open(dir.File("f.txt"), c.disposition);
    const std::string where =
        "disposition " + std::to_string(c.disposition) + (c.exists ? " existing" : " missing");
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << where;
    EXPECT_EQ(GetLastError(), c.lastError) << where;
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
    // An empty `contentAfter` still demands that the file exists; only null means a failed open
    // created nothing.
    EXPECT_EQ(std::filesystem::exists(dir.File("f.txt")), c.contentAfter != nullptr) << where;
    if (c.contentAfter != nullptr) {
      EXPECT_EQ(dir.Read("f.txt"), c.contentAfter) << where;
    }
  }
}

TEST(FileTest, ADirectoryInPlaceOfTheFileNeverOpens) {
  fixtures::ScratchDir dir;
  std::filesystem::create_directory(dir.File("SFTest.log"));
  const DWORD dispositions[] = {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS,
                                TRUNCATE_EXISTING};
  for (DWORD disposition : dispositions) {
    EXPECT_EQ(Open(dir.File("SFTest.log"), disposition), INVALID_HANDLE_VALUE) << disposition;
    // Read-only access is tried as well because POSIX lets a directory be opened for reading.
    EXPECT_EQ(Open(dir.File("SFTest.log"), disposition, GENERIC_READ), INVALID_HANDLE_VALUE)
        << disposition;
  }
  // Repeated so that the last error read next belongs to OPEN_ALWAYS, not to the loop's final
  // disposition.
  Open(dir.File("SFTest.log"), OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("SFTest.log")));
}

TEST(FileTest, OpenErrorsMapToWin32Codes) {
  fixtures::ScratchDir dir;
  EXPECT_EQ(Open(dir.File("no/such/folder/f.txt"), OPEN_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open("", OPEN_ALWAYS), INVALID_HANDLE_VALUE);
  // Dispositions run from 1 (CREATE_NEW) to 5 (TRUNCATE_EXISTING), so 0 is none of them.
  EXPECT_EQ(Open(dir.File("f.txt"), 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  if (FrTestRunningAsSuperuser()) GTEST_SKIP() << "the superuser ignores permissions";
  // Without write permission the folder can be entered but gains no entries. No earlier call
  // created f.txt, so OPEN_ALWAYS has to create it and is refused.
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(Open(dir.File("f.txt"), OPEN_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FileTest, SetFilePointerMovesAndRefusesBadMoves) {
  fixtures::ScratchDir dir;
  HANDLE file = Open(dir.File("f.txt"), CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(file, "hello"));
  // The write left the position at 5. The moves then give 0+1=1, 1+2=3, 5+0=5 and 5-2=3, and that
  // last 3 is what the refused moves below must preserve.
  EXPECT_EQ(SetFilePointer(file, 1, nullptr, FILE_BEGIN), 1u);
  EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_CURRENT), 3u);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), 5u);
  EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_END), 3u);

  EXPECT_EQ(SetFilePointer(file, -10, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 3u)
      << "a refused move leaves the position";

  // The target is 2^32 + 4: the low half, 4, is returned and the high half comes back through
  // `high`.
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(file, 4, &high, FILE_BEGIN), 4u);
  EXPECT_EQ(high, 1) << "the high part carries positions beyond 4 GiB";

  EXPECT_EQ(SetFilePointer(nullptr, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(file);
}

TEST(FileTest, WritesAppendAtTheEndAfterASeek) {
  fixtures::ScratchDir dir;
  dir.Write("f.txt", "old\r\n");
  HANDLE file = Open(dir.File("f.txt"), OPEN_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // OPEN_ALWAYS keeps the five old bytes, and without this seek the write would start at 0 and
  // overwrite them.
  ASSERT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), 5u);
  EXPECT_TRUE(Write(file, "new\r\n"));
  EXPECT_TRUE(Write(file, "")) << "a write of zero bytes succeeds";
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(dir.Read("f.txt"), "old\r\nnew\r\n");
}

TEST(FileTest, WriteFailuresReportWin32Codes) {
  fixtures::ScratchDir dir;
  dir.Write("f.txt", "x");
  HANDLE readOnly = Open(dir.File("f.txt"), OPEN_EXISTING, GENERIC_READ);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Write(readOnly, "y"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(readOnly);

  // This stays last because a skip leaves the test at once. Writes to /dev/full fail as if the
  // disk had no space.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  HANDLE full = Open("/dev/full", OPEN_EXISTING, GENERIC_WRITE);
  ASSERT_NE(full, INVALID_HANDLE_VALUE);
  // Starts nonzero so that the 0 expected below shows the failed WriteFile set the count itself.
  DWORD written = 99;
  EXPECT_FALSE(WriteFile(full, "line\r\n", 6, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(written, 0u);
  CloseHandle(full);
}

}  // namespace
