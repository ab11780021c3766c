// BitmapFunctions.cpp: CreateBitmap, WriteBytes, ReadBytes and SetPalette.
//
// Every argument is checked before anything is touched, so a refused call
// changes nothing. The frames hold plain values only: an argument error's
// longjmp skips no destructor.
#include <cstdint>
#include <cstring>

#include "host/Records.h"
#include "host/ScriptSupport.h"

namespace fr::host::script {
namespace {

constexpr double kMaxU32 = 4294967295.0;
constexpr double kMinI32 = -2147483648.0;
constexpr double kMaxI32 = 2147483647.0;
constexpr double kMaxBytes = static_cast<double>(kMaxPixelBytes);

// Raises the argument error unless [offset, offset + count) lies inside
// the record's pixel memory: at `offsetIndex` for an offset past the end, at
// `countIndex` for a range that starts inside and runs past it.
void checkRange(lua_State* L, int offsetIndex, int countIndex, const BitmapData& record,
                double offset, double count) {
  const std::uint64_t extent = PixelBytes(record);
  const bool offsetOutside = offset > static_cast<double>(extent);
  if (offsetOutside || count > static_cast<double>(extent) - offset) {
    luaL_argerror(
        L, offsetOutside ? offsetIndex : countIndex,
        lua_pushfstring(L, "%f bytes at offset %f lie outside the %f bytes of pixel memory", count,
                        offset, static_cast<lua_Number>(extent)));
  }
}

int createBitmap(lua_State* L) {
  const auto width = static_cast<std::uint32_t>(CheckWhole(L, 1, 0, kMaxU32));
  const auto height = static_cast<std::uint32_t>(CheckWhole(L, 2, 0, kMaxU32));
  const auto format = static_cast<std::int32_t>(CheckWhole(L, 3, kMinI32, kMaxI32));
  const auto resolution = static_cast<std::uint32_t>(OptWhole(L, 4, 0, kMaxU32, 0));
  const std::uint64_t lineBytes = BitmapData::lineBytesOf(format, width);
  if (DefaultStride(format, width) > kMaxPixelBytes) {
    luaL_argerror(L, 1, "width too large: a line would exceed 2147483647 bytes");
  }
  // A stride below the line's bytes would let every reader of the bitmap run
  // past its pixel memory, so it is refused.
  const auto stride =
      static_cast<std::uint64_t>(OptWhole(L, 5, static_cast<double>(lineBytes), kMaxBytes,
                                          static_cast<double>(DefaultStride(format, width))));
  if (stride * height > kMaxPixelBytes) {
    luaL_argerror(L, 2, "bitmap too large: its pixels would exceed 2147483647 bytes");
  }
  BitmapBox* box = PushEmptyBox(L);
  box->record = NewRecord(width, height, format, static_cast<std::uint32_t>(stride), resolution);
  if (box->record == nullptr) luaL_error(L, "CreateBitmap: not enough memory");
  return 1;
}

int writeBytes(lua_State* L) {
  BitmapData* record = CheckRecord(L, 1);
  const double offset = CheckWhole(L, 2, 0, kMaxExactWhole);
  std::size_t length = 0;
  const char* bytes = luaL_checklstring(L, 3, &length);
  checkRange(L, 2, 3, *record, offset, static_cast<double>(length));
  if (length != 0) std::memcpy(record->pixels + static_cast<std::uint64_t>(offset), bytes, length);
  return 0;
}

int readBytes(lua_State* L) {
  const BitmapData* record = CheckRecord(L, 1);
  const double offset = CheckWhole(L, 2, 0, kMaxExactWhole);
  const double count = CheckWhole(L, 3, 0, kMaxExactWhole);
  checkRange(L, 2, 3, *record, offset, count);
  const char* start = count == 0 ? ""
                                 : reinterpret_cast<const char*>(record->pixels) +
                                       static_cast<std::uint64_t>(offset);
  lua_pushlstring(L, start, static_cast<std::size_t>(count));
  return 1;
}

int setPalette(lua_State* L) {
  BitmapData* record = CheckRecord(L, 1);
  luaL_checktype(L, 2, LUA_TTABLE);
  const std::size_t count = lua_objlen(L, 2);
  if (count > 256) {
    luaL_argerror(L, 2,
                  lua_pushfstring(L, "at most 256 entries expected, got %d",
                                  static_cast<int>(count > 100000 ? 100000 : count)));
  }
  unsigned char entries[256][3] = {};
  for (std::size_t i = 0; i < count; ++i) {
    lua_rawgeti(L, 2, static_cast<int>(i + 1));
    if (!lua_istable(L, -1)) {
      luaL_argerror(
          L, 2, lua_pushfstring(L, "entry %d is not a table {r, g, b}", static_cast<int>(i + 1)));
    }
    for (int c = 0; c < 3; ++c) {
      lua_rawgeti(L, -1, c + 1);
      const lua_Number value = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : -1;
      if (!(value >= 0 && value <= 255) || static_cast<int>(value) != value) {
        luaL_argerror(L, 2,
                      lua_pushfstring(L, "entry %d needs three whole numbers from 0 to 255",
                                      static_cast<int>(i + 1)));
      }
      entries[i][c] = static_cast<unsigned char>(value);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  // Entries past the count are cleared, so the palette is exactly the list.
  record->palette.count = static_cast<std::uint32_t>(count);
  std::memcpy(record->palette.entries, entries, sizeof entries);
  return 0;
}

}  // namespace

void InstallBitmapFunctions(lua_State* L, HostState* state) {
  static const luaL_Reg kFunctions[] = {
      {"CreateBitmap", createBitmap}, {"WriteBytes", writeBytes}, {"ReadBytes", readBytes},
      {"SetPalette", setPalette},     {nullptr, nullptr},
  };
  InstallFunctions(L, kFunctions, state);
}

}  // namespace fr::host::script
