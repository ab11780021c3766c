// LBitmapData.h: the script type of bitmaps, LBitmapData.
//
// A script sees a bitmap as a full userdata block, a BitmapBox, carrying the
// metatable stored in the registry under "LBitmapData". The box owns its
// record: Delete or the collector's __gc destroys it exactly once, and an
// emptied box holds null.
//
// Methods (the "__index" table of the metatable):
//   Width, Height, Stride, Resolution  the field as an unsigned 32-bit number
//   Padding, Bpp                      padding() and bitsPerPixel()
//   IsRGB, IsGray, IsIndexed, IsBW    format is 3, 5, 8, 6
//   Delete                            destroys the record now, then runs a
//                                     full collection; takes the top value
//   IsEqual(other)                    Pixel comparison (BitmapData::isEqual)
//   GetColor(x, y)                    {red, green, blue} of one pixel
// On an emptied object the getters and tests return no value. IsEqual
// reports "Error in function IsEqual - No image" and returns false; GetColor
// reports "... GetColor - No image" and returns no value.
// GetColor also refuses what it cannot read safely, with a report and no
// value: "Position outside the image" for a coordinate outside
// 0 <= x < width, 0 <= y < height, and "Unreadable image" for a record whose
// lines do not lie inside its pixel memory (null pixels, a stride shorter
// than a line).
// Metamethods: __gc (destroys a record still held and empties the box),
// __tostring ("LBitmapData: " and the block's address).
//
// Errors: a value of the wrong type raises the interpreter's argument error
// (a longjmp). Nothing here throws a C++ exception, and no function keeps a
// C++ object with a destructor alive across a Lua call that may raise.
//
// Thread safety: none; everything runs inside a call of one interpreter.
#ifndef FR_BITMAP_LBITMAPDATA_H
#define FR_BITMAP_LBITMAPDATA_H

#include <lua.hpp>

#include "bitmap/BitmapData.h"
#include "platform/export.h"
#include "platform/win32.h"

// The userdata block of an LBitmapData object: exactly one pointer.
struct BitmapBox {
  BitmapData* record;  // owned; null once emptied by Delete
};
static_assert(sizeof(BitmapBox) == sizeof(void*), "a box is one pointer");

// The registry name of the metatable.
#define FR_LBITMAPDATA "LBitmapData"

// Whether the full userdata at `index`, `box`, which carries the
// "LBitmapData" metatable, is a box indeed: a block of exactly one
// BitmapBox whose record is null or a live GlobalAlloc block of a record's
// size. A script can put the metatable on any userdata; this it cannot
// forge. Allocates nothing and never raises.
inline bool isBitmapBlock(lua_State* L, int index, const BitmapBox* box) noexcept {
  // A script can give any userdata the metatable (debug.setmetatable), so
  // the metatable alone proves nothing: a smaller block would be read past
  // its end, and another type's one-pointer block (a file handle) would have
  // its pointer taken for a record. Every record lives in a block of its own
  // from GlobalAlloc, which the system can vouch for.
  if (lua_objlen(L, index) != sizeof(BitmapBox)) return false;
  return box->record == nullptr || GlobalSize(box->record) >= sizeof(BitmapData);
}

// The box of the LBitmapData object at `index`. Raises the argument error
// for a value that is no full userdata, lacks the "LBitmapData" metatable
// or is no box (isBitmapBlock); never returns null. The record may be null.
BitmapBox* checkBitmapBox(lua_State* L, int index);

// The box of the LBitmapData object at `index`, for __gc; raises the
// argument error naming "LBitmapData" for any other value, a light userdata
// or another type's block included, and answers null for a block that
// carries the metatable but is no box (a forged object is collected too,
// and a collection must not raise). Unlike checkBitmapBox it allocates
// nothing, so it is safe inside a collection.
BitmapBox* toBitmapBox(lua_State* L, int index);

// Pushes a new object holding `record` and returns its box; pushes nothing
// and returns null for a null record. The object owns the record once this
// returns. Raises a memory error when the block cannot be had, and then the
// record is still the caller's: a caller that could not release it after a
// longjmp should push an empty box with newBitmapBox first and store the
// record into it.
BitmapBox* pushBitmapData(lua_State* L, BitmapData* record);

// Pushes a new object with a null record and the registry's metatable (none
// when the host registered none). May raise a memory error.
BitmapBox* newBitmapBox(lua_State* L);

// Destroys the record of a box, if any, and empties the box.
void releaseBitmapBox(BitmapBox* box) noexcept;

// The format code of the box's record, or -1 for an emptied box.
int boxFormat(const BitmapBox* box) noexcept;

// Stores the "LBitmapData" metatable in the registry, with "__index"
// leading to the method table, "__gc" and "__tostring". A table already
// stored there is reused and filled, so objects made before keep passing
// the checks. Returns 0 and leaves the stack as it found it. May raise a
// memory error.
extern "C" FR_API int install_bitmap_type(lua_State* L);

#endif  // FR_BITMAP_LBITMAPDATA_H
