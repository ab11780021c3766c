// BitmapData.h: the bitmap record shared with the host image engine.
//
// A BitmapData describes one bitmap: dimensions, format code, resolution, an
// optional palette and the pixel memory. Records cross between the host and
// the plug-in in both directions, so their layout and their memory rules are
// a shared interface:
//   - 32-bit builds: 800 bytes, without gaps, in the field order below;
//   - 64-bit builds: the same order and integer widths with natural
//     alignment (pixels at 16, resolution 24, palette.count 28,
//     palette.entries 32, paletteExtra 800; 808 bytes).
//
// Ownership: a record owns its pixel memory. Both the record's block and the
// pixel memory are Win32 global memory taken with GlobalAlloc(GPTR, ...) and
// given back with GlobalFree, whichever module made them. `new BitmapData`
// goes through the class's own allocation and yields null (no exception)
// when memory is short; `delete` releases the pixels, then the block.
//
// Pixel memory: line y starts at pixels + y × stride; it holds
// |height × stride| bytes. Units: widths in pixels, strides in bytes,
// resolution in dots per inch.
//
// Thread safety: none; a record is used by one thread at a time.
#ifndef FR_BITMAP_BITMAPDATA_H
#define FR_BITMAP_BITMAPDATA_H

#include <cstddef>
#include <cstdint>
#include <new>

// Format codes of BitmapData::format. Only these four are interpreted; the
// codes 0, 1, 2 (32 bits), 4 (24 bits) and 7 belong to the host and are
// only carried.
enum BitmapFormat : std::int32_t {
  bfRGB = 3,      // 3 bytes per pixel: red, green, blue
  bfGray = 5,     // 1 byte per pixel: the gray level
  bfBW = 6,       // 1 bit per pixel, leftmost pixel in the top bit; set = white
  bfIndexed = 8,  // 1 byte per pixel: an index into palette.entries
};

struct BitmapData {
  struct BitmapPalette {
    std::uint32_t count;            // entries in use; at most 256 by contract
    unsigned char entries[256][3];  // red, green, blue
  };

  std::uint32_t width;         // pixels per line
  std::uint32_t height;        // number of lines
  std::int32_t stride;         // bytes from one line start to the next, fill included
  std::int32_t format;         // a BitmapFormat code (or another host code)
  unsigned char* pixels;       // line 0 first; owned; may be null
  std::uint32_t resolution;    // dots per inch
  BitmapPalette palette;       // used by bfIndexed records only
  std::uint32_t paletteExtra;  // the host's word beside the palette; only copied

  // Class allocation in Win32 global memory: GlobalAlloc(GPTR, size), so a
  // fresh record is zero-filled. Null when memory is short, and then the
  // constructor does not run.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
  // Records are made one at a time; an array would bypass global memory.
  static void* operator new[](std::size_t) = delete;
  static void operator delete[](void*) = delete;

  // An empty record: every field 0, no pixels, empty palette.
  BitmapData() noexcept
      : width(0),
        height(0),
        stride(0),
        format(0),
        pixels(nullptr),
        resolution(0),
        palette(),
        paletteExtra(0) {}

  // A full copy: fields, the palette only for bfIndexed, and a new block of
  // pixel memory holding the source's |height × stride| bytes (fill bytes
  // included). A source without pixel memory gives a copy without it.
  // Throws the character string "memory full" when the pixel memory cannot
  // be had, or when its size does not fit this platform; a `new` expression
  // then gives the record's block back, so nothing stays allocated.
  // Callers must catch it on this side of any Lua frame.
  BitmapData(const BitmapData& source);
  BitmapData& operator=(const BitmapData&) = delete;

  // Releases the pixel memory when there is any.
  ~BitmapData();

  // Bits per pixel of the format: 32 for 0 to 2, 24 for 3 and 4, 8 for 5
  // and 8, 1 for 6, 0 for 7 and every other code.
  std::uint32_t bitsPerPixel() const noexcept { return bitsPerPixelOf(format); }

  // Bits per pixel of a format code, for callers that have a code but no
  // record yet: 32 for 0 to 2, 24 for 3 and 4, 8 for 5 and 8, 1 for 6, 0 for
  // 7 and every code outside 0 to 8.
  static constexpr std::uint32_t bitsPerPixelOf(std::int32_t code) noexcept {
    switch (code) {
      case 0:
      case 1:
      case 2:
        return 32;
      case 3:
      case 4:
        return 24;
      case 5:
      case 8:
        return 8;
      case 6:
        return 1;
      default:
        return 0;
    }
  }

  // stride − ⌊bitsPerPixel × width / 8⌋ + 1 in wrapping unsigned 32-bit
  // arithmetic: 1 for a line without fill bytes. The filter rebuilds the
  // line size from this value.
  std::uint32_t padding() const noexcept;

  // Bytes that hold pixel data in one line, a last partial byte included.
  std::uint64_t lineBytes() const noexcept { return lineBytesOf(format, width); }

  // Bytes that hold pixel data in a line of `width` pixels of a format
  // code: ⌈width × bitsPerPixelOf(code) / 8⌉, computed in 64 bits. Every
  // module that sizes a record's lines asks here.
  static constexpr std::uint64_t lineBytesOf(std::int32_t code, std::uint32_t width) noexcept {
    return (static_cast<std::uint64_t>(width) * bitsPerPixelOf(code) + 7u) / 8u;
  }

  // The stride that a host gives a new record of `width` pixels of a format
  // code: lineBytesOf(code, width) rounded up to a multiple of 4.
  static constexpr std::uint64_t defaultStrideOf(std::int32_t code, std::uint32_t width) noexcept {
    return (lineBytesOf(code, width) + 3u) / 4u * 4u;
  }

  // The size of the pixel memory, |height × stride|, computed without
  // overflow. False when it does not fit this platform's object sizes
  // (possible on 32-bit builds only); then *bytes is untouched.
  bool pixelBytes(std::size_t* bytes) const noexcept;

  // True when every line lies inside the pixel memory: pixels is not null
  // (unless the memory is empty), the stride is not below lineBytes(), and
  // the size fits. Only then may the readers below be used.
  bool hasReadableLines() const noexcept;

  // Colour components of the pixel at column x of line y, by format:
  // bfRGB its bytes; bfGray the gray byte for all three; bfBW 0 or 255;
  // bfIndexed the palette entry's bytes (any index byte selects one of the
  // 256 entries); every other format 0.
  // REQUIRES: x < width, y < height, hasReadableLines(). No bounds test.
  unsigned char redAt(std::uint32_t x, std::uint32_t y) const noexcept;
  unsigned char greenAt(std::uint32_t x, std::uint32_t y) const noexcept;
  unsigned char blueAt(std::uint32_t x, std::uint32_t y) const noexcept;

  // The pixel of a 1-bit line: bit 7 − (x mod 8) of byte ⌊x / 8⌋, 0 or 1.
  // REQUIRES: as for redAt.
  unsigned bitAt(std::uint32_t x, std::uint32_t y) const noexcept;

  // True when width, height, stride, resolution and format agree, for
  // bfIndexed the first palette.count entries of this record's palette
  // (at most all 256) agree, and the pixel memory agrees byte for byte.
  // Reads no further than the pixel memory of either record: when that
  // memory is not empty, a record without it equals only another without it.
  bool isEqual(const BitmapData& other) const noexcept;

 private:
  unsigned char componentAt(std::uint32_t x, std::uint32_t y, unsigned c) const noexcept;
  const unsigned char* lineAt(std::uint32_t y) const noexcept;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(BitmapData, width) == 0, "record layout");
static_assert(offsetof(BitmapData, height) == 4, "record layout");
static_assert(offsetof(BitmapData, stride) == 8, "record layout");
static_assert(offsetof(BitmapData, format) == 12, "record layout");
static_assert(offsetof(BitmapData, pixels) == 16, "record layout");
static_assert(offsetof(BitmapData, resolution) == 20, "record layout");
static_assert(offsetof(BitmapData, palette) == 24, "record layout");
static_assert(offsetof(BitmapData, palette.entries) == 28, "record layout");
static_assert(offsetof(BitmapData, paletteExtra) == 796, "record layout");
static_assert(sizeof(BitmapData) == 800, "record layout");
#else
static_assert(offsetof(BitmapData, width) == 0, "record layout");
static_assert(offsetof(BitmapData, height) == 4, "record layout");
static_assert(offsetof(BitmapData, stride) == 8, "record layout");
static_assert(offsetof(BitmapData, format) == 12, "record layout");
static_assert(offsetof(BitmapData, pixels) == 16, "record layout");
static_assert(offsetof(BitmapData, resolution) == 24, "record layout");
static_assert(offsetof(BitmapData, palette) == 28, "record layout");
static_assert(offsetof(BitmapData, palette.entries) == 32, "record layout");
static_assert(offsetof(BitmapData, paletteExtra) == 800, "record layout");
static_assert(sizeof(BitmapData) == 808, "record layout");
#endif
static_assert(sizeof(BitmapData::BitmapPalette) == 772, "palette block");

#endif  // FR_BITMAP_BITMAPDATA_H
