// LBitmapDataTest.cpp: the LBitmapData script type driven through a Lua state:
// methods, emptied objects, argument errors, metamethods and the pixel
// methods on records that scripts cannot make.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "bitmap/LBitmapData.h"
#include "platform/test_hooks.h"
#include "testing/LuaHarness.h"

namespace {

// Each test gets its own Lua state through the harness, and the count of live global blocks ties
// the tests together: it is read before the body and compared after the state is gone. Tests that
// release records midway measure against the same baseline, so they must look at differences, not
// absolute counts.
class LBitmapDataTest : public ::testing::Test {
 protected:
  // The member initializer of lua_ has already built the harness by now, so whatever it holds at
  // that point is part of the baseline.
  void SetUp() override { baseline_ = FrTestLiveGlobalBlocks(); }
  void TearDown() override {
    // The harness has to go before the count is read; records still held by script globals would
    // otherwise look like leaks.
    lua_.reset();
    // Equality also catches a count below the baseline, which a record released twice could cause.
    EXPECT_EQ(FrTestLiveGlobalBlocks(), baseline_) << "global blocks leaked";
  }
  LuaHarness& lua() { return *lua_; }

  // Calls b:method(args...) and returns the call, checking that the stack
  // holds exactly the results.
  LuaHarness::Call method(const char* self, const char* name,
                          const std::vector<std::string>& args = {}) {
    LuaHarness::Call c = lua().callMethod(self, name, args);
    // Extra values left behind, or arguments popped once too often, show up here even when the
    // result itself is right.
    EXPECT_EQ(lua_gettop(lua().state()), c.stackBefore + c.results);
    return c;
  }

  // The single number result of b:method(), or -1 with a failure.
  double numberOf(const char* self, const char* name) {
    LuaHarness::Call c = method(self, name);
    // None of the expected getter values is negative, so -1 cannot be mistaken for a real answer.
    double value = -1;
    if (c.status == 0 && c.results == 1 && lua_isnumber(lua().state(), -1)) {
      value = lua_tonumber(lua().state(), -1);
    } else {
      ADD_FAILURE() << name << ": status " << c.status << " results " << c.results << " "
                    << c.error;
    }
    // Dropped on both paths, so a failed getter does not disturb the stack for the next one in a
    // loop.
    lua().drop(c);
    return value;
  }

  long baseline_ = 0;
  std::unique_ptr<LuaHarness> lua_ = std::make_unique<LuaHarness>();
};

TEST_F(LBitmapDataTest, GettersReadTheFieldsAsUnsignedNumbers) {
  lua().setGlobalBitmap("b", LuaHarness::makeRecord(10, 3, bfRGB, 32, 600));
  // INT_MIN + 4 is -2147483644 as a signed stride; read as unsigned it is 4294967296 - 2147483644
  // = 2147483652. The resolution has every bit set and must come back as 4294967295, not -1.
  lua().setGlobalBitmap("wide", LuaHarness::makeRecord(1, 0, bfGray, INT_MIN + 4, 0xFFFFFFFFu));
  const struct {
    const char* self;
    const char* method;
    double value;
  } cases[] = {
      {"b", "Width", 10},
      {"b", "Height", 3},
      {"b", "Stride", 32},
      {"b", "Resolution", 600},
      {"b", "Padding", 3},
      {"b", "Bpp", 24},
      {"wide", "Stride", 2147483652.0},
      {"wide", "Resolution", 4294967295.0},
      {"wide", "Bpp", 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numberOf(c.self, c.method), c.value) << c.self << ":" << c.method;
  }
}

TEST_F(LBitmapDataTest, KindTestsCompareTheFormatCode) {
  // The codes 4 and 0 must answer false to all four tests, so no predicate may act as the
  // catch-all for formats the others reject.
  const struct {
    std::int32_t format;
    bool rgb, gray, indexed, bw;
  } cases[] = {
      {bfRGB, true, false, false, false},  {4, false, false, false, false},
      {bfGray, false, true, false, false}, {bfIndexed, false, false, true, false},
      {bfBW, false, false, false, true},   {0, false, false, false, false},
  };
  for (const auto& c : cases) {
    lua().setGlobalBitmap("b", LuaHarness::makeRecord(2, 2, c.format, 8));
    const std::pair<const char*, bool> tests[] = {
        {"IsRGB", c.rgb}, {"IsGray", c.gray}, {"IsIndexed", c.indexed}, {"IsBW", c.bw}};
    for (const auto& [name, expected] : tests) {
      LuaHarness::Call call = method("b", name);
      ASSERT_EQ(call.results, 1) << name << " " << call.error;
      // Checked separately because lua_toboolean also turns nil into false, which would hide a
      // missing answer.
      ASSERT_TRUE(lua_isboolean(lua().state(), -1));
      EXPECT_EQ(lua_toboolean(lua().state(), -1) != 0, expected) << name << " of " << c.format;
      lua().drop(call);
    }
  }
}

TEST_F(LBitmapDataTest, EmptiedObjectAnswersNothingAndReleasesOnce) {
  lua().setGlobalBitmap("b", LuaHarness::makeRecord(4, 4, bfRGB, 12));
  // Taken while the record is still there, to be compared with the text after Delete.
  lua().run("before = tostring(b)");
  // One record accounts for two global blocks, the unit that the counts in these tests are built
  // on.
  EXPECT_EQ(FrTestLiveGlobalBlocks() - baseline_, 2);
  LuaHarness::Call del = method("b", "Delete");
  EXPECT_EQ(del.status, 0) << del.error;
  EXPECT_EQ(del.results, 0);
  EXPECT_EQ(FrTestLiveGlobalBlocks() - baseline_, 0);
  // The Lua object outlives its record: the global still exists but no longer leads to one.
  EXPECT_EQ(lua().globalRecord("b"), nullptr);

  // Delete is in the list too, so a second Delete must be a quiet no-op rather than an error or
  // another release.
  for (const char* name : {"Width", "Height", "Padding", "Stride", "Bpp", "Resolution", "IsRGB",
                           "IsGray", "IsIndexed", "IsBW", "Delete"}) {
    LuaHarness::Call c = method("b", name);
    EXPECT_EQ(c.status, 0) << name << " " << c.error;
    EXPECT_EQ(c.results, 0) << name;
    lua().drop(c);
  }
  // The getters stay silent on an emptied object, unlike GetColor and IsEqual, which report that
  // there is no image.
  EXPECT_TRUE(lua().takeMessages().empty());

  lua().run("after = tostring(b)");
  lua().run("assert(before == after and before:match('^LBitmapData: '), before .. ' / ' .. after)");
  lua().run("b = nil; collectgarbage('collect')");  // the collector releases nothing more
}

TEST_F(LBitmapDataTest, PixelMethodsReportNoImageForAnEmptiedObject) {
  lua().setGlobalBitmap("full", LuaHarness::makeRecord(4, 4, bfRGB, 12));
  lua().setGlobalBitmap("empty", LuaHarness::makeRecord(4, 4, bfRGB, 12));
  lua().run("empty:Delete()");

  // method() takes its arguments as names of Lua globals, so even a plain zero needs a global to
  // stand in.
  lua().run("zero = 0");
  LuaHarness::Call get = method("empty", "GetColor", {"zero", "zero"});
  EXPECT_EQ(get.status, 0) << get.error;
  EXPECT_EQ(get.results, 0) << get.error;
  lua().drop(get);
  EXPECT_EQ(lua().takeMessages(),
            std::vector<std::string>{"Error in function GetColor - No image"});

  // Either side may be the empty one. IsEqual still returns a real false along with its message,
  // where GetColor returns nothing.
  for (const auto& [self, other] : {std::pair{"empty", "full"}, std::pair{"full", "empty"}}) {
    LuaHarness::Call eq = method(self, "IsEqual", {other});
    ASSERT_EQ(eq.results, 1) << eq.error;
    EXPECT_TRUE(lua_isboolean(lua().state(), -1));
    EXPECT_FALSE(lua_toboolean(lua().state(), -1));
    lua().drop(eq);
    EXPECT_EQ(lua().takeMessages(),
              std::vector<std::string>{"Error in function IsEqual - No image"});
  }
}

TEST_F(LBitmapDataTest, WrongArgumentsRaiseTheArgumentError) {
  lua().setGlobalBitmap("b", LuaHarness::makeRecord(4, 4, bfRGB, 12));
  // io.stdout is a userdata of another type: it gets past the check for userdata and must be
  // stopped by the check for LBitmapData.
  lua().run("n = 5; s = 'x'; f = io.stdout; t = {}");
  // Coordinates are checked before the object. In b:GetColor(1) the only values are the object and
  // 1, so the object lands where a coordinate is read, hence "got userdata".
  const struct {
    const char* chunk;
    const char* error;
  } cases[] = {
      {"b.Width(n)", "userdata expected, got number"},
      {"b.Width(f)", "LBitmapData expected"},
      {"b.Width()", "userdata expected, got no value"},
      {"b:Delete(n)", "userdata expected, got number"},  // Delete checks the top value
      {"b:IsEqual()", "userdata expected, got no value"},
      {"b:IsEqual(t)", "userdata expected, got table"},
      {"b:GetColor(1, s)", "number expected, got string"},
      {"b:GetColor(1)", "number expected, got userdata"},
      {"b.GetColor()", "number expected, got no value"},
      {"b.GetColor(f, 0, 0)", "LBitmapData expected"},
  };
  for (const auto& c : cases) {
    lua_State* L = lua().state();
    const int top = lua_gettop(L);
    // luaL_dostring yields 1 on an error and leaves the message on top of the stack; the
    // lua_settop below removes it again.
    ASSERT_EQ(luaL_dostring(L, c.chunk), 1) << c.chunk;
    const std::string error = lua_tostring(L, -1);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.chunk << " -> " << error;
    lua_settop(L, top);
  }
  EXPECT_NE(lua().globalRecord("b"), nullptr) << "a failed Delete must not release";
}

TEST_F(LBitmapDataTest, CollectorReleasesTheRecordExactlyOnce) {
  lua().setGlobalBitmap("b", LuaHarness::makeRecord(4, 4, bfRGB, 12));
  lua().setGlobalBitmap("c", LuaHarness::makeRecord(4, 4, bfRGB, 12));
  EXPECT_EQ(FrTestLiveGlobalBlocks() - baseline_, 4);
  // __gc reached through the metatable, twice, then by the collector.
  lua().run(
      "local gc = getmetatable(b).__gc\n"
      "gc(c); gc(c)\n"
      "assert(c:Width() == nil)");
  // Only the two blocks of c are gone. The second gc(c) met an emptied object, and b was used only
  // to reach the metatable.
  EXPECT_EQ(FrTestLiveGlobalBlocks() - baseline_, 2);
  lua().run("b = nil; c = nil; collectgarbage('collect')");
  EXPECT_EQ(FrTestLiveGlobalBlocks() - baseline_, 0);
}

TEST_F(LBitmapDataTest, GetColorReadsThePixelOrRefusesWhatItCannotRead) {
  lua_State* L = lua().state();
  // A row is 3 * 3 = 9 bytes in a stride of 12, so pixel (2, 1) starts at 1 * 12 + 2 * 3 = 18,
  // written below as 12 + 6.
  BitmapData* rgb = LuaHarness::makeRecord(3, 2, bfRGB, 12);
  rgb->pixels[12 + 6] = 10;  // pixel (2, 1)
  rgb->pixels[12 + 7] = 20;
  rgb->pixels[12 + 8] = 30;
  lua().setGlobalBitmap("rgb", rgb);
  // The leftmost pixel is the highest bit of a byte: 0x80 in byte 0 sets x = 0, and 0x40 in byte 1
  // sets x = 8 + 1 = 9. Set bits read as 255, and x = 8 stays 0.
  BitmapData* bw = LuaHarness::makeRecord(16, 1, bfBW, 4);
  bw->pixels[0] = 0x80;
  bw->pixels[1] = 0x40;
  lua().setGlobalBitmap("bw", bw);
  BitmapData* nulled = LuaHarness::makeRecord(3, 2, bfRGB, 12);
  // Freed by hand, since the record can no longer reach the block once the pointer is null and the
  // teardown count would stay too high.
  GlobalFree(nulled->pixels);
  nulled->pixels = nullptr;
  lua().setGlobalBitmap("nulled", nulled);
  // Two rows of 8 make 16 bytes, while pixel (2, 1) would cover offsets 14 to 16, one past the
  // end.
  lua().setGlobalBitmap("short", LuaHarness::makeRecord(3, 2, bfRGB, 8));  // stride < 9
  lua().setGlobalBitmap("b32", LuaHarness::makeRecord(3, 2, 0, 12));       // 32-bit, not read
  lua().setGlobalBitmap("noread", LuaHarness::makeRecord(3, 2, 0, 0));     // 32-bit, no bytes

  // 4294967298 is 2^32 + 2: cut to 32 bits before the range check it would become 2, a valid
  // column, so the check has to see the full number.
  const struct {
    const char* self;
    double x, y;
    std::vector<double> rgb;  // empty: no value and the message
    const char* message;
  } cases[] = {
      {"rgb", 2, 1, {10, 20, 30}, nullptr},
      {"rgb", 0, 0, {0, 0, 0}, nullptr},
      {"bw", 0, 0, {255, 255, 255}, nullptr},
      {"bw", 9, 0, {255, 255, 255}, nullptr},
      {"bw", 8, 0, {0, 0, 0}, nullptr},
      {"b32", 2, 1, {0, 0, 0}, nullptr},
      {"rgb", 3, 0, {}, "Position outside the image"},
      {"rgb", 0, 2, {}, "Position outside the image"},
      {"rgb", -1, 0, {}, "Position outside the image"},
      {"rgb", 0, -1, {}, "Position outside the image"},
      {"rgb", 4294967298.0, 0, {}, "Position outside the image"},
      {"nulled", 0, 0, {}, "Unreadable image"},
      {"short", 2, 1, {}, "Unreadable image"},
      {"noread", 1, 1, {}, "Unreadable image"},
  };
  for (const auto& c : cases) {
    lua_pushnumber(L, c.x);
    lua_setglobal(L, "x");
    lua_pushnumber(L, c.y);
    lua_setglobal(L, "y");
    LuaHarness::Call call = method(c.self, "GetColor", {"x", "y"});
    ASSERT_EQ(call.status, 0) << call.error;
    const std::string where =
        std::string(c.self) + " " + std::to_string(c.x) + "," + std::to_string(c.y);
    if (c.rgb.empty()) {
      EXPECT_EQ(call.results, 0) << where;
      EXPECT_EQ(lua().takeMessages(),
                std::vector<std::string>{std::string("Error in function GetColor - ") + c.message})
          << where;
    } else {
      ASSERT_EQ(call.results, 1) << where;
      ASSERT_TRUE(lua_istable(L, -1)) << where;
      EXPECT_EQ(lua_objlen(L, -1), 3u) << where;
      for (int k = 1; k <= 3; ++k) {
        // Pushes the component above the table; the pop after it brings the table back to -1 for
        // the next round.
        lua_rawgeti(L, -1, k);
        EXPECT_EQ(lua_tonumber(L, -1), c.rgb[k - 1]) << where << " [" << k << "]";
        lua_pop(L, 1);
      }
      EXPECT_TRUE(lua().takeMessages().empty()) << where;
    }
    lua().drop(call);
  }
}

// A script-made temporary is referenced only by GetColor's arguments, which
// GetColor pops: a collection while it builds its result must find nothing
// of the record still in use.
TEST_F(LBitmapDataTest, GetColorOnATemporaryObjectUnderConstantCollection) {
  lua_State* L = lua().state();
  // The object is returned without being stored anywhere, so the stack slots of the call are its
  // only references.
  lua_register(L, "Make", [](lua_State* S) -> int {
    BitmapData* record = LuaHarness::makeRecord(2, 2, bfRGB, 8);
    record->pixels[0] = 10;
    pushBitmapData(S, record);
    return 1;
  });
  // A pause of 0 starts a new cycle at once and the huge step multiplier makes each step do a
  // great deal of work, so collection is likely to fall inside GetColor. The closing 200s are
  // Lua's defaults.
  lua().run(
      "collectgarbage('setpause', 0)\n"
      "collectgarbage('setstepmul', 1000000)\n"
      "for i = 1, 50 do assert(Make():GetColor(0, 0)[1] == 10) end\n"
      "collectgarbage('setpause', 200)\n"
      "collectgarbage('setstepmul', 200)");
}

TEST_F(LBitmapDataTest, IsEqualComparesReceiverWithArgument) {
  BitmapData* a = LuaHarness::makeRecord(2, 1, bfIndexed, 4);
  a->palette.count = 1;
  BitmapData* b = new BitmapData(*a);
  b->palette.count = 2;
  b->palette.entries[1][0] = 5;
  lua().setGlobalBitmap("a", a);
  lua().setGlobalBitmap("b", b);
  // Only the receiver's palette count decides how many entries are compared. a has one entry,
  // which b shares, so a equals b; b has two, and its entry 1 differs from a's, so b does not
  // equal a.
  const struct {
    const char* self;
    const char* other;
    bool equal;
  } cases[] = {{"a", "a", true}, {"a", "b", true}, {"b", "a", false}};
  for (const auto& c : cases) {
    LuaHarness::Call call = method(c.self, "IsEqual", {c.other});
    ASSERT_EQ(call.results, 1) << call.error;
    EXPECT_EQ(lua_toboolean(lua().state(), -1) != 0, c.equal)
        << c.self << ":IsEqual(" << c.other << ")";
    lua().drop(call);
  }
  EXPECT_TRUE(lua().takeMessages().empty());
}

TEST_F(LBitmapDataTest, PushedObjectsShareTheRegisteredMetatable) {
  lua_State* L = lua().state();
  const int top = lua_gettop(L);
  EXPECT_EQ(pushBitmapData(L, nullptr), nullptr);
  EXPECT_EQ(lua_gettop(L), top) << "a null record pushes nothing";
  BitmapBox* box = pushBitmapData(L, LuaHarness::makeRecord(1, 1, bfRGB, 4));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(boxFormat(box), bfRGB);
  EXPECT_EQ(checkBitmapBox(L, -1), box);
  lua_getmetatable(L, -1);
  luaL_getmetatable(L, "LBitmapData");
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  // Drops both metatables and keeps the object, which lua_setglobal then pops, so the stack is
  // back at top.
  lua_settop(L, top + 1);
  lua_setglobal(L, "old");
  install_bitmap_type(L);  // a second install reuses the table
  EXPECT_EQ(lua_gettop(L), top);
  lua().run("assert(old:Width() == 1 and tostring(old):match('^LBitmapData: '))");
  // The global old still refers to the object, so box stays valid after the release and can be
  // asked for its format.
  releaseBitmapBox(box);
  EXPECT_EQ(boxFormat(box), -1);
}

}  // namespace
