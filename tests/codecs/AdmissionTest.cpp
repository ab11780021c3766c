// The refusal rules of every format, word for word, and the order in which
// each format checks them (the first that applies is the message).
#include "codecs/Admission.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fr::codecs::FileFormat;
using fr::codecs::StoredColour;
using fr::codecs::StoredSamples;

// Rests on the defaults of StoredSamples being a plain 8-bit RGB page: the first case expects it
// to be read as it is, and the others set just the fields in which they differ. A changed default
// therefore shifts the meaning of the whole table.
StoredSamples rgb8() { return StoredSamples(); }

// Takes the samples by value, so `change` edits a copy and the result can stand inside the table's
// initialiser. The parameter is a plain function pointer, so the lambdas passed here cannot
// capture.
StoredSamples with(StoredSamples s, void (*change)(StoredSamples*)) {
  change(&s);
  return s;
}

// One row of the table: format, samples and acceptRgb16 are the arguments of Refusal, and refusal
// is the exact text it must return.
struct Case {
  const char* name;
  FileFormat format;
  StoredSamples samples;
  // Lifts the depth rule for 16-bit RGB and no further: a 32-bit TIFF and a 16-bit RGBA PNG are
  // still refused with it set.
  bool acceptRgb16;
  std::string refusal;  // empty: read
};

// Shared by the TIFF and PNG cases, so both formats must word this refusal alike.
const std::string kDeep16 =
    "16 bits per sample are not supported; defringe filters 8-bit samples and will not reduce "
    "them";

// A case that breaks one rule fixes that rule's message; a case that breaks two fixes which is
// checked first. Swapping two checks in Refusal can thus fail a case although no message has
// changed.
TEST(AdmissionTest, EachFormatRefusesWithItsMessageInItsOrder) {
  const Case cases[] = {
      {"tiff rgb", FileFormat::kTiff, rgb8(), false, ""},
      {"tiff rgb16 refused", FileFormat::kTiff,
       with(rgb8(), [](StoredSamples* s) { s->bits = 16; }), false, kDeep16},
      {"tiff rgb16 accepted", FileFormat::kTiff,
       with(rgb8(), [](StoredSamples* s) { s->bits = 16; }), true, ""},
      {"tiff 32-bit", FileFormat::kTiff, with(rgb8(), [](StoredSamples* s) { s->bits = 32; }), true,
       "32 bits per sample are not supported; defringe filters 8-bit samples and will not "
       "reduce them"},
      {"tiff rgba opaque candidate", FileFormat::kTiff,
       with(rgb8(),
            [](StoredSamples* s) {
              // Four samples less one extra leave the three of RGB. Nothing is refused yet,
              // because the alpha may prove opaque once its pixels are counted; OpaqueRefusal
              // answers for that count.
              s->samples = 4;
              s->extras = 1;
              s->firstExtraIsAlpha = true;
            }),
       false, ""},
      // Alpha that cannot be counted wins over the depth in TIFF ...
      {"tiff rgba 16", FileFormat::kTiff,
       with(rgb8(),
            [](StoredSamples* s) {
              // Breaks two rules at once, the depth of 16 without acceptRgb16 and the alpha that
              // cannot be counted. The message expected is the one about alpha, so TIFF must check
              // that first.
              s->samples = 4;
              s->extras = 1;
              s->firstExtraIsAlpha = true;
              s->bits = 16;
            }),
       false,
       "has an alpha channel that cannot be checked (not 8-bit RGB or gray, or in planes); "
       "remove the alpha channel first"},
      {"tiff extra samples", FileFormat::kTiff,
       with(rgb8(),
            [](StoredSamples* s) {
              // Same counts as the RGBA case above but without the alpha flag, which alone turns a
              // page that may be read into one refused for its extra sample.
              s->samples = 4;
              s->extras = 1;
            }),
       false, "has extra samples per pixel, which defringe would lose"},
      {"tiff float", FileFormat::kTiff,
       with(rgb8(), [](StoredSamples* s) { s->signedOrFloat = true; }), false,
       "signed or floating-point samples are not supported"},
      {"tiff planes", FileFormat::kTiff, with(rgb8(), [](StoredSamples* s) { s->planes = true; }),
       false, "separate colour planes are not supported"},
      {"tiff old jpeg", FileFormat::kTiff,
       with(rgb8(), [](StoredSamples* s) { s->oldJpeg = true; }), false,
       "old-style JPEG compression is not supported"},
      {"tiff codec missing", FileFormat::kTiff,
       with(rgb8(),
            [](StoredSamples* s) {
              // The message gives the scheme by name, so Refusal must turn the code 34925 into
              // LZMA and not print the number.
              s->compression = 34925;
              s->codecAvailable = false;
            }),
       false, "compression LZMA is not available"},
      {"tiff rgb two samples", FileFormat::kTiff,
       with(rgb8(), [](StoredSamples* s) { s->samples = 2; }), false,
       "RGB with 2 samples of 8 bits is not supported"},
      {"tiff ycbcr without jpeg", FileFormat::kTiff,
       with(rgb8(), [](StoredSamples* s) { s->colour = StoredColour::kYcbcr; }), false,
       "YCbCr without JPEG compression is not supported"},
      {"tiff ycbcr jpeg", FileFormat::kTiff,
       with(rgb8(),
            [](StoredSamples* s) {
              // Differs from the case above by the JPEG flag alone: YCbCr is read when JPEG
              // compressed and refused otherwise.
              s->colour = StoredColour::kYcbcr;
              s->jpegCompressed = true;
            }),
       false, ""},
      {"tiff palette 16", FileFormat::kTiff,
       with(rgb8(),
            [](StoredSamples* s) {
              s->colour = StoredColour::kPalette;
              s->samples = 1;
              s->bits = 6;
            }),
       false, "palette with 6 bits is not supported"},
      {"tiff gray 2 samples", FileFormat::kTiff,
       with(rgb8(),
            [](StoredSamples* s) {
              // extras is left alone, so both samples count as gray itself and the message is
              // about their number, not about extra samples.
              s->colour = StoredColour::kGray;
              s->samples = 2;
            }),
       false, "gray with 2 samples of 8 bits is not supported"},
      {"tiff min-is-white with alpha", FileFormat::kTiff,
       with(rgb8(),
            [](StoredSamples* s) {
              // Gray of 8 bits with one alpha sample, yet refused as alpha that cannot be checked.
              // The message does not list min-is-white among its reasons, so this case is what
              // records the rule.
              s->colour = StoredColour::kGray;
              s->minIsWhite = true;
              s->samples = 2;
              s->extras = 1;
              s->firstExtraIsAlpha = true;
            }),
       false,
       "has an alpha channel that cannot be checked (not 8-bit RGB or gray, or in planes); "
       "remove the alpha channel first"},
      {"tiff cmyk", FileFormat::kTiff,
       with(rgb8(),
            [](StoredSamples* s) {
              // Four inks are named CMYK; the two-ink case further down gets a message with the
              // count instead.
              s->colour = StoredColour::kSeparated;
              s->samples = 4;
            }),
       false, "CMYK is not supported"},
      {"tiff lab", FileFormat::kTiff,
       with(rgb8(),
            [](StoredSamples* s) {
              // For kOther the message is chosen by code: 8 and 32845 have names, while 12345 has
              // none and is printed as a number.
              s->colour = StoredColour::kOther;
              s->code = 8;
            }),
       false, "CIELab is not supported"},
      {"tiff logluv", FileFormat::kTiff,
       with(rgb8(),
            [](StoredSamples* s) {
              s->colour = StoredColour::kOther;
              s->code = 32845;
            }),
       false, "LogLuv is not supported"},
      {"tiff unknown photometric", FileFormat::kTiff,
       with(rgb8(),
            [](StoredSamples* s) {
              s->colour = StoredColour::kOther;
              s->code = 12345;
            }),
       false, "photometric interpretation 12345 is not supported"},
      {"tiff two inks", FileFormat::kTiff,
       with(rgb8(),
            [](StoredSamples* s) {
              s->colour = StoredColour::kSeparated;
              s->samples = 2;
            }),
       false, "separated colour with 2 inks is not supported"},
      // ... and the depth wins over the alpha in PNG.
      {"png rgba 16", FileFormat::kPng,
       with(rgb8(),
            [](StoredSamples* s) {
              // Breaks the depth rule and has alpha that was not counted; PNG must report the
              // depth. acceptRgb16 is true here and does not help, since the page has a fourth
              // sample.
              s->samples = 4;
              s->extras = 1;
              s->firstExtraIsAlpha = true;
              s->bits = 16;
              s->notOpaque = -1;
            }),
       true, kDeep16},
      {"png rgb16 accepted", FileFormat::kPng, with(rgb8(), [](StoredSamples* s) { s->bits = 16; }),
       true, ""},
      {"png transparent", FileFormat::kPng,
       with(rgb8(),
            [](StoredSamples* s) {
              s->samples = 4;
              s->extras = 1;
              s->firstExtraIsAlpha = true;
              // A positive count goes into the message as it stands, here "7 pixels".
              s->notOpaque = 7;
            }),
       false,
       "has transparency (7 pixels not fully opaque), which defringe would lose; flatten the "
       "image onto its background (or remove the alpha channel) first"},
      {"png alpha unchecked", FileFormat::kPng,
       with(rgb8(),
            [](StoredSamples* s) {
              s->samples = 4;
              s->extras = 1;
              s->firstExtraIsAlpha = true;
              // -1 means that the alpha was not counted, which must not pass for a count of 0: the
              // page is refused as unchecked.
              s->notOpaque = -1;
            }),
       false,
       "has an alpha channel that cannot be checked (interlaced or not 8-bit); remove the alpha "
       "channel first"},
      {"png trns", FileFormat::kPng,
       with(rgb8(), [](StoredSamples* s) { s->transparencyChunk = true; }), false,
       "has transparency (tRNS), which defringe would lose; flatten the image onto its "
       "background first"},
      {"jpeg cmyk", FileFormat::kJpeg,
       with(rgb8(),
            [](StoredSamples* s) {
              // The 12 bits would be refused by themselves, as the next case shows, so this one
              // fixes that JPEG looks at the colour space before the depth.
              s->colour = StoredColour::kSeparated;
              s->bits = 12;
            }),
       false, "CMYK and other JPEG colour spaces are not supported"},
      {"jpeg 12-bit", FileFormat::kJpeg, with(rgb8(), [](StoredSamples* s) { s->bits = 12; }),
       false, "12-bit JPEG is not supported"},
      {"jpeg gray", FileFormat::kJpeg,
       with(rgb8(),
            [](StoredSamples* s) {
              s->colour = StoredColour::kGray;
              s->samples = 1;
            }),
       false, ""},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the case name tells which rows failed.
  for (const Case& c : cases) {
    EXPECT_EQ(fr::codecs::Refusal(c.format, c.samples, c.acceptRgb16), c.refusal) << c.name;
  }
}

// Covers the second step for alpha, when the reader knows how many pixels are not opaque: 0 lets
// the page through, a higher count refuses it.
TEST(AdmissionTest, OnlyAlphaThatIsNotOpaqueIsRefusedAfterTheCount) {
  EXPECT_EQ(fr::codecs::OpaqueRefusal(0), "");
  // The wording matches the "png transparent" case above, so the two have to change together.
  EXPECT_EQ(fr::codecs::OpaqueRefusal(3),
            "has transparency (3 pixels not fully opaque), which defringe would lose; flatten the "
            "image onto its background (or remove the alpha channel) first");
}

}  // namespace
