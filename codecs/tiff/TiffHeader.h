// TiffHeader.h: what a TIFF directory's tags say about its page, read once
// for the reader and for `info`'s probe, for codecs/tiff/ only.
#ifndef FR_CODECS_TIFF_TIFFHEADER_H
#define FR_CODECS_TIFF_TIFFHEADER_H

#include <tiffio.h>

#include <cstdint>
#include <string>

#include "codecs/Admission.h"
#include "codecs/ImageFile.h"

namespace fr::codecs {

// The current directory's page as its tags describe it. Pointers are
// libtiff's, valid while the directory is current.
struct TiffPageHeader {
  bool hasSize = false;         // ImageWidth and ImageLength are present
  bool hasPhotometric = false;  // PhotometricInterpretation is present
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 1;
  std::uint16_t spp = 1;
  std::uint16_t photometric = 0;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t extraCount = 0;
  std::uint16_t* extraTypes = nullptr;
  std::uint16_t predictor = 0;    // 0 for codings without one
  std::uint16_t orientation = 0;  // 0: no tag
  Resolution resolution;
  const unsigned char* icc = nullptr;  // null: no ICC profile
  std::uint32_t iccBytes = 0;
  // What the tags say is stored, without judging it: "RGB 8-bit",
  // "RGBA 16-bit", "1-bit bilevel", "CMYK 8-bit in separate planes".
  std::string storedAs;
  // The same in the terms of Admission.h, which decides a refusal.
  StoredSamples samples;
};

// Reads the current directory's tags. Missing tags take libtiff's
// defaults, except the size and the photometric interpretation, whose
// absence hasSize and hasPhotometric tell.
void ReadTiffPageHeader(TIFF* tif, TiffPageHeader* header);

// The header as `info` shows a page that the reader refuses.
PageProbe TiffPageProbe(const TiffPageHeader& header);

}  // namespace fr::codecs

#endif  // FR_CODECS_TIFF_TIFFHEADER_H
