// ExifIfd.h: EXIF directories moved between a JPEG's or PNG's EXIF block
// and a TIFF file's own directories, for the TIFF reader and writer only.
//
// An EXIF block (Metadata::exif) is a small TIFF stream of its own: a
// header, a first directory (IFD0: orientation, make, model...) and the
// directories that its pointer tags lead to: EXIF (34665), GPS (34853) and,
// inside EXIF, interoperability (40965). A TIFF file holds the same EXIF and
// GPS directories, pointed at from each page's directory, and carries the
// IFD0 tags as its own. These functions read such directories from either,
// keep their entries as they are (tag, type, count and value, whatever the
// tag), and lay them out again for either.
//
// Values are held in little-endian order, whatever order they were read in,
// and turned into the order of the file they are laid out for. Offsets
// inside a value (a maker note's own) cannot be known and move with it, as
// every tool that rewrites EXIF lets them.
//
// Reading is bounded: at most kMaxExifEntries entries per directory,
// kMaxExifBytes of values in all, no directory read twice, at most 64 KiB
// of values over bytes that other values took already, and only the three
// pointer tags followed; a directory left with no entry is dropped. A directory that cannot be read
// makes the call fail; the caller then carries no EXIF (the page itself is fine).
//
// Thread safety: plain functions on the caller's values.
#ifndef FR_CODECS_INTERNAL_EXIFIFD_H
#define FR_CODECS_INTERNAL_EXIFIFD_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codecs/Metadata.h"

namespace fr::codecs {

constexpr std::uint16_t kExifIfdTag = 34665;
constexpr std::uint16_t kGpsIfdTag = 34853;
constexpr std::uint16_t kInteropIfdTag = 40965;
constexpr std::uint16_t kOrientationTag = 274;
// The TIFF text tags that an EXIF IFD0 holds too: ImageDescription, Make,
// Model, Software, DateTime, Artist, Copyright.
constexpr std::uint16_t kExifTextTags[] = {270, 271, 272, 305, 306, 315, 33432};
constexpr std::uint16_t kYCbCrPositioningTag = 531;
constexpr std::size_t kMaxExifEntries = 1000;
constexpr std::size_t kMaxExifBytes = 4u << 20;

struct ExifEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;  // TIFF field type, 1 (BYTE) .. 18 (IFD8)
  std::uint64_t count = 0;
  std::vector<unsigned char> value;  // count × the type's size bytes, little-endian

  // A SHORT of one value, and an ASCII text with its closing zero.
  static ExifEntry Short(std::uint16_t tag, std::uint16_t v);
  static ExifEntry Ascii(std::uint16_t tag, const std::string& text);
  // The single SHORT (type 3) or RATIONAL (type 5, as numerator /
  // denominator) that the entry holds; 0 for any other entry, or a zero
  // denominator.
  std::uint16_t OneShort() const;
  double OneRational() const;
};

struct ExifDirectory {
  std::vector<ExifEntry> entries;                   // without the pointer tags
  std::map<std::uint16_t, ExifDirectory> children;  // by pointer tag
  bool Empty() const { return entries.empty() && children.empty(); }
  // The entry of `tag`, or null.
  const ExifEntry* Find(std::uint16_t tag) const;
};

// Reads `size` bytes at `offset` of the stream into `out`; false when they
// are not all there.
using ExifSource = std::function<bool(std::uint64_t offset, void* out, std::size_t size)>;

// The directory at `offset` of a TIFF stream in the given byte order and
// flavour (BigTIFF: 8-byte counts and offsets), with the directories its
// pointer tags lead to. Entries of unknown types are dropped.
bool ReadExifDirectory(const ExifSource& source, std::uint64_t offset, bool bigEndian, bool bigTiff,
                       ExifDirectory* directory);

// IFD0 of an EXIF block and what it points to; its next directories (a
// thumbnail's) are left out. False for a block that is not a readable
// classic TIFF stream.
bool ParseExifBlock(const std::vector<unsigned char>& block, ExifDirectory* ifd0);

// An EXIF block ("II*\0", classic TIFF) holding `ifd0`.
std::vector<unsigned char> MakeExifBlock(const ExifDirectory& ifd0);

// The bytes of `directory` and the directories it points to, laid out to
// start at file offset `base` (even) of a TIFF file in the given order and
// flavour: the directory first, its next-directory offset 0. Entries are
// sorted by tag; 8-byte integer types, which a classic file cannot hold,
// are dropped from one.
std::vector<unsigned char> LayOutExifDirectory(const ExifDirectory& directory, std::uint64_t base,
                                               bool bigEndian, bool bigTiff);

// What a writer tells ExifBlockFor of its page.
struct ExifPage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double xResolution = 0.0;  // 0: unknown
  double yResolution = 0.0;
  bool centimetres = false;  // the resolution's unit; inches otherwise
  bool hasProfile = false;   // the page carries an ICC profile
  bool jpeg = false;         // for a JPEG file (else a TIFF page)
};

// The EXIF block that a JPEG or TIFF writer puts out for `meta`: the
// input's own block as it is, unless the input keeps in other fields what
// EXIF has a place for and the block lacks:
//   PNG sRGB   ExifIFD ColorSpace 1 (sRGB), where no ICC profile stands
//   PNG gAMA   ExifIFD Gamma (the decoding exponent, 1 / gAMA), the same
//   PNG texts  (JPEG only; TIFF pages take them as their own tags) IFD0
//              ImageDescription, Artist, Copyright, DocumentName, Software
//              and DateTime from Description, Author, Copyright, Title,
//              Software and Creation Time
//   TIFF texts (JPEG only) the page's tags of kExifTextTags, as IFD0's
// A block made anew holds what exiftool's validation asks of the file
// type besides: the EXIF and Flashpix versions and ColorSpace (0xFFFF,
// uncalibrated, without sRGB), and for JPEG the resolution (unit "none"
// 1:1 when unknown), YCbCrPositioning, ComponentsConfiguration and the
// pixel dimensions.
std::vector<unsigned char> ExifBlockFor(const Metadata& meta, const ExifPage& page);

}  // namespace fr::codecs

#endif  // FR_CODECS_INTERNAL_EXIFIFD_H
