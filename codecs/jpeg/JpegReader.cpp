// JpegReader.cpp: JPEG pages read through libjpeg(-turbo), a few rows at a
// time, and the header probe of `info`.
//
// Every libjpeg call that can fail runs in a guard (JpegShared.h). A file
// that ends early is an error here, although libjpeg itself only warns and
// pads the page with gray. Progressive files are buffered whole by libjpeg;
// its memory is capped at the whole-page limit.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codecs/Admission.h"
#include "codecs/Limits.h"
#include "codecs/internal/Codecs.h"
#include "codecs/internal/ExifIfd.h"
#include "codecs/jpeg/JpegShared.h"

namespace fr::codecs {
namespace {

// The guards: false when libjpeg raised an error inside.
bool guardCreateDecompress(j_decompress_ptr cinfo, JpegError* e) {
  if (setjmp(e->jump)) return false;
  jpeg_create_decompress(cinfo);
  return true;
}

bool guardReadHeader(j_decompress_ptr cinfo, JpegError* e) {
  if (setjmp(e->jump)) return false;
  return jpeg_read_header(cinfo, TRUE) == JPEG_HEADER_OK;
}

bool guardReadIcc(j_decompress_ptr cinfo, JpegError* e, JOCTET** icc, unsigned int* bytes) {
  if (setjmp(e->jump)) return false;
  return jpeg_read_icc_profile(cinfo, icc, bytes) != 0;
}

bool guardStartDecompress(j_decompress_ptr cinfo, JpegError* e) {
  if (setjmp(e->jump)) return false;
  return jpeg_start_decompress(cinfo) != 0;
}

bool guardReadScanline(j_decompress_ptr cinfo, JpegError* e, JSAMPROW row) {
  if (setjmp(e->jump)) return false;
  return jpeg_read_scanlines(cinfo, &row, 1) == 1;
}

bool guardFinishDecompress(j_decompress_ptr cinfo, JpegError* e) {
  if (setjmp(e->jump)) return false;
  jpeg_finish_decompress(cinfo);
  return true;
}

// Scans that a progressive page may have. A real one has a few dozen at
// most; each scan takes a pass over the page's coefficients, so a small
// file of thousands of scans would take minutes.
constexpr int kMaxJpegScans = 500;

// libjpeg's progress callback, called while it takes in the scans: the
// page is refused past kMaxJpegScans.
void onProgress(j_common_ptr common) {
  if (!common->is_decompressor) return;
  const auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  if (cinfo->input_scan_number <= kMaxJpegScans) return;
  auto* e = reinterpret_cast<JpegError*>(common->err);
  if (e->text[0] == '\0') {
    std::snprintf(e->text, sizeof e->text, "more than %d scans", kMaxJpegScans);
  }
  std::longjmp(e->jump, 1);
}

bool startsWith(const jpeg_saved_marker_ptr m, const char* signature, std::size_t bytes) {
  return m->data_length >= bytes && std::memcmp(m->data, signature, bytes) == 0;
}

// EXIF, XMP, IPTC and comments from the saved markers; the rest stays.
void readMarkers(j_decompress_ptr cinfo, Metadata* meta) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
    const unsigned char* data = m->data;
    if (m->marker == JPEG_APP0 + 1 && startsWith(m, kExifSignature, kExifSignatureBytes)) {
      meta->exif.assign(data + kExifSignatureBytes, data + m->data_length);
    } else if (m->marker == JPEG_APP0 + 1 && startsWith(m, kXmpSignature, kXmpSignatureBytes)) {
      meta->xmp.assign(reinterpret_cast<const char*>(data) + kXmpSignatureBytes,
                       m->data_length - kXmpSignatureBytes);
    } else if (m->marker == JPEG_APP0 + 13) {
      meta->jpegApp13.assign(data, data + m->data_length);
    } else if (m->marker == JPEG_COM) {
      meta->comments.emplace_back(reinterpret_cast<const char*>(data), m->data_length);
    }
  }
}

// The resolution of the EXIF block's IFD0 (XResolution, YResolution,
// ResolutionUnit), for a file whose JFIF header gives none: many scanners
// and cameras write it there only. Leaves *resolution as it is when the
// block has none.
void readExifResolution(const Metadata& meta, Resolution* resolution) {
  ExifDirectory ifd0;
  if (meta.exif.empty() || !ParseExifBlock(meta.exif, &ifd0)) return;
  auto rational = [&ifd0](std::uint16_t tag) {
    const ExifEntry* e = ifd0.Find(tag);
    return e != nullptr ? e->OneRational() : 0.0;
  };
  const ExifEntry* unitEntry = ifd0.Find(296);
  const bool hasUnit = unitEntry != nullptr && unitEntry->type == 3 && unitEntry->count == 1;
  const int unit = hasUnit ? unitEntry->OneShort() : 2;  // inches when the tag is absent
  const double x = rational(282);
  const double y = rational(283);
  if (x <= 0.0 || x > 1e6 || (unit != 2 && unit != 3)) return;
  *resolution = {x, y > 0.0 && y <= 1e6 ? y : x,
                 unit == 2 ? ResolutionUnit::kInch : ResolutionUnit::kCentimeter};
}

// What a JPEG header says about its page, read once (describeHeader) for
// the reader and for `info`'s probe.
struct JpegHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // What is stored, without judging it: "RGB 8-bit", "CMYK 8-bit", "gray 12-bit".
  std::string storedAs;
  StoredSamples samples;  // in the terms of Admission.h
  Resolution resolution;  // the JFIF header's, else the EXIF block's
  std::vector<unsigned char> icc;
  Metadata metadata;  // the markers kept, and the coding (quality, sampling, progressive)
  bool multipleScans = false;
};

// Asks libjpeg to keep the markers that describeHeader reads.
void saveMarkers(j_decompress_ptr cinfo) {
  jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);   // ICC profile chunks
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);   // EXIF, XMP
  jpeg_save_markers(cinfo, JPEG_APP0 + 13, 0xFFFF);  // IPTC
  jpeg_save_markers(cinfo, JPEG_COM, 0xFFFF);
}

// Luma sampled twice as densely as both chroma components each way (4:2:0).
bool halvedChroma(const jpeg_decompress_struct& cinfo) {
  const jpeg_component_info* c = cinfo.comp_info;
  for (int k = 1; k < 3; ++k) {
    if (c[0].h_samp_factor != 2 * c[k].h_samp_factor ||
        c[0].v_samp_factor != 2 * c[k].v_samp_factor) {
      return false;
    }
  }
  return true;
}

StoredSamples admissionSamples(const jpeg_decompress_struct& cinfo) {
  StoredSamples s;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      s.colour = StoredColour::kGray;
      s.samples = 1;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      s.colour = StoredColour::kRgb;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      s.colour = StoredColour::kSeparated;
      s.samples = 4;
      break;
    default:
      s.colour = StoredColour::kOther;
      s.code = static_cast<std::uint16_t>(cinfo.jpeg_color_space);
      s.samples = static_cast<std::uint16_t>(cinfo.num_components);
      break;
  }
  s.bits = static_cast<std::uint16_t>(cinfo.data_precision);
  return s;
}

// The page's JFIF resolution: with its unit, or an aspect ratio only.
Resolution jfifResolution(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.saw_JFIF_marker || cinfo.X_density == 0 || cinfo.Y_density == 0) return {};
  const double x = cinfo.X_density;
  const double y = cinfo.Y_density;
  if (cinfo.density_unit == 1) return {x, y, ResolutionUnit::kInch};
  if (cinfo.density_unit == 2) return {x, y, ResolutionUnit::kCentimeter};
  if (x != y) return {x, y, ResolutionUnit::kNone};
  return {};
}

// The page's header, once libjpeg has read it with saveMarkers.
void describeHeader(j_decompress_ptr cinfo, JpegError* e, JpegHeader* h) {
  h->width = cinfo->image_width;
  h->height = cinfo->image_height;
  const char* kind = cinfo->jpeg_color_space == JCS_GRAYSCALE ? "gray"
                     : cinfo->jpeg_color_space == JCS_CMYK    ? "CMYK"
                     : cinfo->jpeg_color_space == JCS_YCCK    ? "YCCK"
                                                              : "RGB";
  h->storedAs = std::string(kind) + " " + std::to_string(cinfo->data_precision) + "-bit";
  h->samples = admissionSamples(*cinfo);
  JOCTET* icc = nullptr;
  unsigned int iccBytes = 0;
  if (guardReadIcc(cinfo, e, &icc, &iccBytes) && icc != nullptr) h->icc.assign(icc, icc + iccBytes);
  std::free(icc);
  Metadata& meta = h->metadata;
  readMarkers(cinfo, &meta);
  if (cinfo->quant_tbl_ptrs[0] != nullptr) {
    meta.jpegQuality = EstimateJpegQuality(cinfo->quant_tbl_ptrs[0]->quantval);
  }
  meta.jpegLumaH = cinfo->comp_info[0].h_samp_factor;
  meta.jpegLumaV = cinfo->comp_info[0].v_samp_factor;
  meta.jpegProgressive = cinfo->progressive_mode != 0;
  meta.jpegAdobe = cinfo->saw_Adobe_marker != 0;
  if (cinfo->saw_JFIF_marker && cinfo->density_unit == 0) {
    meta.jfifAspect[0] = cinfo->X_density;
    meta.jfifAspect[1] = cinfo->Y_density;
  }
  ExifDirectory ifd0;
  const ExifEntry* positioning = nullptr;
  if (!meta.exif.empty() && ParseExifBlock(meta.exif, &ifd0) &&
      (positioning = ifd0.Find(kYCbCrPositioningTag)) != nullptr) {
    meta.ycbcrPositioning = positioning->OneShort();
  }
  h->multipleScans = jpeg_has_multiple_scans(cinfo) != 0;
  h->resolution = jfifResolution(*cinfo);
  if (h->resolution.unit == ResolutionUnit::kNone) readExifResolution(meta, &h->resolution);
}

class JpegReader final : public SinglePageReader {
 public:
  explicit JpegReader(std::FILE* file) : file_(file) {
    InitJpegError(&error_);
    cinfo_.err = &error_.manager;
  }
  ~JpegReader() override {
    if (created_) jpeg_destroy_decompress(&cinfo_);
    std::fclose(file_);
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  bool Open(std::string* error);

  FileFormat Format() const override { return FileFormat::kJpeg; }
  bool ReadLines(unsigned char* lines, std::uint32_t count, std::string* error) override;

 private:
  bool readHeader(std::string* error);
  bool checkData(std::string* error);
  bool startDecoding(std::string* error);

  std::string reason(const char* what) const {
    if (std::ferror(file_)) return ReadFailure(file_);
    return std::string(what) + ": " + (error_.text[0] != '\0' ? error_.text : "decoding failed");
  }

  std::FILE* file_;
  JpegError error_;
  jpeg_progress_mgr progress_{};
  jpeg_decompress_struct cinfo_{};
  bool created_ = false;
  bool started_ = false;
  std::uint32_t row_ = 0;
};

bool JpegReader::Open(std::string* error) {
  if (!readHeader(error)) return false;
  JpegHeader header;
  describeHeader(&cinfo_, &error_, &header);
  const std::string refusal = Refusal(FileFormat::kJpeg, header.samples, false);
  if (!refusal.empty()) {
    *error = refusal;
    return false;
  }
  const bool gray = header.samples.colour == StoredColour::kGray;
  page_.mode = gray ? PixelMode::kGray : PixelMode::kRgb;
  page_.storedAs = gray ? "gray 8-bit" : "RGB 8-bit";
  cinfo_.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  page_.wholePageCodec = header.multipleScans;
  if (!CheckPageSize(header.width, header.height, gray ? 1 : 3, page_.wholePageCodec, error)) {
    return false;
  }
  page_.width = header.width;
  page_.height = header.height;
  page_.iccProfile = std::move(header.icc);
  page_.metadata = std::move(header.metadata);
  page_.resolution = header.resolution;
  page_.subsampledChroma = !gray && cinfo_.jpeg_color_space == JCS_YCbCr &&
                           cinfo_.num_components == 3 && halvedChroma(cinfo_);
  return checkData(error);
}

// libjpeg's decoder on the file, and the header with the markers that
// describeHeader reads.
bool JpegReader::readHeader(std::string* error) {
  created_ = guardCreateDecompress(&cinfo_, &error_);
  if (!created_) {
    *error = reason("cannot start the JPEG decoder");
    return false;
  }
  jpeg_stdio_src(&cinfo_, file_);
  saveMarkers(&cinfo_);
  progress_.progress_monitor = onProgress;
  cinfo_.progress = &progress_;
  if (!guardReadHeader(&cinfo_, &error_)) {
    *error = reason("corrupt JPEG");
    return false;
  }
  return true;
}

// Decoding starts with the first lines asked for, not when the file is
// opened: a progressive file takes its whole page of coefficients here,
// which describing the file (info, planning a run) does not need.
bool JpegReader::startDecoding(std::string* error) {
  started_ = true;
  // Beyond this libjpeg would need a backing store, which it does not have
  // here: the run fails instead of taking more memory.
  cinfo_.mem->max_memory_to_use = static_cast<long>(kMaxWholePageBytes + (64u << 20));
  if (!guardStartDecompress(&cinfo_, &error_)) {
    *error = reason("corrupt JPEG");
    return false;
  }
  if (static_cast<std::uint64_t>(cinfo_.output_width) * cinfo_.output_components !=
      LineBytes(page_.mode, page_.width)) {
    *error = "corrupt JPEG: unexpected line size";
    return false;
  }
  return true;
}

// A page decoded whole takes its coefficients (two bytes a sample) before
// the first line. Huffman-coded scans spend at least one bit on every block
// of a component's first scan, so the rest of the file must hold that many
// bits; arithmetic coding has no such floor and is left to the budget.
bool JpegReader::checkData(std::string* error) {
  int hMax = 1;
  int vMax = 1;
  for (int c = 0; c < cinfo_.num_components; ++c) {
    hMax = std::max(hMax, cinfo_.comp_info[c].h_samp_factor);
    vMax = std::max(vMax, cinfo_.comp_info[c].v_samp_factor);
  }
  std::uint64_t mostBlocks = 0;
  std::uint64_t allBlocks = 0;
  for (int c = 0; c < cinfo_.num_components; ++c) {
    const std::uint64_t w =
        (std::uint64_t{page_.width} * cinfo_.comp_info[c].h_samp_factor + hMax - 1) / hMax;
    const std::uint64_t h =
        (std::uint64_t{page_.height} * cinfo_.comp_info[c].v_samp_factor + vMax - 1) / vMax;
    const std::uint64_t blocks = ((w + 7) / 8) * ((h + 7) / 8);
    mostBlocks = std::max(mostBlocks, blocks);
    allBlocks += blocks;
  }
  page_.readerBytes = LineBytes(page_.mode, page_.width) * 16 * 2 + (1u << 20);
  if (!page_.wholePageCodec) return true;
  page_.readerBytes += allBlocks * 64 * 2;
  if (cinfo_.arith_code) return true;
  const long here = std::ftell(file_);
  if (here < 0 || std::fseek(file_, 0, SEEK_END) != 0) return true;
  const long end = std::ftell(file_);
  std::fseek(file_, here, SEEK_SET);
  // libjpeg has read ahead of `here` by at most its input buffer.
  const std::uint64_t remaining = (end > here ? static_cast<std::uint64_t>(end - here) : 0) + 4096;
  if (remaining * 8 < mostBlocks) {
    *error = "truncated JPEG: the rest of the file cannot hold " + std::to_string(page_.width) +
             " x " + std::to_string(page_.height) + " pixels";
    return false;
  }
  return true;
}

bool JpegReader::ReadLines(unsigned char* lines, std::uint32_t count, std::string* error) {
  if (!started_ && !startDecoding(error)) return false;
  const std::uint64_t bytes = LineBytes(page_.mode, page_.width);
  for (std::uint32_t i = 0; i < count; ++i, ++row_) {
    if (!guardReadScanline(&cinfo_, &error_, lines + i * bytes) || error_.endedEarly) {
      *error = error_.endedEarly ? std::string("truncated file") : reason("corrupt JPEG");
      return false;
    }
  }
  if (row_ == page_.height && !guardFinishDecompress(&cinfo_, &error_)) {
    *error = reason("corrupt JPEG");
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<ImageReader> OpenJpeg(std::FILE* file, std::string* error) {
  auto reader = std::make_unique<JpegReader>(file);
  if (!reader->Open(error)) return nullptr;
  return reader;
}

bool ProbeJpeg(std::FILE* file, ImageProbe* probe, std::string* error) {
  JpegError e;
  InitJpegError(&e);
  jpeg_decompress_struct cinfo{};
  cinfo.err = &e.manager;
  bool ok = guardCreateDecompress(&cinfo, &e);
  const bool created = ok;
  if (ok) {
    jpeg_stdio_src(&cinfo, file);
    saveMarkers(&cinfo);
    ok = guardReadHeader(&cinfo, &e);
  }
  if (ok) {
    JpegHeader header;
    describeHeader(&cinfo, &e, &header);
    probe->width = header.width;
    probe->height = header.height;
    probe->storedAs = header.storedAs;
    probe->resolution = header.resolution;
    probe->iccBytes = header.icc.size();
  } else {
    *error = std::string("corrupt JPEG: ") + (e.text[0] != '\0' ? e.text : "no header");
  }
  if (created) jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  return ok;
}

}  // namespace fr::codecs
