// TiffTags.cpp: the libtiff writer of TiffTags.h.
#include "tests/cli/TiffTags.h"

#include <gtest/gtest.h>

#include "testing/ImageFixtures.h"

namespace tifftags {
namespace {

// Writes one page: tags first, because the strip size and count are worked out from them, then the
// samples, then the directory. It returns void because the ASSERT macros need that.
void writeDirectory(TIFF* tif, const Tags& t) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, t.planar);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, t.sampleFormat);
  // One strip holds the full height, or one strip per sample when the planes are separate.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, t.height);
  if (!t.extra.empty()) {
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(t.extra.size()),
                 t.extra.data());
  }
  if (t.xres > 0.0f) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, t.xres);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, t.yres);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, t.unit);
  }
  // The tag stores the first iccBytes bytes of this profile, so iccBytes must not exceed its
  // length.
  const std::vector<unsigned char> icc = fixtures::RgbIccProfile();
  if (t.iccBytes != 0) {
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(t.iccBytes), icc.data());
  }
  if (t.photometric == PHOTOMETRIC_PALETTE) {
    // The map holds red, green and blue in turn, 1 << bits entries each. For 8 bits that is 768
    // entries, with green from 256 and blue from 512.
    std::vector<std::uint16_t> map(3u << t.bits, 0);
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + (1u << t.bits),
                 map.data() + (2u << t.bits));
  }
  if (t.compression == COMPRESSION_JPEG) {
    // This setting belongs to the JPEG codec, so it must follow the Compression tag. It lets the
    // lines be passed as RGB, 3 bytes per pixel, while libtiff converts them to YCbCr.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<unsigned char> line(std::size_t{t.width} * 3, 128);
    for (std::uint32_t y = 0; y < t.height; ++y) {
      ASSERT_GE(TIFFWriteScanline(tif, line.data(), y, 0), 0);
    }
  } else {
    std::vector<unsigned char> strip(static_cast<std::size_t>(TIFFStripSize(tif)), 0);
    for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
      ASSERT_GE(TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())),
                0);
    }
  }
  // Finishes this page, so that the next call on the same handle starts a new one.
  ASSERT_TRUE(TIFFWriteDirectory(tif));
}

}  // namespace

void writeTiff(const std::filesystem::path& path, const std::vector<Tags>& pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr) << path;
  for (const Tags& page : pages) writeDirectory(tif, page);
  TIFFClose(tif);
}

}  // namespace tifftags
