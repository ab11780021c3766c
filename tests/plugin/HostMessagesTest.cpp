// HostMessagesTest.cpp: the CallBack script, the message texts, progress
// de-duplication and the cancellation poll.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "plugin/HostMessages.h"
#include "testing/LuaHarness.h"

namespace {

using Messages = std::vector<std::string>;

// Sends messages from C++ to a Lua script's CallBack and compares what arrived, word for word,
// with what was expected. Each test gets a fresh fixture and so a fresh Lua state. The last
// reported percentage lives outside the fixture, so SetUp sets it back to 0. Sends go through
// balanced, which checks the stack height, and takeMessages then hands over what CallBack received
// since the last look. The cancellation test adds a named Windows event, which TearDown closes if
// it is still open.
class HostMessages : public ::testing::Test {
 protected:
  void SetUp() override { lastReportedPercent = 0; }
  void TearDown() override {
    if (event_ != nullptr) CloseHandle(event_);
  }
  // Runs `send` with junk on the stack and checks the stack afterwards.
  template <typename Send>
  void balanced(Send send) {
    lua_State* L = lua_.state();
    lua_pushnumber(L, 1);
    lua_pushstring(L, "two");
    const int top = lua_gettop(L);
    send(L);
    EXPECT_EQ(lua_gettop(L), top);
    // Drops the two junk values and anything a faulty send left above them, so one failure does
    // not upset the next call.
    lua_settop(L, top - 2);
  }
  void createEvent() {
    // The poll finds the event by name alone, so prefix and process id must match what it looks
    // for.
    const std::string name =
        "IMAGEENG_CANCELED_EVENT_" + std::to_string(static_cast<int>(GetCurrentProcessId()));
    // Manual reset (TRUE) and initially unsignalled (FALSE): a wait alone does not clear this
    // event, so the poll has to reset it itself.
    event_ = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event_, nullptr);
  }

  LuaHarness lua_;
  HANDLE event_ = nullptr;
};

TEST_F(HostMessages, EachReportDeliversItsText) {
  const struct {
    void (*send)(lua_State*);
    const char* text;
  } cases[] = {
      {[](lua_State* L) { reportSuccess(L, "FringeRemoval"); }, "FringeRemoval:OK"},
      {[](lua_State* L) { reportFailure(L, "FringeRemoval"); }, "FringeRemoval:FAIL"},
      {[](lua_State* L) { reportCancelled(L, "FringeRemoval"); }, "FringeRemoval:FALSE"},
      {[](lua_State* L) { reportFailureReason(L, "FringeRemoval", "Only RGB images supported."); },
       "FringeRemoval:FAIL - Only RGB images supported."},
      {[](lua_State* L) { reportFunctionError(L, "IsEqual", "No image"); },
       "Error in function IsEqual - No image"},
      {[](lua_State* L) { executeCallBack(L, "as it stands"); }, "as it stands"},
  };
  for (const auto& c : cases) {
    balanced(c.send);
    EXPECT_EQ(lua_.takeMessages(), Messages{c.text});
  }
}

// The first 0 is held back because it equals the value set in SetUp. The later 0 follows a 2 and
// is sent, so going backwards counts as a change, and -5 goes out unclamped.
TEST_F(HostMessages, ProgressIsSentOnlyWhenThePercentageChanges) {
  const struct {
    int percent;
    const char* sent;  // null: nothing
  } steps[] = {{0, nullptr},
               {2, "FringeRemoval:%2"},
               {2, nullptr},
               {0, "FringeRemoval:%0"},
               {-5, "FringeRemoval:%-5"}};
  for (const auto& s : steps) {
    bool goOn = false;
    balanced([&](lua_State* L) { goOn = reportProgress(L, "FringeRemoval", s.percent); });
    EXPECT_TRUE(goOn);
    EXPECT_EQ(lua_.takeMessages(), s.sent ? Messages{s.sent} : Messages{}) << s.percent;
    EXPECT_EQ(lastReportedPercent, s.percent);
  }
}

TEST_F(HostMessages, NothingThatCallBackDoesReachesTheSender) {
  for (const char* callBack :
       {"CallBack = nil", "function CallBack(m) error('boom') end", "CallBack = 1",
        "function CallBack(m) return 1, 2, 3, 4, 5 end",
        "function CallBack(m) local t = {} for i = 1, 100 do t[i] = i end return unpack(t) end"}) {
    lua_.run(callBack);
    balanced([](lua_State* L) { reportSuccess(L, "FringeRemoval"); });
    // The leading quote ends the script's string literal early, giving CallBack(''unbalanced'), a
    // syntax error.
    balanced([](lua_State* L) { executeCallBack(L, "'unbalanced"); });  // does not compile
  }
}

TEST_F(HostMessages, OverlongMessagesAreNotDelivered) {
  // "CallBack('" (10) + message + "')" (2) must fit in 1999 characters.
  const struct {
    // At 1987 the script has 10 + 1987 + 2 = 1999 characters and fits. At 1989 the opening and
    // message alone make 1999, so only the ending fails and one complaint is expected; at 1990
    // they make 2000 and two are.
    std::size_t length;
    bool delivered;
    const char* stderrText;
  } cases[] = {
      {1987, true, ""},
      {1988, false, "String too long\n"},
      {1989, false, "String too long\n"},
      {1990, false, "String too long\nString too long\n"},
      {5000, false, "String too long\nString too long\n"},
  };
  for (const auto& c : cases) {
    const std::string message(c.length, 'm');
    ::testing::internal::CaptureStderr();
    balanced([&](lua_State* L) { executeCallBack(L, message.c_str()); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText) << c.length;
    const Messages got = lua_.takeMessages();
    EXPECT_EQ(got.size(), c.delivered ? 1u : 0u) << c.length;
    // EXPECT_EQ does not stop the test, so an empty result must be kept from got[0].
    if (c.delivered && !got.empty()) {
      EXPECT_EQ(got[0], message);
    }
  }
}

TEST_F(HostMessages, CancellationPoll) {
  const long events = FrTestLiveEvents();
  EXPECT_FALSE(isCancelRequested()) << "no event: no cancellation";
  createEvent();
  EXPECT_FALSE(isCancelRequested()) << "event not signalled";
  SetEvent(event_);
  EXPECT_TRUE(isCancelRequested());
  EXPECT_FALSE(isCancelRequested()) << "the first poll resets the signal";

  SetEvent(event_);
  // 9 differs from 7, so only the cancellation can hold this message back; the stored percentage
  // must then stay 7.
  lastReportedPercent = 7;
  bool goOn = true;
  balanced([&](lua_State* L) { goOn = reportProgress(L, "FringeRemoval", 9); });
  EXPECT_FALSE(goOn);
  EXPECT_TRUE(lua_.takeMessages().empty());
  EXPECT_EQ(lastReportedPercent, 7);

  CloseHandle(event_);
  // Cleared so that TearDown does not close the same handle twice.
  event_ = nullptr;
  EXPECT_EQ(FrTestLiveEvents(), events) << "a poll kept a handle open";
}

}  // namespace
