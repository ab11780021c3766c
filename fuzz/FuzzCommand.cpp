// FuzzCommand.cpp: a bitmap record's fields and pixels, as a host might
// hand them over, to the FringeRemoval command and its result.
//
// Input: width, height, format, stride (as a difference from the line's
// bytes), resolution, flags (null pixels, two arguments, the host cancels
// before the run, a CallBack deletes the source mid-run), then the pixel
// bytes (repeated to fill the pixel memory). Images are capped at 100 × 100 pixels, or 10 000
// pixels on lines up to 1024 high, so that the strip loop is reached too.
//
// Invariants: no crash, no sanitizer report, no Lua error; the source is
// unchanged; a run either answers a failure or cancellation message and no
// value, or ":OK" and a record of the source's fields whose pixel memory is
// exactly what the filter makes of the image in one strip (the strips the
// command cuts must not change the result); nothing leaks.
#include <cstdio>
#include <cstring>
#include <vector>

#include "FuzzLua.h"
#include "bitmap/LBitmapData.h"
#include "engine/CImageFringeRemoval.h"
#include "platform/win32.h"
#include "plugin/HostMessages.h"

namespace {

// Format codes, weighted towards 24-bit RGB, which is what the filter takes.
const std::int32_t kFormats[] = {3, 3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 8, 0, 7, 9, -1};

// The filter's own result for the whole image in one strip.
std::vector<unsigned char> filteredInOneStrip(const BitmapData& source) {
  std::size_t bytes = 0;
  source.pixelBytes(&bytes);
  std::vector<unsigned char> out(source.pixels, source.pixels + bytes);
  if (source.height == 0) return out;
  CImageFringeRemoval filter;
  filter.Create(source.resolution, source.padding());
  unsigned char* to = out.data();
  const unsigned long written =
      filter.Apply(source.width, source.height, 24, source.pixels, fsMiddle, to);
  fuzz::Require(written != CImageFringeRemoval::c_nRefused,
                "the filter takes what the command took");
  filter.Apply(source.width, 0, 24, nullptr, fsLast, to + written);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz::kMaxInput) return 0;
  fuzz::Input in(data, size);
  const std::uint32_t width = in.Byte() % 101;
  const std::uint32_t tallest =
      width == 0 ? fuzz::kMaxSide : static_cast<std::uint32_t>(fuzz::kMaxPixels / width);
  const std::uint32_t height =
      in.U16() % ((tallest < fuzz::kMaxSide ? tallest : fuzz::kMaxSide) + 1);
  const std::int32_t format = kFormats[in.Byte() % 16];
  const auto delta = static_cast<std::int8_t>(in.Byte());
  const std::int32_t stride =
      static_cast<std::int32_t>(BitmapData::lineBytesOf(format, width)) + delta;
  const std::uint8_t dpiChoice = in.Byte();
  const std::uint32_t resolution = dpiChoice < 200 ? dpiChoice * 4u : in.U32();
  const std::uint8_t flags = in.Byte();
  const bool nullPixels = (flags & 0x07) == 0x07;
  const bool twoArguments = (flags & 0x08) != 0;
  const bool cancelled = (flags & 0x30) == 0x10;      // the host cancels before the run
  const bool sourceDeleted = (flags & 0x30) == 0x20;  // a CallBack deletes the source

  lua_State* L = fuzz::State();
  const fuzz::HeapMark mark = fuzz::HeapMark::Now();
  BitmapData* record =
      fuzz::NewRecord(width, height, format, stride, resolution, nullPixels, in.Rest(), in.Left());
  if (record == nullptr) return 0;
  std::size_t bytes = 0;
  record->pixelBytes(&bytes);
  const std::vector<unsigned char> before =
      record->pixels != nullptr ? std::vector<unsigned char>(record->pixels, record->pixels + bytes)
                                : std::vector<unsigned char>();

  lastReportedPercent = -1;
  fuzz::ClearMessages();
  fuzz::DeleteSourceOnProgress(sourceDeleted);
  HANDLE cancel = nullptr;
  if (cancelled) {
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "IMAGEENG_CANCELED_EVENT_%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    cancel = CreateEventA(nullptr, TRUE, TRUE, name);
  }
  lua_getfield(L, LUA_GLOBALSINDEX, "FringeRemoval");
  if (twoArguments) lua_pushnil(L);  // only the last argument counts
  fuzz::PushBitmap(L, record);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_GLOBALSINDEX, "source");
  const int status = lua_pcall(L, twoArguments ? 2 : 1, LUA_MULTRET, 0);
  fuzz::DeleteSourceOnProgress(false);
  if (cancel != nullptr) CloseHandle(cancel);
  fuzz::Require(status == 0, "FringeRemoval raised no error");
  const int results = lua_gettop(L);
  fuzz::Require(results == 0 || results == 1, "no value or one");
  lua_getfield(L, LUA_GLOBALSINDEX, "source");
  const bool sourceKept = static_cast<const BitmapBox*>(lua_touserdata(L, -1))->record == record;
  lua_settop(L, results);
  fuzz::Require(sourceKept || sourceDeleted, "only a script empties the source");
  fuzz::Require(!sourceKept || before.empty() ||
                    std::memcmp(record->pixels, before.data(), before.size()) == 0,
                "the source is only read");
  const char* last = fuzz::LastMessage();
  // Only a run without strips can miss the signal.
  fuzz::Require(!cancelled || results == 0 || height == 0, "a cancelled run gives no value");
  if (results == 0) {
    fuzz::Require(std::strncmp(last, "FringeRemoval:FAIL", 18) == 0 ||
                      std::strcmp(last, "FringeRemoval:FALSE") == 0,
                  "a failure is reported as one");
  } else {
    fuzz::Require(std::strcmp(last, "FringeRemoval:OK") == 0, "success is reported");
    fuzz::Require(format == bfRGB && sourceKept, "only a present RGB source is filtered");
    const auto* box = static_cast<const BitmapBox*>(luaL_checkudata(L, 1, FR_LBITMAPDATA));
    const BitmapData* result = box->record;
    fuzz::Require(result != nullptr && result != record, "a new record");
    fuzz::Require(result->width == width && result->height == height && result->stride == stride &&
                      result->format == format && result->resolution == resolution &&
                      result->palette.count == 0 && result->paletteExtra == 0,
                  "the result keeps the source's fields");
    const std::vector<unsigned char> expected = filteredInOneStrip(*record);
    fuzz::Require(bytes == 0 || (result->pixels != nullptr &&
                                 std::memcmp(result->pixels, expected.data(), bytes) == 0),
                  "strips give the one-strip result");
    // The result's methods on what the fuzzer chose.
    lua_setfield(L, LUA_GLOBALSINDEX, "result");
    const int x = static_cast<std::int8_t>(in.Byte());
    const int y = static_cast<std::int8_t>(in.Byte());
    char chunk[160];
    std::snprintf(chunk, sizeof chunk,
                  "local c = result:GetColor(%d, %d) assert(result:IsEqual(result))"
                  " assert(result:Width() == source:Width())",
                  x, y);
    fuzz::Require(luaL_dostring(L, chunk) == 0, "the result's methods work");
    lua_pushnil(L);
    lua_setfield(L, LUA_GLOBALSINDEX, "result");
  }
  lua_pushnil(L);
  lua_setfield(L, LUA_GLOBALSINDEX, "source");
  fuzz::RequireNothingLeft(mark);
  return 0;
}
