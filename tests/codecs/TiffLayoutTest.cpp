// TiffLayoutTest.cpp: a TIFF page written in its own rows per strip never
// asks the run's memory budget for more than libtiff's default strips do,
// whatever its strips hold (a whole 600 DPI page in one strip among them).
#include <gtest/gtest.h>

#include <cstdint>

#include "codecs/ImageFile.h"

namespace {

using fr::codecs::FileFormat;
using fr::codecs::PageInfo;
using fr::codecs::PixelMode;
using fr::codecs::WriteChunkBytes;

TEST(TiffLayoutTest, OwnStripsCostTheBudgetNoMoreThanDefaultStrips) {
  const std::uint16_t compressions[] = {fr::codecs::kTiffLzw, fr::codecs::kTiffDeflate,
                                        fr::codecs::kTiffPackBits};
  const PixelMode modes[] = {PixelMode::kRgb, PixelMode::kGray, PixelMode::kRgb16};
  const std::uint32_t widths[] = {100, 2550, 5100};
  const std::uint32_t rows[] = {1, 2, 7, 16, 64, 200, 1000, 7016};
  for (const std::uint16_t compression : compressions) {
    for (const PixelMode mode : modes) {
      for (const std::uint32_t width : widths) {
        PageInfo today;
        today.width = width;
        today.height = 7016;
        today.mode = mode;
        today.tiffCompression = compression;
        const std::uint64_t before = WriteChunkBytes(FileFormat::kTiff, today, {});
        for (const std::uint32_t r : rows) {
          PageInfo own = today;
          own.tiffRowsPerStrip = r;
          EXPECT_LE(WriteChunkBytes(FileFormat::kTiff, own, {}), before)
              << compression << " " << static_cast<int>(mode) << " " << width << " x " << r;
        }
      }
    }
  }
}

}  // namespace
