// LifetimeTest.cpp: every way a script can end an LBitmapData object's life,
// in every order. Each case runs in a fresh interpreter that is closed at
// the end, objects still alive included; then every record must have been
// released exactly once: the live global blocks are back where they were
// and no release was refused as a second one.
#include <gtest/gtest.h>

#include <string>

#include "plugin/HostMessages.h"
#include "testing/PluginState.h"

namespace reliability {
namespace {

struct LifetimeCase {
  const char* name;
  const char* chunk;  // globals b (an RGB page) and gray; gc is its __gc
};

const LifetimeCase kCases[] = {
    {"DeleteTwice", "b:Delete() b:Delete()"},
    {"DeleteThenCollect", "b:Delete() b = nil collectgarbage()"},
    {"GcByHandTwice", "gc(b) gc(b)"},
    {"GcByHandThenCollect", "gc(b) b = nil collectgarbage()"},
    {"GcByHandThenDelete", "gc(b) b:Delete() gc(b)"},
    {"MethodsAfterDelete",
     "b:Delete()"
     " for _, m in ipairs({'Width', 'Height', 'Padding', 'Stride', 'Bpp', 'Resolution',"
     "   'IsRGB', 'IsGray', 'IsIndexed', 'IsBW'}) do"
     "   assert(select('#', b[m](b)) == 0, m) end"
     " assert(b:GetColor(0, 0) == nil and b:IsEqual(gray) == false and gray:IsEqual(b) == false)"
     " assert(FringeRemoval(b) == nil) assert(tostring(b):find('LBitmapData: ', 1, true))"},
    {"MethodsAfterGcByHand",
     "gc(b) assert(b:Width() == nil and b:GetColor(1, 1) == nil and FringeRemoval(b) == nil)"},
    {"ResultDeletedTwice", "local r = assert(FringeRemoval(b)) r:Delete() r:Delete()"},
    {"ResultGcByHandTwiceThenCollect",
     "local r = assert(FringeRemoval(b)) gc(r) gc(r) r = nil collectgarbage()"},
    {"ResultsAliveAtClose",
     "r1 = assert(FringeRemoval(b)) r2 = assert(FringeRemoval(r1)) keep = {b, r1, r2}"},
    {"EmptiedAliveAtClose", "r = assert(FringeRemoval(b)) r:Delete() b:Delete()"},
    {"ResultCollectedWhileUnreferenced",
     "for i = 1, 20 do FringeRemoval(b) end collectgarbage() assert(FringeRemoval(b))"},
    {"SourceDeletedByCallBack",
     "CallBack = function(m) if m:find(':%', 1, true) then b:Delete() end end"
     " assert(FringeRemoval(b) == nil) assert(b:Width() == nil)"},
    {"CollectionInsideCallBack",
     "CallBack = function() collectgarbage() end local r = assert(FringeRemoval(b))"
     " b = nil collectgarbage() assert(r:Width() == 15)"},
    {"NestedRunFromCallBack",
     "local inner CallBack = function() if inner == nil then inner = false inner = "
     "FringeRemoval(b) end end"
     " local outer = assert(FringeRemoval(b)) assert(inner and outer:IsEqual(inner) and inner ~= "
     "outer)"},
    {"DeleteOfAnotherObjectThroughExtraArgument",
     "b:Delete(gray) assert(b:Width() == 15 and gray:Width() == nil)"},
};

class Lifetime : public ::testing::TestWithParam<LifetimeCase> {
 protected:
  static void SetUpTestSuite() {
    // A first run builds the loggers, which live as long as the process.
    PluginState lua;
    lua.SetGlobalBitmap("b", MakeFringePage(15, 12, 200));
    ASSERT_EQ(lua.Run("assert(FringeRemoval(b))"), 0);
  }
};

TEST_P(Lifetime, EveryRecordIsReleasedExactlyOnce) {
  const LifetimeCase& c = GetParam();
  const Accounting baseline = Accounting::Now();
  {
    PluginState lua;
    lua.SetGlobalBitmap("b", MakeFringePage(15, 12, 200));
    lua.SetGlobalBitmap("gray", MakeRecord(4, 4, bfGray, 4, 200));
    ASSERT_EQ(lua.Run("gc = debug.getmetatable(b).__gc"), 0);
    // Every run sends its first percentage, so a CallBack sees one.
    lastReportedPercent = -1;
    char error[512] = "";
    EXPECT_EQ(lua.Run(c.chunk, error, sizeof error), 0) << error;
  }
  EXPECT_EQ(Accounting::Now(), baseline);
}

INSTANTIATE_TEST_SUITE_P(Reliability, Lifetime, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LifetimeCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace reliability
