// TiffMessageTest.cpp: libtiff's messages turned into plain reasons, and a
// compression that libtiff cannot decode refused in those words while
// `defringe info` still describes the page from its header.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"
#include "tests/cli/TiffTags.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;
using tifftags::Tags;
using tifftags::writeTiff;

// Sets the Compression tag of every directory of a classic TIFF to `code`,
// in the file's bytes: libtiff writes no compression that it cannot encode.
void patchCompression(const fs::path& path, std::uint16_t code) {
  // The whole file is edited in memory and written back at the end. Only two value bytes per
  // directory change, so the offsets and pixel data stay as libtiff wrote them.
  std::vector<unsigned char> b = fixtures::ReadBytes(path);
  // A classic TIFF header takes 8 bytes: byte order, magic number and the offset of the first
  // directory.
  ASSERT_GE(b.size(), 8u);
  const bool little = b[0] == 'I';
  // Reads an unsigned number of 2 or 4 bytes in the file's own byte order, lowest byte first into
  // the result. The bytes 01 03 of a big-endian file give 3 from the second byte plus 1 << 8 from
  // the first: 259, the Compression tag.
  auto get = [&](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v |= std::uint32_t{b[at + (little ? i : bytes - 1 - i)]} << (8 * i);
    }
    return v;
  };
  // Directories form a linked list that starts at the offset in header bytes 4 to 7 and ends with
  // an offset of 0.
  for (std::uint32_t ifd = get(4, 4); ifd != 0 && ifd + 2 <= b.size();) {
    const std::uint32_t entries = get(ifd, 2);
    for (std::uint32_t e = 0; e < entries; ++e) {
      // A directory is a 2-byte entry count followed by entries of 12 bytes each.
      const std::size_t at = ifd + 2 + 12 * e;
      if (get(at, 2) != TIFFTAG_COMPRESSION) continue;
      // Tag, type and count fill the first 8 bytes of an entry, and a single 16-bit value sits in
      // the first two bytes of the value field in either byte order. For 34712 (0x8798) that is 98
      // 87 in a little-endian file and 87 98 in a big-endian one.
      b[at + 8] = static_cast<unsigned char>(little ? code & 0xFF : code >> 8);
      b[at + 9] = static_cast<unsigned char>(little ? code >> 8 : code & 0xFF);
    }
    ifd = get(ifd + 2 + 12 * entries, 4);
  }
  fixtures::WriteBytes(path, b);
}

TEST(TiffMessageTest, LibtiffsTextsBecomePlainReasons) {
  const std::string plain = "its compression is not available in this build of libtiff";
  struct Case {
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {"scan.tif: Not enough data for scanline 3", "Not enough data for scanline 3"},
      {"Not enough data for scanline 3", "Not enough data for scanline 3"},
      {"other.tif: Not enough data", "other.tif: Not enough data"},  // another file's name
      {"scan.tif: JBIG compression support is not configured", plain.c_str()},
      {"LERC compression support is not configured", plain.c_str()},
      {"scan.tif: Compression scheme 34712 strip decoding is not implemented", plain.c_str()},
      {"Compression scheme 34712 tile encoding is not implemented", plain.c_str()},
      {"scan.tif: Cannot get \"Predictor\" tag as plugin is not configured", "cannot decode"},
      {"", "cannot decode"},
  };
  // The file name is dropped only where it matches the one passed in. The third argument comes
  // back when the message is empty or is the plugin text.
  for (const Case& c : cases) {
    EXPECT_EQ(fr::codecs::PlainTiffMessage(c.message, "scan.tif", "cannot decode"), c.expected)
        << c.message;
  }
  // With an empty file name there is no prefix to take off, so the text comes back whole.
  EXPECT_EQ(fr::codecs::PlainTiffMessage("scan.tif: x", "", "f"), "scan.tif: x");
}

TEST(TiffMessageTest, UnknownCompressionIsRefusedInPlainWordsAndInfoStillShowsTheHeader) {
  ScratchDir dir;
  Tags page;
  page.xres = page.yres = 300.0f;
  writeTiff(dir / "odd.tif", {page});
  // The page is written with a compression libtiff can encode and relabelled afterwards, so only
  // its header claims the unknown code.
  patchCompression(dir / "odd.tif", 34712);
  const auto filter = RunDefringe(dir.path(), {"odd.tif", "-o", "out.tif"});
  const auto info = RunDefringe(dir.path(), {"info", "odd.tif"});
  EXPECT_EQ(filter.status, 1);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out,
            "odd.tif: TIFF, 1 page\n"
            "  page 1: 12 x 5, RGB 8-bit, 300 pixels per inch, compression code 34712\n"
            "  refused: compression code 34712 is not available\n");
  EXPECT_EQ(filter.err, "defringe: odd.tif: compression code 34712 is not available\n");
  // Fragments of libtiff's own wording, which must not reach the user through either command.
  for (const char* libtiffs : {"not configured", "not implemented", "scheme", "plugin"}) {
    EXPECT_EQ(filter.err.find(libtiffs), std::string::npos) << filter.err;
    EXPECT_EQ(info.out.find(libtiffs), std::string::npos) << info.out;
  }
  EXPECT_FALSE(fs::exists(dir / "out.tif"));
}

}  // namespace
