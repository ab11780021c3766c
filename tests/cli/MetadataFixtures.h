// MetadataFixtures.h: hand-made metadata blocks for the tests of EXIF, IPTC
// and texts between formats: a big-endian EXIF block built from its
// directories, the block a camera-like scanner writes, a JPEG scan that
// carries a block, and the APP13 payload read back from a JPEG file.
//
// Errors: a JPEG that cannot be read fails the current test (see
// testing/ImageFixtures.h). Thread safety: one test at a time.
#ifndef FR_TESTS_CLI_METADATAFIXTURES_H
#define FR_TESTS_CLI_METADATAFIXTURES_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/ImageFixtures.h"

namespace metadata {

using Bytes = std::vector<unsigned char>;

// The scans' size in pixels.
constexpr std::uint32_t kWidth = 120;
constexpr std::uint32_t kHeight = 90;

// The date and the user comment (with its character-code prefix) that
// scannerBlock() holds in its EXIF directory.
inline const std::string kDate = "2024:05:01 10:11:12";
inline const std::string kComment = std::string("ASCII\0\0\0scanned", 15);

Bytes bytesOf(const std::string& text);

// One entry of a hand-made block: its value in big-endian bytes, or the
// index of the directory it points to.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  Bytes value;
  int pointsTo = -1;
};

// A big-endian EXIF block ("MM\0*") with the directories in order, IFD0
// first, each followed by the values that do not fit its entries.
Bytes bigEndianBlock(const std::vector<std::vector<Entry>>& dirs);

// What a camera-like scanner writes: orientation (6) and make ("ScanCo") in
// IFD0; exposure (1/60), kDate, kComment and the interoperability index
// ("R98") in EXIF; GPS (version 2.3.0.0, latitude "N").
Bytes scannerBlock();

// A kWidth x kHeight sample scan with `exifBlock` in its APP1 marker.
fixtures::JpegImage scanJpeg(const Bytes& exifBlock);

// The APP13 payload of a JPEG file, or empty.
Bytes app13Of(const std::filesystem::path& jpeg);

}  // namespace metadata

#endif  // FR_TESTS_CLI_METADATAFIXTURES_H
