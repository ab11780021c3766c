// Records.cpp: records in Win32 global memory.
#include "testing/Records.h"

#include "platform/win32.h"

namespace fixtures {

// Makes bitmap records for tests in two stages: MakeRecordHeader() allocates a record and fills in
// its fields, and MakeRecord() adds the pixel memory. The caller owns the result and gives it back
// with delete.
BitmapData* MakeRecordHeader(std::uint32_t width, std::uint32_t height, std::int32_t format,
                             std::int32_t stride, std::uint32_t dpi) {
  auto* record = new BitmapData;  // the class's own allocation: GlobalAlloc
  if (record == nullptr) return nullptr;
  record->width = width;
  record->height = height;
  record->stride = stride;
  record->format = format;
  record->resolution = dpi;
  return record;
}

BitmapData* MakeRecord(std::uint32_t width, std::uint32_t height, std::int32_t format,
                       std::int32_t stride, std::uint32_t dpi) {
  BitmapData* record = MakeRecordHeader(width, height, format, stride, dpi);
  if (record == nullptr) return nullptr;
  // Widened to 64 bits before the sign is changed, because the lowest 32-bit value has no positive
  // counterpart in 32 bits. A stride of -32 with 3 lines gives 3 * 32 = 96 bytes.
  const std::uint64_t magnitude =
      static_cast<std::uint64_t>(stride < 0 ? -std::int64_t{stride} : stride);
  record->pixels =
      static_cast<unsigned char*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(height * magnitude)));
  if (record->pixels == nullptr) {
    delete record;
    return nullptr;
  }
  return record;
}

}  // namespace fixtures
