// JpegWriter.cpp: JPEG pages written through libjpeg(-turbo), line by line.
//
// Every libjpeg call that can fail runs in a guard (JpegShared.h).
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/internal/Codecs.h"
#include "codecs/internal/ExifIfd.h"
#include "codecs/jpeg/JpegShared.h"

namespace fr::codecs {
namespace {

bool guardCreateCompress(j_compress_ptr cinfo, JpegError* e) {
  if (setjmp(e->jump)) return false;
  jpeg_create_compress(cinfo);
  return true;
}

bool guardStartCompress(j_compress_ptr cinfo, JpegError* e, const unsigned char* icc,
                        unsigned int iccBytes) {
  if (setjmp(e->jump)) return false;
  jpeg_start_compress(cinfo, TRUE);
  if (iccBytes > 0) jpeg_write_icc_profile(cinfo, icc, iccBytes);
  return true;
}

bool guardWriteMarker(j_compress_ptr cinfo, JpegError* e, int code, const unsigned char* data,
                      unsigned int bytes) {
  if (setjmp(e->jump)) return false;
  jpeg_write_marker(cinfo, code, data, bytes);
  return true;
}

// A marker's data is at most 65533 bytes.
constexpr std::size_t kMaxMarkerData = 65533;

// Writes one marker; one whose data cannot fit a marker is left out and
// named in *leftOut.
bool writeMarker(j_compress_ptr cinfo, JpegError* e, int code, const std::string& head,
                 const unsigned char* data, std::size_t bytes, const char* what,
                 std::vector<std::string>* leftOut) {
  if (head.size() + bytes > kMaxMarkerData) {
    leftOut->push_back(std::string(what) + " (" + std::to_string(bytes) + " bytes)");
    return true;
  }
  std::vector<unsigned char> all(head.begin(), head.end());
  all.insert(all.end(), data, data + bytes);
  return guardWriteMarker(cinfo, e, code, all.data(), static_cast<unsigned int>(all.size()));
}

// The APP13 to write: the input's image resources, with the IPTC record
// of a TIFF's IPTC tag added when they hold none; when they cannot fit a
// marker (a thumbnail among them), the IPTC record alone, named in
// *leftOut.
std::vector<unsigned char> app13For(const Metadata& meta, std::vector<std::string>* leftOut) {
  const std::vector<unsigned char> iptc =
      meta.iptc.empty() ? IptcOfPhotoshopBlock(meta.jpegApp13) : meta.iptc;
  std::vector<unsigned char> block = meta.jpegApp13;
  if (block.empty() && !iptc.empty()) {
    block = PhotoshopBlockOfIptc(iptc);
  } else if (IsPhotoshopBlock(block) && !iptc.empty() && IptcOfPhotoshopBlock(block).empty()) {
    const std::vector<unsigned char> record = PhotoshopBlockOfIptc(iptc);
    block.insert(block.end(), record.begin() + kPhotoshopSignatureBytes, record.end());
  }
  if (block.size() > kMaxMarkerData && !iptc.empty()) {
    leftOut->push_back("image resources (" + std::to_string(block.size()) +
                       " bytes; the IPTC record kept)");
    block = PhotoshopBlockOfIptc(iptc);
  }
  return block;
}

// The EXIF block to write: the page's own (with what other formats' fields
// add to it, ExifBlockFor), or, when that cannot fit a marker, its IFD0
// alone (the orientation and texts), named in *leftOut.
std::vector<unsigned char> exifFor(const Metadata& meta, const ExifPage& page,
                                   std::vector<std::string>* leftOut) {
  const std::vector<unsigned char> block = ExifBlockFor(meta, page);
  ExifDirectory ifd0;
  if (kExifSignatureBytes + block.size() <= kMaxMarkerData || !ParseExifBlock(block, &ifd0)) {
    return block;
  }
  ifd0.children.clear();
  leftOut->push_back("EXIF directories (" + std::to_string(block.size()) +
                     " bytes; the orientation and the first directory's texts kept)");
  return MakeExifBlock(ifd0);
}

bool writeMarkers(j_compress_ptr cinfo, JpegError* e, const Metadata& meta, const ExifPage& page,
                  std::vector<std::string>* leftOut) {
  const std::string exifHead(kExifSignature, kExifSignatureBytes);
  const std::string xmpHead(kXmpSignature, kXmpSignatureBytes);
  // The input's XMP packet, else one of the PNG texts that no tag holds.
  const std::string packet = meta.xmp.empty() ? XmpOfPngTexts(meta) : meta.xmp;
  const auto* xmp = reinterpret_cast<const unsigned char*>(packet.data());
  const std::vector<unsigned char> exif = exifFor(meta, page, leftOut);
  if (!exif.empty() &&
      !writeMarker(cinfo, e, JPEG_APP0 + 1, exifHead, exif.data(), exif.size(), "EXIF", leftOut)) {
    return false;
  }
  if (!packet.empty() &&
      !writeMarker(cinfo, e, JPEG_APP0 + 1, xmpHead, xmp, packet.size(), "XMP", leftOut)) {
    return false;
  }
  const std::vector<unsigned char> app13 = app13For(meta, leftOut);
  if (!app13.empty() && !writeMarker(cinfo, e, JPEG_APP0 + 13, "", app13.data(), app13.size(),
                                     "image resources", leftOut)) {
    return false;
  }
  const std::vector<std::string> comments =
      meta.comments.empty() ? JpegCommentsFromOthers(meta) : meta.comments;
  for (const std::string& c : comments) {
    const auto* text = reinterpret_cast<const unsigned char*>(c.data());
    if (!writeMarker(cinfo, e, JPEG_COM, "", text, c.size(), "a comment", leftOut)) return false;
  }
  return true;
}

bool guardWriteScanline(j_compress_ptr cinfo, JpegError* e, JSAMPROW row) {
  if (setjmp(e->jump)) return false;
  return jpeg_write_scanlines(cinfo, &row, 1) == 1;
}

bool guardFinishCompress(j_compress_ptr cinfo, JpegError* e) {
  if (setjmp(e->jump)) return false;
  jpeg_finish_compress(cinfo);
  return true;
}

// Given a JPEG source (WriteOptions::source), the page is encoded into a
// temporary spool, and Finish sends either the spool or, when the caller
// said that no pixel changed, the source's own bytes to the file.
class JpegWriter final : public ImageWriter {
 public:
  JpegWriter(std::FILE* file, const WriteOptions& options) : file_(file), options_(options) {
    InitJpegError(&error_);
    cinfo_.err = &error_.manager;
    if (options.source.Given() && options.source.format == FileFormat::kJpeg) {
      spool_ = std::tmpfile();  // none: the encoding goes to the file as it is made
    }
    out_ = spool_ != nullptr ? spool_ : file_;
  }
  ~JpegWriter() override {
    if (created_) jpeg_destroy_compress(&cinfo_);
    if (spool_ != nullptr) std::fclose(spool_);
  }
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  bool MultiPage() const override { return false; }
  bool StartPage(const PageInfo& info, std::string* note, std::string* error) override;
  bool WriteLines(const unsigned char* lines, std::uint32_t count, std::string* error) override;
  bool FinishPage(std::string*) override { return true; }
  void SourceUnchanged() override { unchanged_ = true; }
  bool Finish(std::string* error) override {
    if (!started_ || !guardFinishCompress(&cinfo_, &error_)) {
      *error = started_ ? reason() : std::string("no page was written");
      return false;
    }
    return sendSpool(error);
  }
  bool CopiedSource() const override { return copied_; }

 private:
  std::string reason() const {
    if (std::ferror(out_)) return WriteFailure();
    return std::string("JPEG encoding failed: ") + error_.text;
  }
  void setCoding(const PageInfo& info);
  void setDensity(const Resolution& r);
  bool writeHeader(const PageInfo& info, std::string* note, std::string* error);
  bool sendSpool(std::string* error);

  std::FILE* file_;
  std::FILE* spool_ = nullptr;  // owned; null without a source to copy
  std::FILE* out_;              // where the encoding goes: spool_ or file_
  WriteOptions options_;
  JpegError error_;
  jpeg_compress_struct cinfo_{};
  bool created_ = false;
  PageInfo page_;
  bool started_ = false;
  bool unchanged_ = false;
  bool copied_ = false;
  std::vector<unsigned char> scratch_;
};

bool JpegWriter::StartPage(const PageInfo& info, std::string* note, std::string* error) {
  note->clear();
  if (started_) {
    *error = "JPEG files hold one page";
    return false;
  }
  if (info.mode == PixelMode::kRgb16) {
    *error = "JPEG holds 8 bits per sample, not a 16-bit page";
    return false;
  }
  created_ = guardCreateCompress(&cinfo_, &error_);
  if (!created_) {
    *error = reason();
    return false;
  }
  page_ = info;
  if (info.mode == PixelMode::kBilevel)
    *note = "bilevel page written as 8-bit gray (JPEG has no 1-bit mode)";
  jpeg_stdio_dest(&cinfo_, out_);
  cinfo_.image_width = info.width;
  cinfo_.image_height = info.height;
  cinfo_.input_components = info.mode == PixelMode::kRgb ? 3 : 1;
  cinfo_.in_color_space = info.mode == PixelMode::kRgb ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo_);
  setCoding(info);
  setDensity(info.resolution);
  // A JFIF aspect ratio stays as stored (100:100 is not rewritten as 1:1).
  const std::uint16_t* aspect = info.metadata.jfifAspect;
  if (info.resolution.x <= 0.0 && aspect[0] != 0 && aspect[1] != 0) {
    cinfo_.density_unit = 0;
    cinfo_.X_density = aspect[0];
    cinfo_.Y_density = aspect[1];
  }
  // An input that said how its colour was coded (Adobe APP14) says so
  // again, with the transform this encoding used (libjpeg writes it from
  // the colour space it codes in: YCbCr, or none for gray).
  if (info.metadata.jpegAdobe) cinfo_.write_Adobe_marker = TRUE;
  if (!writeHeader(info, note, error)) return false;
  started_ = true;
  return true;
}

// A changed JPEG is written as it came: its quality, its sampling and,
// when it was, progressive. A JPEG-compressed TIFF page gives its own
// quality and its YCbCr subsampling the same way.
void JpegWriter::setCoding(const PageInfo& info) {
  const Metadata& meta = info.metadata;
  const int quality = options_.jpegQuality != 0   ? options_.jpegQuality
                      : meta.jpegQuality != 0     ? meta.jpegQuality
                      : info.tiffJpegQuality != 0 ? info.tiffJpegQuality
                                                  : kDefaultJpegQuality;
  jpeg_set_quality(&cinfo_, quality, TRUE);
  const bool tiffYcc = info.tiffCompression == kTiffJpeg && info.tiffYCbCr;
  const int pageH = meta.jpegLumaH != 0 ? meta.jpegLumaH
                    : tiffYcc           ? info.tiffYCbCrSubsampling[0]
                                        : 0;
  const int pageV = meta.jpegLumaV != 0 ? meta.jpegLumaV
                    : tiffYcc           ? info.tiffYCbCrSubsampling[1]
                                        : 0;
  const int lumaH = options_.jpegLumaH != 0 ? options_.jpegLumaH : pageH;
  const int lumaV = options_.jpegLumaV != 0 ? options_.jpegLumaV : pageV;
  if (info.mode == PixelMode::kRgb && lumaH >= 1 && lumaH <= 2 && lumaV >= 1 && lumaV <= 2) {
    cinfo_.comp_info[0].h_samp_factor = lumaH;
    cinfo_.comp_info[0].v_samp_factor = lumaV;
  }
  if (meta.jpegProgressive) jpeg_simple_progression(&cinfo_);
}

// The JFIF density: the resolution with its unit, or an aspect ratio.
void JpegWriter::setDensity(const Resolution& r) {
  if (r.x <= 0.0) return;
  auto clamp = [](double v) {
    const long n = std::lround(v);
    return static_cast<UINT16>(n < 1 ? 1 : n > 65535 ? 65535 : n);
  };
  cinfo_.write_JFIF_header = TRUE;
  cinfo_.density_unit = r.unit == ResolutionUnit::kInch         ? 1
                        : r.unit == ResolutionUnit::kCentimeter ? 2
                                                                : 0;
  cinfo_.X_density = clamp(r.x);
  cinfo_.Y_density = clamp(r.y > 0.0 ? r.y : r.x);
}

// Starts the compressor with the ICC profile and writes the markers; a
// marker too large for JPEG is named in *note.
bool JpegWriter::writeHeader(const PageInfo& info, std::string* note, std::string* error) {
  const bool icc = info.mode != PixelMode::kBilevel && !info.iccProfile.empty();
  std::vector<std::string> leftOut;
  ExifPage page;
  page.width = info.width;
  page.height = info.height;
  if (info.resolution.Known()) {
    page.xResolution = info.resolution.x;
    page.yResolution = info.resolution.y;
    page.centimetres = info.resolution.unit == ResolutionUnit::kCentimeter;
  }
  page.hasProfile = icc;
  page.jpeg = true;
  if (!guardStartCompress(&cinfo_, &error_, icc ? info.iccProfile.data() : nullptr,
                          icc ? static_cast<unsigned int>(info.iccProfile.size()) : 0) ||
      !writeMarkers(&cinfo_, &error_, info.metadata, page, &leftOut)) {
    *error = reason();
    return false;
  }
  if (!leftOut.empty()) {
    std::string text = "too large for a JPEG marker, left out:";
    for (std::size_t i = 0; i < leftOut.size(); ++i) text += (i == 0 ? " " : ", ") + leftOut[i];
    *note = note->empty() ? text : *note + "; " + text;
  }
  return true;
}

// Sends the spooled encoding to the file, or the source itself when no
// pixel of it changed: the file again, or its open stream.
bool JpegWriter::sendSpool(std::string* error) {
  if (spool_ == nullptr) return true;
  if (!unchanged_) {
    std::rewind(spool_);
    return CopyRest(spool_, file_, error);
  }
  const CopySource& source = options_.source;
  std::FILE* input =
      source.stream != nullptr ? source.stream : std::fopen(source.path.c_str(), "rb");
  if (input == nullptr) {
    *error = std::string("cannot read the input again: ") + std::strerror(errno);
    return false;
  }
  if (input == source.stream && std::fseek(input, 0, SEEK_SET) != 0) {
    *error = std::string("cannot read standard input again: ") + std::strerror(errno);
    return false;
  }
  copied_ = CopyRest(input, file_, error);
  if (input != source.stream) std::fclose(input);
  return copied_;
}

bool JpegWriter::WriteLines(const unsigned char* lines, std::uint32_t count, std::string* error) {
  const std::uint64_t bytes = LineBytes(page_.mode, page_.width);
  const std::uint32_t width = page_.width;
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* line = lines + i * bytes;
    if (page_.mode == PixelMode::kRgb) {
      scratch_.assign(line, line + bytes);
    } else if (page_.mode == PixelMode::kGray) {
      scratch_.assign(line, line + bytes);
      if (page_.minIsWhite) InvertSamples(PixelMode::kGray, scratch_.data(), width);
    } else {
      // 1 bit to 0 or 255; a set bit is black when minIsWhite.
      scratch_.resize(width);
      for (std::uint32_t x = 0; x < width; ++x) {
        const bool set = ((line[x / 8] >> (7 - x % 8)) & 1) != 0;
        scratch_[x] = set != page_.minIsWhite ? 255 : 0;
      }
    }
    if (!guardWriteScanline(&cinfo_, &error_, scratch_.data())) {
      *error = reason();
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<ImageWriter> NewJpegWriter(std::FILE* file, const WriteOptions& options) {
  return std::make_unique<JpegWriter>(file, options);
}

}  // namespace fr::codecs
