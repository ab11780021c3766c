// Named events: the registry, both reset kinds, timeouts, a signal from
// another thread, and the lifetime rule (an event lives while a handle is
// open), which the plug-in's cancellation poll depends on.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/test_hooks.h"
#include "platform/win32.h"

namespace {

// Takes events through creating, opening, signalling, waiting and closing, and checks the results
// and the last-error codes. Event names are visible beyond a single test, so UniqueName joins the
// process id and a running counter to keep tests and parallel runs apart. That counter is a plain
// static, so names are to be made on one thread. Waits with a zero timeout serve as probes: they
// return at once, but still consume the signal of an auto-reset event.
std::string UniqueName(const char* what) {
  static int counter = 0;
  return std::string("FR_TEST_EVENT_") + what + "_" + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(counter++);
}

TEST(EventTest, OpeningANameNobodyCreatedFails) {
  // Clears any older error, so the code read below must come from the failed open.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, UniqueName("missing").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(EventTest, CreateOpensAnExistingNameAndSaysSo) {
  const std::string name = UniqueName("twice");
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  // Both creates return a usable handle; only the last error tells a new event from an opened one,
  // so success has to be recorded too.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The second create opens the same event: its initial state is ignored.
  HANDLE second = CreateEventA(nullptr, FALSE, TRUE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
  // Signalling through the second handle and seeing it through the first proves that both refer to
  // one event.
  ASSERT_TRUE(SetEvent(second));
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
}

TEST(EventTest, ResetKindsTable) {
  struct Case {
    BOOL manualReset;
    BOOL initialState;
    DWORD firstWait, secondWait;
  };
  const Case cases[] = {
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // stays set
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // a wait consumes it
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    HANDLE event = CreateEventA(nullptr, c.manualReset, c.initialState, UniqueName("kind").c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.firstWait) << c.manualReset << c.initialState;
    // One millisecond instead of zero also covers the timed wait. For an auto-reset event the
    // first wait has already taken the signal.
    EXPECT_EQ(WaitForSingleObject(event, 1), c.secondWait) << c.manualReset << c.initialState;
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "reset wins";
    CloseHandle(event);
  }
}

TEST(EventTest, SignalFromAnotherThreadReleasesAnInfiniteWait) {
  const std::string name = UniqueName("cross");
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  // Starts as WAIT_FAILED so that a waiter that never stored its result cannot pass.
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] {
    // The waiter opens a handle of its own by name; SYNCHRONIZE is the right that waiting needs.
    // The creator's handle stays open until after the join, so the name is there to find.
    HANDLE own = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
    result = WaitForSingleObject(own, INFINITE);
    CloseHandle(own);
  });
  Sleep(20);  // let the waiter block; the result does not depend on it
  // An auto-reset event stays set until a wait takes it, so a signal sent before the waiter
  // arrives is not lost.
  ASSERT_TRUE(SetEvent(event));
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the waiter consumed the signal";
  CloseHandle(event);
}

TEST(EventTest, TimedWaitOnAnUnsignalledEventTimesOut) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 40), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(EventTest, EventLivesWhileAHandleIsOpen) {
  // The count covers the whole process, so it is compared with a starting value. Two handles to
  // one event raise it by one, not two.
  const long liveBefore = FrTestLiveEvents();
  const std::string name = UniqueName("life");
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(FrTestLiveEvents(), liveBefore + 1);
  ASSERT_TRUE(CloseHandle(created));
  // The creating handle is closed by now; the signal is set through the remaining one and must
  // show up in a handle opened later.
  ASSERT_TRUE(SetEvent(opened));
  HANDLE again = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(again, nullptr) << "the open handle keeps the name alive";
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0) << "same event, state kept";
  CloseHandle(opened);
  CloseHandle(again);
  EXPECT_EQ(FrTestLiveEvents(), liveBefore);
  // With the last handle closed the name is gone, so this is the same failure as for a name never
  // created.
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(EventTest, StaleAndForeignHandlesAreRefused) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  int local = 0;
  // A closed handle, null, the invalid marker and an address that was never a handle. No event is
  // created after the close, so the closed value cannot have been given out again.
  HANDLE handles[] = {event, nullptr, INVALID_HANDLE_VALUE, &local};
  for (HANDLE handle : handles) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(handle));
    EXPECT_FALSE(ResetEvent(handle));
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
  }
}

}  // namespace
