// Metadata.cpp: the program's name for "Software", and the JPEG quality
// estimate.
#include "codecs/Metadata.h"

#include <cstdlib>
#include <cstring>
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

std::vector<unsigned char> IptcOfPhotoshopBlock(const std::vector<unsigned char>& app13) {
  if (app13.size() < kPhotoshopSignatureBytes ||
      std::memcmp(app13.data(), kPhotoshopSignature, kPhotoshopSignatureBytes) != 0) {
    return {};
  }
  // Resources: "8BIM", a 2-byte id, a Pascal name padded to even length, a
  // 4-byte size and the data padded to even length; all big-endian.
  std::size_t at = kPhotoshopSignatureBytes;
  while (at + 4 + 2 + 2 + 4 <= app13.size() && std::memcmp(&app13[at], "8BIM", 4) == 0) {
    const unsigned id = (app13[at + 4] << 8) | app13[at + 5];
    std::size_t p = at + 6;
    p += (1 + std::size_t{app13[p]} + 1) & ~std::size_t{1};
    if (p + 4 > app13.size()) break;
    const std::size_t size = (std::size_t{app13[p]} << 24) | (std::size_t{app13[p + 1]} << 16) |
                             (std::size_t{app13[p + 2]} << 8) | app13[p + 3];
    p += 4;
    if (size > app13.size() - p) break;
    if (id == 0x0404)
      return std::vector<unsigned char>(app13.begin() + p, app13.begin() + p + size);
    at = p + ((size + 1) & ~std::size_t{1});
  }
  return {};
}

std::vector<unsigned char> PhotoshopBlockOfIptc(const std::vector<unsigned char>& iptc) {
  const std::size_t size = iptc.size();
  std::vector<unsigned char> block;
  block.reserve(kPhotoshopSignatureBytes + 12 + size + 1);
  for (std::size_t i = 0; i < kPhotoshopSignatureBytes; ++i)
    block.push_back(kPhotoshopSignature[i]);
  // "8BIM", the IPTC record's id, an empty name and the size.
  for (const unsigned char c : {'8', 'B', 'I', 'M'}) block.push_back(c);
  for (const unsigned char c : {0x04, 0x04, 0, 0}) block.push_back(c);
  for (int shift = 24; shift >= 0; shift -= 8)
    block.push_back(static_cast<unsigned char>(size >> shift));
  block.insert(block.end(), iptc.begin(), iptc.end());
  if (size % 2 != 0) block.push_back(0);
  return block;
}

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
