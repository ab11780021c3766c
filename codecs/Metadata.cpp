// Metadata.cpp: the program's name for "Software", and the JPEG quality
// estimate.
#include "codecs/Metadata.h"

#include <cstdlib>
#include <limits>

#ifndef FR_VERSION
#error "the build sets FR_VERSION"
#endif

namespace fr::codecs {
namespace {

// The luma table of the JPEG standard (Annex K), in natural order: the one
// that libjpeg and most encoders scale by the quality.
constexpr int kStandardLuma[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                   58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                   22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                   77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                   103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};

// libjpeg's jpeg_quality_scaling and jpeg_add_quant_table with baseline
// values.
int scaled(int standard, int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  const long value = (static_cast<long>(standard) * scale + 50) / 100;
  return value < 1 ? 1 : value > 255 ? 255 : static_cast<int>(value);
}

}  // namespace

const char* SoftwareName() { return "defringe " FR_VERSION; }

int EstimateJpegQuality(const std::uint16_t* table) {
  if (table == nullptr) return 0;
  int best = 0;
  long bestDistance = std::numeric_limits<long>::max();
  for (int quality = 1; quality <= 100; ++quality) {
    long distance = 0;
    for (int i = 0; i < 64; ++i)
      distance += std::labs(scaled(kStandardLuma[i], quality) - table[i]);
    // Ties go to the higher quality, which loses nothing more.
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = quality;
    }
  }
  return best;
}

}  // namespace fr::codecs
