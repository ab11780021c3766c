// FileFunctions.cpp: LoadBitmap(path [, resolution]) and SaveBitmap, the
// binary PNM files of Pnm.h seen from scripts.
//
// A file that cannot be read or written is an expected failure: the script
// gets nil and "PATH: reason" and decides. Only a wrong argument raises.
// The object is made before the file is read, so that a memory error while
// pushing it cannot strand a loaded record; messages wait in plain buffers.
#include <cstdint>
#include <cstring>

#include "host/Pnm.h"
#include "host/ScriptSupport.h"

namespace fr::host::script {
namespace {

// Room for a path of MAX_PATH and its reason; longer texts are cut.
constexpr std::size_t kMessageSize = 1024;

int pushFailure(lua_State* L, const char* message) {
  lua_pushnil(L);
  lua_pushstring(L, message);
  return 2;
}

// The file name argument at `index`, or null after pushing nil and the
// reason when it cannot name a file: a NUL byte would cut it short, so that
// another file than the one named would be read or written.
const char* checkFileName(lua_State* L, int index) {
  std::size_t length = 0;
  const char* path = luaL_checklstring(L, index, &length);
  if (std::strlen(path) != length) {
    pushFailure(L, lua_pushfstring(L, "%s\\0...: a file name cannot hold a NUL byte", path));
    return nullptr;
  }
  return path;
}

int loadBitmap(lua_State* L) {
  const char* path = checkFileName(L, 1);
  if (path == nullptr) return 2;
  // The same rule as CreateBitmap's resolution: a whole number of dots per
  // inch, 0 (unknown) by default.
  const auto resolution = static_cast<std::uint32_t>(OptWhole(L, 2, 0, 4294967295.0, 0));
  BitmapBox* box = PushEmptyBox(L);
  char message[kMessageSize] = {};
  box->record = LoadPnm(path, resolution, message, sizeof message);
  if (box->record == nullptr) {
    lua_pop(L, 1);
    return pushFailure(L, message);
  }
  return 1;
}

int saveBitmap(lua_State* L) {
  const BitmapBox* box = CheckBox(L, 1);
  const char* path = checkFileName(L, 2);
  if (path == nullptr) return 2;
  if (*path == '\0') return pushFailure(L, "no file name given");
  if (box->record == nullptr) {
    lua_pushnil(L);
    lua_pushfstring(L, "%s: bitmap has no image (deleted)", path);
    return 2;
  }
  char message[kMessageSize] = {};
  if (!SavePnm(*box->record, path, message, sizeof message)) return pushFailure(L, message);
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

void InstallFileFunctions(lua_State* L, HostState* state) {
  static const luaL_Reg kFunctions[] = {
      {"LoadBitmap", loadBitmap},
      {"SaveBitmap", saveBitmap},
      {nullptr, nullptr},
  };
  InstallFunctions(L, kFunctions, state);
}

}  // namespace fr::host::script
