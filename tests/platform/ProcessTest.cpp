// Process services: the executable's path with Win32 truncation, thread
// ids, the thread-local last error, and modules loaded by path.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/module_error.h"
#include "platform/win32.h"

namespace {

// Calls the process services for real and checks both what they return and what they leave behind
// in the caller's buffer, the thread's last error and the load-error text. A last error is read
// straight after the call under test, since another call on the same thread may replace it. Where
// a second thread takes part, it is joined before its results are compared.
TEST(ProcessTest, ModuleFileNameAndItsTruncation) {
  char full[4096] = "";
  const DWORD length = GetModuleFileNameA(nullptr, full, sizeof full);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, sizeof full);
  EXPECT_EQ(std::strlen(full), length);
  EXPECT_NE(std::string(full).find("platform_test"), std::string::npos) << full;

  char small[8];
  // The fill leaves no zero byte behind, so a result without a terminator would not compare equal
  // to the seven expected characters.
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), std::string(full, 7)) << "cut to nSize - 1 and terminated";

  // small still holds the seven characters of the previous call, and the comparison after this one
  // relies on that.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, 0), 0u);
  EXPECT_EQ(std::memcmp(small, full, 7), 0) << "nothing written into a zero-sized buffer";
}

TEST(ProcessTest, ThreadIdsAreStableAndDistinct) {
  const DWORD mine = GetCurrentThreadId();
  EXPECT_EQ(GetCurrentThreadId(), mine);
  std::atomic<DWORD> other{0};
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other.load(), 0u);
  EXPECT_NE(other.load(), mine);
  EXPECT_NE(GetCurrentProcessId(), 0u);
}

TEST(ProcessTest, LastErrorBelongsToTheThread) {
  SetLastError(ERROR_DISK_FULL);
  // Starts at 1 because ERROR_SUCCESS is 0: the check below can pass only if the thread stored
  // what it read.
  std::atomic<DWORD> seen{1};
  std::thread([&] {
    seen = GetLastError();
    SetLastError(ERROR_ACCESS_DENIED);
  }).join();
  EXPECT_EQ(seen.load(), ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
}

TEST(ProcessTest, LoadsAModuleAndFindsItsEntries) {
  HMODULE module = LoadLibraryA(FR_TEST_WIN32_LIBRARY);
  ASSERT_NE(module, nullptr) << FrLastLoadError();
  EXPECT_STREQ(FrLastLoadError(), "");
  FARPROC entry = GetProcAddress(module, "GlobalAlloc");
  // A second loaded copy of the library would have its GlobalAlloc at another address.
  EXPECT_EQ(entry, reinterpret_cast<FARPROC>(&GlobalAlloc)) << "one library per process";
  EXPECT_EQ(GetProcAddress(module, "NoSuchEntry"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_NE(std::string(FrLastLoadError()).find("NoSuchEntry"), std::string::npos)
      << FrLastLoadError();
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(ProcessTest, AFailedLoadKeepsTheLoadersText) {
  EXPECT_EQ(LoadLibraryA("/nonexistent/libNoSuchModule.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_NE(std::string(FrLastLoadError()).find("libNoSuchModule"), std::string::npos)
      << FrLastLoadError();
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(FreeLibrary(nullptr), FALSE);
}

}  // namespace
