// TiffHeader.cpp: a TIFF directory's page read from its tags alone.
#include "codecs/tiff/TiffHeader.h"

#include <cstdint>
#include <string>

#include "codecs/tiff/TiffIo.h"

namespace fr::codecs {
namespace {

// The colour space of a photometric interpretation with `colour` samples
// of `bits` bits (the extra samples not counted).
std::string colourName(std::uint16_t photometric, std::uint16_t colour, std::uint16_t bits) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      // The bit depth alone does not decide: 1-bit data with two colour samples is named "gray".
      // storedAs compares its whole text with "bilevel" to put the depth in front.
      return bits == 1 && colour == 1 ? "bilevel" : "gray";
    case PHOTOMETRIC_RGB:
      return "RGB";
    case PHOTOMETRIC_PALETTE:
      return "palette";
    case PHOTOMETRIC_MASK:
      return "transparency mask";
    case PHOTOMETRIC_SEPARATED:
      // Four colour samples are taken for CMYK without looking at the ink tags; five give "5-ink
      // separated".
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

// How the samples are stored: "RGB 8-bit", "RGBA 16-bit", "gray and alpha
// 8-bit", "1-bit bilevel", "CMYK 8-bit in separate planes".
std::string storedAs(const TiffPageHeader& h) {
  std::uint16_t extraCount = h.extraCount;
  if (extraCount > h.spp) extraCount = 0;  // a broken tag: every sample taken for colour
  // Only the first extra sample can count as alpha; an alpha type further on is counted with the
  // other extras below.
  const bool alpha =
      extraCount > 0 && h.extraTypes != nullptr &&
      (h.extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || h.extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
  // The clamp above keeps this from wrapping below zero. With spp 4 and one alpha extra, colour is
  // 3, so at 8 bits the text grows from "RGB" to "RGBA" to "RGBA 8-bit".
  const auto colour = static_cast<std::uint16_t>(h.spp - extraCount);
  std::string text = h.hasPhotometric
                         ? colourName(h.photometric, colour, h.bits)
                         : std::to_string(colour) + " samples, no photometric interpretation";
  if (alpha) text += text == "RGB" ? "A" : " and alpha";
  if (text == "bilevel") {
    text = "1-bit bilevel";
  } else {
    text += " " + std::to_string(h.bits) + "-bit";
  }
  if (h.sampleFormat == SAMPLEFORMAT_IEEEFP) text += " floating-point";
  if (h.sampleFormat == SAMPLEFORMAT_INT) text += " signed";
  // The alpha sample is already in the name, so it is left out here: spp 6 with 3 extras, the
  // first of them alpha, reads "RGBA 8-bit with 2 extra samples".
  const int others = extraCount - (alpha ? 1 : 0);
  if (others > 0) text += " with " + std::to_string(others) + " extra samples";
  // With a single sample both planar layouts store the same thing, so the tag is not worth a
  // mention.
  if (h.planar == PLANARCONFIG_SEPARATE && h.spp > 1) text += " in separate planes";
  return text;
}

StoredColour storedColour(std::uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      return StoredColour::kGray;
    case PHOTOMETRIC_RGB:
      return StoredColour::kRgb;
    case PHOTOMETRIC_YCBCR:
      return StoredColour::kYcbcr;
    case PHOTOMETRIC_PALETTE:
      return StoredColour::kPalette;
    case PHOTOMETRIC_SEPARATED:
      return StoredColour::kSeparated;
    default:
      return StoredColour::kOther;
  }
}

// Gathers the tag values that ColourlessSamples judges. Unlike storedAs, it passes the extra count
// on as the tag gives it, even when that exceeds the samples per pixel.
StoredSamples admissionSamples(const TiffPageHeader& h) {
  StoredSamples s;
  s.colour = storedColour(h.photometric);
  s.code = h.photometric;
  s.minIsWhite = h.photometric == PHOTOMETRIC_MINISWHITE;
  s.samples = h.spp;
  s.bits = h.bits;
  s.extras = h.extraCount;
  s.firstExtraIsAlpha =
      h.extraCount > 0 && h.extraTypes != nullptr &&
      (h.extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || h.extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
  s.planes = h.planar != PLANARCONFIG_CONTIG;
  // Everything but unsigned integers sets this, the void and complex formats included.
  s.signedOrFloat = h.sampleFormat != SAMPLEFORMAT_UINT;
  s.compression = h.compression;
  s.oldJpeg = h.compression == COMPRESSION_OJPEG;
  // Depends on the codecs built into the libtiff in use, so the same file can give different
  // answers on two machines.
  s.codecAvailable = TIFFIsCODECConfigured(h.compression) != 0;
  s.jpegCompressed = h.compression == COMPRESSION_JPEG;
  return s;
}

}  // namespace

// Reads the current directory of `tif` without decoding pixels. The extraTypes and icc pointers
// refer to memory that libtiff owns, so they must not be freed, nor used once `tif` moves to
// another directory or is closed.
void ReadTiffPageHeader(TIFF* tif, TiffPageHeader* header) {
  TiffPageHeader& h = *header;
  // Clears what an earlier page left in a reused header; a tag that a plain TIFFGetField does not
  // find then keeps the struct's initial value.
  h = TiffPageHeader();
  const bool hasWidth = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &h.width) != 0;
  const bool hasHeight = TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h.height) != 0;
  h.hasSize = hasWidth && hasHeight;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &h.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &h.spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &h.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &h.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &h.sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &h.extraCount, &h.extraTypes);
  // Photometric has no default in TIFF, so its absence is recorded instead of being filled in as
  // for the tags above.
  h.hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &h.photometric) != 0;
  // Only the codings that have a predictor know its tag; asking another
  // raises an error that would hide the real cause of a later failure.
  const std::uint16_t c = h.compression;
  if (c == kTiffLzw || c == kTiffDeflate || c == 32946 || c == 34925 || c == 50000) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &h.predictor);
  }
  // Valid orientations run from 1 to 8, so 0 marks a missing tag and stays distinct from an
  // explicit 1.
  if (!TIFFGetField(tif, TIFFTAG_ORIENTATION, &h.orientation)) h.orientation = 0;
  h.resolution = TiffResolution(tif);
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &h.iccBytes, &icc) && icc != nullptr) {
    h.icc = static_cast<const unsigned char*>(icc);
  } else {
    // Keeps the pair consistent: a nonzero iccBytes means that icc points to a profile.
    // TiffPageProbe passes on the size alone.
    h.iccBytes = 0;
  }
  // These two come last because they are derived from the fields filled above.
  h.storedAs = storedAs(h);
  h.samples = admissionSamples(h);
}

// Works from the header alone, which ReadTiffPageHeader must have filled. hasSize is not carried
// over, so a caller that needs to know whether both size tags were present has to look at the
// header.
PageProbe TiffPageProbe(const TiffPageHeader& header) {
  PageProbe page;
  page.width = header.width;
  page.height = header.height;
  page.storedAs = header.storedAs;
  page.tiffCompression = header.compression;
  page.resolution = header.resolution;
  page.iccBytes = header.iccBytes;
  page.colourless = ColourlessSamples(header.samples);
  return page;
}

}  // namespace fr::codecs
