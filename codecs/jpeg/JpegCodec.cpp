// JpegCodec.cpp: JPEG pages through libjpeg(-turbo), a few rows at a time.
//
// libjpeg reports errors by longjmp: as in PngCodec.cpp, every call that can
// fail runs in a guard function without C++ objects, and the message goes to
// a fixed buffer. A file that ends early is an error here, although libjpeg
// itself only warns and pads the page with gray.
//
// Progressive files are buffered whole by libjpeg; its memory is capped at
// the whole-page limit.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "codecs/Limits.h"
#include "codecs/internal/Codecs.h"
#include "codecs/internal/ExifIfd.h"

namespace fr::codecs {
namespace {

// Decodes JPEG pages row by row, encodes them the same way, and reads header facts for a probe.
// OpenJpeg builds a JpegReader whose Open turns the header and saved markers into page_ and checks
// size and data; the first ReadLines call then starts the decoder. On the writing side StartPage
// sets the parameters and writes the markers, WriteLines converts and feeds rows, and Finish ends
// the stream. Each libjpeg object is paired with one JpegError, whose jump target is good only
// while the guard that set it is still running.
struct JpegError {
  jpeg_error_mgr manager;  // first: libjpeg sees only this part
  // Set again by each guard, since a jump into a function that has already returned is undefined.
  std::jmp_buf jump;
  // Empty means no error so far. The first message stays, and later errors do not replace it.
  char text[JMSG_LENGTH_MAX] = {};
  // Set by onEmit and not cleared again; ReadLines looks at it after each row.
  bool endedEarly = false;
};

// libjpeg does not expect error_exit to return. The cast works because manager is the first
// member, and the jump makes setjmp in the running guard return 1, so that guard returns false.
[[noreturn]] void onErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  if (e->text[0] == '\0') (*cinfo->err->format_message)(cinfo, e->text);
  std::longjmp(e->jump, 1);
}

// A negative level is a warning, zero and above are trace messages. Only the early end of the data
// is remembered; other warnings pass silently and decoding goes on.
void onEmit(j_common_ptr cinfo, int level) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) e->endedEarly = true;
}

// libjpeg's default would print to stderr.
void onOutput(j_common_ptr) {}

// jpeg_std_error fills in every hook, so the replacements must come after it. The caller then
// points cinfo.err at manager before creating the object, as creation itself can already raise an
// error.
void initError(JpegError* e) {
  jpeg_std_error(&e->manager);
  e->manager.error_exit = onErrorExit;
  e->manager.emit_message = onEmit;
  e->manager.output_message = onOutput;
}

// The guards: false when libjpeg raised an error inside.
bool guardCreateDecompress(j_decompress_ptr cinfo, JpegError* e) {
  // setjmp returns 0 when called and 1 when onErrorExit jumps back, so the code below runs once
  // and a failure leaves through this line.
  if (setjmp(e->jump)) return false;
  jpeg_create_decompress(cinfo);
  return true;
}

bool guardCreateCompress(j_compress_ptr cinfo, JpegError* e) {
  if (setjmp(e->jump)) return false;
  jpeg_create_compress(cinfo);
  return true;
}

bool guardReadHeader(j_decompress_ptr cinfo, JpegError* e) {
  if (setjmp(e->jump)) return false;
  // With TRUE, a stream that holds only tables and no image is an error.
  return jpeg_read_header(cinfo, TRUE) == JPEG_HEADER_OK;
}

// False covers both a missing profile and an error. libjpeg allocates *icc with malloc, so the
// caller releases it with free; the APP2 markers must have been saved while the header was read.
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

// The order is fixed: the profile goes out after jpeg_start_compress and before the first row.
// libjpeg splits a large profile over several APP2 markers, so the limit in writeMarker does not
// apply to it.
bool guardStartCompress(j_compress_ptr cinfo, JpegError* e, const unsigned char* icc,
                        unsigned int iccBytes) {
  if (setjmp(e->jump)) return false;
  jpeg_start_compress(cinfo, TRUE);
  if (iccBytes > 0) jpeg_write_icc_profile(cinfo, icc, iccBytes);
  return true;
}

// Valid only between guardStartCompress and the first scanline; libjpeg raises an error otherwise.
bool guardWriteMarker(j_compress_ptr cinfo, JpegError* e, int code, const unsigned char* data,
                      unsigned int bytes) {
  if (setjmp(e->jump)) return false;
  jpeg_write_marker(cinfo, code, data, bytes);
  return true;
}

// The APP1 signatures of EXIF and XMP.
constexpr char kExifSignature[] = "Exif\0";  // with the string's own zero: "Exif\0\0"
constexpr std::size_t kExifSignatureBytes = 6;
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // and its zero
// sizeof counts the terminating zero, which belongs to the signature: 28 characters and the zero
// make 29 bytes.
constexpr std::size_t kXmpSignatureBytes = sizeof kXmpSignature;
// A marker's data is at most 65533 bytes.
constexpr std::size_t kMaxMarkerData = 65533;

// The length is tested first, so memcmp does not read past a short marker.
bool startsWith(const jpeg_saved_marker_ptr m, const char* signature, std::size_t bytes) {
  return m->data_length >= bytes && std::memcmp(m->data, signature, bytes) == 0;
}

// EXIF, XMP, IPTC and comments from the saved markers; the rest stays.
void readMarkers(j_decompress_ptr cinfo, Metadata* meta) {
  // The list belongs to cinfo and goes away with it, so the data is copied out. When an EXIF, XMP
  // or APP13 marker repeats, the last one wins, while comments add up. APP2 markers match no
  // branch here; guardReadIcc reads them.
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
    const unsigned char* data = m->data;
    if (m->marker == JPEG_APP0 + 1 && startsWith(m, kExifSignature, kExifSignatureBytes)) {
      // Kept without the signature, which writeMarkers puts in front again.
      meta->exif.assign(data + kExifSignatureBytes, data + m->data_length);
    } else if (m->marker == JPEG_APP0 + 1 && startsWith(m, kXmpSignature, kXmpSignatureBytes)) {
      meta->xmp.assign(reinterpret_cast<const char*>(data) + kXmpSignatureBytes,
                       m->data_length - kXmpSignatureBytes);
    } else if (m->marker == JPEG_APP0 + 13) {
      // Kept whole, with whatever signature it has, and so written back with an empty head.
      meta->jpegApp13.assign(data, data + m->data_length);
    } else if (m->marker == JPEG_COM) {
      meta->comments.emplace_back(reinterpret_cast<const char*>(data), m->data_length);
    }
  }
}

// Writes one marker; one whose data cannot fit a marker is left out and
// named in *leftOut.
bool writeMarker(j_compress_ptr cinfo, JpegError* e, int code, const std::string& head,
                 const unsigned char* data, std::size_t bytes, const char* what,
                 std::vector<std::string>* leftOut) {
  // The head counts too: EXIF data may have 65533 - 6 = 65527 bytes, XMP 65533 - 29 = 65504.
  // Leaving a marker out still returns true, because false is kept for libjpeg errors.
  if (head.size() + bytes > kMaxMarkerData) {
    leftOut->push_back(std::string(what) + " (" + std::to_string(bytes) + " bytes)");
    return true;
  }
  // libjpeg takes the marker body as one buffer. The vector lives in this frame, outside the
  // guard, so a longjmp does not skip its destructor.
  std::vector<unsigned char> all(head.begin(), head.end());
  all.insert(all.end(), data, data + bytes);
  return guardWriteMarker(cinfo, e, code, all.data(), static_cast<unsigned int>(all.size()));
}

// The APP13 to write: the input's image resources, with the IPTC record
// of a TIFF's IPTC tag added when they hold none; when they cannot fit a
// marker (a thumbnail among them), the IPTC record alone, named in
// *leftOut.
std::vector<unsigned char> app13For(const Metadata& meta, std::vector<std::string>* leftOut) {
  // A separate IPTC record takes precedence over the one inside the image resources.
  const std::vector<unsigned char> iptc =
      meta.iptc.empty() ? IptcOfPhotoshopBlock(meta.jpegApp13) : meta.iptc;
  // A block that already has an IPTC record goes out unchanged if it fits, even when meta.iptc is
  // set as well.
  std::vector<unsigned char> block = meta.jpegApp13;
  if (block.empty() && !iptc.empty()) {
    block = PhotoshopBlockOfIptc(iptc);
  } else if (IsPhotoshopBlock(block) && !iptc.empty() && IptcOfPhotoshopBlock(block).empty()) {
    const std::vector<unsigned char> record = PhotoshopBlockOfIptc(iptc);
    // The new block starts with its own signature, which is skipped because the existing block
    // already has one.
    block.insert(block.end(), record.begin() + kPhotoshopSignatureBytes, record.end());
  }
  // Without an IPTC record the oversized block is returned as it is, and writeMarker then leaves
  // it out and names it.
  if (block.size() > kMaxMarkerData && !iptc.empty()) {
    leftOut->push_back("image resources (" + std::to_string(block.size()) +
                       " bytes; the IPTC record kept)");
    block = PhotoshopBlockOfIptc(iptc);
  }
  return block;
}

// The EXIF block to write: the page's own, or, when that cannot fit a
// marker, its IFD0 alone (the orientation and texts), named in *leftOut.
std::vector<unsigned char> exifFor(const Metadata& meta, std::vector<std::string>* leftOut) {
  ExifDirectory ifd0;
  // The block is parsed only when it is too large. One that cannot be parsed is returned whole, so
  // that writeMarker reports it as left out; an empty one fits and comes back empty.
  if (kExifSignatureBytes + meta.exif.size() <= kMaxMarkerData ||
      !ParseExifBlock(meta.exif, &ifd0)) {
    return meta.exif;
  }
  // Dropping the children leaves only the first directory to serialize. writeMarker checks the
  // size of the result once more.
  ifd0.children.clear();
  leftOut->push_back("EXIF directories (" + std::to_string(meta.exif.size()) +
                     " bytes; the orientation and the first directory's texts kept)");
  return MakeExifBlock(ifd0);
}

// Must run after guardStartCompress and before the first row. It returns false only for a libjpeg
// error; whatever did not fit is listed in *leftOut.
bool writeMarkers(j_compress_ptr cinfo, JpegError* e, const Metadata& meta,
                  std::vector<std::string>* leftOut) {
  // The lengths are passed explicitly because a string built from the bare pointer would stop at
  // the first zero and lose part of the signature.
  const std::string exifHead(kExifSignature, kExifSignatureBytes);
  const std::string xmpHead(kXmpSignature, kXmpSignatureBytes);
  const auto* xmp = reinterpret_cast<const unsigned char*>(meta.xmp.data());
  const std::vector<unsigned char> exif = exifFor(meta, leftOut);
  if (!exif.empty() &&
      !writeMarker(cinfo, e, JPEG_APP0 + 1, exifHead, exif.data(), exif.size(), "EXIF", leftOut)) {
    return false;
  }
  if (!meta.xmp.empty() &&
      !writeMarker(cinfo, e, JPEG_APP0 + 1, xmpHead, xmp, meta.xmp.size(), "XMP", leftOut)) {
    return false;
  }
  const std::vector<unsigned char> app13 = app13For(meta, leftOut);
  if (!app13.empty() && !writeMarker(cinfo, e, JPEG_APP0 + 13, "", app13.data(), app13.size(),
                                     "image resources", leftOut)) {
    return false;
  }
  // The page's own comments come first; others are derived from the metadata only when it has
  // none.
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

// Progressive output is mostly produced here, from coefficients buffered while the rows came in.
// libjpeg raises an error when fewer rows than image_height were written, and also flushes the
// file here, so a full disk may show up only now.
bool guardFinishCompress(j_compress_ptr cinfo, JpegError* e) {
  if (setjmp(e->jump)) return false;
  jpeg_finish_compress(cinfo);
  return true;
}

// Owns the file and closes it when destroyed. Not copyable, since cinfo_.err points into the
// object itself. Open must succeed before ReadLines is called.
class JpegReader final : public SinglePageReader {
 public:
  explicit JpegReader(std::FILE* file) : file_(file) {
    initError(&error_);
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
  void readExifResolution();
  bool checkData(std::string* error);
  bool startDecoding(std::string* error);

  // A read error comes first, because libjpeg's stdio source takes a failed read for the end of
  // the file and its message would mislead. The fallback text serves guards that return false
  // without an error.
  std::string reason(const char* what) const {
    if (std::ferror(file_)) return ReadFailure(file_);
    return std::string(what) + ": " + (error_.text[0] != '\0' ? error_.text : "decoding failed");
  }

  std::FILE* file_;
  JpegError error_;
  jpeg_decompress_struct cinfo_{};
  bool created_ = false;
  bool started_ = false;
  // Rows delivered so far, over all ReadLines calls.
  std::uint32_t row_ = 0;
};

bool JpegReader::Open(std::string* error) {
  created_ = guardCreateDecompress(&cinfo_, &error_);
  if (!created_) {
    *error = reason("cannot start the JPEG decoder");
    return false;
  }
  // Source and marker requests must precede the header: libjpeg skips markers nobody asked for.
  // The limit 0xFFFF is above the longest possible marker, so none is cut.
  jpeg_stdio_src(&cinfo_, file_);
  jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);   // ICC profile chunks
  jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xFFFF);   // EXIF, XMP
  jpeg_save_markers(&cinfo_, JPEG_APP0 + 13, 0xFFFF);  // IPTC
  jpeg_save_markers(&cinfo_, JPEG_COM, 0xFFFF);
  if (!guardReadHeader(&cinfo_, &error_)) {
    *error = reason("corrupt JPEG");
    return false;
  }
  // out_color_space replaces the default that reading the header has set, and must be chosen
  // before decompression starts. YCbCr is converted to RGB by libjpeg.
  switch (cinfo_.jpeg_color_space) {
    case JCS_GRAYSCALE:
      page_.mode = PixelMode::kGray;
      page_.storedAs = "gray 8-bit";
      cinfo_.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      page_.mode = PixelMode::kRgb;
      page_.storedAs = "RGB 8-bit";
      cinfo_.out_color_space = JCS_RGB;
      break;
    default:
      *error = "CMYK and other JPEG colour spaces are not supported";
      return false;
  }
  if (cinfo_.data_precision != 8) {
    *error = std::to_string(cinfo_.data_precision) + "-bit JPEG is not supported";
    return false;
  }
  JOCTET* icc = nullptr;
  unsigned int iccBytes = 0;
  // A missing or unreadable profile does not fail the page; it just has none.
  if (guardReadIcc(&cinfo_, &error_, &icc, &iccBytes) && icc != nullptr) {
    page_.iccProfile.assign(icc, icc + iccBytes);
  }
  std::free(icc);
  readMarkers(&cinfo_, &page_.metadata);
  // The slot is null when the file has not defined table 0 before its first scan.
  if (cinfo_.quant_tbl_ptrs[0] != nullptr) {
    page_.metadata.jpegQuality = EstimateJpegQuality(cinfo_.quant_tbl_ptrs[0]->quantval);
  }
  page_.metadata.jpegLumaH = cinfo_.comp_info[0].h_samp_factor;
  page_.metadata.jpegLumaV = cinfo_.comp_info[0].v_samp_factor;
  page_.metadata.jpegProgressive = cinfo_.progressive_mode != 0;
  // True for progressive files and also for sequential ones with separate scans per component: in
  // both cases libjpeg must collect the whole page before the first row.
  page_.wholePageCodec = jpeg_has_multiple_scans(&cinfo_) != 0;
  if (!CheckPageSize(cinfo_.image_width, cinfo_.image_height, page_.mode == PixelMode::kRgb ? 3 : 1,
                     page_.wholePageCodec, error)) {
    return false;
  }
  page_.width = cinfo_.image_width;
  page_.height = cinfo_.image_height;
  // Densities without a unit count only when they differ: 1 by 1 says nothing, 2 by 1 gives the
  // shape of the pixels.
  if (cinfo_.saw_JFIF_marker && cinfo_.X_density > 0 && cinfo_.Y_density > 0) {
    const double x = cinfo_.X_density;
    const double y = cinfo_.Y_density;
    if (cinfo_.density_unit == 1) {
      page_.resolution = {x, y, ResolutionUnit::kInch};
    } else if (cinfo_.density_unit == 2) {
      page_.resolution = {x, y, ResolutionUnit::kCentimeter};
    } else if (x != y) {
      page_.resolution = {x, y, ResolutionUnit::kNone};  // an aspect ratio only
    }
  }
  // An aspect ratio has the unit kNone too, so a usable EXIF resolution replaces it.
  if (page_.resolution.unit == ResolutionUnit::kNone) readExifResolution();
  return checkData(error);
}

// Decoding starts with the first lines asked for, not when the file is
// opened: a progressive file takes its whole page of coefficients here,
// which describing the file (info, planning a run) does not need.
bool JpegReader::startDecoding(std::string* error) {
  // Set before anything can fail, so a failed start is not tried again.
  started_ = true;
  // Beyond this libjpeg would need a backing store, which it does not have
  // here: the run fails instead of taking more memory.
  cinfo_.mem->max_memory_to_use = static_cast<long>(kMaxWholePageBytes + (64u << 20));
  if (!guardStartDecompress(&cinfo_, &error_)) {
    *error = reason("corrupt JPEG");
    return false;
  }
  // ReadLines steps through the caller's buffer by LineBytes while libjpeg writes its own row
  // length; if the two differed, rows would overlap or run past the buffer.
  if (static_cast<std::uint64_t>(cinfo_.output_width) * cinfo_.output_components !=
      LineBytes(page_.mode, page_.width)) {
    *error = "corrupt JPEG: unexpected line size";
    return false;
  }
  return true;
}

// The resolution of the EXIF block's IFD0 (XResolution, YResolution,
// ResolutionUnit), for a file whose JFIF header gives none: many scanners
// and cameras write it there only.
void JpegReader::readExifResolution() {
  ExifDirectory ifd0;
  if (page_.metadata.exif.empty() || !ParseExifBlock(page_.metadata.exif, &ifd0)) return;
  // 0.0 stands for a missing tag, and the range check below rejects it.
  auto rational = [&ifd0](std::uint16_t tag) {
    const ExifEntry* e = ifd0.Find(tag);
    return e != nullptr ? e->OneRational() : 0.0;
  };
  const ExifEntry* unitEntry = ifd0.Find(296);
  // Type 3 is a TIFF SHORT; an entry of another type or count is treated as absent.
  const bool hasUnit = unitEntry != nullptr && unitEntry->type == 3 && unitEntry->count == 1;
  const int unit = hasUnit ? unitEntry->OneShort() : 2;  // inches when the tag is absent
  const double x = rational(282);
  const double y = rational(283);
  // Unit 2 is the inch, 3 the centimetre. A bad x leaves the resolution alone, while a bad y takes
  // the value of x: 300 with no y gives 300 by 300.
  if (x <= 0.0 || x > 1e6 || (unit != 2 && unit != 3)) return;
  page_.resolution = {x, y > 0.0 && y <= 1e6 ? y : x,
                      unit == 2 ? ResolutionUnit::kInch : ResolutionUnit::kCentimeter};
}

// A page decoded whole takes its coefficients (two bytes a sample) before
// the first line. Huffman-coded scans spend at least one bit on every block
// of a component's first scan, so the rest of the file must hold that many
// bits; arithmetic coding has no such floor and is left to the budget.
bool JpegReader::checkData(std::string* error) {
  // The largest factors define full resolution; each component is scaled against them below.
  int hMax = 1;
  int vMax = 1;
  for (int c = 0; c < cinfo_.num_components; ++c) {
    hMax = std::max(hMax, cinfo_.comp_info[c].h_samp_factor);
    vMax = std::max(vMax, cinfo_.comp_info[c].v_samp_factor);
  }
  std::uint64_t mostBlocks = 0;
  std::uint64_t allBlocks = 0;
  for (int c = 0; c < cinfo_.num_components; ++c) {
    // Both divisions round up. With 2x2 luma, a page 1001 wide has chroma (1001 + 1) / 2 = 501
    // wide, which takes (501 + 7) / 8 = 63 blocks.
    const std::uint64_t w =
        (std::uint64_t{page_.width} * cinfo_.comp_info[c].h_samp_factor + hMax - 1) / hMax;
    const std::uint64_t h =
        (std::uint64_t{page_.height} * cinfo_.comp_info[c].v_samp_factor + vMax - 1) / vMax;
    const std::uint64_t blocks = ((w + 7) / 8) * ((h + 7) / 8);
    mostBlocks = std::max(mostBlocks, blocks);
    allBlocks += blocks;
  }
  // An estimate of the reader's memory: 32 output lines and 1 MiB. An RGB page 1000 wide gives
  // 96000 + 1048576 bytes.
  page_.readerBytes = LineBytes(page_.mode, page_.width) * 16 * 2 + (1u << 20);
  if (!page_.wholePageCodec) return true;
  // 64 coefficients of two bytes make 128 bytes a block.
  page_.readerBytes += allBlocks * 64 * 2;
  if (cinfo_.arith_code) return true;
  const long here = std::ftell(file_);
  // A file that cannot be positioned skips the check and is accepted.
  if (here < 0 || std::fseek(file_, 0, SEEK_END) != 0) return true;
  const long end = std::ftell(file_);
  // libjpeg goes on reading from this position, so it must be restored.
  std::fseek(file_, here, SEEK_SET);
  // libjpeg has read ahead of `here` by at most its input buffer.
  const std::uint64_t remaining = (end > here ? static_cast<std::uint64_t>(end - here) : 0) + 4096;
  // For example, 8000 x 8000 gray has 1000 x 1000 blocks and so needs at least 125000 bytes.
  if (remaining * 8 < mostBlocks) {
    *error = "truncated JPEG: the rest of the file cannot hold " + std::to_string(page_.width) +
             " x " + std::to_string(page_.height) + " pixels";
    return false;
  }
  return true;
}

// lines must have room for count rows of LineBytes each. Rows come in order, and each call goes on
// where the last one stopped.
bool JpegReader::ReadLines(unsigned char* lines, std::uint32_t count, std::string* error) {
  if (!started_ && !startDecoding(error)) return false;
  const std::uint64_t bytes = LineBytes(page_.mode, page_.width);
  for (std::uint32_t i = 0; i < count; ++i, ++row_) {
    // The flag is tested even when the row was read, because libjpeg reports padded rows as
    // successes. It also catches an early end met in startDecoding.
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

// Does not close the file, unlike JpegReader. The order is one successful StartPage, WriteLines
// for the page's full height, then Finish.
class JpegWriter final : public ImageWriter {
 public:
  JpegWriter(std::FILE* file, const WriteOptions& options) : file_(file), options_(options) {
    initError(&error_);
    cinfo_.err = &error_.manager;
  }
  ~JpegWriter() override {
    if (created_) jpeg_destroy_compress(&cinfo_);
  }
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  bool MultiPage() const override { return false; }
  bool StartPage(const PageInfo& info, std::string* note, std::string* error) override;
  bool WriteLines(const unsigned char* lines, std::uint32_t count, std::string* error) override;
  // The stream is completed in Finish, so there is nothing to do here.
  bool FinishPage(std::string*) override { return true; }
  bool Finish(std::string* error) override {
    if (!started_ || !guardFinishCompress(&cinfo_, &error_)) {
      *error = started_ ? reason() : std::string("no page was written");
      return false;
    }
    return true;
  }

 private:
  std::string reason() const {
    if (std::ferror(file_)) return WriteFailure();
    return std::string("JPEG encoding failed: ") + error_.text;
  }

  std::FILE* file_;
  WriteOptions options_;
  JpegError error_;
  jpeg_compress_struct cinfo_{};
  bool created_ = false;
  PageInfo page_;
  bool started_ = false;
  // One row of 8-bit samples, reused between rows; libjpeg takes rows through a non-const pointer,
  // and the caller's are const.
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
  jpeg_stdio_dest(&cinfo_, file_);
  cinfo_.image_width = info.width;
  cinfo_.image_height = info.height;
  // in_color_space must be set before jpeg_set_defaults, which derives the file's colour space and
  // sampling from it.
  cinfo_.input_components = info.mode == PixelMode::kRgb ? 3 : 1;
  cinfo_.in_color_space = info.mode == PixelMode::kRgb ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo_);
  // A changed JPEG is written as it came: its quality, its sampling and,
  // when it was, progressive.
  const Metadata& meta = info.metadata;
  // 0 means not given: the option wins, then the input's estimated quality, then the default.
  const int quality = options_.jpegQuality != 0 ? options_.jpegQuality
                      : meta.jpegQuality != 0   ? meta.jpegQuality
                                                : kDefaultJpegQuality;
  // TRUE keeps the quantization entries within 255, as baseline JPEG requires.
  jpeg_set_quality(&cinfo_, quality, TRUE);
  const int lumaH = options_.jpegLumaH != 0 ? options_.jpegLumaH : meta.jpegLumaH;
  const int lumaV = options_.jpegLumaV != 0 ? options_.jpegLumaV : meta.jpegLumaV;
  // Only luma is set, as libjpeg's defaults give chroma 1x1: 1x1 luma means full chroma, 2x2
  // halves it both ways. Factors outside 1 to 2 leave the default of 2x2.
  if (info.mode == PixelMode::kRgb && lumaH >= 1 && lumaH <= 2 && lumaV >= 1 && lumaV <= 2) {
    cinfo_.comp_info[0].h_samp_factor = lumaH;
    cinfo_.comp_info[0].v_samp_factor = lumaV;
  }
  if (meta.jpegProgressive) jpeg_simple_progression(&cinfo_);
  const Resolution& r = info.resolution;
  if (r.x > 0.0) {
    auto clamp = [](double v) {
      // The JFIF fields have 16 bits and zero is not a valid density: 0.4 becomes 1, 70000 becomes
      // 65535.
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
  const bool icc = info.mode != PixelMode::kBilevel && !info.iccProfile.empty();
  std::vector<std::string> leftOut;
  // The markers need a started stream, and || skips them when the start failed.
  if (!guardStartCompress(&cinfo_, &error_, icc ? info.iccProfile.data() : nullptr,
                          icc ? static_cast<unsigned int>(info.iccProfile.size()) : 0) ||
      !writeMarkers(&cinfo_, &error_, info.metadata, &leftOut)) {
    *error = reason();
    return false;
  }
  if (!leftOut.empty()) {
    std::string text = "too large for a JPEG marker, left out:";
    for (std::size_t i = 0; i < leftOut.size(); ++i) text += (i == 0 ? " " : ", ") + leftOut[i];
    *note = note->empty() ? text : *note + "; " + text;
  }
  // Set last, so that Finish does not try to complete a page whose start failed.
  started_ = true;
  return true;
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
      // JPEG gray has 0 as black, so samples stored the other way round are inverted in the copy.
      if (page_.minIsWhite) InvertSamples(PixelMode::kGray, scratch_.data(), width);
    } else {
      // 1 bit to 0 or 255; a set bit is black when minIsWhite.
      scratch_.resize(width);
      for (std::uint32_t x = 0; x < width; ++x) {
        // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 5.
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

// The reader owns the file from its construction on, so a failed Open closes it as well.
std::unique_ptr<ImageReader> OpenJpeg(std::FILE* file, std::string* error) {
  auto reader = std::make_unique<JpegReader>(file);
  if (!reader->Open(error)) return nullptr;
  return reader;
}

// Closes the file on success and on failure. Unlike JpegReader::Open it refuses no colour space,
// precision or page size, so it can also describe files that cannot be read.
bool ProbeJpeg(std::FILE* file, ImageProbe* probe, std::string* error) {
  JpegError e;
  initError(&e);
  jpeg_decompress_struct cinfo{};
  cinfo.err = &e.manager;
  bool ok = guardCreateDecompress(&cinfo, &e);
  // Kept apart from ok, which a bad header turns false although the decoder still has to be
  // destroyed.
  const bool created = ok;
  if (ok) {
    jpeg_stdio_src(&cinfo, file);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    ok = guardReadHeader(&cinfo, &e);
  }
  if (ok) {
    probe->width = cinfo.image_width;
    probe->height = cinfo.image_height;
    const char* kind = cinfo.jpeg_color_space == JCS_GRAYSCALE ? "gray"
                       : cinfo.jpeg_color_space == JCS_CMYK    ? "CMYK"
                       : cinfo.jpeg_color_space == JCS_YCCK    ? "YCCK"
                                                               : "RGB";
    probe->storedAs = std::string(kind) + " " + std::to_string(cinfo.data_precision) + "-bit";
    // Only densities per inch are reported; other units leave the probe's resolution untouched.
    if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.density_unit == 1) {
      probe->resolution = {static_cast<double>(cinfo.X_density),
                           static_cast<double>(cinfo.Y_density), ResolutionUnit::kInch};
    }
    JOCTET* icc = nullptr;
    unsigned int iccBytes = 0;
    if (guardReadIcc(&cinfo, &e, &icc, &iccBytes) && icc != nullptr) probe->iccBytes = iccBytes;
    std::free(icc);
  } else {
    *error = std::string("corrupt JPEG: ") + (e.text[0] != '\0' ? e.text : "no header");
  }
  if (created) jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  return ok;
}

// The file stays the caller's to close.
std::unique_ptr<ImageWriter> NewJpegWriter(std::FILE* file, const WriteOptions& options) {
  return std::make_unique<JpegWriter>(file, options);
}

}  // namespace fr::codecs
