// Admission.h: which pages the readers refuse, and with which message.
//
// The tool filters 8-bit samples (and 16-bit RGB for a reader told
// AcceptRgb16) and never reduces or drops what a page holds: deeper
// samples, transparency, extra samples, CMYK and other colour spaces,
// separate planes are refused with a reason, never converted silently
// (ImageFile.h). Each reader reads its header into a StoredSamples, in the
// terms below that every format shares, and asks Refusal; the rules and
// their messages live here once, in the order each format has always
// checked them. Corrupt or truncated files are the readers' own errors.
//
// Thread safety: plain functions without state.
#ifndef FR_CODECS_ADMISSION_H
#define FR_CODECS_ADMISSION_H

#include <cstdint>
#include <string>

#include "codecs/ImageFile.h"

namespace fr::codecs {

// The colour space of a page's samples as its header names it.
enum class StoredColour {
  kGray,       // TIFF MinIsBlack and MinIsWhite, PNG gray, JPEG grayscale
  kRgb,        // TIFF and PNG RGB, JPEG RGB and YCbCr (decoded to RGB)
  kYcbcr,      // TIFF YCbCr
  kPalette,    // TIFF and PNG palette
  kSeparated,  // TIFF separated (CMYK and other inks)
  kOther,      // anything else; `code` says which
};

// How one page stores its samples, as its header says.
struct StoredSamples {
  StoredColour colour = StoredColour::kRgb;
  // The format's own number for an StoredColour::kOther space (TIFF
  // photometric, PNG colour type); unused otherwise.
  std::uint16_t code = 0;
  bool minIsWhite = false;    // kGray: 0 is white
  std::uint16_t samples = 3;  // per pixel, extra samples included
  std::uint16_t bits = 8;     // per sample
  std::uint16_t extras = 0;   // extra samples per pixel (TIFF ExtraSamples, PNG alpha)
  bool firstExtraIsAlpha = false;
  bool planes = false;             // separate colour planes
  bool signedOrFloat = false;      // samples that are not unsigned integers
  bool interlaced = false;         // PNG: an interlaced page, whose alpha is not counted
  bool transparencyChunk = false;  // PNG tRNS
  // TIFF: the compression, whether it is old-style JPEG, and whether this
  // libtiff can decode it.
  std::uint16_t compression = 0;
  bool oldJpeg = false;
  bool codecAvailable = true;
  bool jpegCompressed = false;  // TIFF JPEG compression (which YCbCr needs)
  // PNG: pixels whose alpha is not 255, counted before the header is
  // judged; -1 when they cannot be counted. TIFF counts them once its page
  // is prepared and asks OpaqueRefusal.
  std::int64_t notOpaque = 0;
};

// The name of a TIFF photometric interpretation: "CIELab" for 8, "LogLuv"
// for 32845; "photometric interpretation N" for a number without one.
std::string TiffPhotometricName(std::uint16_t code);

// Whether the page holds 16-bit RGB, which a reader told AcceptRgb16
// delivers as PixelMode::kRgb16.
bool IsRgb16(const StoredSamples& s);

// Whether the page is 8-bit RGB or gray (0 black) with one alpha sample
// in line with the colour: readable when its alpha turns out to be 255
// everywhere, which the reader then sets aside.
bool OpaqueAlphaCandidate(const StoredSamples& s);

// Whether samples stored as `s` hold no colour whatever their depth,
// alpha or extra samples: gray (bilevel among it). Such a page cannot
// carry a colour fringe and may pass through unchanged.
bool ColourlessSamples(const StoredSamples& s);

// Why a reader of `format` refuses a page stored as `s`; empty when it
// reads it. `acceptRgb16`: the reader delivers 16-bit RGB.
std::string Refusal(FileFormat format, const StoredSamples& s, bool acceptRgb16);

// Why a page whose alpha is not 255 in `notOpaque` pixels is refused;
// empty when it is 0.
std::string OpaqueRefusal(std::uint64_t notOpaque);

}  // namespace fr::codecs

#endif  // FR_CODECS_ADMISSION_H
