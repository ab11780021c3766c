// Formats.cpp: the table of the formats that this build holds, one row per
// format, and the lookups in it. The build defines FR_CODECS_WITH_TIFF,
// FR_CODECS_WITH_PNG and FR_CODECS_WITH_JPEG for the formats whose library
// it found (codecs/<format>/CMakeLists.txt).
#include "codecs/Formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "codecs/internal/Codecs.h"

namespace fr::codecs {
namespace {

// Keeps one table of the formats compiled into the program and answers questions about formats
// from it. buildTable makes the rows, Formats holds them for the life of the process, and the Find
// functions scan them in order by enum value, name, extension or first bytes, returning a row or
// null. The functions after them turn a row into a plain value, a bool or a message. A second,
// constant list covers formats that a build may lack, so that such a file can still be named in
// the refusal.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Returns the last extension with its dot: "scan.TIF" gives ".tif". A dot before the last slash
// belongs to a directory, so "a.b/scan" gives an empty string.
std::string lowerExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return lower(path.substr(dot));
}

// PNG, JPEG and PNM files hold one page, which their probes describe in the
// probe's own fields; `pages` gets it too.
template <bool (*kProbe)(std::FILE*, ImageProbe*, std::string*)>
bool probeOnePage(std::FILE* file, const std::string& name, ImageProbe* probe, std::string* error) {
  (void)name;
  if (!kProbe(file, probe, error)) return false;
  // Copies only the PageProbe part of the probe, so it has to follow the successful call that
  // fills those fields. After a failure no page is added here.
  probe->pages.push_back(static_cast<const PageProbe&>(*probe));
  return true;
}

bool isTiff(const unsigned char* b, std::size_t size) {
  // "II" and 42 (classic) or 43 (BigTIFF) little-endian, or "MM" big-endian.
  return size >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                       (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)));
}

bool isPng(const unsigned char* b, std::size_t size) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The size test must come first, since memcmp reads all eight bytes.
  return size >= 8 && std::memcmp(b, kSignature, 8) == 0;
}

bool isJpeg(const unsigned char* b, std::size_t size) {
  return size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;  // SOI, then a marker
}

// A JP2 file's signature box, or a raw codestream's SOC and SIZ markers.
bool isJp2(const unsigned char* b, std::size_t size) {
  static const unsigned char kSignature[8] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
  // Each alternative carries its own length test, so a raw codestream is recognised from four
  // bytes while the signature box needs eight.
  return (size >= 8 && std::memcmp(b, kSignature, 8) == 0) ||
         (size >= 4 && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51);
}

bool isPdf(const unsigned char* b, std::size_t size) {
  return size >= 5 && std::memcmp(b, "%PDF-", 5) == 0;
}

// Every format that some build holds, by its first bytes: a file of a
// format that this build lacks is still called what it is.
struct KnownFormat {
  FileFormat format;
  const char* name;
  // Has to check size before it reads bytes, because a short file may supply fewer than the
  // signature needs; too few bytes count as no match.
  bool (*matchesMagic)(const unsigned char* bytes, std::size_t size);
};
// PNM is left out because its table row is added in every build, so it can never be an absent
// format.
constexpr KnownFormat kKnownFormats[] = {
    {FileFormat::kTiff, "TIFF", isTiff}, {FileFormat::kPng, "PNG", isPng},
    {FileFormat::kJpeg, "JPEG", isJpeg}, {FileFormat::kJp2, "JPEG 2000", isJp2},
    {FileFormat::kPdf, "PDF", isPdf},
};

// P1 to P7: every PNM and PAM kind, so that the reader can name the ones
// it refuses.
bool isPnm(const unsigned char* b, std::size_t size) {
  // Two bytes decide, so a text file that starts with "P1" matches as well; a match says nothing
  // about the rest of the header.
  return size >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7';
}

// Row order is visible outside: lookups return the first match, and lists and suggestions follow
// it. In each row the first name is the one that ListFormats prints for --format, the others being
// aliases. A format whose macro is 0 or undefined loses its whole row, and with it the references
// to its reader and writer. Values are given by position, so a new field must fit every row.
std::vector<FormatDescriptor> buildTable() {
  std::vector<FormatDescriptor> rows;
#if FR_CODECS_WITH_TIFF
  // maxSide 0 means that FormatHoldsPage applies no limit on width or height. As the first row,
  // TIFF is also the first format that its messages suggest when this build has it.
  rows.push_back({FileFormat::kTiff,
                  "TIFF",
                  {"tiff", "tif"},
                  {".tif", ".tiff"},
                  {},
                  isTiff,
                  {/*severalPages=*/true, /*sixteenBits=*/true, /*alpha=*/true,
                   /*palettes=*/true, /*tiles=*/true, /*maxSide=*/0},
                  /*needsSeekableOutput=*/true,
                  /*core=*/false,
                  kOptionCompression | kOptionQualityWithJpegCompression,
                  OpenTiff,
                  ProbeTiff,
                  NewTiffWriter,
                  TiffChunkBytes});
#endif
#if FR_CODECS_WITH_PNG
  rows.push_back({FileFormat::kPng,
                  "PNG",
                  {"png"},
                  {".png"},
                  {},
                  isPng,
                  // libpng's PNG_USER_WIDTH_MAX and PNG_USER_HEIGHT_MAX
                  {/*severalPages=*/false, /*sixteenBits=*/true, /*alpha=*/true,
                   /*palettes=*/true, /*tiles=*/false, /*maxSide=*/1000000},
                  /*needsSeekableOutput=*/false,
                  /*core=*/false,
                  kOptionPngLevel,
                  [](std::FILE* file, const std::string&, bool acceptRgb16, std::string* error) {
                    // The row's opener also receives the file name, which OpenPng does not take;
                    // the lambda drops it to fit the common signature.
                    return OpenPng(file, acceptRgb16, error);
                  },
                  probeOnePage<ProbePng>,
                  NewPngWriter,
                  [](const PageInfo& info, const WriteOptions&) { return PngChunkBytes(info); }});
#endif
#if FR_CODECS_WITH_JPEG
  // With sixteenBits false, FormatHoldsPage refuses a 16-bit RGB page for JPEG before it looks at
  // the dimensions.
  rows.push_back({FileFormat::kJpeg,
                  "JPEG",
                  {"jpeg", "jpg"},
                  {".jpg", ".jpeg", ".jpe"},
                  {},
                  isJpeg,
                  // libjpeg's JPEG_MAX_DIMENSION
                  {/*severalPages=*/false, /*sixteenBits=*/false, /*alpha=*/false,
                   /*palettes=*/false, /*tiles=*/false, /*maxSide=*/65500,
                   /*bilevel=*/false},
                  /*needsSeekableOutput=*/false,
                  /*core=*/false,
                  kOptionQuality | kOptionSubsampling,
                  [](std::FILE* file, const std::string&, bool, std::string* error) {
                    // The acceptRgb16 flag is dropped along with the name, as OpenJpeg has no
                    // parameter for it and jpegRefusal admits 8-bit samples only.
                    return OpenJpeg(file, error);
                  },
                  probeOnePage<ProbeJpeg>,
                  NewJpegWriter,
                  nullptr});
#endif
#if FR_CODECS_WITH_JP2
  rows.push_back({FileFormat::kJp2,
                  "JPEG 2000",
                  {"jp2", "jpeg2000", "j2k"},
                  {".jp2", ".j2k", ".j2c"},
                  {},
                  isJp2,
                  {/*severalPages=*/false, /*sixteenBits=*/true, /*alpha=*/false,
                   /*palettes=*/false, /*tiles=*/true, /*maxSide=*/0, /*bilevel=*/false},
                  // The encoding is spooled and sent in one pass.
                  /*needsSeekableOutput=*/false,
                  /*core=*/false,
                  0,
                  [](std::FILE* file, const std::string&, bool acceptRgb16, std::string* error) {
                    return OpenJp2(file, acceptRgb16, error);
                  },
                  probeOnePage<ProbeJp2>,
                  NewJp2Writer,
                  nullptr});
#endif
#if FR_CODECS_WITH_PDF
  rows.push_back({FileFormat::kPdf,
                  "PDF",
                  {"pdf"},
                  {".pdf"},
                  {},
                  isPdf,
                  // Its images are its pages, written back only into the
                  // document they came from.
                  {/*severalPages=*/true, /*sixteenBits=*/true, /*alpha=*/false,
                   /*palettes=*/false, /*tiles=*/false, /*maxSide=*/0, /*bilevel=*/false,
                   /*fromItsOwnInputOnly=*/true},
                  /*needsSeekableOutput=*/false,
                  /*core=*/false,
                  0,
                  OpenPdf,
                  ProbePdf,
                  NewPdfWriter,
                  nullptr});
#endif
  // Stands outside the conditional blocks, so the table is never empty. FormatHoldsPage depends on
  // this row: it holds 16-bit samples and has no side limit, so a search for either always finds a
  // format.
  rows.push_back({FileFormat::kPnm,
                  "PNM",
                  {"pnm"},
                  {".pnm", ".ppm", ".pgm", ".pbm"},
                  {".ppm", ".pgm", ".pbm"},
                  isPnm,
                  {/*severalPages=*/false, /*sixteenBits=*/true, /*alpha=*/false,
                   /*palettes=*/false, /*tiles=*/false, /*maxSide=*/0},
                  /*needsSeekableOutput=*/false,
                  /*core=*/true,
                  0,
                  [](std::FILE* file, const std::string&, bool acceptRgb16, std::string* error) {
                    return OpenPnm(file, acceptRgb16, error);
                  },
                  probeOnePage<ProbePnm>,
                  [](std::FILE* file, const WriteOptions&) { return NewPnmWriter(file); },
                  nullptr});
  return rows;
}

}  // namespace

const std::vector<FormatDescriptor>& Formats() {
  // Built on the first call, and C++ makes that initialisation happen once even when threads race
  // for it. The table is const afterwards, so row pointers from the Find functions stay valid
  // while the program runs.
  static const std::vector<FormatDescriptor> table = buildTable();
  return table;
}

const FormatDescriptor* FindFormat(FileFormat format) {
  for (const FormatDescriptor& row : Formats()) {
    if (row.format == format) return &row;
  }
  // Null means that this build has no row for the format, so callers must test the result.
  return nullptr;
}

const FormatDescriptor* FindFormatByName(const std::string& name) {
  // Only the wanted name is lowered, so names in the table must be lower case to be found. "JPG"
  // reaches the JPEG row through its alias "jpg".
  const std::string wanted = lower(name);
  for (const FormatDescriptor& row : Formats()) {
    if (std::find(row.names.begin(), row.names.end(), wanted) != row.names.end()) return &row;
  }
  return nullptr;
}

const FormatDescriptor* FindFormatByExtension(const std::string& path) {
  // The extension keeps its dot, as the table's entries do. Only the last one counts: "a.tif.png"
  // is looked up as ".png".
  const std::string ext = lowerExtension(path);
  if (ext.empty()) return nullptr;
  for (const FormatDescriptor& row : Formats()) {
    if (std::find(row.extensions.begin(), row.extensions.end(), ext) != row.extensions.end()) {
      return &row;
    }
  }
  return nullptr;
}

const FormatDescriptor* FindFormatByMagic(const unsigned char* bytes, std::size_t size) {
  for (const FormatDescriptor& row : Formats()) {
    // Asks this build's rows only; a file of an absent format gives null here and is left to
    // AbsentFormatFromMagic.
    if (row.matchesMagic(bytes, size)) return &row;
  }
  return nullptr;
}

std::string ListFormats(bool displayNames, const char* separator, const char* last,
                        bool (*keep)(const FormatDescriptor&)) {
  // Names are gathered before any joining, because the last separator can be placed only when the
  // number of names that pass `keep` is known. A null `keep` takes every row.
  std::vector<std::string> names;
  for (const FormatDescriptor& row : Formats()) {
    if (keep == nullptr || keep(row)) names.push_back(displayNames ? row.name : row.names.front());
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With ", " and " or ", four names become "tiff, png, jpeg or pnm". Two names get only `last`
    // between them, and a single name gets no separator.
    if (i != 0) text += i + 1 == names.size() ? last : separator;
    text += names[i];
  }
  return text;
}

std::string UnknownFormatReason() {
  return "not an image file that defringe reads (" + ListFormats(true, ", ", ", ") + ")";
}

// The functions of ImageFile.h that name or tell formats, over the table.

const char* FormatName(FileFormat format) {
  // The table is asked first and the constant list second, so a format missing from this build
  // still has its name. The result is never null: "?" stands for a value in neither.
  const FormatDescriptor* row = FindFormat(format);
  if (row != nullptr) return row->name;
  for (const KnownFormat& known : kKnownFormats) {
    if (known.format == format) return known.name;
  }
  return "?";
}

bool AbsentFormatFromMagic(const unsigned char* bytes, std::size_t size, FileFormat* format) {
  for (const KnownFormat& known : kKnownFormats) {
    // The table test comes first, so a format that this build reads is never reported as absent,
    // even when the bytes match. *format is set only on true.
    if (FindFormat(known.format) == nullptr && known.matchesMagic(bytes, size)) {
      *format = known.format;
      return true;
    }
  }
  return false;
}

std::string AbsentFormatReason(FileFormat format) {
  // In a build with only PNG and PNM, a TIFF file gives "TIFF files are not read by this build of
  // defringe (it reads PNG and PNM)".
  return std::string(FormatName(format)) +
         " files are not read by this build of defringe (it reads " +
         ListFormats(true, ", ", " and ") + ")";
}

bool FormatFromMagic(const unsigned char* bytes, std::size_t size, FileFormat* format) {
  const FormatDescriptor* row = FindFormatByMagic(bytes, size);
  // On false, *format keeps the caller's value, so it must not be taken as an answer.
  if (row == nullptr) return false;
  *format = row->format;
  return true;
}

bool FormatFromExtension(const std::string& path, FileFormat* format) {
  // Goes by the path's spelling alone; the file is not opened, so its content may be of another
  // format.
  const FormatDescriptor* row = FindFormatByExtension(path);
  if (row == nullptr) return false;
  *format = row->format;
  return true;
}

const char* DefaultExtension(FileFormat format) {
  const FormatDescriptor* row = FindFormat(format);
  // An empty string means that the build lacks the format.
  return row != nullptr ? row->DefaultExtension() : "";
}

bool FormatHoldsPage(FileFormat format, const PageInfo& info, std::string* why) {
  const FormatDescriptor* row = FindFormat(format);
  // True here means only that no row sets a limit, not that this build can write the format.
  if (row == nullptr) return true;
  if (info.mode == PixelMode::kRgb16 && !row->holds.sixteenBits) {
    // The lambda captures nothing, which lets it convert to the plain function pointer that
    // ListFormats takes as `keep`.
    const auto sixteen = [](const FormatDescriptor& r) { return r.holds.sixteenBits; };
    const FormatDescriptor* first = nullptr;
    for (const FormatDescriptor& r : Formats()) {
      // Keeps the first match only, for the --format hint. The PNM row guarantees one, so `first`
      // is not null when the message reads its name.
      if (first == nullptr && sixteen(r)) first = &r;
    }
    *why = std::string("16-bit samples do not fit ") + row->name +
           ", which holds 8 bits per sample; " + ListFormats(true, ", ", " or ", sixteen) +
           " holds them (--format " + first->names.front() + ")";
    return false;
  }
  const std::uint32_t limit = row->holds.maxSide;
  // The limit itself still fits: for JPEG a side of 65500 passes and 65501 is refused. Both sides
  // must fit, so 70000 x 100 fails on its width alone.
  if (limit == 0 || (info.width <= limit && info.height <= limit)) return true;
  *why = std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels do not fit " +
         row->name + ", which holds at most " + std::to_string(limit) + " pixels a side";
  // Names just one alternative, the first row without a side limit. In a build with TIFF the
  // message ends "; TIFF holds it (--format tiff)"; the PNM row ensures that some format is found.
  for (const FormatDescriptor& r : Formats()) {
    if (r.holds.maxSide == 0) {
      *why += std::string("; ") + r.name + " holds it (--format " + r.names.front() + ")";
      break;
    }
  }
  return false;
}

}  // namespace fr::codecs
