// BitmapData.cpp: allocation, copy, release, derived values, pixel readers
// and comparison of the shared bitmap record.
#include "bitmap/BitmapData.h"

#include <cstring>

#include "platform/win32.h"

// Manages two separate blocks of global memory, the record's own and its pixels', and reads and
// compares pixels by format. The byte count of the pixel memory comes from pixelBytes alone: the
// copy, hasReadableLines and isEqual all ask it and give up when the size does not fit. The colour
// readers go through componentAt, which tests no bounds, so hasReadableLines must have returned
// true before them.
void* BitmapData::operator new(std::size_t size) noexcept { return GlobalAlloc(GPTR, size); }

void BitmapData::operator delete(void* block) noexcept {
  if (block != nullptr) GlobalFree(block);
}

BitmapData::BitmapData(const BitmapData& source)
    : width(source.width),
      height(source.height),
      stride(source.stride),
      format(source.format),
      pixels(nullptr),
      resolution(source.resolution),
      palette(),
      paletteExtra(0) {
  if (source.format == bfIndexed) {
    // The whole block travels, whatever count says: the host may keep
    // entries beyond it.
    palette = source.palette;
    paletteExtra = source.paletteExtra;
  }
  if (source.pixels == nullptr) return;
  std::size_t bytes = 0;
  // Both throws come before this record owns pixel memory. A constructor that throws gets no
  // destructor call, so a throw added after the allocation would leak the block.
  if (!source.pixelBytes(&bytes)) throw "memory full";
  pixels = static_cast<unsigned char*>(GlobalAlloc(GPTR, bytes));
  if (pixels == nullptr) throw "memory full";
  if (bytes != 0) std::memcpy(pixels, source.pixels, bytes);
}

BitmapData::~BitmapData() {
  if (pixels != nullptr) GlobalFree(pixels);
}

std::uint32_t BitmapData::padding() const noexcept {
  // An RGB line of 10 pixels with stride 32 gives 32 - 30 + 1 = 3. The division rounds down, so a
  // last partial byte counts as fill: 10 one-bit pixels with stride 4 give 4 - 1 + 1 = 4.
  return static_cast<std::uint32_t>(stride) - (bitsPerPixel() * width) / 8u + 1u;
}

bool BitmapData::pixelBytes(std::size_t* bytes) const noexcept {
  // |height × stride| < 2^63 always; what matters is whether one object of
  // that size can exist here (pointer differences must stay representable).
  const std::int64_t signedStride = stride;
  // The stride is widened before it is negated, because the lowest 32-bit value has no positive
  // counterpart in 32 bits.
  const std::uint64_t magnitude =
      static_cast<std::uint64_t>(signedStride < 0 ? -signedStride : signedStride);
  const std::uint64_t total = static_cast<std::uint64_t>(height) * magnitude;
  if (total > static_cast<std::uint64_t>(PTRDIFF_MAX)) return false;
  *bytes = static_cast<std::size_t>(total);
  return true;
}

bool BitmapData::hasReadableLines() const noexcept {
  std::size_t bytes = 0;
  if (!pixelBytes(&bytes)) return false;
  if (height == 0) return true;
  // A negative stride would put the later lines in front of pixels. The sign is tested first,
  // since the cast would turn a negative stride into a huge one that passes.
  if (stride < 0 || static_cast<std::uint64_t>(stride) < lineBytes()) return false;
  return pixels != nullptr || bytes == 0;
}

const unsigned char* BitmapData::lineAt(std::uint32_t y) const noexcept {
  return pixels + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(stride);
}

unsigned BitmapData::bitAt(std::uint32_t x, std::uint32_t y) const noexcept {
  // Pixel 10 lies in byte 1 and is shifted down by 7 - 2 = 5.
  return (lineAt(y)[x / 8u] >> (7u - x % 8u)) & 1u;
}

unsigned char BitmapData::componentAt(std::uint32_t x, std::uint32_t y, unsigned c) const noexcept {
  switch (format) {
    case bfRGB:
      return lineAt(y)[3u * static_cast<std::size_t>(x) + c];
    case bfGray:
      return lineAt(y)[x];
    case bfBW:
      return static_cast<unsigned char>(bitAt(x, y) * 255u);
    case bfIndexed:
      return palette.entries[lineAt(y)[x]][c];
    default:
      return 0;
  }
}

unsigned char BitmapData::redAt(std::uint32_t x, std::uint32_t y) const noexcept {
  return componentAt(x, y, 0);
}

unsigned char BitmapData::greenAt(std::uint32_t x, std::uint32_t y) const noexcept {
  return componentAt(x, y, 1);
}

unsigned char BitmapData::blueAt(std::uint32_t x, std::uint32_t y) const noexcept {
  return componentAt(x, y, 2);
}

bool BitmapData::isEqual(const BitmapData& other) const noexcept {
  if (this == &other) return true;
  if (width != other.width || height != other.height || stride != other.stride ||
      resolution != other.resolution || format != other.format) {
    return false;
  }
  // Only this record's count sets how many entries are compared; the other record's count and both
  // paletteExtra words are not looked at.
  if (format == bfIndexed && palette.count != 0) {
    // A count beyond the 256 entries is outside the data model: compare
    // what the palette holds and no further.
    const std::size_t entries = palette.count < 256u ? palette.count : 256u;
    if (std::memcmp(palette.entries, other.palette.entries, entries * 3u) != 0) return false;
  }
  std::size_t bytes = 0;
  if (!pixelBytes(&bytes)) return false;  // no block of that size can exist
  // Equal pointers cover the case where both are null, so the next test rejects only a record
  // without pixels against one that has them.
  if (bytes == 0 || pixels == other.pixels) return true;
  if (pixels == nullptr || other.pixels == nullptr) return false;
  // Fill bytes are compared too, so two records that show the same picture can still differ.
  return std::memcmp(pixels, other.pixels, bytes) == 0;
}
