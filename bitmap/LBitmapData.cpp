// LBitmapData.cpp: argument checks, object creation, methods and metamethods
// of the LBitmapData script type.
//
// Every function here is a plain C-style frame: the Lua calls that may raise
// (argument checks, pushes) run while no C++ object with a destructor is
// alive, and nothing throws.
#include "bitmap/LBitmapData.h"

#include "bitmap/CallBack.h"

namespace {

// The stack position of the value that a method reads "from the top": the
// top itself, or 1 on an empty stack so that the check reports "no value"
// rather than looking below the method's own frame.
int topIndex(lua_State* L) {
  const int top = lua_gettop(L);
  return top > 0 ? top : 1;
}

void popTop(lua_State* L) { lua_settop(L, -2); }

// The record of the object at index 1, or null when it was emptied.
const BitmapData* receiver(lua_State* L) { return checkBitmapBox(L, 1)->record; }

int pushUnsigned(lua_State* L, std::uint32_t value) {
  lua_pushnumber(L, static_cast<lua_Number>(value));
  return 1;
}

int methodWidth(lua_State* L) {
  const BitmapData* record = receiver(L);
  return record != nullptr ? pushUnsigned(L, record->width) : 0;
}

int methodHeight(lua_State* L) {
  const BitmapData* record = receiver(L);
  return record != nullptr ? pushUnsigned(L, record->height) : 0;
}

int methodPadding(lua_State* L) {
  const BitmapData* record = receiver(L);
  return record != nullptr ? pushUnsigned(L, record->padding()) : 0;
}

int methodStride(lua_State* L) {
  const BitmapData* record = receiver(L);
  return record != nullptr ? pushUnsigned(L, static_cast<std::uint32_t>(record->stride)) : 0;
}

int methodBpp(lua_State* L) {
  const BitmapData* record = receiver(L);
  return record != nullptr ? pushUnsigned(L, record->bitsPerPixel()) : 0;
}

int methodResolution(lua_State* L) {
  const BitmapData* record = receiver(L);
  return record != nullptr ? pushUnsigned(L, record->resolution) : 0;
}

int pushIsFormat(lua_State* L, std::int32_t format) {
  const BitmapData* record = receiver(L);
  if (record == nullptr) return 0;
  lua_pushboolean(L, record->format == format);
  return 1;
}

int methodIsRGB(lua_State* L) { return pushIsFormat(L, bfRGB); }
int methodIsGray(lua_State* L) { return pushIsFormat(L, bfGray); }
int methodIsIndexed(lua_State* L) { return pushIsFormat(L, bfIndexed); }
int methodIsBW(lua_State* L) { return pushIsFormat(L, bfBW); }

int methodDelete(lua_State* L) {
  releaseBitmapBox(checkBitmapBox(L, topIndex(L)));
  lua_gc(L, LUA_GCCOLLECT, 1);
  return 0;
}

int methodIsEqual(lua_State* L) {
  const BitmapBox* other = checkBitmapBox(L, topIndex(L));
  popTop(L);
  if (other->record == nullptr) {
    reportFunctionError(L, "IsEqual", "No image");
    lua_pushboolean(L, 0);
    return 1;
  }
  const BitmapBox* self = checkBitmapBox(L, topIndex(L));
  popTop(L);
  if (self->record == nullptr) {
    reportFunctionError(L, "IsEqual", "No image");
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, self->record->isEqual(*other->record));
  return 1;
}

void setComponent(lua_State* L, int key, unsigned char value) {
  lua_pushnumber(L, key);
  lua_pushnumber(L, value);
  lua_rawset(L, -3);
}

int methodGetColor(lua_State* L) {
  const lua_Integer y = luaL_checkinteger(L, topIndex(L));
  popTop(L);
  const lua_Integer x = luaL_checkinteger(L, topIndex(L));
  popTop(L);
  const BitmapData* record = checkBitmapBox(L, topIndex(L))->record;
  popTop(L);
  if (record == nullptr) {
    reportFunctionError(L, "GetColor", "No image");
    return 0;
  }
  if (x < 0 || y < 0 || static_cast<std::uint64_t>(x) >= record->width ||
      static_cast<std::uint64_t>(y) >= record->height) {
    reportFunctionError(L, "GetColor", "Position outside the image");
    return 0;
  }
  if (!record->hasReadableLines()) {
    reportFunctionError(L, "GetColor", "Unreadable image");
    return 0;
  }
  const auto column = static_cast<std::uint32_t>(x);
  const auto line = static_cast<std::uint32_t>(y);
  // Read before the table is made: the object is off the stack, and the
  // allocation may run a collection that releases its record.
  const unsigned char red = record->redAt(column, line);
  const unsigned char green = record->greenAt(column, line);
  const unsigned char blue = record->blueAt(column, line);
  lua_createtable(L, 0, 0);
  setComponent(L, 1, red);
  setComponent(L, 2, green);
  setComponent(L, 3, blue);
  return 1;
}

int metaGc(lua_State* L) {
  // Emptying the box makes a second call (a script may reach __gc through
  // the metatable) release nothing twice.
  // toBitmapBox answers null for a forged block that carries the metatable.
  if (BitmapBox* box = toBitmapBox(L, 1)) releaseBitmapBox(box);
  return 0;
}

int metaToString(lua_State* L) {
  lua_pushfstring(L, "LBitmapData: %p", lua_touserdata(L, 1));
  return 1;
}

const luaL_Reg kMethods[] = {
    {"Width", methodWidth},
    {"Height", methodHeight},
    {"Padding", methodPadding},
    {"Stride", methodStride},
    {"Bpp", methodBpp},
    {"Resolution", methodResolution},
    {"Delete", methodDelete},
    {"IsEqual", methodIsEqual},
    {"IsRGB", methodIsRGB},
    {"IsGray", methodIsGray},
    {"IsIndexed", methodIsIndexed},
    {"IsBW", methodIsBW},
    {"GetColor", methodGetColor},
    {nullptr, nullptr},
};

const luaL_Reg kMetamethods[] = {
    {"__gc", metaGc},
    {"__tostring", metaToString},
    {nullptr, nullptr},
};

}  // namespace

BitmapBox* checkBitmapBox(lua_State* L, int index) {
  luaL_checktype(L, index, LUA_TUSERDATA);
  auto* box = static_cast<BitmapBox*>(luaL_checkudata(L, index, FR_LBITMAPDATA));
  if (box == nullptr || !isBitmapBlock(L, index, box)) luaL_typerror(L, index, FR_LBITMAPDATA);
  return box;
}

BitmapBox* toBitmapBox(lua_State* L, int index) {
  // Only a block of this type holds a record pointer. A script can reach
  // __gc through the metatable and hand it another type's block or a light
  // userdata, whose first word would then be freed as a record. The test
  // allocates nothing, so it cannot raise inside a collection.
  auto* box = lua_type(L, index) == LUA_TUSERDATA
                  ? static_cast<BitmapBox*>(lua_touserdata(L, index))
                  : nullptr;
  if (box != nullptr) {
    if (lua_getmetatable(L, index) == 0) {
      box = nullptr;
    } else {
      lua_getfield(L, LUA_REGISTRYINDEX, FR_LBITMAPDATA);
      if (lua_rawequal(L, -1, -2) == 0) box = nullptr;
      lua_settop(L, -3);
    }
  }
  if (box == nullptr) luaL_typerror(L, index, FR_LBITMAPDATA);
  // A forged block with the right metatable is collected like any other
  // object, so refusing it must not raise: it is left alone.
  return isBitmapBlock(L, index, box) ? box : nullptr;
}

BitmapBox* newBitmapBox(lua_State* L) {
  auto* box = static_cast<BitmapBox*>(lua_newuserdata(L, sizeof(BitmapBox)));
  box->record = nullptr;
  lua_getfield(L, LUA_REGISTRYINDEX, FR_LBITMAPDATA);
  lua_setmetatable(L, -2);
  return box;
}

BitmapBox* pushBitmapData(lua_State* L, BitmapData* record) {
  if (record == nullptr) return nullptr;
  // The box gets its metatable before it takes the record, so a record in
  // a box is always one that __gc will release.
  BitmapBox* box = newBitmapBox(L);
  box->record = record;
  return box;
}

void releaseBitmapBox(BitmapBox* box) noexcept {
  delete box->record;
  box->record = nullptr;
}

int boxFormat(const BitmapBox* box) noexcept {
  return box->record != nullptr ? box->record->format : -1;
}

namespace {

void setFunctions(lua_State* L, const luaL_Reg* functions) {
  for (; functions->name != nullptr; ++functions) {
    lua_pushcclosure(L, functions->func, 0);
    lua_setfield(L, -2, functions->name);
  }
}

// Pushes the registry's "LBitmapData" entry; raises unless it is a table.
int pushRegisteredMetatable(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, FR_LBITMAPDATA);
  luaL_checktype(L, -1, LUA_TTABLE);
  return 1;
}

}  // namespace

extern "C" FR_API int install_bitmap_type(lua_State* L) {
  // An installed table is reused, so objects that already carry it keep
  // passing the checks. The test runs protected: it needs no other
  // interpreter function than those the module already imports.
  lua_pushcclosure(L, pushRegisteredMetatable, 0);
  if (lua_pcall(L, 0, 1, 0) != 0) {
    lua_settop(L, -2);
    lua_createtable(L, 0, 3);
  }
  setFunctions(L, kMetamethods);
  lua_createtable(L, 0, static_cast<int>(sizeof kMethods / sizeof kMethods[0]) - 1);
  setFunctions(L, kMethods);
  lua_setfield(L, -2, "__index");
  lua_setfield(L, LUA_REGISTRYINDEX, FR_LBITMAPDATA);
  return 0;
}
