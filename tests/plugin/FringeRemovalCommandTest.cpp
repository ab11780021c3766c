// FringeRemovalCommandTest.cpp: register_in_engine and the FringeRemoval
// command in a host-like Lua state: the worked runs with their messages and
// output, every failure row, cancellation, and the records that scripts
// cannot make.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/LBitmapData.h"
#include "platform/test_hooks.h"
#include "plugin/FringeRealignCommand.h"
#include "plugin/FringeRemovalCommand.h"
#include "plugin/HostMessages.h"
#include "testing/FringeFixture.h"
#include "testing/LuaHarness.h"

namespace {

using Messages = std::vector<std::string>;

// Each test hands bitmap records to Lua as globals, calls the command through run() and compares
// three things: the record returned, the messages that CallBack gathered and the number of live
// global blocks. A result stays in the Lua global "result" until a script clears it and collects
// garbage, so block counts are only meaningful after that. The last reported percent, the
// allocation hook and the cancel event live outside the Lua state, and the fixture puts them back
// around each test.
std::string progress(int percent) { return "FringeRemoval:%" + std::to_string(percent); }

// progress(first), progress(first + step), ... up to last.
Messages progressRange(int first, int last, int step) {
  // `last` is sent only when the steps land on it: 2 to 96 by 2 makes 48 messages, 1 to 97 by 2
  // makes 49.
  Messages out;
  for (int p = first; p <= last; p += step) out.push_back(progress(p));
  return out;
}

Messages concat(Messages a, const Messages& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string kOk = "FringeRemoval:OK";
const std::string kFail = "FringeRemoval:FAIL";
const std::string kNotRgb = "FringeRemoval:FAIL - Only RGB images supported.";
const std::string kMemoryFull = "FringeRemoval:FAIL - Memory full";
const std::string kInvalid = "FringeRemoval:FAIL - Invalid bitmap layout";
const std::string kUnsupported = "FringeRemoval:FAIL - Unsupported line layout";
const std::string kCancelled = "FringeRemoval:FALSE";

// Returns a copy, so it can serve as a snapshot from before a run. It is empty when the fields
// give no valid size or there is no pixel memory.
std::vector<unsigned char> pixelsOf(const BitmapData& record) {
  std::size_t bytes = 0;
  if (!record.pixelBytes(&bytes) || record.pixels == nullptr) return {};
  return {record.pixels, record.pixels + bytes};
}

// Signals the cancellation event from a script, as the host's RequestCancel.
HANDLE g_cancelEvent = nullptr;
// The 0 returned is the number of Lua results.
int signalCancel(lua_State*) {
  SetEvent(g_cancelEvent);
  return 0;
}

// Gives each test a new Lua state with the commands registered, and fails it if any global block
// outlives that state.
class FringeRemovalCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = FrTestLiveGlobalBlocks();
    lastReportedPercent = 0;  // as in a freshly loaded module
    ::testing::internal::CaptureStdout();
    // Registration prints a line, which is caught here so that one test can check it.
    register_in_engine(lua_->state());
    registered_ = ::testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    FrTestFailGlobalAlloc(0, 0);
    // Closing the state runs the finalizers of bitmaps that scripts still hold, so it must come
    // before the count is compared.
    lua_.reset();
    if (g_cancelEvent != nullptr) {
      CloseHandle(g_cancelEvent);
      g_cancelEvent = nullptr;
    }
    EXPECT_EQ(FrTestLiveGlobalBlocks(), baseline_) << "global blocks leaked";
  }

  LuaHarness& lua() { return *lua_; }

  // FringeRemoval(args...); returns the record of the result, or null when
  // it returned nothing. Fails the test on a Lua error or a stray result.
  const BitmapData* run(const std::vector<std::string>& args = {"src"}) {
    LuaHarness::Call c = lua().call("FringeRemoval", args);
    EXPECT_EQ(c.status, 0) << c.error;
    const BitmapData* result = nullptr;
    // The record is read while its box is on top of the stack. lua_setglobal then pops the box and
    // keeps it referenced, so the returned pointer stays good until "result" is overwritten or
    // cleared and collected.
    if (c.results == 1) {
      result = checkBitmapBox(lua().state(), -1)->record;
      lua_setglobal(lua().state(), "result");
      EXPECT_NE(result, nullptr);
    } else {
      EXPECT_EQ(c.results, 0);
      lua().drop(c);
    }
    return result;
  }

  void createCancelEvent() {
    // The process id in the name keeps test programs that run at the same time from cancelling
    // each other.
    const std::string name =
        "IMAGEENG_CANCELED_EVENT_" + std::to_string(static_cast<int>(GetCurrentProcessId()));
    // TRUE and FALSE make a manual-reset event that starts unsignalled: once set, it stays set
    // until something resets it.
    g_cancelEvent = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(g_cancelEvent, nullptr);
    lua_register(lua().state(), "Signal", signalCancel);
  }

  long baseline_ = 0;
  std::string registered_;
  // A pointer, not a plain member, so that TearDown can close the state before it counts blocks.
  std::unique_ptr<LuaHarness> lua_ = std::make_unique<LuaHarness>();
};

TEST_F(FringeRemovalCommand, RegistrationInstallsOneGlobalAndSaysSo) {
  EXPECT_EQ(registered_, "registered - FringeRemoval plug-in\n");
  lua_State* L = lua().state();
  lua_getglobal(L, "FringeRemoval");
  EXPECT_EQ(lua_tocfunction(L, -1), &fringeRemovalCommand);
  lua_pop(L, 1);
  const int top = lua_gettop(L);
  ::testing::internal::CaptureStdout();
  // Registering a second time must work too, returning no results and leaving the stack as it was.
  EXPECT_EQ(register_in_engine(L), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(lua_gettop(L), top);
}

// The realigning command is installed beside it, with no line of its own.
TEST_F(FringeRemovalCommand, RegistrationAlsoInstallsFringeRealign) {
  lua_State* L = lua().state();
  lua_getglobal(L, "FringeRealign");
  EXPECT_EQ(lua_tocfunction(L, -1), &fringeRealignCommand);
  lua_pop(L, 1);
}

// The worked runs: strip heights, the progress messages (the module's first
// run, so a first 0 % is not sent), and output equal to the filter run over
// the whole image in one strip.
TEST_F(FringeRemovalCommand, WorkedRunsMatchTheOneStripFilter) {
  // 399 lines is the last height here without progress messages and 400 the first with them. The
  // percents are even for 400 and 1000 and odd for 401 and 1010, so a change in strip or rounding
  // arithmetic shows up here first.
  const struct {
    std::uint32_t height;
    Messages messages;
  } cases[] = {
      {0, {kOk}},
      {1, {kOk}},
      {5, {kOk}},
      {9, {kOk}},
      {399, {kOk}},
      {400, concat(progressRange(2, 96, 2), {kOk})},
      {401, concat(progressRange(1, 97, 2), {kOk})},
      {1000, concat(progressRange(2, 96, 2), {kOk})},
      {1010, concat(progressRange(1, 97, 2), {kOk})},
  };
  for (std::uint32_t dpi : {200u, 300u, 600u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("height " + std::to_string(c.height) + " at " + std::to_string(dpi) + " dpi");
      // Put back for each row: left at the 96 or 97 of a tall run, it would make the next run send
      // an extra 0 %.
      lastReportedPercent = 0;
      BitmapData* source = fringe::makeImage(c.height, dpi);
      // Both vectors are computed before the run, so a command that altered its source could not
      // alter the expectation along with it.
      const std::vector<unsigned char> before = pixelsOf(*source);
      const std::vector<unsigned char> expected = fringe::filteredOnce(*source);
      lua().setGlobalBitmap("src", source);

      const BitmapData* result = run();
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(lua().takeMessages(), c.messages);
      // Neither the record nor its pixels may be shared, or deleting one bitmap in a script would
      // pull the memory from under the other.
      EXPECT_NE(result, source);
      EXPECT_NE(result->pixels, source->pixels);
      EXPECT_EQ(pixelsOf(*result), expected);
      EXPECT_EQ(pixelsOf(*source), before) << "the source was changed";
      EXPECT_EQ(result->width, source->width);
      EXPECT_EQ(result->height, source->height);
      EXPECT_EQ(result->stride, source->stride);
      EXPECT_EQ(result->resolution, dpi);
      // Source and result are released before the next row, so that the many large images do not
      // pile up.
      lua().run("src = nil; result = nil; collectgarbage('collect')");
    }
  }
}

// At 200 DPI the output is known: inner reddish pixels become gray, every
// other byte (fill bytes, the line-naming column) is the source's.
TEST_F(FringeRemovalCommand, StripsLandOnTheirLines) {
  for (std::uint32_t height : {3u, 400u, 401u, 1010u}) {
    SCOPED_TRACE("height " + std::to_string(height));
    BitmapData* source = fringe::makeImage(height, 200);
    lua().setGlobalBitmap("src", source);
    const BitmapData* result = run();
    ASSERT_NE(result, nullptr);
    // Wrong bytes are counted and checked once, so a misplaced strip gives one failure and not
    // thousands.
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
      const unsigned char* in = source->pixels + static_cast<std::size_t>(y) * fringe::kStride;
      const unsigned char* out = result->pixels + static_cast<std::size_t>(y) * fringe::kStride;
      for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(fringe::kStride); ++i) {
        // Three bytes to a pixel. Fill bytes at the end of a line get an x of kWidth or more and
        // so are expected unchanged.
        const std::uint32_t x = i / 3;
        const bool corrected =
            y > 0 && y + 1 < height && x < fringe::kWidth && fringe::isReddish(x);
        const unsigned char want = corrected ? 101 : in[i];
        if (out[i] != want) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u);
    lua().run("src = nil; result = nil; collectgarbage('collect')");
    lua().takeMessages();
  }
}

TEST_F(FringeRemovalCommand, LastReportedPercentCarriesAcrossRuns) {
  lua().setGlobalBitmap("small", fringe::makeImage(10, 300));
  lua().setGlobalBitmap("tall", fringe::makeImage(400, 300));
  run({"small"});
  EXPECT_EQ(lua().takeMessages(), (Messages{kOk}));
  run({"tall"});
  // A run leaves its last percent behind. The small run after it reports 0 because 0 differs from
  // 96, and the one after that stays silent because 0 was the last value sent.
  EXPECT_EQ(lastReportedPercent, 96);
  lua().takeMessages();
  run({"small"});
  EXPECT_EQ(lua().takeMessages(), (Messages{progress(0), kOk}));
  run({"small"});
  EXPECT_EQ(lua().takeMessages(), (Messages{kOk}));
}

TEST_F(FringeRemovalCommand, RefusesEveryFormatButRgb) {
  // The list runs from -1 to 9 and leaves out only 3.
  for (std::int32_t format : {-1, 0, 1, 2, 4, 5, 6, 7, 8, 9}) {
    lua().setGlobalBitmap("src", LuaHarness::makeRecord(8, 8, format, 32));
    EXPECT_EQ(run(), nullptr) << format;
    EXPECT_EQ(lua().takeMessages(), (Messages{kNotRgb})) << format;
  }
  lua().setGlobalBitmap("src", fringe::makeImage(4, 300));
  // A deleted bitmap is still a valid Lua object, so it passes the argument check and is turned
  // away by its format, with the same message.
  lua().run("src:Delete()");
  EXPECT_EQ(run(), nullptr);
  EXPECT_EQ(lua().takeMessages(), (Messages{kNotRgb}));
}

TEST_F(FringeRemovalCommand, WrongArgumentsRaiseWithoutMessages) {
  // io.stdout is a userdata of another type, so it gets past the first check and has to be caught
  // by the second.
  lua().run("n = 5; f = io.stdout");
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"n"}, "userdata expected, got number"},
      {{}, "userdata expected"},
      {{"f"}, "LBitmapData expected"},
  };
  for (const auto& c : cases) {
    LuaHarness::Call call = lua().call("FringeRemoval", c.args);
    EXPECT_NE(call.status, 0);
    EXPECT_NE(call.error.find(c.error), std::string::npos) << call.error;
    lua().drop(call);
  }
  EXPECT_TRUE(lua().takeMessages().empty());
}

TEST_F(FringeRemovalCommand, TheLastArgumentIsFiltered) {
  // The gray bitmap alone would be refused, so a result at all shows that it was not the one
  // taken.
  lua().setGlobalBitmap("gray", LuaHarness::makeRecord(4, 4, bfGray, 4));
  BitmapData* source = fringe::makeImage(12, 200);
  const std::vector<unsigned char> expected = fringe::filteredOnce(*source);
  lua().setGlobalBitmap("src", source);
  const BitmapData* result = run({"gray", "src"});
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(pixelsOf(*result), expected);
}

// Records that a script cannot make: fields that do not describe the pixel
// memory, or lines the filter would step through at the wrong size.
TEST_F(FringeRemovalCommand, RefusesLayoutsItCannotFilterSafely) {
  unsigned char dummy[64] = {};
  // Ten pixels take 30 bytes, or 32 when rounded up to 4, and only these two strides pass. 29
  // cannot hold the line; 31 and 36 can, but the filter would walk them with a different step. The
  // huge width has 2147483646 bytes to a line, which fits INT_MAX, but 24 times the width is
  // 17179869168 bits, beyond 32 bits. Width 0 passes both checks and is refused by the filter
  // itself, hence the bare FAIL.
  const struct {
    const char* what;
    std::uint32_t width, height;
    std::int32_t stride;
    bool nullPixels, fakeSize;
    std::string message;
  } cases[] = {
      {"stride holds the line", 10, 6, 30, false, false, kOk},
      {"stride rounded to 4", 10, 6, 32, false, false, kOk},
      {"no lines and no memory", 10, 0, 32, true, false, kOk},
      {"null pixels", 10, 6, 32, true, false, kInvalid},
      {"stride below a line", 10, 6, 29, false, false, kInvalid},
      {"negative stride", 10, 6, -32, false, false, kInvalid},
      {"stride 31: the filter would step 30", 10, 6, 31, false, false, kUnsupported},
      {"stride 36: the filter would step 32", 10, 6, 36, false, false, kUnsupported},
      {"bit count of a line beyond 32 bits", 715827882, 1, INT_MAX, false, true, kUnsupported},
      {"width 0: the filter refuses the strip", 0, 5, 0, false, false, kFail},
  };
  for (const auto& c : cases) {
    BitmapData* record = nullptr;
    if (c.fakeSize) {
      // Fields claim 2 GB; the command must refuse before reading any of it.
      record = new BitmapData;
      record->width = c.width;
      record->height = c.height;
      record->stride = c.stride;
      record->format = bfRGB;
      record->resolution = 300;
      record->pixels = dummy;
    } else {
      record = LuaHarness::makeRecord(c.width, c.height, bfRGB, c.stride);
    }
    if (c.nullPixels) {
      // The block is freed before the pointer is cleared; otherwise it would stay live and fail
      // the count in TearDown.
      GlobalFree(record->pixels);
      record->pixels = nullptr;
    }
    lua().setGlobalBitmap("src", record);
    lua().run("collectgarbage('collect')");  // the previous case's source
    const long live = FrTestLiveGlobalBlocks();
    const BitmapData* result = run();
    EXPECT_EQ(lua().takeMessages(), (Messages{c.message})) << c.what;
    EXPECT_EQ(result != nullptr, c.message == kOk) << c.what;
    lua().run("result = nil; collectgarbage('collect')");
    EXPECT_EQ(FrTestLiveGlobalBlocks(), live) << c.what;
    // `dummy` lies on the stack, and the record is still held by "src". The pointer must be gone
    // before that bitmap is collected, or its release would be handed memory that it does not own.
    if (c.fakeSize) record->pixels = nullptr;  // not the record's memory
  }
}

TEST_F(FringeRemovalCommand, MemoryFullAtEitherAllocationLeavesNothing) {
  lua().setGlobalBitmap("src", fringe::makeImage(20, 300));
  const long live = FrTestLiveGlobalBlocks();
  const unsigned long calls = FrTestGlobalAllocCalls();
  ASSERT_NE(run(), nullptr);
  // This count is why failing calls 1 and 2 below covers each allocation of a run; a third one
  // would need another round in the loop.
  EXPECT_EQ(FrTestGlobalAllocCalls() - calls, 2u) << "the record's block and its pixels";
  lua().run("result = nil; collectgarbage('collect')");
  lua().takeMessages();
  for (unsigned long nth : {1ul, 2ul}) {
    FrTestFailGlobalAlloc(nth, 0);
    EXPECT_EQ(run(), nullptr) << nth;
    // Disarmed at once, so that no later allocation is refused in place of one made by the run.
    FrTestFailGlobalAlloc(0, 0);
    EXPECT_EQ(lua().takeMessages(), (Messages{kMemoryFull})) << nth;
    lua().run("collectgarbage('collect')");
    EXPECT_EQ(FrTestLiveGlobalBlocks(), live) << nth;
  }
}

TEST_F(FringeRemovalCommand, CancellationBeforeTheFirstStrip) {
  createCancelEvent();
  lua().setGlobalBitmap("src", fringe::makeImage(1010, 300));
  const long live = FrTestLiveGlobalBlocks();
  // Set before the run, so the first poll finds it and not even one progress message goes out.
  SetEvent(g_cancelEvent);
  EXPECT_EQ(run(), nullptr);
  EXPECT_EQ(lua().takeMessages(), (Messages{kCancelled}));
  EXPECT_EQ(lastReportedPercent, 0);
  lua().run("collectgarbage('collect')");
  EXPECT_EQ(FrTestLiveGlobalBlocks(), live);
  // The poll reset the signal: the next run goes through.
  lua().setGlobalBitmap("small", fringe::makeImage(5, 300));
  EXPECT_NE(run({"small"}), nullptr);
  EXPECT_EQ(lua().takeMessages(), (Messages{kOk}));
}

TEST_F(FringeRemovalCommand, CancellationFromInsideCallBack) {
  createCancelEvent();
  // Takes the place of the harness's CallBack, so it has to append to `messages` itself for
  // takeMessages to see anything.
  lua().run(
      "function CallBack(m)\n"
      "  messages[#messages + 1] = m\n"
      "  if m == 'FringeRemoval:%10' then Signal() end\n"
      "end");
  lua().setGlobalBitmap("src", fringe::makeImage(1000, 300));
  const long live = FrTestLiveGlobalBlocks();
  EXPECT_EQ(run(), nullptr);
  // 10 % is the last progress sent: the signal raised inside that message is noticed before 12 %
  // would follow.
  EXPECT_EQ(lua().takeMessages(), concat(progressRange(2, 10, 2), {kCancelled}));
  lua().run("collectgarbage('collect')");
  EXPECT_EQ(FrTestLiveGlobalBlocks(), live);
}

// A CallBack that releases the source, or collects garbage while the
// argument is no longer on the script's side: the run reads no freed memory.
TEST_F(FringeRemovalCommand, SourceReleasedOrUnreferencedDuringTheRun) {
  // The source goes away in the middle of the run, from inside the 4 % message. The run must
  // notice when CallBack returns, since the pixel memory it was reading is gone.
  lua().run(
      "function CallBack(m)\n"
      "  messages[#messages + 1] = m\n"
      "  if m == 'FringeRemoval:%4' then src:Delete() end\n"
      "end");
  lua().setGlobalBitmap("src", fringe::makeImage(400, 300));
  EXPECT_EQ(run(), nullptr);
  EXPECT_EQ(lua().takeMessages(),
            concat(progressRange(2, 4, 2), {"FringeRemoval:FAIL - No image"}));

  // Here the script drops its only reference and collects at each message. The bitmap now lives
  // only through the call's own argument, and the run must finish as usual.
  lua().run(
      "function CallBack(m)\n"
      "  messages[#messages + 1] = m\n"
      "  src = nil; collectgarbage('collect')\n"
      "end");
  lua().setGlobalBitmap("src", fringe::makeImage(400, 300));
  EXPECT_NE(run(), nullptr);
  EXPECT_EQ(lua().takeMessages().back(), kOk);
}

// A CallBack that reaches the result on the command's own frame and deletes
// it: the run writes into no freed memory and fails as for the source.
TEST_F(FringeRemovalCommand, ResultReleasedDuringTheRun) {
  // Level 1 is CallBack itself and level 2 its caller, whose stack slots debug.getlocal can reach
  // even in a C function. Any userdata there other than the source is deleted. A level beyond the
  // call stack makes getlocal raise an error, but level 2 has been searched by then, and an error
  // in CallBack does not stop the run.
  lua().run(
      "function CallBack(m)\n"
      "  messages[#messages + 1] = m\n"
      "  if m ~= 'FringeRemoval:%4' then return end\n"
      "  for level = 2, 4 do\n"
      "    for i = 1, 8 do\n"
      "      local name, value = debug.getlocal(level, i)\n"
      "      if type(value) == 'userdata' and not rawequal(value, src) then value:Delete() end\n"
      "    end\n"
      "  end\n"
      "end");
  lua().setGlobalBitmap("src", fringe::makeImage(400, 300));
  EXPECT_EQ(run(), nullptr);
  EXPECT_EQ(lua().takeMessages(),
            concat(progressRange(2, 4, 2), {"FringeRemoval:FAIL - No image"}));
}

TEST_F(FringeRemovalCommand, MissingOrFailingCallBackDoesNotStopTheRun) {
  lua().setGlobalBitmap("src", fringe::makeImage(400, 300));
  // CallBack is missing, then raises an error, then is not a function at all. None of them records
  // messages, so only the result is checked.
  for (const char* callBack :
       {"CallBack = nil", "function CallBack(m) error('boom ' .. m) end", "CallBack = 42"}) {
    lua().run(callBack);
    EXPECT_NE(run(), nullptr) << callBack;
  }
}

}  // namespace
