// LuaHarness.h: a Lua state set up the way a host sets it up, for tests
// that drive the bitmap type and the plug-in natively.
//
// The state has the standard libraries, the LBitmapData type
// (install_bitmap_type) and a CallBack that appends every message to the
// global table `messages`. Script functions are called through lua_pcall,
// so an argument error comes back as text instead of ending the program.
// Records are made in Win32 global memory like the host's.
//
// Thread safety: one harness per thread. Ownership: the harness owns its
// state; a record handed to push() belongs to the object pushed.
#ifndef FR_TESTING_LUAHARNESS_H
#define FR_TESTING_LUAHARNESS_H

#include <cstdint>
#include <string>
#include <vector>

#include <lua.hpp>

#include "bitmap/BitmapData.h"

class LuaHarness {
 public:
  LuaHarness();
  ~LuaHarness();
  LuaHarness(const LuaHarness&) = delete;
  LuaHarness& operator=(const LuaHarness&) = delete;

  lua_State* state() const { return L_; }

  // Runs a chunk; fails the current test with the error text on error.
  void run(const std::string& chunk);

  // Messages delivered to CallBack since the last call, oldest first.
  std::vector<std::string> takeMessages();

  // A record with zero-filled pixel memory of height × stride bytes.
  static BitmapData* makeRecord(std::uint32_t width, std::uint32_t height, std::int32_t format,
                                std::int32_t stride, std::uint32_t resolution = 300);
  // The default stride: the line's bytes rounded up to a multiple of 4.
  static std::int32_t alignedStride(std::uint32_t width, std::int32_t format);

  // Pushes an LBitmapData object owning `record` and stores it as global `name`.
  void setGlobalBitmap(const char* name, BitmapData* record);
  // The record held by the global object `name` (null when emptied).
  BitmapData* globalRecord(const char* name);

  // Result of a protected call.
  struct Call {
    int status = 0;       // lua_pcall's status
    std::string error;    // the error text when status != 0
    int results = 0;      // values left by the call
    int stackBefore = 0;  // top before the function was pushed
    int stackAfter = 0;   // top after the results were counted
  };
  // Calls the global function `function` with the globals named in `args`
  // (an empty name pushes nil); leaves the results on the stack.
  Call call(const char* function, const std::vector<std::string>& args);
  // Calls the method `method` of the global object `self`.
  Call callMethod(const char* self, const char* method, const std::vector<std::string>& args);
  // Drops what a call left on the stack.
  void drop(const Call& c) { lua_settop(L_, c.stackBefore); }

 private:
  Call callPushed(int nargs, int stackBefore);
  void pushArgs(const std::vector<std::string>& args);

  lua_State* L_;
};

#endif  // FR_TESTING_LUAHARNESS_H
