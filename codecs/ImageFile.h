// ImageFile.h: one small strip reader and writer interface over the image
// codecs of the command-line tool (TIFF, PNG, JPEG, and binary PNM).
//
// A page is handed over as whole lines in one of these sample layouts
// (PixelMode), whatever the file stored:
//   kRgb      3 bytes per pixel, red, green, blue; palette images and 2- or
//             4-bit palettes are expanded to this;
//   kGray     1 byte per pixel; 2- and 4-bit gray is expanded to 8 bits;
//   kBilevel  1 bit per pixel, leftmost pixel in the top bit, lines padded to
//             whole bytes with 0 bits;
//   kRgb16    6 bytes per pixel, red, green, blue as 16-bit samples in the
//             machine's byte order; only from a reader told AcceptRgb16
//             (RGB pages of 16 bits per sample in TIFF, PNG and PNM).
// For kGray and kBilevel, `minIsWhite` says what a 0 sample is: false means
// 0 is black (PNG, PNM P5), true means 0 is white (PBM, TIFF MinIsWhite).
// Readers hand the samples over as the file has them; writers convert them
// when their format knows only one sense, so a page written to its own
// format keeps its bytes.
//
// Pages the tool would have to reduce to filter (16 bits per sample, unless
// the caller accepts 16-bit RGB; alpha or transparency, CMYK and other
// colour spaces, separate colour planes) are refused by the reader with a
// reason, never converted silently.
//
// Memory: a reader keeps a few lines (a TIFF strip or a row of tiles, a
// JPEG's working rows) whatever the page height, except where the format
// forces a whole page: interlaced PNG and progressive JPEG. Declared sizes
// are checked against the limits in Limits.h before anything is allocated.
//
// Errors: every operation answers false and puts a reason without the file
// name in *error ("truncated file", "16 bits per sample are not supported");
// the caller adds the name. Nothing throws except std::bad_alloc.
// Thread safety: an object is used by one thread at a time; separate objects
// may be used from separate threads (no codec state is shared).
#ifndef FR_CODECS_IMAGEFILE_H
#define FR_CODECS_IMAGEFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codecs/Metadata.h"
#include "codecs/TaskRunner.h"

namespace fr::codecs {

// The key of a format's row in the format table (Formats.h), which says
// everything else about it and whether this build holds it.
enum class FileFormat { kTiff, kPng, kJpeg, kJp2, kPdf, kPnm };

enum class PixelMode { kRgb, kGray, kBilevel, kRgb16 };

enum class ResolutionUnit { kNone, kInch, kCentimeter };

// The page's resolution as stored. kNone means the file has none; x and y
// may then still hold an aspect ratio (TIFF unit "none", PNG unit unknown,
// JFIF density unit 0), which writers carry over as such.
struct Resolution {
  double x = 0.0;
  double y = 0.0;
  ResolutionUnit unit = ResolutionUnit::kNone;

  bool Known() const { return unit != ResolutionUnit::kNone && x > 0.0; }
  // The horizontal resolution in dots per inch, rounded; 0 when unknown.
  unsigned DotsPerInch() const;
};

// TIFF compression codes that the writer knows by name (the TIFF tag values).
enum TiffCompression : std::uint16_t {
  kTiffNone = 1,
  kTiffCcittG3 = 3,
  kTiffCcittG4 = 4,
  kTiffLzw = 5,
  kTiffJpeg = 7,
  kTiffDeflate = 8,
  kTiffPackBits = 32773,
};

struct PageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelMode mode = PixelMode::kRgb;
  bool minIsWhite = false;  // kGray and kBilevel only
  Resolution resolution;
  // What the file stores, for messages and `info`: "RGB 8-bit",
  // "palette 4-bit", "gray 8-bit", "bilevel".
  std::string storedAs;
  // The page's ICC colour profile, carried to the output as it is (TIFF
  // tag, PNG iCCP, JPEG APP2); empty when the file has none.
  std::vector<unsigned char> iccProfile;
  bool expanded = false;  // palette or short gray widened on reading
  // The file has an alpha channel that is 255 everywhere: the reader hands
  // out the colour alone, and writers that hold alpha (PNG) put it back.
  bool opaqueAlpha = false;
  bool wholePageCodec = false;  // interlaced PNG or progressive JPEG
  // The file coded the colour as YCbCr with chroma at half the resolution
  // both ways (4:2:0): a JPEG file, or a TIFF page of YCbCr subsampled 2 x 2.
  bool subsampledChroma = false;
  // TIFF pages: the stored compression, predictor and orientation tags, and
  // whether the photometric is YCbCr (with JPEG compression). 0 elsewhere.
  std::uint16_t tiffCompression = 0;
  std::uint16_t tiffPredictor = 0;
  std::uint16_t tiffOrientation = 0;
  bool tiffYCbCr = false;
  std::uint16_t tiffYCbCrSubsampling[2] = {2, 2};  // YCbCr pages: horizontal, vertical
  bool tiffBig = false;                            // the file is a BigTIFF
  // TIFF strip pages: the stored RowsPerStrip (at most the height), which
  // the page keeps when it is written to TIFF in its own layout; 0 for
  // tiled pages and other formats.
  std::uint32_t tiffRowsPerStrip = 0;
  // JPEG-compressed TIFF pages: the quality estimated from the page's luma
  // quantisation table (1..100), which an encoding of the page again takes
  // unless the options give one; 0: unknown.
  int tiffJpegQuality = 0;
  // A page of a kind that the tool cannot filter, described by a reader
  // told KeepStoredPages: why it cannot be read (the refusal a reader gives
  // otherwise). Its lines are never read; a TIFF writer copies it as stored
  // (ImageWriter::CopyStoredPage). Empty for every page that is read.
  std::string storedOnly;
  // Such a page: the bytes of its strips or tiles together.
  std::uint64_t storedBytes = 0;
  // Bytes that the reader holds while it reads this page (line, strip and
  // tile buffers, a whole page for wholePageCodec), from the header.
  std::uint64_t readerBytes = 0;
  // Bytes of one chunk that the reader decodes ahead on its tasks (see
  // ImageReader::UseTasks), not in readerBytes; 0 when it decodes none.
  std::uint64_t readAheadBytes = 0;
  // EXIF, XMP, IPTC, comments, text chunks and tags, and the JPEG coding
  // of the input, for the writers to keep (Metadata.h).
  Metadata metadata;
};

// Bytes of one line of `width` pixels in `mode`.
std::uint64_t LineBytes(PixelMode mode, std::uint32_t width);

// Inverts the samples of one gray or bilevel line of `width` pixels in place
// (the other sense of 0), for formats and callers that know only one; the
// fill bits of a bilevel line become 0.
void InvertSamples(PixelMode mode, unsigned char* line, std::uint32_t width);

// The names of formats are the format table's (Formats.h); "?" for one that
// this build lacks.
const char* FormatName(FileFormat format);            // "TIFF", "PNG", "JPEG", "PNM"
const char* ModeName(PixelMode mode);                 // "RGB", "gray", "bilevel", "RGB 16-bit"
const char* UnitName(ResolutionUnit unit);            // "none", "inch", "centimetre"
std::string TiffCompressionName(std::uint16_t code);  // "LZW", ..., "code 34712"

class ImageReader {
 public:
  virtual ~ImageReader() = default;

  virtual FileFormat Format() const = 0;
  // Pages in the file (TIFF directories; 1 elsewhere).
  virtual std::uint32_t PageCount() const = 0;
  // Moves to page `index` (0-based, in ascending order only) and describes it.
  virtual bool StartPage(std::uint32_t index, PageInfo* info, std::string* error) = 0;
  // Reads the next `count` lines of the current page into `lines`, one after
  // another at LineBytes(mode, width). REQUIRES: lines left on the page.
  virtual bool ReadLines(unsigned char* lines, std::uint32_t count, std::string* error) = 0;
  // Lets the reader decode chunks of its pages ahead on `tasks` (borrowed,
  // must outlive the reader), from the next page it starts; the lines are
  // the same either way. Readers whose format cannot be cut ignore it.
  // At most `chunksInFlight` chunks are decoded ahead at a time (0: the
  // workers of `tasks` and two more, within 96 MiB); each holds
  // PageInfo::readAheadBytes.
  virtual void UseTasks(TaskRunner* tasks, unsigned chunksInFlight = 0) {
    (void)tasks;
    (void)chunksInFlight;
  }
  // Describes every page from its header, as StartPage does, so that a
  // caller can plan the whole file before it reads or writes anything; the
  // reader is then before its first page again. On failure `pages` holds
  // the pages before the one that failed (its index is pages->size()).
  // REQUIRES: no page started yet.
  virtual bool DescribePages(std::vector<PageInfo>* pages, std::string* error);
  // A sentence about the file's list of pages that the caller should pass
  // on, empty when there is nothing to say: a TIFF whose chain of
  // directories loops back is read up to the loop, and says so here. (A
  // chain cut short fails DescribePages instead: the pages after the cut
  // are lost.)
  virtual std::string PageListNote() const { return {}; }
  // Lets the pages deliver 16-bit RGB as PixelMode::kRgb16 (TIFF, PNG,
  // PNM); without it they are refused as 16 bits per sample. OpenImage sets
  // it before the file's header is read (see its acceptRgb16).
  void AcceptRgb16(bool accept) { acceptRgb16_ = accept; }
  // Lets the pages of a kind that the tool cannot filter (CMYK, 16-bit
  // gray, alpha, Lab, float samples, ...) be described rather than refused,
  // with PageInfo::storedOnly set, so that a TIFF writer can copy them as
  // stored; corrupt pages and data that cannot be decoded are still refused
  // (TIFF only; other readers ignore it). Set before DescribePages.
  void KeepStoredPages(bool keep) { keepStored_ = keep; }
  // What the file stores after the current page's pixels, known once the
  // page's last line has been read: PNG tEXt, zTXt and iTXt chunks (the
  // XMP packet among them as `xmp`) and eXIf after the image data, with
  // "Software" left out as before the data. Empty before that, and for
  // formats that store everything ahead of the pixels. Hand it to
  // ImageWriter::SetPageTrailer so that it keeps its place.
  // *note: a sentence when the part after the pixels could not be read
  // whole, whose readable chunks are returned and the rest left out (the
  // page's lines stand); empty otherwise.
  virtual Metadata PageTrailer(std::string* note) const {
    note->clear();
    return {};
  }

 protected:
  bool acceptRgb16_ = false;
  bool keepStored_ = false;
};

// A reader of a format that holds one page, which it describes in page_.
class SinglePageReader : public ImageReader {
 public:
  std::uint32_t PageCount() const final { return 1; }
  bool StartPage(std::uint32_t index, PageInfo* info, std::string* error) final;

 protected:
  PageInfo page_;
};

// The format that a file's first bytes (up to 8 of them) name; false when
// they name none of ours.
bool FormatFromMagic(const unsigned char* bytes, std::size_t size, FileFormat* format);

// The functions below choose among the formats of this build, the rows of
// Formats.h; a format that the build lacks is refused as unknown.

// Opens `path` and tells its format by its first bytes, never by its name.
// Returns null and sets *error for a missing, unreadable, empty, unknown or
// corrupt file. With `acceptRgb16` the reader delivers 16-bit RGB pages as
// PixelMode::kRgb16 instead of refusing them.
std::unique_ptr<ImageReader> OpenImage(const std::string& path, std::string* error,
                                       bool acceptRgb16 = false);

// What the header of one page says, read without judging it.
struct PageProbe {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // "RGBA 16-bit", "CMYK 8-bit", "1-bit bilevel", "YCbCr 8-bit", ...
  std::string storedAs;
  Resolution resolution;
  std::size_t iccBytes = 0;           // 0: no ICC profile
  std::uint16_t tiffCompression = 0;  // TIFF pages: the tag's value; 0 elsewhere
  // Nothing in the page can be a colour fringe: gray or bilevel samples of
  // any depth, with or without alpha, a palette of gray entries (PNG), or
  // no pixel that shows (PNG RGBA 8-bit whose alpha is 0 everywhere). A
  // PNG is colourless only when its image data decodes whole as well.
  bool colourless = false;
};

// What the header of an image file says, read without judging
// it, for `info` on a file that the reader refuses. The fields inherited
// describe the first page; `pages` holds every page whose header could be
// read, in order (PNG and JPEG: one, the same as the inherited fields).
struct ImageProbe : PageProbe {
  FileFormat format = FileFormat::kPng;
  std::uint32_t pageCount = 1;   // pages the file declares (TIFF directories)
  std::vector<PageProbe> pages;  // may be fewer than pageCount (a corrupt directory)
};
// False with a reason when the file is of none of our formats or its header
// cannot be read. A TIFF whose first directory can be read is described as
// far as its directories can be read.
bool ProbeImage(const std::string& path, ImageProbe* probe, std::string* error);
// The same over `file`, an open file of `format` positioned at its start,
// which the probe takes and closes whatever it answers. `name` goes into
// libtiff's messages.
bool ProbeImageStream(std::FILE* file, FileFormat format, const std::string& name,
                      ImageProbe* probe, std::string* error);

// A message of libtiff's as a reason for a user: without the `fileName`
// that libtiff puts before it, and a codec missing from this build of
// libtiff ("... compression support is not configured", "... decoding is
// not implemented") said plainly. `fallback` stands for an empty message
// and for one that only our own query of a tag raised (a predictor asked of
// a coding without one), which is never the cause of a failure.
std::string PlainTiffMessage(const std::string& message, const std::string& fileName,
                             const char* fallback);

// A reader of `format` over `file`, an open file positioned at its start,
// which the reader takes whatever it answers (for bytes that are already
// open, such as a fuzzer's scratch file). `name` goes into libtiff's
// messages. Null and *error when the header cannot be used.
std::unique_ptr<ImageReader> OpenImageStream(std::FILE* file, FileFormat format,
                                             const std::string& name, std::string* error,
                                             bool acceptRgb16 = false);

// The JPEG quality when neither the options nor the input give one.
constexpr int kDefaultJpegQuality = 90;

// The input of a run, for a writer that may send its bytes instead of its
// own encoding when no pixel of it changed (ImageWriter::SourceUnchanged):
// JPEG to JPEG, where encoding again would lose more of the page.
struct CopySource {
  FileFormat format = FileFormat::kPnm;
  // The file, opened again at Finish; or, when empty, `stream`: an open
  // file that cannot be opened again (standard input's spool), borrowed,
  // read from its start, which must outlive the writer.
  std::string path;
  std::FILE* stream = nullptr;

  bool Given() const { return !path.empty() || stream != nullptr; }
};

struct WriteOptions {
  // TIFF: the compression to write; 0 keeps the page's own (for a page that
  // came from another format: CCITT G4 for bilevel, LZW otherwise). A code that does not fit the
  // page (CCITT for colour, JPEG for bilevel) or that this libtiff cannot encode falls back to LZW,
  // and `fallbackNote` says so.
  std::uint16_t tiffCompression = 0;
  // JPEG files and JPEG-compressed TIFF pages, 1..100; 0: a JPEG input's
  // own estimated quality, else 90.
  int jpegQuality = 0;
  // JPEG files: the chroma subsampling as luma sampling factors (2, 2 is
  // 4:2:0; 2, 1 is 4:2:2; 1, 1 is 4:4:4); 0: the input's, else 4:2:0.
  int jpegLumaH = 0;
  int jpegLumaV = 0;
  int pngLevel = -1;     // zlib level 0..9 for PNG; -1: libpng's default (6)
  bool bigTiff = false;  // TIFF: write BigTIFF (needed past 4 GiB)
  // Threads that compress chunks of PNG rows and of LZW, Deflate and
  // PackBits TIFF strips; borrowed, must outlive the writer. Null: the
  // writer's own thread. The file is byte for byte the same either way.
  TaskRunner* tasks = nullptr;
  // Chunks in flight at most; 0: the workers of `tasks` and two more.
  unsigned chunksInFlight = 0;
  // The input, which a writer of its format may copy (CopySource). Default:
  // none. A writer that can copy it spools its own encoding in a temporary
  // file until Finish decides.
  CopySource source;
};

class ImageWriter {
 public:
  virtual ~ImageWriter() = default;

  // Whether the format holds more than one page.
  virtual bool MultiPage() const = 0;
  // Starts a page. A mode the format cannot hold is widened: a bilevel page
  // becomes gray 0/255 in JPEG. *note receives a sentence about any such
  // change or compression fallback, empty otherwise.
  virtual bool StartPage(const PageInfo& info, std::string* note, std::string* error) = 0;
  // Writes the next `count` lines, laid out as ImageReader::ReadLines does.
  virtual bool WriteLines(const unsigned char* lines, std::uint32_t count, std::string* error) = 0;
  virtual bool FinishPage(std::string* error) = 0;
  // Metadata that the input stored after the page's pixels
  // (ImageReader::PageTrailer), written after this page's pixels where the
  // format has a place there (PNG: chunks after the image data, written by
  // FinishPage; an eXIf only when the page has none ahead, since PNG holds
  // one). TIFF takes its XMP and the texts that have a TIFF tag into the
  // page's tags, written with the page's directory, where the page has
  // none of its own. The rest is ignored where the format
  // puts it ahead of the pixels: JPEG writes its markers before the first
  // line, TIFF its EXIF directories at StartPage. "Software" in it is left
  // out: the writer names the tool once, ahead of the pixels.
  // REQUIRES: after the page's last WriteLines, before FinishPage.
  virtual void SetPageTrailer(const Metadata& trailer) { (void)trailer; }
  // Tells the writer that no pixel of any page differs from its
  // WriteOptions::source; a writer that can copy the source then sends the
  // source's bytes at Finish instead of its own encoding (JPEG of a JPEG).
  // REQUIRES: before Finish.
  virtual void SourceUnchanged() {}
  // Tells the writer that no pixel of the current page differs from the
  // same page of WriteOptions::source (pages are written in the source's
  // order). A TIFF writer then keeps a JPEG-compressed page's strips or
  // tiles as the source stores them, instead of encoding the page again.
  // REQUIRES: after the page's last WriteLines, before FinishPage.
  virtual void PageUnchanged() {}
  // Writes a page that its reader marked storedOnly, as the source's page
  // of the same index stores it: its strips or tiles and the tags that say
  // how to read them, with the metadata, resolution and profile of `info`
  // (in place of StartPage, WriteLines and FinishPage). Only a TIFF writer
  // with a TIFF source can; others answer false.
  virtual bool CopyStoredPage(const PageInfo& info, std::string* error) {
    (void)info;
    *error = "this format cannot copy a page as stored";
    return false;
  }
  // Completes the file. Until it has answered true the file is incomplete.
  virtual bool Finish(std::string* error) = 0;
  // Whether Finish sent the source's bytes, unchanged.
  virtual bool CopiedSource() const { return false; }
};

// A writer for `format` that writes to `file`, which stays the caller's: it
// must be open for update ("w+b") and is neither flushed nor closed here.
// Null when this build lacks the format (FindFormat in Formats.h).
std::unique_ptr<ImageWriter> NewImageWriter(FileFormat format, std::FILE* file,
                                            const WriteOptions& options);

// The memory that one chunk in flight holds when `format` is written with
// `options` for a page of `info`, in bytes; 0 when that page is written
// line by line. A run's memory budget counts the writer's chunks in flight
// (WriteOptions::chunksInFlight, or the workers and two more) times this.
std::uint64_t WriteChunkBytes(FileFormat format, const PageInfo& info, const WriteOptions& options);
// Whether a page of `info`'s size can be written in `format`: PNG lines and
// heights up to 1,000,000 pixels (what PNG readers accept), JPEG sides up to
// 65,500; no 16-bit page in JPEG. When not, *why says so and names the
// format that holds it.
bool FormatHoldsPage(FileFormat format, const PageInfo& info, std::string* why);

// Whether a TIFF of these pages must be BigTIFF: when one came from a
// BigTIFF, or when their lines, uncompressed, come near classic TIFF's end
// at 4 GiB. Decided from every page before the first is written, since a
// file cannot change its kind once begun.
bool NeedsBigTiff(const std::vector<PageInfo>& pages);

// The format of this build that a file name's extension asks for (any case;
// the rows' extensions in Formats.h); false when there is none.
bool FormatFromExtension(const std::string& path, FileFormat* format);

// The usual extension of a format: ".tif", ".png", ".jpg", ".pnm"; "" for
// one that this build lacks.
const char* DefaultExtension(FileFormat format);

}  // namespace fr::codecs

#endif  // FR_CODECS_IMAGEFILE_H
