// ScriptFunctionsTest.cpp: the host's script functions seen from Lua and
// checked natively, in a host opened on the stub module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <lua.hpp>

#include "bitmap/LBitmapData.h"
#include "host/Host.h"
#include "host/Records.h"
#include "testing/ScratchDir.h"

namespace {

// Opens a host on the stub module for each test and drives its script functions both ways: Lua
// chunks go in through Run, and Record and HasBitmapMetatable then look at the resulting objects
// from C++. SetUp must succeed before a helper is used, because they all work on the state it
// takes from the host. Tests and chunks share data through Lua globals such as B, OutPath and
// MissingPath, so a value made in one Run call is still there in the next.
class ScriptFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure here ends SetUp before the state is fetched, and gtest then skips the test
    // body.
    ASSERT_TRUE(host_.Open(FR_TEST_STUB_PLUGIN, &error)) << error;
    L_ = host_.State();
    // A folder of this test's own: the fixture's tests run in parallel.
    outPath_ = (scratch_ / "script_functions_out.pgm").string();
    // The fixture never creates this file, so loading it is the expected failure.
    missingPath_ = (scratch_ / "script_functions_missing.ppm").string();
    lua_pushstring(L_, outPath_.c_str());
    lua_setfield(L_, LUA_GLOBALSINDEX, "OutPath");
    lua_pushstring(L_, missingPath_.c_str());
    lua_setfield(L_, LUA_GLOBALSINDEX, "MissingPath");
  }
  // The result is ignored, since many tests never save and leave nothing to remove.
  void TearDown() override { std::remove(outPath_.c_str()); }

  // Runs a chunk; "" when it ran, else its error message.
  std::string Run(const std::string& chunk) {
    // Loading and running both leave an error message on top of the stack when they fail, so one
    // path below serves syntax errors and runtime errors alike.
    if (luaL_loadstring(L_, chunk.c_str()) == 0 && lua_pcall(L_, 0, 0, 0) == 0) return "";
    // Copied before the pop, because Lua may collect the string once it is off the stack.
    std::string message = lua_tostring(L_, -1);
    lua_pop(L_, 1);
    return message;
  }

  // The record of the LBitmapData object in a global.
  BitmapData* Record(const char* global) {
    // The pointer stays usable after the pop only because the global still refers to the object.
    // Once a chunk assigns that global again, the object may be collected, so fetch the record
    // anew. A global that is not a userdata gives null.
    lua_getfield(L_, LUA_GLOBALSINDEX, global);
    auto* box = static_cast<BitmapBox*>(lua_touserdata(L_, -1));
    lua_pop(L_, 1);
    return box != nullptr ? box->record : nullptr;
  }

  bool HasBitmapMetatable(const char* global) {
    lua_getfield(L_, LUA_GLOBALSINDEX, global);
    // When there is no metatable, lua_getmetatable pushes nothing. The check of has below then
    // keeps lua_rawequal from comparing the value itself with the registered metatable.
    const bool has = lua_getmetatable(L_, -1) != 0;
    luaL_getmetatable(L_, FR_LBITMAPDATA);
    const bool same = has && lua_rawequal(L_, -1, -2);
    // The number of pushed values varies, so the whole stack is cleared. Call this only when
    // nothing on the stack is still needed.
    lua_settop(L_, 0);
    return same;
  }

  fr::host::Host host_;
  lua_State* L_ = nullptr;
  fixtures::ScratchDir scratch_;
  std::string outPath_;
  std::string missingPath_;
};

// Each function leaves exactly its results: the caller's stack is the
// arguments' place plus the results, on success and on expected failure.
TEST_F(ScriptFunctionsTest, EveryFunctionLeavesExactlyItsResults) {
  ASSERT_EQ(Run("B = CreateBitmap(4, 2, 5) Indexed = CreateBitmap(2, 2, 8)"), "");
  struct Call {
    const char* chunk;  // returns the function, then its arguments
    int results;
  };
  // The rows run in order and depend on it: the save to OutPath must come before the load of
  // OutPath. The rows with two results are the expected failures, which return nil and a message.
  const Call calls[] = {
      {"return CreateBitmap, 3, 2, 3", 1},
      {"return CreateBitmap, 3, 2, 3, 300, 12", 1},
      {"return WriteBytes, B, 0, 'abc'", 0},
      {"return ReadBytes, B, 1, 2", 1},
      {"return SetPalette, Indexed, {{1, 2, 3}}", 0},
      {"return SaveBitmap, B, OutPath", 1},
      {"return LoadBitmap, OutPath", 1},
      {"return LoadBitmap, MissingPath", 2},
      {"return SaveBitmap, Indexed, OutPath", 2},
      {"return CallBack, 'hello'", 0},
      {"return CallBack", 0},
      {"return RequestCancel", 1},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.chunk);
    lua_pushliteral(L_, "below");  // must survive every call
    const int base = lua_gettop(L_);
    ASSERT_EQ(luaL_loadstring(L_, c.chunk), 0);
    // Leaves the function and its arguments directly above the marker, ready for the next call.
    lua_call(L_, 0, LUA_MULTRET);
    // The argument count is what lies above the marker, less the function. For "CreateBitmap, 3,
    // 2, 3" base is 1 and the top is 5, which gives 3.
    lua_call(L_, lua_gettop(L_) - base - 1, LUA_MULTRET);
    EXPECT_EQ(lua_gettop(L_) - base, c.results);
    EXPECT_STREQ(lua_tostring(L_, base), "below");
    lua_settop(L_, 0);
  }
  // The way the plug-in calls CallBack: a chunk run in protected mode.
  ASSERT_EQ(luaL_loadstring(L_, "CallBack('FringeRemoval:%42')"), 0);
  ASSERT_EQ(lua_pcall(L_, 0, LUA_MULTRET, 0), 0);
  EXPECT_EQ(lua_gettop(L_), 0);
}

TEST_F(ScriptFunctionsTest, CreateBitmapMakesAZeroFilledRecordWithTheDefaultStride) {
  struct Shape {
    int width, height, format;
    std::int32_t stride;
  };
  // Rows are padded to a multiple of four bytes. Width 10 in format 3 needs 30 bytes and gets 32,
  // while width 4 needs exactly 12. Format 6 packs eight pixels to a byte, so 33 pixels take 5
  // bytes, padded to 8. Formats 7, 9 and -1 are accepted with stride 0, and a height of 0 leaves
  // the stride at 12.
  const Shape shapes[] = {
      {10, 2, 3, 32}, {10, 2, 4, 32}, {1, 1, 0, 4},  {3, 1, 2, 12}, {5, 3, 5, 8},
      {5, 3, 8, 8},   {10, 2, 6, 4},  {33, 1, 6, 8}, {7, 1, 7, 0},  {7, 1, 9, 0},
      {7, 1, -1, 0},  {0, 5, 3, 0},   {4, 0, 3, 12},
  };
  for (const Shape& s : shapes) {
    const std::string chunk = "B = CreateBitmap(" + std::to_string(s.width) + ", " +
                              std::to_string(s.height) + ", " + std::to_string(s.format) + ")";
    SCOPED_TRACE(chunk);
    ASSERT_EQ(Run(chunk), "");
    const BitmapData* record = Record("B");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->width, static_cast<std::uint32_t>(s.width));
    EXPECT_EQ(record->height, static_cast<std::uint32_t>(s.height));
    EXPECT_EQ(record->format, s.format);
    EXPECT_EQ(record->stride, s.stride);
    EXPECT_EQ(record->resolution, 0u);
    EXPECT_EQ(record->palette.count, 0u);
    EXPECT_EQ(record->paletteExtra, 0u);
    // Holds for the shapes with no pixel bytes too: a stride or height of 0 must still give a
    // non-null pointer.
    ASSERT_NE(record->pixels, nullptr);
    // Covers the row padding as well as the pixels: the first shape compares 32 * 2 = 64 bytes.
    const std::string zeros(static_cast<std::size_t>(s.stride) * s.height, '\0');
    EXPECT_EQ(std::memcmp(record->pixels, zeros.data(), zeros.size()), 0);
    EXPECT_TRUE(HasBitmapMetatable("B"));
  }
  // The fifth argument replaces the default stride, which would be 12 for four pixels of three
  // bytes.
  ASSERT_EQ(Run("B = CreateBitmap(4, 2, 3, 300, 16)"), "");
  const BitmapData* explicitly = Record("B");
  ASSERT_NE(explicitly, nullptr);
  EXPECT_EQ(explicitly->resolution, 300u);
  EXPECT_EQ(explicitly->stride, 16);
}

// A refused call raises the argument error and touches nothing.
TEST_F(ScriptFunctionsTest, WrongArgumentsRaiseTheArgumentErrorAndChangeNothing) {
  // B has two rows of stride 4, so 8 bytes, and the offsets in the table below are chosen around
  // that size. Many is one entry over the palette's 256.
  ASSERT_EQ(Run("B = CreateBitmap(2, 2, 5) D = CreateBitmap(1, 1, 5)"
                " Many = {} for i = 1, 257 do Many[i] = {0, 0, 0} end"),
            "");
  // D is emptied as the plug-in's Delete leaves an object.
  lua_getfield(L_, LUA_GLOBALSINDEX, "D");
  auto* emptied = static_cast<BitmapBox*>(lua_touserdata(L_, -1));
  lua_pop(L_, 1);
  ASSERT_NE(emptied, nullptr);
  fr::host::FreeRecord(emptied->record);
  // The object's __gc releases any record it still finds, so without this the block would be freed
  // a second time.
  emptied->record = nullptr;

  struct Case {
    const char* call;
    const char* message;
  };
  // The argument number tells which check refused the call. Offset 8 is the end of B and valid in
  // itself, so ReadBytes(B, 8, 1) blames the count, while offset 9 is blamed even with nothing to
  // copy. A stride of 29 is one short of the 30 bytes that ten pixels need.
  const Case cases[] = {
      {"CreateBitmap(-1, 1, 3)", "bad argument #1 to 'CreateBitmap'"},
      {"CreateBitmap(1.5, 1, 3)", "bad argument #1 to 'CreateBitmap'"},
      {"CreateBitmap(0/0, 1, 3)", "bad argument #1 to 'CreateBitmap'"},
      {"CreateBitmap('x', 1, 3)", "bad argument #1 to 'CreateBitmap' (number expected"},
      {"CreateBitmap(1, -1, 3)", "bad argument #2 to 'CreateBitmap'"},
      {"CreateBitmap(1, 2^32, 3)", "bad argument #2 to 'CreateBitmap'"},
      {"CreateBitmap(1, 1)", "bad argument #3 to 'CreateBitmap'"},
      {"CreateBitmap(1, 1, 2^31)", "bad argument #3 to 'CreateBitmap'"},
      {"CreateBitmap(1, 1, 3, -300)", "bad argument #4 to 'CreateBitmap'"},
      {"CreateBitmap(10, 1, 3, 0, -4)", "bad argument #5 to 'CreateBitmap'"},
      {"CreateBitmap(10, 1, 3, 0, 29)", "bad argument #5 to 'CreateBitmap' (whole number from 30"},
      {"CreateBitmap(65536, 65536, 3)", "bad argument #2 to 'CreateBitmap' (bitmap too large"},
      {"CreateBitmap(2^32 - 1, 1, 0)", "bad argument #1 to 'CreateBitmap' (width too large"},
      {"WriteBytes(B, 7, 'xy')", "bad argument #3 to 'WriteBytes'"},
      {"WriteBytes(B, 9, '')", "bad argument #2 to 'WriteBytes'"},
      {"WriteBytes(B, -1, 'x')", "bad argument #2 to 'WriteBytes'"},
      {"WriteBytes(B, 0)", "bad argument #3 to 'WriteBytes'"},
      {"WriteBytes({}, 0, 'x')", "bad argument #1 to 'WriteBytes' (LBitmapData expected"},
      {"WriteBytes(D, 0, '')", "bad argument #1 to 'WriteBytes' (bitmap has no image"},
      {"ReadBytes(B, 0, 9)", "bad argument #3 to 'ReadBytes'"},
      {"ReadBytes(B, 8, 1)", "bad argument #3 to 'ReadBytes'"},
      {"ReadBytes(B, 9, 0)", "bad argument #2 to 'ReadBytes'"},
      {"ReadBytes(B, 0, -1)", "bad argument #3 to 'ReadBytes'"},
      {"ReadBytes(io.stdout, 0, 1)", "bad argument #1 to 'ReadBytes' (LBitmapData expected"},
      {"SetPalette(B, 'x')", "bad argument #2 to 'SetPalette' (table expected"},
      {"SetPalette(B, Many)", "bad argument #2 to 'SetPalette' (at most 256 entries"},
      {"SetPalette(B, {{1, 2}})", "bad argument #2 to 'SetPalette' (entry 1 needs"},
      {"SetPalette(B, {{1, 2, 3}, {0, 0, 256}})", "bad argument #2 to 'SetPalette' (entry 2 needs"},
      {"SetPalette(B, {{1, 2, '3'}})", "bad argument #2 to 'SetPalette' (entry 1 needs"},
      {"SetPalette(B, {{1, 2, 3}, 7})", "bad argument #2 to 'SetPalette' (entry 2 is not a table"},
      {"SetPalette(D, {})", "bad argument #1 to 'SetPalette' (bitmap has no image"},
      {"LoadBitmap()", "bad argument #1 to 'LoadBitmap'"},
      {"LoadBitmap('x.pgm', -1)", "bad argument #2 to 'LoadBitmap'"},
      {"LoadBitmap('x.pgm', 1.5)", "bad argument #2 to 'LoadBitmap'"},
      {"LoadBitmap('x.pgm', 'many')", "bad argument #2 to 'LoadBitmap'"},
      {"SaveBitmap(B)", "bad argument #2 to 'SaveBitmap'"},
      {"SaveBitmap(1, 'x.pgm')", "bad argument #1 to 'SaveBitmap'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string message = Run(c.call);
    // Only the fragment has to occur, so the text Lua puts around it, such as the chunk's
    // position, does not matter.
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  const BitmapData* record = Record("B");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::memcmp(record->pixels, "\0\0\0\0\0\0\0\0", 8), 0);
  // Also covers the list whose second entry is bad: its valid first entry must not have been
  // counted.
  EXPECT_EQ(record->palette.count, 0u);
}

TEST_F(ScriptFunctionsTest, WriteBytesAndReadBytesCopyThroughThePixelMemory) {
  // The doubled backslashes leave the escapes to Lua, which reads them as decimal. The write at
  // offset 6 replaces bytes 7 and 8 with "yz", and offset 8, just past the last byte, is legal for
  // an empty copy.
  ASSERT_EQ(Run("B = CreateBitmap(2, 2, 5)\n"
                "WriteBytes(B, 0, '\\1\\2\\3\\4\\5\\6\\7\\8')\n"
                "WriteBytes(B, 6, 'yz')\n"
                "WriteBytes(B, 8, '')\n"
                "All, Tail, None = ReadBytes(B, 0, 8), ReadBytes(B, 5, 3), ReadBytes(B, 8, 0)"),
            "");
  const BitmapData* record = Record("B");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::memcmp(record->pixels, "\1\2\3\4\5\6yz", 8), 0);
  EXPECT_EQ(Run("assert(All == '\\1\\2\\3\\4\\5\\6yz', All)\n"
                "assert(Tail == '\\6yz', Tail)\n"
                "assert(None == '')"),
            "");
}

TEST_F(ScriptFunctionsTest, SetPaletteSetsExactlyTheListedEntries) {
  ASSERT_EQ(Run("P = CreateBitmap(2, 1, 8)\n"
                "SetPalette(P, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}})"),
            "");
  const BitmapData* record = Record("P");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->palette.count, 3u);
  // C++ reads these escapes as octal: \10 and \11 are the bytes 8 and 9.
  EXPECT_EQ(std::memcmp(record->palette.entries, "\1\2\3\4\5\6\7\10\11", 9), 0);
  ASSERT_EQ(Run("SetPalette(P, {{10, 11, 12}})"), "");
  EXPECT_EQ(record->palette.count, 1u);
  // Octal again, for 10, 11 and 12. The zeros after them show that a shorter list clears the
  // entries left from the longer one.
  EXPECT_EQ(std::memcmp(record->palette.entries, "\12\13\14\0\0\0\0\0\0", 9), 0);
  ASSERT_EQ(Run("local full = {} for i = 1, 256 do full[i] = {i - 1, 0, 255} end\n"
                "SetPalette(P, full)"),
            "");
  EXPECT_EQ(record->palette.count, 256u);
  EXPECT_EQ(record->palette.entries[255][0], 255);
}

TEST_F(ScriptFunctionsTest, FileFailuresReturnNilAndAMessage) {
  ASSERT_EQ(Run("B = CreateBitmap(2, 2, 5, 300)\n"
                "I = CreateBitmap(2, 2, 8)\n"
                "Saved = SaveBitmap(B, OutPath)\n"
                "L = LoadBitmap(OutPath)\n"
                "L600 = LoadBitmap(OutPath, 600)\n"
                "M1, E1 = LoadBitmap(MissingPath)\n"
                "M2, E2 = SaveBitmap(I, OutPath .. '.idx')"),
            "");
  EXPECT_EQ(Run("assert(Saved == true)"), "");
  EXPECT_TRUE(HasBitmapMetatable("L"));
  const BitmapData* loaded = Record("L");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->format, 5);
  // B was made with 300, but the resolution does not come back from the file. It is 0 unless
  // LoadBitmap is given one, as for L600.
  EXPECT_EQ(loaded->resolution, 0u);
  const BitmapData* at600 = Record("L600");
  ASSERT_NE(at600, nullptr);
  EXPECT_EQ(at600->resolution, 600u);
  EXPECT_EQ(Run("assert(M1 == nil and E1 == MissingPath .. ': No such file or directory', E1)"),
            "");
  // The final true makes find search for plain text instead of a Lua pattern.
  EXPECT_EQ(Run("assert(M2 == nil and E2:find('format 8 cannot be saved as PNM', 1, true), E2)"),
            "");
}

// Names that cannot name the file meant: an empty one, and one with a NUL
// byte, which the system would cut short to another file's name.
TEST_F(ScriptFunctionsTest, NamesThatNameNoFileAreRefused) {
  // OutPath must exist here. Otherwise a load that cut the name at the NUL byte would fail anyway,
  // and the refusal would prove nothing.
  ASSERT_EQ(Run("B = CreateBitmap(2, 2, 5)\n"
                "assert(SaveBitmap(B, OutPath))"),
            "");
  const std::string cut = (scratch_ / "cut").string();
  struct Case {
    const char* call;
    const char* message;
  };
  // Lua turns \0 in the calls into a real NUL byte. The expected messages instead hold a visible
  // backslash and zero, followed by dots in place of the rest of the name.
  const Case cases[] = {
      {"return SaveBitmap(B, '')", "no file name given"},
      {"return SaveBitmap(B, Cut .. '\\0.ppm')", "\\0...: a file name cannot hold a NUL byte"},
      {"return LoadBitmap(OutPath .. '\\0.ppm')", "\\0...: a file name cannot hold a NUL byte"},
  };
  lua_pushstring(L_, cut.c_str());
  lua_setfield(L_, LUA_GLOBALSINDEX, "Cut");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_EQ(luaL_loadstring(L_, c.call), 0);
    // Asking for two results pads a shorter return with nil, so the result is at -2 and the
    // message at -1.
    ASSERT_EQ(lua_pcall(L_, 0, 2, 0), 0) << lua_tostring(L_, -1);
    EXPECT_TRUE(lua_isnil(L_, -2));
    const char* message = lua_tostring(L_, -1);
    ASSERT_NE(message, nullptr);
    EXPECT_NE(std::string(message).find(c.message), std::string::npos) << message;
    lua_settop(L_, 0);
  }
  // A save that cut the name at the NUL byte would have created this file.
  EXPECT_FALSE(std::filesystem::exists(cut));
}

TEST_F(ScriptFunctionsTest, DefaultCallBackShowsOutcomesAndErrorsOnly) {
  ::testing::internal::CaptureStderr();
  const std::string result =
      Run("CallBack('FringeRemoval:OK')\n"
          "CallBack('registered - FringeRemoval plug-in')\n"
          "CallBack('FringeRemoval:FAIL - Only RGB images supported.')\n"
          "CallBack('Error in function GetColor - No image')\n"
          "CallBack(42) CallBack() CallBack({})\n"
          "CallBack('FringeRemoval:FALSE')\n");
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, "");
  // The whole output is compared, so the "registered" line and the calls with a number, a table or
  // no argument must print nothing, not even an empty line.
  EXPECT_EQ(text,
            "FringeRemoval:OK\n"
            "FringeRemoval:FAIL - Only RGB images supported.\n"
            "Error in function GetColor - No image\n"
            "FringeRemoval:FALSE\n");
}

}  // namespace
