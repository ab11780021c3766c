// PdfWriter.cpp: a PDF written from the PDF it came from, with the images
// that changed coded again into their own streams.
//
// The writer opens the input document again (WriteOptions::source) and
// finds the same images in the same order as the reader. Each page it is
// given is one image's filtered samples: an image none of whose samples
// changed (ImageWriter::PageUnchanged) keeps its stream byte for byte; any
// other is coded again with
// its own filter (PdfImages.h) and takes the place of the old data in the
// same stream object, its dictionary otherwise kept. qpdf then writes the
// document with every other stream as it was (no stream decoded or
// compressed again), object streams and linearisation as in the input,
// and the input's encryption with its permissions and algorithm; only the
// dates of the change are new (dateTheChange). A document in which no image
// changed is copied byte for byte.
//
// PDF is written only from a PDF input.
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "codecs/internal/Codecs.h"
#include "codecs/pdf/PdfImages.h"
#include "codecs/pdf/PdfShared.h"

namespace fr::codecs {
namespace {

// The time of writing as a PDF date and as an XMP (ISO 8601) one, in UTC.
void nowDates(std::string* pdf, std::string* xmp) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char a[32], b[32];
  std::strftime(a, sizeof a, "D:%Y%m%d%H%M%SZ", &utc);
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &utc);
  *pdf = a;
  *xmp = b;
}

// Sets the value of every `name` property of an XMP packet, in element
// form (<name>value</name>) or attribute form (name="value"), to `value`;
// whether there was one.
bool setXmpProperty(std::string* packet, const std::string& name, const std::string& value) {
  bool found = false;
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  for (std::size_t at = 0; (at = packet->find(open, at)) != std::string::npos;) {
    const std::size_t start = at + open.size();
    const std::size_t end = packet->find(close, start);
    if (end == std::string::npos) break;
    packet->replace(start, end - start, value);
    at = start + value.size();
    found = true;
  }
  for (const char quote : {'"', '\''}) {
    const std::string attribute = name + "=" + quote;
    for (std::size_t at = 0; (at = packet->find(attribute, at)) != std::string::npos;) {
      const std::size_t start = at + attribute.size();
      const std::size_t end = packet->find(quote, start);
      if (end == std::string::npos) break;
      packet->replace(start, end - start, value);
      at = start + value.size();
      found = true;
    }
  }
  return found;
}

// A changed document says when it was changed: the information
// dictionary's ModDate, and the XMP packet's xmp:ModifyDate and
// xmp:MetadataDate where it has them, to the same instant, so that the two
// agree as PDF/A asks. The producer, which names the program that made the
// PDF, stays the scanner's.
void dateTheChange(QPDF& pdf) {
  std::string pdfDate, xmpDate;
  nowDates(&pdfDate, &xmpDate);
  QPDFObjectHandle metadata = pdf.getRoot().getKey("/Metadata");
  if (metadata.isStream()) {
    const std::shared_ptr<Buffer> data = metadata.getStreamData(qpdf_dl_generalized);
    std::string packet(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    bool changed = setXmpProperty(&packet, "xmp:ModifyDate", xmpDate);
    changed = setXmpProperty(&packet, "xmp:MetadataDate", xmpDate) || changed;
    // A metadata stream is written unfiltered, as PDF/A wants it.
    if (changed) {
      metadata.replaceStreamData(packet, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    }
  }
  QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
  if (info.isDictionary()) {
    info.replaceKey("/ModDate", QPDFObjectHandle::newString(pdfDate));
  }
}

class PdfWriter final : public ImageWriter {
 public:
  PdfWriter(std::FILE* file, const WriteOptions& options) : file_(file), options_(options) {}
  ~PdfWriter() override {
    images_.clear();
    if (source_ != nullptr && options_.source.stream == nullptr) std::fclose(source_);
  }
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  bool MultiPage() const override { return true; }
  bool StartPage(const PageInfo& info, std::string* note, std::string* error) override;
  bool WriteLines(const unsigned char* lines, std::uint32_t count, std::string* error) override {
    const std::size_t bytes = std::size_t{count} * lineBytes_;
    if (bytes > lines_.size() - filled_) {
      *error = "more lines than the image holds";
      return false;
    }
    std::memcpy(lines_.data() + filled_, lines, bytes);
    filled_ += bytes;
    return true;
  }
  void PageUnchanged() override { pageUnchanged_ = true; }
  bool FinishPage(std::string* error) override;
  bool Finish(std::string* error) override;
  bool CopiedSource() const override { return copied_; }

 private:
  bool open(std::string* error);
  bool copySource(std::string* error);

  std::FILE* file_;
  WriteOptions options_;
  std::FILE* source_ = nullptr;  // the input document (borrowed when options_.source.stream)
  std::string sourceBytes_;      // standard input's document, held for qpdf
  QPDF pdf_;
  std::vector<PdfImage> images_;
  bool opened_ = false;
  std::size_t index_ = 0;  // the next image
  std::vector<unsigned char> lines_;
  std::size_t lineBytes_ = 0;
  std::size_t filled_ = 0;
  PageInfo page_;               // the current image as its reader described it
  bool pageUnchanged_ = false;  // no pixel of the current image changed
  bool changed_ = false;
  bool copied_ = false;
};

bool PdfWriter::open(std::string* error) {
  const CopySource& source = options_.source;
  if (source.format != FileFormat::kPdf || !source.Given()) {
    *error = "PDF is written only from a PDF input, whose images are filtered in place";
    return false;
  }
  try {
    if (source.stream != nullptr) {
      // Standard input's spool is shared with the reader: qpdf gets a copy.
      source_ = source.stream;
      std::rewind(source_);
      char buffer[1 << 16];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, source_)) > 0;) {
        sourceBytes_.append(buffer, got);
      }
      OpenPdfBytes(&pdf_, "input", sourceBytes_);
    } else {
      source_ = std::fopen(source.path.c_str(), "rb");
      if (source_ == nullptr) {
        *error = std::string("cannot open the input again: ") + std::strerror(errno);
        return false;
      }
      OpenPdf(&pdf_, source.path, source_);
    }
    std::vector<std::string> notes;
    images_ = FilterableImages(pdf_, &notes);
  } catch (const std::exception& e) {
    *error = PdfReason(e);
    return false;
  }
  opened_ = true;
  return true;
}

bool PdfWriter::StartPage(const PageInfo& info, std::string* note, std::string* error) {
  note->clear();
  if (!opened_ && !open(error)) return false;
  if (index_ >= images_.size() || images_[index_].width != info.width ||
      images_[index_].height != info.height) {
    *error = "the pages given are not the images of the input PDF";
    return false;
  }
  lineBytes_ = LineBytes(info.mode, info.width);
  lines_.assign(lineBytes_ * info.height, 0);
  filled_ = 0;
  page_ = info;
  pageUnchanged_ = false;
  return true;
}

bool PdfWriter::FinishPage(std::string* error) {
  PdfImage& image = images_[index_++];
  if (filled_ != lines_.size()) {
    *error = "the image ended before its last line";
    return false;
  }
  if (pageUnchanged_) return true;  // its stream stays as it is
  try {
    // The reader's description carries the coding of a JPEG or JPEG 2000
    // image, which it is coded with again; its resolution is the page's.
    std::string data;
    if (!EncodePdfImage(image, page_, lines_, &data, error)) return false;
    QPDFObjectHandle dict = image.stream.getDict();
    QPDFObjectHandle filter = dict.getKey("/Filter");
    // A JPEG's own markers say how its colour is coded; Flate keeps its
    // predictor.
    QPDFObjectHandle parms = image.filter == PdfFilter::kFlate ? dict.getKey("/DecodeParms")
                                                               : QPDFObjectHandle::newNull();
    image.stream.replaceStreamData(data, filter, parms);
    changed_ = true;
  } catch (const std::exception& e) {
    *error = "image " + std::to_string(image.object) + ": " + PdfReason(e);
    return false;
  }
  return true;
}

bool PdfWriter::copySource(std::string* error) {
  if (!sourceBytes_.empty()) {
    if (std::fwrite(sourceBytes_.data(), 1, sourceBytes_.size(), file_) != sourceBytes_.size()) {
      *error = WriteFailure();
      return false;
    }
    return true;
  }
  std::rewind(source_);
  return CopyRest(source_, file_, error);
}

bool PdfWriter::Finish(std::string* error) {
  if (!opened_ && !open(error)) return false;  // a document without images to filter
  if (!changed_) {
    copied_ = copySource(error);
    return copied_;
  }
  try {
    dateTheChange(pdf_);
    QPDFWriter w(pdf_);
    w.setOutputFile("output", file_, false);
    w.setDecodeLevel(qpdf_dl_none);
    w.setCompressStreams(false);
    w.setObjectStreamMode(qpdf_o_preserve);
    w.setPreserveEncryption(true);
    w.setLinearization(pdf_.isLinearized());
    w.write();
  } catch (const std::exception& e) {
    *error = PdfReason(e);
    return false;
  }
  if (std::ferror(file_)) {
    *error = WriteFailure();
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<ImageWriter> NewPdfWriter(std::FILE* file, const WriteOptions& options) {
  return std::make_unique<PdfWriter>(file, options);
}

}  // namespace fr::codecs
