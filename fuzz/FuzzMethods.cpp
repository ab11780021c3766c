// FuzzMethods.cpp: a sequence of method calls on a few LBitmapData objects.
//
// Input: four records (format, size, stride difference, resolution, first
// pixel byte each), then one operation per byte pair: the operation and its
// operands (object slots, coordinates from a table of edge values, values
// of the wrong kind: nil, strings, tables, light and foreign userdata). Objects are Deleted,
// finalised by hand through __gc, dropped and collected, filtered, compared and read in any order.
//
// Invariants: no crash, no sanitizer report; every call either succeeds or
// raises the interpreter's argument error; an emptied object answers
// nothing; and after the sequence, when every object is gone, each record
// has been released exactly once.
#include <cstdio>
#include <cstring>

#include "FuzzLua.h"
#include "bitmap/LBitmapData.h"
#include "plugin/HostMessages.h"

namespace {

constexpr int kSlots = 4;
const char* const kMethods[] = {"Width",      "Height",  "Padding", "Stride",    "Bpp",
                                "Resolution", "IsRGB",   "IsGray",  "IsIndexed", "IsBW",
                                "Delete",     "IsEqual", "GetColor"};
constexpr int kMethodCount = sizeof kMethods / sizeof kMethods[0];
const std::int32_t kFormats[] = {3, 3, 5, 6, 8, 4, 0, 9};
const double kNumbers[] = {0,
                           1,
                           2,
                           3,
                           -1,
                           7,
                           15,
                           99,
                           100,
                           255,
                           2147483647.0,
                           2147483648.0,
                           4294967296.0,
                           -2147483649.0,
                           0.5,
                           1e300};

// What foreign userdata point to: not a record of global memory.
BitmapData g_foreign;

// The objects live in a table at stack index 1, under the keys 1 to 4.
constexpr int kSlotTable = 1;

void pushSlot(lua_State* L, int slot) { lua_rawgeti(L, kSlotTable, slot); }

// Pushes one operand: an object slot, a number, or a value of another kind.
void pushOperand(lua_State* L, std::uint8_t code) {
  switch (code % 8) {
    case 0:
    case 1:
    case 2:
    case 3:
      pushSlot(L, 1 + code % kSlots);
      break;
    case 4:
      lua_pushnumber(L, kNumbers[(code >> 3) % 16]);
      break;
    case 5:
      lua_pushnil(L);
      break;
    case 6:
      lua_pushstring(L, (code & 8) ? "12" : "x");
      break;
    default:
      if (code & 8) {
        lua_pushlightuserdata(L, &g_foreign);
      } else if (code & 16) {
        // Another type's block whose first word looks like a record
        // pointer, as any pointer-holding userdata does.
        auto* block = static_cast<BitmapData**>(lua_newuserdata(L, sizeof(BitmapData*)));
        *block = &g_foreign;
      } else {
        lua_newtable(L);
      }
      break;
  }
}

bool isArgumentError(lua_State* L) {
  const char* text = lua_tostring(L, -1);
  return text != nullptr && (std::strstr(text, "bad argument") != nullptr ||
                             std::strstr(text, "calling '") != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz::kMaxInput) return 0;
  fuzz::Input in(data, size);
  lua_State* L = fuzz::State();
  const fuzz::HeapMark mark = fuzz::HeapMark::Now();

  lua_settop(L, 0);
  lua_newtable(L);
  for (int slot = 1; slot <= kSlots; ++slot) {
    const std::int32_t format = kFormats[in.Byte() % 8];
    const std::uint32_t width = in.Byte() % 24;
    const std::uint32_t height = in.Byte() % 24;
    const std::int32_t stride =
        static_cast<std::int32_t>(BitmapData::lineBytesOf(format, width)) + in.Byte() % 8 - 2;
    const std::uint8_t fill = in.Byte();
    BitmapData* record =
        fuzz::NewRecord(width, height, format, stride, in.Byte() * 3u, false, &fill, 1);
    if (record == nullptr) break;
    fuzz::PushBitmap(L, record);
    lua_rawseti(L, kSlotTable, slot);
  }
  lua_getfield(L, LUA_REGISTRYINDEX, FR_LBITMAPDATA);
  const int metatable = lua_gettop(L);
  lua_getfield(L, metatable, "__index");
  const int methods = lua_gettop(L);

  while (in.Left() >= 2) {
    const std::uint8_t op = in.Byte();
    const std::uint8_t operand = in.Byte();
    const int base = lua_gettop(L);
    lastReportedPercent = -1;
    int args = 0;
    switch (op % 20) {
      case 16:  // the collector's own entry, by hand
        lua_getfield(L, metatable, "__gc");
        pushOperand(L, operand);
        args = 1;
        break;
      case 17:
        lua_getfield(L, metatable, "__tostring");
        pushOperand(L, operand);
        args = 1;
        break;
      case 18:  // filter one object, keep the result in a slot
        lua_getfield(L, LUA_GLOBALSINDEX, "FringeRemoval");
        pushOperand(L, operand);
        args = 1;
        break;
      case 19:  // drop a slot and collect
        lua_pushnil(L);
        lua_rawseti(L, kSlotTable, 1 + operand % kSlots);
        lua_gc(L, LUA_GCCOLLECT, 0);
        continue;
      default: {
        lua_getfield(L, methods, kMethods[(op % 20) % kMethodCount]);
        pushSlot(L, 1 + operand % kSlots);
        args = 1 + (operand >> 6);  // up to three more operands
        for (int i = 1; i < args; ++i) pushOperand(L, in.Byte());
        break;
      }
    }
    const int status = lua_pcall(L, args, LUA_MULTRET, 0);
    fuzz::Require(status == 0 || (status == LUA_ERRRUN && isArgumentError(L)),
                  "a method succeeds or raises the argument error");
    if (status == 0 && op % 20 == 18 && lua_gettop(L) > base) {
      lua_pushvalue(L, base + 1);
      lua_rawseti(L, kSlotTable, 1 + (operand >> 4) % kSlots);
    }
    lua_settop(L, base);
  }
  fuzz::RequireNothingLeft(mark);
  return 0;
}
