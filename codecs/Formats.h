// Formats.h: the one table of the image formats that this build holds. A
// row describes a format: its names and file extensions, the first bytes
// that name it, what it can hold, what its output needs, the write options
// it takes, and how to make its reader, header probe and writer. Everything
// that chooses or names a format (OpenImage, NewImageWriter, FormatName,
// the tool's --format, its usage messages and completion) asks this table;
// nothing else keeps a list of formats.
//
// Only the formats compiled into the build are rows: PNM always (it needs no
// third-party library), TIFF, PNG and JPEG where libtiff, libpng and libjpeg
// were found when the build was configured. A format that the build lacks
// is unknown everywhere: its names, extensions and first bytes are those of
// no format, and messages list the formats that are there.
//
// Adding a format: a folder under codecs/ with its reader and writer and a
// CMake file that adds them to the codecs when its library is found, one row
// in Formats.cpp, one FileFormat key, and its tests.
//
// Thread safety: the table is built once and then only read; every function
// here may be called from any thread.
#ifndef FR_CODECS_FORMATS_H
#define FR_CODECS_FORMATS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"

namespace fr::codecs {

// The write options of the tool that a format takes (a bit set). Their
// defaults are those of WriteOptions (ImageFile.h).
enum WriteOption : unsigned {
  kOptionCompression = 1u << 0,  // --compression; default: the page's own
  kOptionQuality = 1u << 1,      // --quality; default: a JPEG input's own, else 90
  // --quality, where --compression jpeg asks for JPEG-compressed pages.
  kOptionQualityWithJpegCompression = 1u << 2,
  kOptionPngLevel = 1u << 3,     // --png-level; default: 6
  kOptionSubsampling = 1u << 4,  // --subsampling; default: a JPEG input's own, else 4:2:0
};

// What the files of a format can hold, beyond one 8-bit page.
struct FormatHolds {
  bool severalPages = false;
  bool sixteenBits = false;  // 16-bit RGB samples
  bool alpha = false;        // an opaque alpha channel, kept across
  bool palettes = false;     // palette pages (read; expanded to RGB)
  bool tiles = false;        // tiled pages (read)
  // The longest side a file holds in pixels; 0: only the codecs' limits.
  std::uint32_t maxSide = 0;
  // A bilevel page, bit for bit (JPEG turns it into lossy gray).
  bool bilevel = true;
  // Written only from an input of its own format, whose pages it puts back
  // (PDF: the images go back into their document).
  bool fromItsOwnInputOnly = false;
};

struct FormatDescriptor {
  FileFormat format;
  // Its name in messages, reports and `info`: "TIFF".
  const char* name;
  // What --format takes, in lower case, the usual one first: "tiff", "tif".
  std::vector<std::string> names;
  // The file name extensions with their dot, in lower case, the one that
  // outputs get first: ".tif", ".tiff".
  std::vector<std::string> extensions;
  // Extensions that name the kind of page (PNM: ".ppm" colour, ".pgm" gray,
  // ".pbm" bilevel), each of which holds only pages of its kind; empty
  // where an extension says nothing of the page.
  struct KindExtensions {
    const char* colour = nullptr;
    const char* gray = nullptr;
    const char* bilevel = nullptr;
  } kindExtensions;
  // Whether a file's first `size` bytes (up to 8) are of this format.
  bool (*matchesMagic)(const unsigned char* bytes, std::size_t size);
  FormatHolds holds;
  // Written with seeks back (libtiff writes a page's directory last): not
  // to a pipe or a device.
  bool needsSeekableOutput;
  // Built into every build (no third-party library).
  bool core;
  unsigned writeOptions;  // WriteOption bits

  // A reader over `file`, which it takes whatever it answers (see
  // OpenImageStream); `name` goes into the library's messages.
  std::unique_ptr<ImageReader> (*openReader)(std::FILE* file, const std::string& name,
                                             bool acceptRgb16, std::string* error);
  // The header probe of `info` (see ProbeImageStream), which takes `file`
  // and fills `pages`; null where the format has none.
  bool (*probe)(std::FILE* file, const std::string& name, ImageProbe* probe, std::string* error);
  // A writer to `file`, which stays the caller's (see NewImageWriter).
  std::unique_ptr<ImageWriter> (*newWriter)(std::FILE* file, const WriteOptions& options);
  // WriteChunkBytes (ImageFile.h); null where pages are written line by line.
  std::uint64_t (*chunkBytes)(const PageInfo& info, const WriteOptions& options);

  // The extension that an output of this format gets: ".tif".
  const char* DefaultExtension() const { return extensions.front().c_str(); }
  bool Takes(WriteOption option) const { return (writeOptions & option) != 0; }
};

// The rows of this build, in the order of FileFormat.
const std::vector<FormatDescriptor>& Formats();

// The row of `format`, or null when this build lacks it.
const FormatDescriptor* FindFormat(FileFormat format);
// The row that --format's `name` (any case) names, or null.
const FormatDescriptor* FindFormatByName(const std::string& name);
// The row that the extension of `path`'s file name (any case) names, or null.
const FormatDescriptor* FindFormatByExtension(const std::string& path);
// The row that a file's first `size` bytes (up to 8) name, or null.
const FormatDescriptor* FindFormatByMagic(const unsigned char* bytes, std::size_t size);

// The formats of this build in a sentence: their `name`s (displayNames) or
// their first --format names, between `separator`s and with `last` before
// the last one: "TIFF, PNG, JPEG, PNM"; "tiff, png, jpeg or pnm". Only the
// rows that `keep` accepts, when it is given.
std::string ListFormats(bool displayNames, const char* separator, const char* last,
                        bool (*keep)(const FormatDescriptor&) = nullptr);

// Whether a file's first `size` bytes name a format that this build lacks
// (its library was missing), and which: such a file is opened as that
// format, and finding no reader for it says so (AbsentFormatReason).
bool AbsentFormatFromMagic(const unsigned char* bytes, std::size_t size, FileFormat* format);
// "TIFF files are not read by this build of defringe (it reads PNG and PNM)".
std::string AbsentFormatReason(FileFormat format);

// The reason for a file whose first bytes name no format of this build:
// "not an image file that defringe reads (TIFF, PNG, JPEG, PNM)".
std::string UnknownFormatReason();

}  // namespace fr::codecs

#endif  // FR_CODECS_FORMATS_H
