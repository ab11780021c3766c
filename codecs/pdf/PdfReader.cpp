// PdfReader.cpp: the images of a PDF that the tool filters (PdfImages.h),
// handed over as the pages of a file, each at its effective resolution.
//
// The document is opened through qpdf, which reads only what it is asked
// for; an image is decoded whole when its page starts (the images of a
// scanned PDF are a page each). A document that needs a password to open is
// refused: the tool takes no passwords. qpdf's errors are exceptions,
// caught here and turned into the reader's answers.
#include <qpdf/QPDFExc.hh>

#include <cstring>

#include "codecs/internal/Codecs.h"
#include "codecs/pdf/PdfImages.h"
#include "codecs/pdf/PdfShared.h"

namespace fr::codecs {
namespace {

const char* filterName(PdfFilter filter) {
  switch (filter) {
    case PdfFilter::kDct:
      return "DCT";
    case PdfFilter::kJpx:
      return "JPX";
    case PdfFilter::kFlate:
      break;
  }
  return "Flate";
}

class PdfReader final : public ImageReader {
 public:
  explicit PdfReader(std::FILE* file) : file_(file) {}
  ~PdfReader() override { std::fclose(file_); }
  PdfReader(const PdfReader&) = delete;
  PdfReader& operator=(const PdfReader&) = delete;

  bool Open(const std::string& name, std::string* error) {
    try {
      OpenPdf(&pdf_, name, file_);
      images_ = FilterableImages(pdf_, &notes_);
      return true;
    } catch (const std::exception& e) {
      *error = PdfReason(e);
      return false;
    }
  }

  FileFormat Format() const override { return FileFormat::kPdf; }
  std::uint32_t PageCount() const override { return static_cast<std::uint32_t>(images_.size()); }

  bool StartPage(std::uint32_t index, PageInfo* info, std::string* error) override {
    if (index >= images_.size()) {
      *error = "no image " + std::to_string(index + 1);
      return false;
    }
    PdfImage& image = images_[index];
    *info = PageInfo{};
    try {
      if (!DecodePdfImage(image, &samples_, info, error)) {
        *error = "image " + std::to_string(image.object) + ": " + *error;
        return false;
      }
    } catch (const std::exception& e) {
      *error = "image " + std::to_string(image.object) + ": " + PdfReason(e);
      return false;
    }
    if (info->mode == PixelMode::kRgb16 && !acceptRgb16_) {
      *error = "image " + std::to_string(image.object) + ": 16 bits per sample are not supported";
      return false;
    }
    describe(image, info);
    info->readerBytes = samples_.size();
    row_ = 0;
    lineBytes_ = LineBytes(info->mode, info->width);
    height_ = info->height;
    return true;
  }

  bool ReadLines(unsigned char* lines, std::uint32_t count, std::string* error) override {
    if (count > height_ - row_) {
      *error = "read past the image's last line";
      return false;
    }
    std::memcpy(lines, samples_.data() + row_ * lineBytes_, count * lineBytes_);
    row_ += count;
    return true;
  }

  // From the dictionaries alone: decoding every image to plan would read
  // the document twice.
  bool DescribePages(std::vector<PageInfo>* pages, std::string* error) override {
    (void)error;
    pages->clear();
    for (PdfImage& image : images_) {
      PageInfo info;
      info.width = image.width;
      info.height = image.height;
      info.mode = image.bits == 16 && acceptRgb16_ ? PixelMode::kRgb16 : PixelMode::kRgb;
      info.storedAs = "RGB " + std::to_string(image.bits) + "-bit";
      describe(image, &info);
      info.readerBytes = LineBytes(info.mode, info.width) * info.height * 2;
      pages->push_back(std::move(info));
    }
    return true;
  }

  std::string PageListNote() const override {
    std::string text;
    for (const std::string& note : notes_) text += (text.empty() ? "" : "; ") + note;
    return text;
  }

 private:
  void describe(const PdfImage& image, PageInfo* info) const {
    info->resolution = {image.dpiX, image.dpiY, ResolutionUnit::kInch};
    info->storedAs +=
        std::string(", ") + filterName(image.filter) + " image " + std::to_string(image.object);
  }

  std::FILE* file_;
  QPDF pdf_;
  std::vector<PdfImage> images_;
  std::vector<std::string> notes_;
  std::vector<unsigned char> samples_;  // the current image's lines
  std::size_t lineBytes_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t row_ = 0;
};

}  // namespace

std::unique_ptr<ImageReader> OpenPdf(std::FILE* file, const std::string& name, bool acceptRgb16,
                                     std::string* error) {
  auto reader = std::make_unique<PdfReader>(file);
  reader->AcceptRgb16(acceptRgb16);
  if (!reader->Open(name, error)) return nullptr;
  return reader;
}

bool ProbePdf(std::FILE* file, const std::string& name, ImageProbe* probe, std::string* error) {
  bool ok = false;
  try {
    QPDF pdf;
    OpenPdf(&pdf, name, file);
    std::vector<std::string> notes;
    std::vector<PdfImage> images = FilterableImages(pdf, &notes);
    probe->format = FileFormat::kPdf;
    probe->pageCount = static_cast<std::uint32_t>(images.size());
    for (const PdfImage& image : images) {
      PageProbe page;
      page.width = image.width;
      page.height = image.height;
      page.storedAs = "RGB " + std::to_string(image.bits) + "-bit, " + filterName(image.filter) +
                      " image " + std::to_string(image.object);
      page.resolution = {image.dpiX, image.dpiY, ResolutionUnit::kInch};
      probe->pages.push_back(page);
    }
    if (!probe->pages.empty()) static_cast<PageProbe&>(*probe) = probe->pages.front();
    ok = true;
  } catch (const std::exception& e) {
    *error = PdfReason(e);
  }
  std::fclose(file);
  return ok;
}

}  // namespace fr::codecs
