// Records.h: the bitmap records that the host makes for scripts and codecs.
//
// A record and its pixel memory cross into the plug-in, whose LBitmapData
// __gc gives both back with GlobalFree. So the host takes both with
// GlobalAlloc(GPTR, ...) and never with new or malloc.
//
// Units: widths in pixels, strides and sizes in bytes, resolution in dots
// per inch. Thread safety: the functions keep no state; a record is used by
// one thread at a time. Errors: NewRecord answers null, nothing throws.
#ifndef FR_HOST_RECORDS_H
#define FR_HOST_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "bitmap/BitmapData.h"

namespace fr::host {

// The largest pixel memory a record may have: the plug-in takes the size
// |height × stride| as a signed 32-bit product.
constexpr std::uint64_t kMaxPixelBytes = 0x7FFFFFFFu;

// BitmapData::lineBytesOf rounded up to a multiple of 4, the host's default
// line stride.
std::uint64_t DefaultStride(std::int32_t format, std::uint32_t width) noexcept;

// Bytes that the record's pixel memory holds: height × stride, or 0 when
// the record has no pixel memory or a stride of 0 or below.
std::uint64_t PixelBytes(const BitmapData& record) noexcept;

// A new zero-filled record with the given fields, an empty palette and
// zero-filled pixel memory of height × stride bytes (taken even when that
// is 0, so that `pixels` is never null).
// REQUIRES: height × stride <= kMaxPixelBytes.
// Returns null when memory runs out; then nothing stays allocated.
BitmapData* NewRecord(std::uint32_t width, std::uint32_t height, std::int32_t format,
                      std::uint32_t stride, std::uint32_t resolution) noexcept;

// Gives back the pixel memory (when not null) and the record. Null is a no-op.
void FreeRecord(BitmapData* record) noexcept;

}  // namespace fr::host

#endif  // FR_HOST_RECORDS_H
