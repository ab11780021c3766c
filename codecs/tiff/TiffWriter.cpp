// TiffWriter.cpp: TIFF pages through libtiff, in strips, one directory per
// page, keeping the page's compression, predictor, orientation, resolution,
// colour profile and strip or tile layout. LZW, Deflate and PackBits strips
// are encoded in groups on the writer's tasks (TiffStrips.h); the other
// codecs line by line.
//
// With a TIFF source (WriteOptions::source), a JPEG-compressed page that is
// written JPEG-compressed again is encoded into a scratch TIFF first; its
// FinishPage then copies either the source page's own strips or tiles (when
// the caller said that no pixel changed: JPEG would lose more of the page)
// or the scratch page's into the file, as stored. Pages that the tool
// cannot filter are copied from the source as stored (CopyStoredPage).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/internal/ChunkPipeline.h"
#include "codecs/internal/Codecs.h"
#include "codecs/internal/ExifIfd.h"
#include "codecs/tiff/TiffCopy.h"
#include "codecs/tiff/TiffIo.h"
#include "codecs/tiff/TiffStrips.h"

namespace fr::codecs {
namespace {

constexpr std::uint64_t kStripTargetBytes = 256 * 1024;
// A TIFF page keeps its own rows per strip up to strips of this size: more
// would make libtiff's buffer of one strip, or a group of strips on the
// tasks, outgrow what the run's memory budget counts for the writer.
constexpr std::uint64_t kKeptStripBytes = 512 * 1024;

// The strips that libtiff chooses by default: about 8 KiB, at least a line.
std::uint32_t libtiffRowsPerStrip(std::uint64_t lineBytes) {
  return static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, 8192 / std::max<std::uint64_t>(1, lineBytes)));
}

// The memory that a group of strips of `rowsPerStrip` lines takes on the
// writer's tasks.
std::uint64_t groupCost(const PageInfo& info, std::uint64_t lineBytes, std::uint32_t rowsPerStrip) {
  StripLayout layout;
  layout.width = info.width;
  layout.height = info.height;
  layout.lineBytes = lineBytes;
  layout.rowsPerStrip = rowsPerStrip;
  return layout.GroupCost();
}

// Whether a TIFF page written with `compression` in lines of `lineBytes`
// keeps its own rows per strip: when its lines are those it stored (not a
// palette or short gray widened), its strips hold at most kKeptStripBytes,
// JPEG strips whole rows of blocks, and strips encoded in groups take no
// more memory than libtiff's default strips would.
bool keepsRowsPerStrip(const PageInfo& info, std::uint16_t compression, std::uint64_t lineBytes) {
  const std::uint32_t rows = info.tiffRowsPerStrip;
  if (info.tiffCompression == 0 || rows == 0 || info.expanded) return false;
  if (std::uint64_t{rows} * lineBytes > kKeptStripBytes) return false;
  if (compression == kTiffJpeg && rows < info.height && rows % 16 != 0) return false;
  return !StripsStandAlone(compression) ||
         groupCost(info, lineBytes, rows) <=
             groupCost(info, lineBytes, libtiffRowsPerStrip(lineBytes));
}

class TiffWriter final : public ImageWriter {
 public:
  TiffWriter(std::FILE* file, const WriteOptions& options) : options_(options) { io_.file = file; }
  ~TiffWriter() override {
    pipeline_.reset();  // its tasks read layout_
    if (tif_ != nullptr) TIFFCleanup(tif_);
    closeScratch();
    if (source_ != nullptr) TIFFCleanup(source_);
    if (sourceIo_.file != nullptr && sourceIo_.file != options_.source.stream) {
      std::fclose(sourceIo_.file);
    }
  }
  TiffWriter(const TiffWriter&) = delete;
  TiffWriter& operator=(const TiffWriter&) = delete;

  bool MultiPage() const override { return true; }
  bool StartPage(const PageInfo& info, std::string* note, std::string* error) override;
  bool WriteLines(const unsigned char* lines, std::uint32_t count, std::string* error) override;
  bool FinishPage(std::string* error) override;
  void PageUnchanged() override { pageUnchanged_ = true; }
  bool CopyStoredPage(const PageInfo& info, std::string* error) override;
  // XMP and texts from after a PNG's image data join the page's tags,
  // which FinishPage writes with the directory, where the page has none.
  void SetPageTrailer(const Metadata& trailer) override;
  bool Finish(std::string* error) override;

 private:
  std::string reason(const char* fallback) const {
    if (io_.writeErrno != 0) return std::string("write error: ") + std::strerror(io_.writeErrno);
    return TiffReason(io_, fallback);
  }
  // The reason of a failure of the page's encoding: in the scratch TIFF
  // when the page goes there.
  std::string encodingReason(const char* fallback) const {
    if (enc_ == tif_) return reason(fallback);
    if (scratchIo_.writeErrno != 0) {
      return std::string("write error in a temporary file: ") +
             std::strerror(scratchIo_.writeErrno);
    }
    return TiffReason(scratchIo_, fallback);
  }
  bool openFile(std::string* error);
  bool openScratch(std::string* error);
  void closeScratch();
  bool sourcePage(TIFF** page);
  bool copyPage(TIFF* in, std::FILE* file, std::uint64_t fileBytes, std::string* error);
  std::uint16_t chooseCompression(const PageInfo& info, std::string* note) const;
  void setSampleTags(const PageInfo& info, std::uint16_t compression);
  void setResolutionAndProfile(const PageInfo& info);
  std::uint32_t setStripsOrTiles(const PageInfo& info, std::uint16_t compression);
  void startGroups(std::uint16_t compression, std::uint32_t rowsPerStrip);
  void writeMetadata(const Metadata& meta);
  bool writeExif(const Metadata& meta, bool beforePixels, std::string* error);
  bool appendDirectory(const ExifDirectory& directory, std::uint64_t* offset);
  bool markIptcAsLongs();
  bool writeTileRow(std::uint32_t top, std::string* error);
  bool writeGrouped(const unsigned char* lines, std::uint32_t count, std::string* error);
  bool submitFilling(std::string* error);
  bool take(std::string* error);
  bool writeLines(const unsigned char* lines, std::uint32_t count, std::string* error);
  bool finishScratch(std::string* error);

  TiffIo io_;
  WriteOptions options_;
  std::string trailerError_;  // a failed write of the page's trailer, for FinishPage
  TIFF* tif_ = nullptr;
  // The TIFF that takes the page's encoding: tif_, or scratch_ for a page
  // whose strips are chosen at FinishPage.
  TIFF* enc_ = nullptr;
  TiffIo scratchIo_;  // its file, a temporary one, owned
  TIFF* scratch_ = nullptr;
  // The source, opened at the first page that copies from it; its file is
  // borrowed when it is the caller's stream.
  TiffIo sourceIo_;
  TIFF* source_ = nullptr;
  std::uint64_t sourceBytes_ = 0;
  bool sourceFailed_ = false;
  std::uint32_t page_ = 0;  // the index of the current page, the source's too
  bool pageUnchanged_ = false;
  bool iptcPending_ = false;         // the page's directory holds the IPTC tag
  std::uint64_t lastDirectory_ = 0;  // the offset of the last directory markIptcAsLongs found
  PageInfo info_;
  std::uint32_t row_ = 0;
  // The bytes of a written line and of a pixel: with an opaque alpha sample
  // again when the reader set one aside (PageInfo::opaqueAlpha).
  bool alpha_ = false;
  std::uint64_t lineBytes_ = 0;
  std::size_t pixelBytes_ = 1;
  std::uint16_t samples_ = 3;
  std::uint16_t bits_ = 8;
  std::vector<unsigned char> withAlpha_;
  std::vector<unsigned char> line_;
  // Tiled pages: the tile size, one row of tiles as lines, and one tile.
  std::uint32_t tileWidth_ = 0;
  std::uint32_t tileHeight_ = 0;
  std::vector<unsigned char> tileRow_;
  std::vector<unsigned char> tile_;
  // Pages whose strips are encoded in groups.
  StripLayout layout_;
  std::unique_ptr<ChunkPipeline> pipeline_;
  std::unique_ptr<StripEncodeChunk> filling_;  // the group that takes the next lines
};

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
  } else if (wanted == kTiffJpeg && info.mode == PixelMode::kRgb16) {
    why = "JPEG compression does not hold 16-bit pages";
  } else if (wanted == COMPRESSION_OJPEG || !TIFFIsCODECConfigured(wanted)) {
    why = "compression " + TiffCompressionName(wanted) + " cannot be written";
  }
  if (why.empty()) return wanted;
  const std::uint16_t fallback = info.mode == PixelMode::kBilevel ? kTiffCcittG4 : kTiffLzw;
  *note = why + "; written with " + TiffCompressionName(fallback);
  return fallback;
}

// The tags of Metadata.h; "Software" names this tool where the input names
// none of its own (TIFF has no other tag for the software that processed a
// page).
void TiffWriter::writeMetadata(const Metadata& meta) {
  for (const auto& [tag, text] : meta.tiffTexts) TIFFSetField(tif_, tag, text.c_str());
  for (const auto& [tag, text] : TiffTextsFromOthers(meta)) TIFFSetField(tif_, tag, text.c_str());
  if (InputSoftware(meta).empty()) TIFFSetField(tif_, TIFFTAG_SOFTWARE, SoftwareName());
  if (meta.hasPageNumber) {
    TIFFSetField(tif_, TIFFTAG_PAGENUMBER, meta.pageNumber[0], meta.pageNumber[1]);
  }
  if (meta.hasPosition) {
    TIFFSetField(tif_, TIFFTAG_XPOSITION, meta.position[0]);
    TIFFSetField(tif_, TIFFTAG_YPOSITION, meta.position[1]);
  }
  // How chroma samples sit among the luma ones: a YCbCr page's only.
  std::uint16_t photometric = 0;
  if (meta.ycbcrPositioning >= 1 && meta.ycbcrPositioning <= 2 &&
      TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_YCBCR) {
    TIFFSetField(tif_, TIFFTAG_YCBCRPOSITIONING, meta.ycbcrPositioning);
  }
  if (meta.whitePoint.size() == 2) TIFFSetField(tif_, TIFFTAG_WHITEPOINT, meta.whitePoint.data());
  if (meta.primaries.size() == 6) {
    TIFFSetField(tif_, TIFFTAG_PRIMARYCHROMATICITIES, meta.primaries.data());
  }
  // The input's XMP packet, else one of the PNG texts that no tag holds.
  const std::string xmp = meta.xmp.empty() ? XmpOfPngTexts(meta) : meta.xmp;
  if (!xmp.empty()) {
    TIFFSetField(tif_, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(xmp.size()), xmp.data());
  }
  // The IPTC record goes once, as the IPTC tag, where TIFF readers look
  // for it: the Photoshop resources go without their copy of it. The tag
  // holds whole LONGs (FinishPage gives it that type), so the record is
  // padded with zeros, as other writers pad it.
  std::vector<unsigned char> iptc =
      meta.iptc.empty() ? IptcOfPhotoshopBlock(meta.jpegApp13) : meta.iptc;
  iptcPending_ = !iptc.empty();
  if (iptcPending_) {
    iptc.resize((iptc.size() + 3) / 4 * 4, 0);
    TIFFSetField(tif_, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(iptc.size()), iptc.data());
  }
  const std::vector<unsigned char> resources = PhotoshopBlockWithoutIptc(meta.jpegApp13);
  if (IsPhotoshopBlock(resources) && resources.size() > kPhotoshopSignatureBytes) {
    TIFFSetField(tif_, TIFFTAG_PHOTOSHOP,
                 static_cast<std::uint32_t>(resources.size() - kPhotoshopSignatureBytes),
                 resources.data() + kPhotoshopSignatureBytes);
  }
}

// The page's EXIF block as the page's own: its EXIF and GPS directories
// written into the file and pointed at from the page's directory, its IFD0
// orientation and texts as the page's tags where the page has none (the
// orientation only `beforePixels`: libtiff refuses to change it once a
// strip is written). An EXIF block that cannot be read is left out.
bool TiffWriter::writeExif(const Metadata& meta, bool beforePixels, std::string* error) {
  ExifPage page;
  page.hasProfile = !info_.iccProfile.empty();
  const std::vector<unsigned char> block = ExifBlockFor(meta, page);
  ExifDirectory ifd0;
  if (block.empty() || !ParseExifBlock(block, &ifd0)) return true;
  const ExifEntry* orientation = ifd0.Find(kOrientationTag);
  std::uint16_t pageOrientation = 0;
  const std::uint16_t wanted = orientation != nullptr ? orientation->OneShort() : 0;
  if (beforePixels && !TIFFGetField(tif_, TIFFTAG_ORIENTATION, &pageOrientation) && wanted >= 1 &&
      wanted <= 8) {
    TIFFSetField(tif_, TIFFTAG_ORIENTATION, wanted);
  }
  for (const std::uint16_t tag : kExifTextTags) {
    const ExifEntry* text = ifd0.Find(tag);
    char* already = nullptr;
    if (text == nullptr || text->type != 2 || TIFFGetField(tif_, tag, &already)) continue;
    const std::string value(text->value.begin(),
                            std::find(text->value.begin(), text->value.end(), 0));
    if (!value.empty()) TIFFSetField(tif_, tag, value.c_str());
  }
  const ExifEntry* positioning = ifd0.Find(kYCbCrPositioningTag);
  const std::uint16_t place = positioning != nullptr ? positioning->OneShort() : 0;
  std::uint16_t photometric = 0;
  std::uint16_t pagePlace = 0;
  if (beforePixels && place >= 1 && place <= 2 &&
      TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_YCBCR &&
      !TIFFGetField(tif_, TIFFTAG_YCBCRPOSITIONING, &pagePlace)) {
    TIFFSetField(tif_, TIFFTAG_YCBCRPOSITIONING, place);
  }
  for (auto& [tag, directory] : ifd0.children) {
    if (tag != kExifIfdTag && tag != kGpsIfdTag) continue;
    // The interoperability directory tells how a JPEG keeps to the camera
    // file rules; libtiff's tools do not know its pointer and warn of it in
    // every file, so a TIFF page goes without it.
    directory.children.erase(kInteropIfdTag);
    // Tags that describe a JPEG stream and that a TIFF's EXIF directory
    // must not hold: ComponentsConfiguration, CompressedBitsPerPixel and
    // the pixel dimensions of the compressed image.
    if (tag == kExifIfdTag) {
      auto& entries = directory.entries;
      entries.erase(std::remove_if(entries.begin(), entries.end(),
                                   [](const ExifEntry& e) {
                                     return e.tag == 0x9101 || e.tag == 0x9102 || e.tag == 0xA002 ||
                                            e.tag == 0xA003;
                                   }),
                    entries.end());
    }
    std::uint64_t offset = 0;
    if (!appendDirectory(directory, &offset)) {
      *error = reason("cannot write the EXIF directory");
      return false;
    }
    TIFFSetField(tif_, tag, offset);
  }
  return true;
}

// Writes `directory` at the end of the file, where libtiff puts nothing
// until the page's first strip (it appends every strip and directory at
// the file's end), and tells where it starts.
bool TiffWriter::appendDirectory(const ExifDirectory& directory, std::uint64_t* offset) {
  errno = 0;
  if (std::fseek(io_.file, 0, SEEK_END) != 0) {
    io_.writeErrno = errno != 0 ? errno : EIO;
    return false;
  }
  long end = std::ftell(io_.file);
  if (end < 0) {
    io_.writeErrno = errno != 0 ? errno : EIO;
    return false;
  }
  std::vector<unsigned char> bytes;
  if (end % 2 != 0) {
    bytes.push_back(0);
    ++end;
  }
  *offset = static_cast<std::uint64_t>(end);
  const std::vector<unsigned char> laid =
      LayOutExifDirectory(directory, *offset, TIFFIsBigEndian(tif_) != 0, TIFFIsBigTIFF(tif_) != 0);
  bytes.insert(bytes.end(), laid.begin(), laid.end());
  if (std::fwrite(bytes.data(), 1, bytes.size(), io_.file) != bytes.size()) {
    io_.writeErrno = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool TiffWriter::openFile(std::string* error) {
  io_.message[0] = '\0';
  trailerError_.clear();
  pageUnchanged_ = false;
  if (tif_ == nullptr) {
    tif_ = OpenTiffOn(&io_, "output", options_.bigTiff ? "w8" : "w");
    if (tif_ == nullptr) {
      *error = reason("cannot start the TIFF file");
      return false;
    }
  }
  return true;
}

bool TiffWriter::StartPage(const PageInfo& info, std::string* note, std::string* error) {
  note->clear();
  if (!openFile(error)) return false;
  info_ = info;
  row_ = 0;
  const std::uint16_t compression = chooseCompression(info, note);
  // A JPEG page from a TIFF source that stays JPEG: its strips are chosen
  // at FinishPage, from the source or from the scratch encoding.
  const CopySource& source = options_.source;
  enc_ = tif_;
  if (compression == kTiffJpeg && info.tiffCompression == kTiffJpeg && source.Given() &&
      source.format == FileFormat::kTiff && !sourceFailed_) {
    if (!openScratch(error)) return false;
    enc_ = scratch_;
  }
  setSampleTags(info, compression);
  writeMetadata(info.metadata);
  if (info.tiffOrientation != 0) TIFFSetField(tif_, TIFFTAG_ORIENTATION, info.tiffOrientation);
  if (!writeExif(info.metadata, true, error)) return false;
  setResolutionAndProfile(info);
  const std::uint32_t rowsPerStrip = setStripsOrTiles(info, compression);
  if (io_.message[0] != '\0') {
    *error = reason("cannot set up the page");
    return false;
  }
  if (enc_ != tif_ && scratchIo_.message[0] != '\0') {
    *error = encodingReason("cannot set up the page");
    return false;
  }
  startGroups(compression, rowsPerStrip);
  return true;
}

// A scratch TIFF in a temporary file for the page's encoding.
bool TiffWriter::openScratch(std::string* error) {
  closeScratch();
  scratchIo_ = TiffIo();
  scratchIo_.file = std::tmpfile();
  if (scratchIo_.file == nullptr) {
    *error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return false;
  }
  scratch_ = OpenTiffOn(&scratchIo_, "scratch", options_.bigTiff ? "w8" : "w");
  if (scratch_ == nullptr) {
    *error = encodingReason("cannot start a temporary TIFF");
    return false;
  }
  return true;
}

void TiffWriter::closeScratch() {
  if (scratch_ != nullptr) TIFFCleanup(scratch_);
  scratch_ = nullptr;
  if (scratchIo_.file != nullptr) std::fclose(scratchIo_.file);
  scratchIo_.file = nullptr;
}

// The source, at the current page's directory; false when it cannot be
// read (the writer then keeps to its own encoding, which is sound).
bool TiffWriter::sourcePage(TIFF** page) {
  const CopySource& source = options_.source;
  if (source_ == nullptr && !sourceFailed_) {
    sourceFailed_ = true;
    if (!source.Given() || source.format != FileFormat::kTiff) return false;
    sourceIo_.file =
        source.stream != nullptr ? source.stream : std::fopen(source.path.c_str(), "rb");
    if (sourceIo_.file == nullptr) return false;
    // A borrowed stream is shared with its reader: every read of either
    // seeks first, so each finds its bytes.
    if (std::fseek(sourceIo_.file, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(sourceIo_.file);
    if (end <= 0 || std::fseek(sourceIo_.file, 0, SEEK_SET) != 0) return false;
    sourceBytes_ = static_cast<std::uint64_t>(end);
    source_ = OpenTiffOn(&sourceIo_, "input", "rm");
    if (source_ == nullptr) return false;
    sourceFailed_ = false;
  }
  if (source_ == nullptr || !TIFFSetDirectory(source_, static_cast<tdir_t>(page_))) return false;
  *page = source_;
  return true;
}

// Puts the strips or tiles of `in`'s current page into the file's page,
// with the tags that say how to read them.
bool TiffWriter::copyPage(TIFF* in, std::FILE* file, std::uint64_t fileBytes, std::string* error) {
  CopyStorageTags(in, tif_);
  if (!CopyStoredData(in, file, fileBytes, tif_, error)) {
    if (io_.writeErrno != 0) *error = reason("cannot write a strip");
    return false;
  }
  return true;
}

bool TiffWriter::CopyStoredPage(const PageInfo& info, std::string* error) {
  if (!openFile(error)) return false;
  info_ = info;
  TIFF* in = nullptr;
  if (!sourcePage(&in)) {
    *error = "cannot read the input's page " + std::to_string(page_ + 1) + " to copy it";
    return false;
  }
  writeMetadata(info.metadata);
  if (info.tiffOrientation != 0) TIFFSetField(tif_, TIFFTAG_ORIENTATION, info.tiffOrientation);
  if (!writeExif(info.metadata, true, error)) return false;
  setResolutionAndProfile(info);
  if (!copyPage(in, sourceIo_.file, sourceBytes_, error)) return false;
  if (!TIFFWriteDirectory(tif_)) {
    *error = reason("cannot write the page directory");
    return false;
  }
  ++page_;
  return true;
}

// How the page's samples are stored: size, bits, samples (with the alpha
// set aside by the reader), photometric, compression and predictor.
void TiffWriter::setSampleTags(const PageInfo& info, std::uint16_t compression) {
  const bool rgb = info.mode == PixelMode::kRgb || info.mode == PixelMode::kRgb16;
  const int bits = info.mode == PixelMode::kBilevel ? 1 : info.mode == PixelMode::kRgb16 ? 16 : 8;
  alpha_ = info.opaqueAlpha && (info.mode == PixelMode::kRgb || info.mode == PixelMode::kGray);
  samples_ = static_cast<std::uint16_t>((rgb ? 3 : 1) + (alpha_ ? 1 : 0));
  bits_ = static_cast<std::uint16_t>(bits);
  pixelBytes_ = (info.mode == PixelMode::kRgb16 ? 6 : rgb ? 3 : 1) + (alpha_ ? 1 : 0);
  lineBytes_ = alpha_ ? std::uint64_t{info.width} * pixelBytes_ : LineBytes(info.mode, info.width);
  TIFFSetField(enc_, TIFFTAG_IMAGEWIDTH, info.width);
  TIFFSetField(enc_, TIFFTAG_IMAGELENGTH, info.height);
  TIFFSetField(enc_, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(enc_, TIFFTAG_SAMPLESPERPIXEL, samples_);
  if (alpha_) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(enc_, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(enc_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(enc_, TIFFTAG_COMPRESSION, compression);
  if (rgb) {
    // A YCbCr page keeps its chroma subsampling where libjpeg can write it
    // (1 or 2 each way); others are written as RGB, losing nothing.
    const std::uint16_t h = info.tiffYCbCrSubsampling[0];
    const std::uint16_t v = info.tiffYCbCrSubsampling[1];
    const bool ycbcr =
        compression == kTiffJpeg && info.tiffYCbCr && (h == 1 || h == 2) && (v == 1 || v == 2);
    TIFFSetField(enc_, TIFFTAG_PHOTOMETRIC, ycbcr ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB);
    if (ycbcr) {
      TIFFSetField(enc_, TIFFTAG_YCBCRSUBSAMPLING, h, v);
      TIFFSetField(enc_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
  } else {
    TIFFSetField(enc_, TIFFTAG_PHOTOMETRIC,
                 info.minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
  }
  if (compression == kTiffJpeg) {
    // The page's own quality when it was JPEG-compressed already.
    const int quality = options_.jpegQuality != 0   ? options_.jpegQuality
                        : info.tiffJpegQuality != 0 ? info.tiffJpegQuality
                                                    : kDefaultJpegQuality;
    TIFFSetField(enc_, TIFFTAG_JPEGQUALITY, quality);
  }
  // A page from another format is written as the field's tools write it:
  // with the horizontal predictor; a TIFF page keeps its own choice.
  const bool fromTiff = info.tiffCompression != 0;
  if ((compression == kTiffLzw || compression == kTiffDeflate || compression == 32946) &&
      (info.tiffPredictor == PREDICTOR_HORIZONTAL || !fromTiff) &&
      info.mode != PixelMode::kBilevel) {
    TIFFSetField(enc_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  }
}

void TiffWriter::setResolutionAndProfile(const PageInfo& info) {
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
    TIFFSetField(tif_, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(info.iccProfile.size()),
                 info.iccProfile.data());
  }
}

// Strips of about 256 KiB for a page from another format (libtiff's own
// choice of 8 KiB costs a directory entry and a compressor restart per few
// lines); a TIFF page keeps its own rows per strip where keepsRowsPerStrip
// says so, else takes libtiff's. A tiled page stays tiled, with its tile
// size (8-bit pages; tiles of bilevel pages are written as strips). JPEG
// strips hold whole rows of blocks: a multiple of 16 lines. Returns the
// rows per strip.
std::uint32_t TiffWriter::setStripsOrTiles(const PageInfo& info, std::uint16_t compression) {
  const bool fromTiff = info.tiffCompression != 0;
  const bool keep = keepsRowsPerStrip(info, compression, lineBytes_);
  std::uint32_t rowsPerStrip =
      keep       ? info.tiffRowsPerStrip
      : fromTiff ? TIFFDefaultStripSize(enc_, 0)
                 : static_cast<std::uint32_t>(std::max<std::uint64_t>(
                       1, kStripTargetBytes / std::max<std::uint64_t>(1, lineBytes_)));
  if (!keep && compression == kTiffJpeg && rowsPerStrip < info.height) {
    rowsPerStrip = std::max<std::uint32_t>(16, rowsPerStrip / 16 * 16);
  }
  const Metadata& meta = info.metadata;
  tileWidth_ = tileHeight_ = 0;
  if (fromTiff && info.mode != PixelMode::kBilevel && meta.tileWidth >= 16 &&
      meta.tileWidth % 16 == 0 && meta.tileHeight >= 16 && meta.tileHeight % 16 == 0 &&
      meta.tileWidth <= (1u << 16) && meta.tileHeight <= (1u << 16)) {
    tileWidth_ = meta.tileWidth;
    tileHeight_ = meta.tileHeight;
    TIFFSetField(enc_, TIFFTAG_TILEWIDTH, tileWidth_);
    TIFFSetField(enc_, TIFFTAG_TILELENGTH, tileHeight_);
    tileRow_.assign(lineBytes_ * tileHeight_, 0);
    tile_.assign(static_cast<std::size_t>(TIFFTileSize64(enc_)), 0);
  } else {
    TIFFSetField(enc_, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  }
  return rowsPerStrip;
}

// Strips of the codecs that encode them apart go to the writer's tasks in
// groups; other pages are written line by line.
void TiffWriter::startGroups(std::uint16_t compression, std::uint32_t rowsPerStrip) {
  pipeline_.reset();
  filling_.reset();
  if (tileWidth_ != 0 || !StripsStandAlone(compression) || info_.height == 0) return;
  layout_.width = info_.width;
  layout_.height = info_.height;
  layout_.bits = bits_;
  layout_.samples = samples_;
  layout_.compression = compression;
  std::uint16_t predictor = PREDICTOR_NONE;
  if (compression != kTiffPackBits) TIFFGetFieldDefaulted(enc_, TIFFTAG_PREDICTOR, &predictor);
  layout_.predictor = predictor;
  layout_.rowsPerStrip = std::max<std::uint32_t>(1, rowsPerStrip);
  layout_.lineBytes = lineBytes_;
  pipeline_ = std::make_unique<ChunkPipeline>(options_.tasks, options_.chunksInFlight);
  filling_ = std::make_unique<StripEncodeChunk>(layout_, 0);
}

bool TiffWriter::writeGrouped(const unsigned char* lines, std::uint32_t count, std::string* error) {
  if (filling_ == nullptr || count > info_.height - row_) {
    *error = "more lines than the page holds";
    return false;
  }
  const std::uint64_t bytes = layout_.lineBytes;
  for (std::uint32_t i = 0; i < count; ++i, ++row_) {
    std::memcpy(filling_->Line(row_), lines + i * bytes, bytes);
    if (row_ + 1 == filling_->FirstRow() + filling_->Rows() && !submitFilling(error)) return false;
  }
  return true;
}

bool TiffWriter::submitFilling(std::string* error) {
  std::unique_ptr<StripEncodeChunk> next;
  const std::uint32_t end = filling_->FirstRow() + filling_->Rows();
  if (end < info_.height) {
    next = std::make_unique<StripEncodeChunk>(layout_, end / layout_.rowsPerStrip);
  }
  while (pipeline_->Full()) {
    if (!take(error)) return false;
  }
  pipeline_->Submit(std::move(filling_));
  filling_ = std::move(next);
  return true;
}

// Appends the oldest group's strips to the file.
bool TiffWriter::take(std::string* error) {
  std::unique_ptr<ChunkPipeline::Chunk> taken = pipeline_->TakeOldest();
  const auto& chunk = static_cast<const StripEncodeChunk&>(*taken);
  if (chunk.failed) {
    *error = "cannot encode a strip: " + chunk.error;
    return false;
  }
  if (!chunk.WriteTo(enc_)) {
    *error = encodingReason("cannot write a strip");
    return false;
  }
  return true;
}

// Writes the row of tiles that starts at line `top` from tileRow_.
bool TiffWriter::writeTileRow(std::uint32_t top, std::string* error) {
  const std::size_t pixel = pixelBytes_;
  const std::uint64_t lineBytes = lineBytes_;
  const std::uint32_t lines = std::min(tileHeight_, info_.height - top);
  for (std::uint32_t x = 0; x < info_.width; x += tileWidth_) {
    std::fill(tile_.begin(), tile_.end(), 0);
    const std::size_t bytes = std::min(tileWidth_, info_.width - x) * pixel;
    for (std::uint32_t r = 0; r < lines; ++r) {
      std::memcpy(tile_.data() + r * tileWidth_ * pixel,
                  tileRow_.data() + r * lineBytes + x * pixel, bytes);
    }
    if (TIFFWriteTile(enc_, tile_.data(), x, top, 0, 0) < 0) {
      *error = encodingReason("cannot encode a tile");
      return false;
    }
  }
  return true;
}

bool TiffWriter::WriteLines(const unsigned char* lines, std::uint32_t count, std::string* error) {
  if (!alpha_) return writeLines(lines, count, error);
  const std::size_t colour = pixelBytes_ - 1;
  const std::uint64_t inBytes = LineBytes(info_.mode, info_.width);
  withAlpha_.resize(lineBytes_);
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* in = lines + i * inBytes;
    for (std::uint32_t x = 0; x < info_.width; ++x) {
      std::memcpy(withAlpha_.data() + x * pixelBytes_, in + x * colour, colour);
      withAlpha_[x * pixelBytes_ + colour] = 255;
    }
    if (!writeLines(withAlpha_.data(), 1, error)) return false;
  }
  return true;
}

bool TiffWriter::writeLines(const unsigned char* lines, std::uint32_t count, std::string* error) {
  if (pipeline_ != nullptr) return writeGrouped(lines, count, error);
  if (tileWidth_ != 0) {
    const std::uint64_t bytes = lineBytes_;
    for (std::uint32_t i = 0; i < count; ++i, ++row_) {
      if (row_ >= info_.height) {
        *error = "more lines than the page holds";
        return false;
      }
      std::memcpy(tileRow_.data() + (row_ % tileHeight_) * bytes, lines + i * bytes, bytes);
      if ((row_ + 1) % tileHeight_ == 0 || row_ + 1 == info_.height) {
        if (!writeTileRow(row_ - row_ % tileHeight_, error)) return false;
      }
    }
    return true;
  }
  const std::uint64_t bytes = lineBytes_;
  for (std::uint32_t i = 0; i < count; ++i, ++row_) {
    // libtiff's encoders may change the line they are given (the predictor
    // works in place), so they get a copy.
    line_.assign(lines + i * bytes, lines + (i + 1) * bytes);
    if (TIFFWriteScanline(enc_, line_.data(), row_, 0) < 0) {
      *error = encodingReason("cannot encode a line");
      return false;
    }
  }
  return true;
}

void TiffWriter::SetPageTrailer(const Metadata& trailer) {
  if (tif_ == nullptr) return;
  // An EXIF block after a PNG's image data: the page's lines are all
  // written, and libtiff's last strip is flushed before the directories go
  // at the file's end beside it. Its orientation cannot reach the page
  // any more.
  std::uint64_t exifAt = 0;
  if (!trailer.exif.empty() && TIFFGetField(tif_, TIFFTAG_EXIFIFD, &exifAt) == 0 &&
      TIFFFlushData(tif_) != 0 && !writeExif(trailer, false, &trailerError_)) {
    return;
  }
  std::uint32_t count = 0;
  void* packet = nullptr;
  const std::string xmp = trailer.xmp.empty() ? XmpOfPngTexts(trailer) : trailer.xmp;
  if (!xmp.empty() && TIFFGetField(tif_, TIFFTAG_XMLPACKET, &count, &packet) == 0) {
    TIFFSetField(tif_, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(xmp.size()), xmp.data());
  }
  // Where the page's Software names this tool only because the texts
  // before the image data named none, the input's from after them wins.
  for (const auto& [tag, text] : TiffTextsFromOthers(trailer)) {
    char* already = nullptr;
    if (TIFFGetField(tif_, tag, &already) == 0 ||
        (tag == TIFFTAG_SOFTWARE && already != nullptr && NamesThisProgram(already))) {
      TIFFSetField(tif_, tag, text.c_str());
    }
  }
}

bool TiffWriter::FinishPage(std::string* error) {
  if (!trailerError_.empty()) {
    *error = trailerError_;
    return false;
  }
  if (pipeline_ != nullptr) {
    if (row_ != info_.height) {
      *error = "the page has " + std::to_string(row_) + " of its " + std::to_string(info_.height) +
               " lines";
      return false;
    }
    while (!pipeline_->Empty()) {
      if (!take(error)) return false;
    }
    pipeline_.reset();
  }
  if (enc_ != tif_ && !finishScratch(error)) return false;
  enc_ = tif_;
  if (!TIFFWriteDirectory(tif_)) {
    *error = reason("cannot write the page directory");
    return false;
  }
  ++page_;
  if (iptcPending_ && !markIptcAsLongs()) {
    *error = reason("cannot write the page directory");
    return false;
  }
  return true;
}

// libtiff writes the IPTC tag as UNDEFINED bytes; the tag's type is LONG
// (validators flag any other), so the entry of the directory just written
// gets that type and a count of LONGs, its value's bytes as they are (the
// record is a multiple of 4 bytes). The directory is found from the last
// one found, along the chain of next-directory offsets. Where the file
// cannot be read back (a device), the entry stays as libtiff wrote it,
// which libtiff and most readers take as well; false only when a write
// fails.
bool TiffWriter::markIptcAsLongs() {
  iptcPending_ = false;
  const bool big = TIFFIsBigEndian(tif_) != 0;
  const bool bigTiff = TIFFIsBigTIFF(tif_) != 0;
  const std::size_t countBytes = bigTiff ? 8 : 2;
  const std::size_t entryBytes = bigTiff ? 20 : 12;
  const std::size_t offsetBytes = bigTiff ? 8 : 4;
  auto read = [this, big](std::uint64_t at, std::size_t size, std::uint64_t* v) {
    unsigned char b[8];
    if (std::fseek(io_.file, static_cast<long>(at), SEEK_SET) != 0 ||
        std::fread(b, 1, size, io_.file) != size) {
      return false;
    }
    *v = 0;
    for (std::size_t i = 0; i < size; ++i) *v = (*v << 8) | b[big ? i : size - 1 - i];
    return true;
  };
  auto write = [this, big](std::uint64_t at, std::size_t size, std::uint64_t v) {
    unsigned char b[8];
    for (std::size_t i = 0; i < size; ++i)
      b[big ? size - 1 - i : i] = static_cast<unsigned char>(v >> (8 * i));
    return std::fseek(io_.file, static_cast<long>(at), SEEK_SET) == 0 &&
           std::fwrite(b, 1, size, io_.file) == size;
  };
  auto leave = [this]() {
    std::clearerr(io_.file);  // a failed read is no failed write
    return true;
  };
  // The next-directory field of the last directory found, or the header's.
  std::uint64_t link = bigTiff ? 8 : 4;
  std::uint64_t directory = 0;
  std::uint64_t count = 0;
  if (lastDirectory_ != 0) {
    if (!read(lastDirectory_, countBytes, &count)) return leave();
    link = lastDirectory_ + countBytes + count * entryBytes;
  }
  for (std::uint64_t next = 0;;) {
    if (!read(link, offsetBytes, &next)) return leave();
    if (next == 0) break;
    directory = next;
    if (!read(directory, countBytes, &count) || count > 0xFFFF) return leave();
    link = directory + countBytes + count * entryBytes;
  }
  if (directory == 0) return leave();
  lastDirectory_ = directory;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = directory + countBytes + i * entryBytes;
    std::uint64_t tag = 0;
    std::uint64_t type = 0;
    std::uint64_t values = 0;
    if (!read(entry, 2, &tag) || !read(entry + 2, 2, &type)) return leave();
    if (tag != TIFFTAG_RICHTIFFIPTC) continue;
    if (type != TIFF_UNDEFINED || !read(entry + 4, offsetBytes, &values) || values % 4 != 0) {
      return leave();
    }
    const bool done = write(entry + 2, 2, TIFF_LONG) && write(entry + 4, offsetBytes, values / 4) &&
                      std::fflush(io_.file) == 0;
    if (!done) io_.writeErrno = errno != 0 ? errno : EIO;
    return done;
  }
  return true;
}

// Ends the scratch page and copies into the file the source page's strips
// when no pixel changed, else the scratch page's.
bool TiffWriter::finishScratch(std::string* error) {
  TIFF* scratch = scratch_;
  scratch_ = nullptr;
  if (TIFFWriteDirectory(scratch) == 0 || scratchIo_.writeErrno != 0) {
    *error = encodingReason("cannot write the page");
    TIFFCleanup(scratch);
    return false;
  }
  TIFFCleanup(scratch);
  TIFF* in = nullptr;
  if (pageUnchanged_ && sourcePage(&in)) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t compression = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(in, TIFFTAG_COMPRESSION, &compression);
    if (width == info_.width && height == info_.height && compression == kTiffJpeg) {
      const bool copied = copyPage(in, sourceIo_.file, sourceBytes_, error);
      closeScratch();
      return copied;
    }
  }
  std::fflush(scratchIo_.file);
  const long end = std::fseek(scratchIo_.file, 0, SEEK_END) == 0 ? std::ftell(scratchIo_.file) : -1;
  scratchIo_.message[0] = '\0';
  scratch_ = end > 0 && std::fseek(scratchIo_.file, 0, SEEK_SET) == 0
                 ? OpenTiffOn(&scratchIo_, "scratch", "rm")
                 : nullptr;
  if (scratch_ == nullptr) {
    *error = encodingReason("cannot read the page back from a temporary file");
    closeScratch();
    return false;
  }
  const bool copied = copyPage(scratch_, scratchIo_.file, static_cast<std::uint64_t>(end), error);
  closeScratch();
  return copied;
}

bool TiffWriter::Finish(std::string* error) {
  if (tif_ == nullptr) {
    *error = "no page was written";
    return false;
  }
  TIFF* tif = tif_;
  tif_ = nullptr;
  TIFFClose(tif);  // writes nothing more: every directory is already written
  if (io_.writeErrno != 0) {
    *error = reason("write error");
    return false;
  }
  return true;
}

}  // namespace

std::uint64_t TiffChunkBytes(const PageInfo& info, const WriteOptions& options) {
  std::uint16_t compression =
      options.tiffCompression != 0 ? options.tiffCompression : info.tiffCompression;
  if (compression == 0 && info.mode != PixelMode::kBilevel) compression = kTiffLzw;
  // A page copied as stored is not encoded.
  if (!StripsStandAlone(compression) || !info.storedOnly.empty()) return 0;
  std::uint64_t lineBytes = LineBytes(info.mode, info.width);
  if (info.opaqueAlpha && info.mode != PixelMode::kBilevel) lineBytes += info.width;
  // The page's own strips, or those of TIFFDefaultStripSize.
  const std::uint32_t rows = keepsRowsPerStrip(info, compression, lineBytes)
                                 ? info.tiffRowsPerStrip
                                 : libtiffRowsPerStrip(lineBytes);
  return groupCost(info, lineBytes, rows);
}

std::unique_ptr<ImageWriter> NewTiffWriter(std::FILE* file, const WriteOptions& options) {
  return std::make_unique<TiffWriter>(file, options);
}

}  // namespace fr::codecs
