// TiffWriter.cpp: TIFF pages through libtiff, in strips, one directory per
// page, keeping the page's compression, predictor, orientation, resolution
// and colour profile.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/internal/Codecs.h"
#include "codecs/internal/TiffIo.h"

namespace fr::codecs {
namespace {

// Writes pages one after another into a single TIFF through one libtiff handle. The first
// StartPage opens the handle, and each StartPage sets the page's tags; WriteLines then encodes
// rows from the top down, FinishPage writes the directory, and Finish closes the handle after the
// last page. Calls must keep that order, since WriteLines and FinishPage use the handle without
// checking it. io_ is shared by all steps and carries libtiff's message and the errno of a failed
// write, from which the error texts are made.
class TiffWriter final : public ImageWriter {
 public:
  TiffWriter(std::FILE* file, const WriteOptions& options) : options_(options) { io_.file = file; }
  ~TiffWriter() override {
    // Reached with a handle only when Finish did not run; TIFFCleanup frees it without flushing
    // what is pending.
    if (tif_ != nullptr) TIFFCleanup(tif_);
  }
  TiffWriter(const TiffWriter&) = delete;
  TiffWriter& operator=(const TiffWriter&) = delete;

  bool MultiPage() const override { return true; }
  bool StartPage(const PageInfo& info, std::string* note, std::string* error) override;
  bool WriteLines(const unsigned char* lines, std::uint32_t count, std::string* error) override;
  bool FinishPage(std::string* error) override;
  bool Finish(std::string* error) override;

 private:
  std::string reason(const char* fallback) const {
    // A failed write outranks libtiff's message, because the errno names the cause.
    if (io_.writeErrno != 0) return std::string("write error: ") + std::strerror(io_.writeErrno);
    return TiffReason(io_, fallback);
  }
  std::uint16_t chooseCompression(const PageInfo& info, std::string* note) const;

  TiffIo io_;
  WriteOptions options_;
  TIFF* tif_ = nullptr;
  PageInfo info_;
  std::uint32_t row_ = 0;
  std::vector<unsigned char> scratch_;
};

// The option wins over the page's own compression, and 0 in both means a default by mode. A choice
// that cannot hold the page is replaced, not refused: a gray page asked for as CCITT G4 comes out
// as LZW, with the reason in `note`.
std::uint16_t TiffWriter::chooseCompression(const PageInfo& info, std::string* note) const {
  std::uint16_t wanted =
      options_.tiffCompression != 0 ? options_.tiffCompression : info.tiffCompression;
  if (wanted == 0) return info.mode == PixelMode::kBilevel ? kTiffCcittG4 : kTiffLzw;
  const bool ccitt = wanted == 2 || wanted == kTiffCcittG3 || wanted == kTiffCcittG4;
  std::string why;
  if (ccitt && info.mode != PixelMode::kBilevel) {
    why = "CCITT compression holds bilevel pages only";
  } else if (wanted == kTiffJpeg && info.mode == PixelMode::kBilevel) {
    why = "JPEG compression does not hold bilevel pages";
  } else if (wanted == COMPRESSION_OJPEG || !TIFFIsCODECConfigured(wanted)) {
    why = "compression " + TiffCompressionName(wanted) + " cannot be written";
  }
  if (why.empty()) return wanted;
  const std::uint16_t fallback = info.mode == PixelMode::kBilevel ? kTiffCcittG4 : kTiffLzw;
  *note = why + "; written with " + TiffCompressionName(fallback);
  return fallback;
}

bool TiffWriter::StartPage(const PageInfo& info, std::string* note, std::string* error) {
  note->clear();
  // Cleared so that the check at the end of this method sees only messages from this page.
  io_.message[0] = '\0';
  if (tif_ == nullptr) {
    // "w8" makes a BigTIFF, whose 64-bit offsets allow files beyond 4 GiB. Later pages reuse the
    // handle, so the choice holds for the whole file.
    tif_ = OpenTiffOn(&io_, "output", options_.bigTiff ? "w8" : "w");
    if (tif_ == nullptr) {
      *error = reason("cannot start the TIFF file");
      return false;
    }
  }
  info_ = info;
  row_ = 0;
  const bool rgb = info.mode == PixelMode::kRgb;
  const std::uint16_t compression = chooseCompression(info, note);
  TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, info.width);
  TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, info.height);
  TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, info.mode == PixelMode::kBilevel ? 1 : 8);
  TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1);
  TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Set before the JPEG and predictor tags, which libtiff accepts only once their codec is chosen.
  TIFFSetField(tif_, TIFFTAG_COMPRESSION, compression);
  if (rgb) {
    const bool ycbcr = compression == kTiffJpeg && info.tiffYCbCr;
    TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, ycbcr ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB);
    // Lets libtiff convert to YCbCr itself, so WriteLines can go on passing RGB lines.
    if (ycbcr) TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  } else {
    // The page's sense is kept in the tag, so samples are never inverted here.
    TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC,
                 info.minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
  }
  if (compression == kTiffJpeg) TIFFSetField(tif_, TIFFTAG_JPEGQUALITY, options_.jpegQuality);
  // Tests the compression chosen above, not the page's own, as a fallback may have changed it.
  // Bilevel pages are left out because libtiff's horizontal predictor does not take 1-bit samples.
  if ((compression == kTiffLzw || compression == kTiffDeflate || compression == 32946) &&
      info.tiffPredictor == PREDICTOR_HORIZONTAL && info.mode != PixelMode::kBilevel) {
    TIFFSetField(tif_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  }
  if (info.tiffOrientation != 0) TIFFSetField(tif_, TIFFTAG_ORIENTATION, info.tiffOrientation);
  // Without a positive x no resolution tag is written. A missing y takes the value of x, so 300
  // and 0 are stored as 300 by 300.
  if (info.resolution.x > 0.0) {
    TIFFSetField(tif_, TIFFTAG_XRESOLUTION, static_cast<float>(info.resolution.x));
    TIFFSetField(
        tif_, TIFFTAG_YRESOLUTION,
        static_cast<float>(info.resolution.y > 0.0 ? info.resolution.y : info.resolution.x));
    TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT,
                 info.resolution.unit == ResolutionUnit::kInch         ? RESUNIT_INCH
                 : info.resolution.unit == ResolutionUnit::kCentimeter ? RESUNIT_CENTIMETER
                                                                       : RESUNIT_NONE);
  }
  if (!info.iccProfile.empty()) {
    // The length goes through a variable argument list, where nothing converts it, so the cast to
    // the 32-bit type libtiff reads is needed.
    TIFFSetField(tif_, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(info.iccProfile.size()),
                 info.iccProfile.data());
  }
  // Comes last because libtiff's default depends on the width, sample layout and codec set above.
  TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif_, 0));
  // The results of the TIFFSetField calls are not tested singly; a message left in io_ since the
  // start fails the page.
  if (io_.message[0] != '\0') {
    *error = reason("cannot set up the page");
    return false;
  }
  return true;
}

bool TiffWriter::WriteLines(const unsigned char* lines, std::uint32_t count, std::string* error) {
  const std::uint64_t bytes = LineBytes(info_.mode, info_.width);
  // row_ runs on across calls: after a first call with 64 lines, the next one starts at row 64.
  for (std::uint32_t i = 0; i < count; ++i, ++row_) {
    // libtiff's encoders may change the line they are given (the predictor
    // works in place), so they get a copy.
    scratch_.assign(lines + i * bytes, lines + (i + 1) * bytes);
    if (TIFFWriteScanline(tif_, scratch_.data(), row_, 0) < 0) {
      *error = reason("cannot encode a line");
      return false;
    }
  }
  return true;
}

bool TiffWriter::FinishPage(std::string* error) {
  // Also flushes the last strip and leaves the handle with an empty directory, which is why
  // StartPage sets every tag anew.
  if (!TIFFWriteDirectory(tif_)) {
    *error = reason("cannot write the page directory");
    return false;
  }
  return true;
}

bool TiffWriter::Finish(std::string* error) {
  if (tif_ == nullptr) {
    *error = "no page was written";
    return false;
  }
  TIFF* tif = tif_;
  // Cleared before the close so that the destructor does not free the handle again.
  tif_ = nullptr;
  TIFFClose(tif);  // writes nothing more: every directory is already written
  // TIFFClose returns nothing, so a failed write shows only in the recorded errno.
  if (io_.writeErrno != 0) {
    *error = reason("write error");
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<ImageWriter> NewTiffWriter(std::FILE* file, const WriteOptions& options) {
  return std::make_unique<TiffWriter>(file, options);
}

}  // namespace fr::codecs
