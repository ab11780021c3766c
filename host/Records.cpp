// Records.cpp: making and releasing the host's bitmap records.
#include "host/Records.h"

#include <new>

#include "platform/win32.h"

namespace fr::host {

std::uint64_t DefaultStride(std::int32_t format, std::uint32_t width) noexcept {
  return BitmapData::defaultStrideOf(format, width);
}

std::uint64_t PixelBytes(const BitmapData& record) noexcept {
  const std::int32_t stride = record.stride;
  if (record.pixels == nullptr || stride <= 0) return 0;
  return static_cast<std::uint64_t>(record.height) * static_cast<std::uint64_t>(stride);
}

BitmapData* NewRecord(std::uint32_t width, std::uint32_t height, std::int32_t format,
                      std::uint32_t stride, std::uint32_t resolution) noexcept {
  void* block = GlobalAlloc(GPTR, sizeof(BitmapData));
  if (block == nullptr) return nullptr;
  const auto bytes = static_cast<SIZE_T>(static_cast<std::uint64_t>(height) * stride);
  void* pixels = GlobalAlloc(GPTR, bytes);
  if (pixels == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  // The record's class allocation is bypassed on purpose: the host does not
  // link the plug-in's code, and the inline constructor gives the empty
  // palette and a paletteExtra of 0.
  auto* record = ::new (block) BitmapData();
  record->width = width;
  record->height = height;
  record->stride = static_cast<std::int32_t>(stride);
  record->format = format;
  record->pixels = static_cast<unsigned char*>(pixels);
  record->resolution = resolution;
  return record;
}

void FreeRecord(BitmapData* record) noexcept {
  if (record == nullptr) return;
  // The same release as the plug-in's destruction of a record, which the
  // host does not link: pixel memory, then the block.
  if (record->pixels != nullptr) GlobalFree(record->pixels);
  GlobalFree(record);
}

}  // namespace fr::host
