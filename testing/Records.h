// Records.h: bitmap records made the way a host makes them, for tests,
// benchmarks and fuzz targets.
//
// The record comes from BitmapData's own allocation and its pixel memory
// from GlobalAlloc(GPTR, ...), so that the plug-in's __gc and the host can
// give both back with GlobalFree. Thread safety: no shared state.
#ifndef FR_TESTING_RECORDS_H
#define FR_TESTING_RECORDS_H

#include <cstdint>

#include "bitmap/BitmapData.h"

namespace fixtures {

// A record with the given fields and no pixel memory (pixels null). Null
// when the record cannot be had.
BitmapData* MakeRecordHeader(std::uint32_t width, std::uint32_t height, std::int32_t format,
                             std::int32_t stride, std::uint32_t dpi);

// A record with the given fields and zero-filled pixel memory of
// height × |stride| bytes. Null when the record or its pixels cannot be
// had; then nothing stays allocated.
BitmapData* MakeRecord(std::uint32_t width, std::uint32_t height, std::int32_t format,
                       std::int32_t stride, std::uint32_t dpi);

}  // namespace fixtures

#endif  // FR_TESTING_RECORDS_H
