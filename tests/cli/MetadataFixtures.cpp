// MetadataFixtures.cpp: the EXIF block builder, the scanner's block and
// JPEG, and the APP13 reader of MetadataFixtures.h.
#include "tests/cli/MetadataFixtures.h"

#include <algorithm>

namespace metadata {
namespace {

// Builds big-endian EXIF blocks in memory for tests and wraps one in a JPEG's APP1 marker, or
// reads an APP13 payload back from a file. Numbers are stored high byte first into a buffer that
// must already have its final size. Directories are laid out before any is written, so an entry
// can point to a later one.
void put(Bytes* out, std::size_t at, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i)
    (*out)[at + i] = static_cast<unsigned char>(v >> (8 * (size - 1 - i)));
}

}  // namespace

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes bigEndianBlock(const std::vector<std::vector<Entry>>& dirs) {
  std::vector<std::size_t> at;
  std::size_t size = 8;
  for (const auto& dir : dirs) {
    at.push_back(size);
    size += 2 + dir.size() * 12 + 4;
    // Values over 4 bytes go after their directory, padded to an even length: 7 bytes take 8.
    for (const Entry& e : dir) size += e.value.size() > 4 ? (e.value.size() + 1) / 2 * 2 : 0;
  }
  Bytes out = {'M', 'M', 0, 42, 0, 0, 0, 8};
  // The zero fill also supplies the padding and each directory's closing next-directory offset,
  // which is never written.
  out.resize(size, 0);
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    std::size_t values = at[d] + 2 + dirs[d].size() * 12 + 4;
    put(&out, at[d], dirs[d].size(), 2);
    for (std::size_t i = 0; i < dirs[d].size(); ++i) {
      const Entry& e = dirs[d][i];
      const std::size_t p = at[d] + 2 + i * 12;
      put(&out, p, e.tag, 2);
      put(&out, p + 2, e.type, 2);
      put(&out, p + 4, e.count, 4);
      if (e.pointsTo >= 0) {
        put(&out, p + 8, at[e.pointsTo], 4);
      } else if (e.value.size() <= 4) {
        // Short values sit left-aligned in the 4-byte field: {0, 6} is stored as 0 6 0 0.
        std::copy(e.value.begin(), e.value.end(), out.begin() + p + 8);
      } else {
        put(&out, p + 8, values, 4);
        std::copy(e.value.begin(), e.value.end(), out.begin() + values);
        values += (e.value.size() + 1) / 2 * 2;
      }
    }
  }
  return out;
}

Bytes scannerBlock() {
  // The last number of a pointing entry is an index into this list, so reordering directories
  // means renumbering. Directory 1 starts at 8 + 54 + 8 = 70.
  const std::vector<std::vector<Entry>> dirs = {
      {{271, 2, 7, bytesOf(std::string("ScanCo\0", 7))},
       {274, 3, 1, {0, 6}},
       {34665, 4, 1, {}, 1},
       {34853, 4, 1, {}, 3}},
      {{33434, 5, 1, {0, 0, 0, 1, 0, 0, 0, 60}},
       {36867, 2, 20, bytesOf(kDate + '\0')},
       {37510, 7, 15, bytesOf(kComment)},
       {40965, 4, 1, {}, 2}},
      {{1, 2, 4, bytesOf(std::string("R98\0", 4))}},
      {{0, 1, 4, {2, 3, 0, 0}}, {1, 2, 2, {'N', 0}}},
  };
  return bigEndianBlock(dirs);
}

fixtures::JpegImage scanJpeg(const Bytes& exifBlock) {
  fixtures::JpegImage jpeg;
  jpeg.width = kWidth;
  jpeg.height = kHeight;
  jpeg.data = fixtures::SampleRgb(kWidth, kHeight, 300);
  Bytes app1 = bytesOf(std::string("Exif\0\0", 6));
  app1.insert(app1.end(), exifBlock.begin(), exifBlock.end());
  jpeg.markers = {{0xE1, app1}};
  return jpeg;
}

Bytes app13Of(const std::filesystem::path& jpeg) {
  for (const auto& [marker, payload] : fixtures::ReadJpeg(jpeg).markers) {
    if (marker == 0xED) return payload;
  }
  return {};
}

}  // namespace metadata
