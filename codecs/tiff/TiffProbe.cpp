// TiffProbe.cpp: what every directory of a TIFF file says, read from its
// tags alone, whatever the reader would make of the page.
#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/ImageFile.h"
#include "codecs/internal/Codecs.h"
#include "codecs/tiff/TiffIo.h"

namespace fr::codecs {
namespace {

// The colour space of a photometric interpretation with `colour` samples
// of `bits` bits (the extra samples not counted).
std::string colourName(std::uint16_t photometric, std::uint16_t colour, std::uint16_t bits) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      return bits == 1 && colour == 1 ? "bilevel" : "gray";
    case PHOTOMETRIC_RGB:
      return "RGB";
    case PHOTOMETRIC_PALETTE:
      return "palette";
    case PHOTOMETRIC_MASK:
      return "transparency mask";
    case PHOTOMETRIC_SEPARATED:
      return colour == 4 ? "CMYK" : std::to_string(colour) + "-ink separated";
    case PHOTOMETRIC_YCBCR:
      return "YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return "Lab";
    case PHOTOMETRIC_CFA:
      return "colour filter array";
    case PHOTOMETRIC_LOGL:
      return "LogL";
    case PHOTOMETRIC_LOGLUV:
      return "LogLuv";
    default:
      return "photometric " + std::to_string(photometric) + " with " + std::to_string(colour) +
             " samples";
  }
}

// How the current directory stores its samples: "RGB 8-bit", "RGBA 16-bit",
// "gray and alpha 8-bit", "1-bit bilevel", "CMYK 8-bit in separate planes".
std::string storedAs(TIFF* tif) {
  std::uint16_t bits = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE;
  std::uint16_t planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t extraCount = 0;
  std::uint16_t* extraTypes = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  const bool known = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  if (extraCount > spp) extraCount = 0;  // a broken tag: every sample taken for colour
  const bool alpha =
      extraCount > 0 && extraTypes != nullptr &&
      (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
  const auto colour = static_cast<std::uint16_t>(spp - extraCount);
  std::string text = known ? colourName(photometric, colour, bits)
                           : std::to_string(colour) + " samples, no photometric interpretation";
  if (alpha) text += text == "RGB" ? "A" : " and alpha";
  if (text == "bilevel") {
    text = "1-bit bilevel";
  } else {
    text += " " + std::to_string(bits) + "-bit";
  }
  if (sampleFormat == SAMPLEFORMAT_IEEEFP) text += " floating-point";
  if (sampleFormat == SAMPLEFORMAT_INT) text += " signed";
  const int others = extraCount - (alpha ? 1 : 0);
  if (others > 0) text += " with " + std::to_string(others) + " extra samples";
  if (planar == PLANARCONFIG_SEPARATE && spp > 1) text += " in separate planes";
  return text;
}

// The current directory's page.
PageProbe describe(TIFF* tif) {
  PageProbe page;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
  page.storedAs = storedAs(tif);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page.tiffCompression);
  page.resolution = TiffResolution(tif);
  std::uint32_t iccBytes = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccBytes, &icc) && icc != nullptr) {
    page.iccBytes = iccBytes;
  }
  return page;
}

}  // namespace

bool ProbeTiff(std::FILE* file, const std::string& name, ImageProbe* probe, std::string* error) {
  TiffIo io;
  io.file = file;
  TIFF* tif = OpenTiffOn(&io, name.c_str(), "rm");  // "m": no memory mapping of our FILE
  if (tif == nullptr) {
    *error = "corrupt TIFF: " + TiffReason(io, "cannot read the header");
    std::fclose(file);
    return false;
  }
  probe->pageCount = TIFFNumberOfDirectories(tif);
  probe->pages.clear();
  // Directories are read in order until one cannot be.
  for (std::uint32_t index = 0; index < probe->pageCount; ++index) {
    if (index > 0 && !TIFFReadDirectory(tif)) break;
    probe->pages.push_back(describe(tif));
  }
  TIFFClose(tif);
  std::fclose(file);
  if (probe->pages.empty()) {
    *error = "corrupt TIFF: no image directory";
    return false;
  }
  static_cast<PageProbe&>(*probe) = probe->pages.front();
  return true;
}

}  // namespace fr::codecs
