// Admission.cpp: the rules by which the readers refuse a page, and their
// messages, in the order that each format checks them.
#include "codecs/Admission.h"

#include <string>

#include "codecs/Limits.h"

namespace fr::codecs {
namespace {

// Judges whether a page can be read, from its header facts gathered in a StoredSamples, and
// answers with the reason for refusal or an empty string for acceptance. Refusal picks the rules
// by format: TIFF runs storage checks and then colour checks, PNG and JPEG have one list each. The
// first rule that fails supplies the message, so the order of the tests decides what a user reads
// about a page with several obstacles. CheckPageSize stands apart: it compares dimensions with the
// limits and reports through a bool and an error string.
std::string deepSamples(std::uint16_t bits) {
  return std::to_string(bits) +
         " bits per sample are not supported; defringe filters 8-bit samples and will not "
         "reduce them";
}

// The TIFF rules that do not depend on the colour space.
std::string tiffStorage(const StoredSamples& s, bool acceptRgb16) {
  // A possible opaque alpha passes here because the header cannot tell whether its pixels are all
  // 255; that needs a count, which OpaqueRefusal then judges. Other extras stop here, so
  // tiffColour never meets them.
  if (s.extras > 0 && !OpaqueAlphaCandidate(s)) {
    return s.firstExtraIsAlpha
               ? "has an alpha channel that cannot be checked (not 8-bit RGB or gray, or in "
                 "planes); remove the alpha channel first"
               : "has extra samples per pixel, which defringe would lose";
  }
  // 16-bit gray is refused even when acceptRgb16 is set. Depths not named here go on to
  // tiffColour: 12-bit RGB ends as "RGB with 3 samples of 12 bits is not supported".
  if ((s.bits == 16 && !(acceptRgb16 && IsRgb16(s))) || s.bits == 32 || s.bits == 64) {
    return deepSamples(s.bits);
  }
  if (s.signedOrFloat) return "signed or floating-point samples are not supported";
  // With a single sample per pixel, one plane is the same as the interleaved layout, so only
  // several samples matter.
  if (s.planes && s.samples > 1) return "separate colour planes are not supported";
  if (s.oldJpeg) return "old-style JPEG compression is not supported";
  // Tested after oldJpeg, so old-style JPEG gets its own message even when libtiff has no codec
  // for it.
  if (!s.codecAvailable) {
    return "compression " + TiffCompressionName(s.compression) + " is not available";
  }
  return "";
}

}  // namespace

// Codes 0 and 1 share a name; which end is white is kept in StoredSamples::minIsWhite. A code
// without a name, such as 7, gives "photometric interpretation 7".
std::string TiffPhotometricName(std::uint16_t code) {
  switch (code) {
    case 0:
    case 1:
      return "gray";
    case 2:
      return "RGB";
    case 3:
      return "palette";
    case 4:
      return "transparency mask";
    case 5:
      return "separated (CMYK)";
    case 6:
      return "YCbCr";
    case 8:
      return "CIELab";
    case 9:
      return "ICCLab";
    case 10:
      return "ITULab";
    case 32803:
      return "CFA (colour filter array)";
    case 32844:
      return "LogL";
    case 32845:
      return "LogLuv";
    case 34892:
      return "LinearRaw";
    default:
      return "photometric interpretation " + std::to_string(code);
  }
}

namespace {

// The TIFF rules of each colour space, with an opaque alpha sample set
// aside.
std::string tiffColour(const StoredSamples& s, bool acceptRgb16) {
  // RGB with alpha counts as 4 - 1 = 3 samples and gray with alpha as 2 - 1 = 1, so the tests
  // below need only the plain colour counts.
  const unsigned samples = OpaqueAlphaCandidate(s) ? s.samples - 1u : s.samples;
  const bool usualBits = s.bits == 1 || s.bits == 2 || s.bits == 4 || s.bits == 8;
  switch (s.colour) {
    case StoredColour::kRgb:
    case StoredColour::kYcbcr:
      if (samples != 3 || (s.bits != 8 && !(acceptRgb16 && IsRgb16(s)))) {
        return "RGB with " + std::to_string(samples) + " samples of " + std::to_string(s.bits) +
               " bits is not supported";
      }
      if (s.colour == StoredColour::kYcbcr && !s.jpegCompressed) {
        return "YCbCr without JPEG compression is not supported";
      }
      return "";
    case StoredColour::kPalette:
      if (samples != 1 || !usualBits) {
        return "palette with " + std::to_string(s.bits) + " bits is not supported";
      }
      return "";
    case StoredColour::kGray:
      if (samples != 1 || !usualBits) {
        return "gray with " + std::to_string(samples) + " samples of " + std::to_string(s.bits) +
               " bits is not supported";
      }
      return "";
    case StoredColour::kSeparated:
      // Both branches refuse; the ink count only chooses the wording. Four inks are called CMYK,
      // five give "separated colour with 5 inks".
      if (s.samples - s.extras == 4) return "CMYK is not supported";
      return "separated colour with " + std::to_string(s.samples - s.extras) +
             " inks is not supported";
    case StoredColour::kOther:
      break;
  }
  return TiffPhotometricName(s.code) + " is not supported";
}

// Colour is judged only once storage has passed, since tiffColour relies on unsuitable extra
// samples being gone.
std::string tiffRefusal(const StoredSamples& s, bool acceptRgb16) {
  const std::string storage = tiffStorage(s, acceptRgb16);
  return storage.empty() ? tiffColour(s, acceptRgb16) : storage;
}

// Depth comes first: 16-bit RGB with alpha fails IsRgb16 because of its extra sample, so it gets
// the depth message whatever its alpha holds.
std::string pngRefusal(const StoredSamples& s, bool acceptRgb16) {
  if (s.bits == 16 && !(acceptRgb16 && IsRgb16(s))) return deepSamples(16);
  // A fully opaque alpha channel carries nothing: it is set aside and
  // written again as it was. Real transparency would be lost.
  if (s.extras > 0 && s.notOpaque > 0)
    return OpaqueRefusal(static_cast<std::uint64_t>(s.notOpaque));
  // An uncounted alpha is refused, not presumed opaque. Only a count of exactly 0 lets a page with
  // alpha go on to the later rules.
  if (s.extras > 0 && s.notOpaque < 0) {
    return "has an alpha channel that cannot be checked (interlaced or not 8-bit); remove the "
           "alpha channel first";
  }
  if (s.transparencyChunk) {
    return "has transparency (tRNS), which defringe would lose; flatten the image onto its "
           "background first";
  }
  if (s.colour == StoredColour::kOther) {
    return "PNG colour type " + std::to_string(s.code) + " is not supported";
  }
  return "";
}

std::string jpegRefusal(const StoredSamples& s) {
  if (s.colour != StoredColour::kGray && s.colour != StoredColour::kRgb) {
    return "CMYK and other JPEG colour spaces are not supported";
  }
  if (s.bits != 8) return std::to_string(s.bits) + "-bit JPEG is not supported";
  return "";
}

}  // namespace

// Planes are not tested here: 16-bit RGB in separate planes passes the depth rule and is then
// refused by the plane rule in tiffStorage.
bool IsRgb16(const StoredSamples& s) {
  return s.colour == StoredColour::kRgb && s.bits == 16 && s.samples == 3 && s.extras == 0 &&
         !s.signedOrFloat;
}

// Says nothing about readability: 16-bit gray is colourless here although Refusal turns it down
// for TIFF and PNG.
bool ColourlessSamples(const StoredSamples& s) { return s.colour == StoredColour::kGray; }

bool OpaqueAlphaCandidate(const StoredSamples& s) {
  // The sample counts include the alpha, hence 4 and 2. Gray with 0 as white does not qualify.
  const bool colour = (s.colour == StoredColour::kRgb && s.samples == 4) ||
                      (s.colour == StoredColour::kGray && !s.minIsWhite && s.samples == 2);
  return s.extras == 1 && s.firstExtraIsAlpha && colour && s.bits == 8 && !s.planes &&
         !s.signedOrFloat;
}

std::string Refusal(FileFormat format, const StoredSamples& s, bool acceptRgb16) {
  switch (format) {
    case FileFormat::kTiff:
      return tiffRefusal(s, acceptRgb16);
    case FileFormat::kPng:
      return pngRefusal(s, acceptRgb16);
    case FileFormat::kJpeg:
      return jpegRefusal(s);
    case FileFormat::kJp2:  // the JPEG 2000 and PDF readers judge their own pages
    case FileFormat::kPdf:
    case FileFormat::kPnm:
      break;
  }
  return "";
}

std::string OpaqueRefusal(std::uint64_t notOpaque) {
  if (notOpaque == 0) return "";
  return "has transparency (" + std::to_string(notOpaque) +
         " pixels not fully opaque), which defringe would lose; flatten the image onto its "
         "background (or remove the alpha channel) first";
}

// Writes *error only when it returns false. Zero sides and the two side limits must be tested
// before the multiplication, because they bound its factors.
bool CheckPageSize(std::uint64_t width, std::uint64_t height, unsigned channels, bool wholePage,
                   std::string* error) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width == 0 || height == 0) {
    *error = "declared size " + size + " pixels is empty";
    return false;
  }
  if (width > kMaxWidth) {
    *error = "declared size " + size + " pixels exceeds the limit of " + std::to_string(kMaxWidth) +
             " pixels per line";
    return false;
  }
  if (height > kMaxHeight) {
    *error = "declared size " + size + " pixels exceeds the limit of " +
             std::to_string(kMaxHeight) + " lines";
    return false;
  }
  // Both factors are below 2^23 here, so neither product can overflow.
  const std::uint64_t samples = width * height * channels;
  if (samples > kMaxPageSamples) {
    *error = "declared size " + size + " pixels exceeds the limit of " +
             std::to_string(kMaxPageSamples) + " samples per page";
    return false;
  }
  // Applies only to pages decoded in one piece. The shift by 20 turns bytes into MiB for the
  // message: 1073741824 would print as 1024.
  if (wholePage && samples > kMaxWholePageBytes) {
    *error = "declared size " + size +
             " pixels is too large for a page that must be decoded whole (limit " +
             std::to_string(kMaxWholePageBytes >> 20) + " MiB)";
    return false;
  }
  return true;
}

}  // namespace fr::codecs
