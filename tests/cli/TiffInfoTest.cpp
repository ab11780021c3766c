// TiffInfoTest.cpp: what `defringe info` says about TIFF pages that the
// filter refuses: every page from its header, and why.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "testing/ImageFixtures.h"
#include "tests/cli/TiffTags.h"

namespace {

using fixtures::RunDefringe;
using fixtures::ScratchDir;
using tifftags::Tags;
using tifftags::writeTiff;

TEST(TiffInfoTest, RefusedPagesAreDescribedFromTheirHeaderWithTheirReason) {
  ScratchDir dir;
  Tags rgb;
  rgb.compression = COMPRESSION_LZW;
  rgb.xres = rgb.yres = 300.0f;
  Tags cmyk = rgb;
  cmyk.photometric = PHOTOMETRIC_SEPARATED;
  cmyk.samples = 4;
  cmyk.iccBytes = 400;
  Tags deep = rgb;
  deep.bits = 16;
  writeTiff(dir / "book.tif", {rgb, cmyk, rgb, deep});
  writeTiff(dir / "cmyk.tif", {cmyk});
  std::vector<unsigned char> cut = fixtures::ReadBytes(dir / "cmyk.tif");
  cut.resize(6);
  fixtures::WriteBytes(dir / "cut.tif", cut);

  auto run = RunDefringe(dir.path(), {"info", "book.tif", "cmyk.tif"});
  EXPECT_EQ(run.status, 0) << run.err;
  // 16-bit RGB is read, as the default mode (realign) reads it.
  EXPECT_EQ(run.out,
            "book.tif: TIFF, 4 pages\n"
            "  page 1: 12 x 5, RGB 8-bit, 300 pixels per inch, LZW\n"
            "  page 2: 12 x 5, CMYK 8-bit, 300 pixels per inch, LZW, ICC profile (400 bytes)\n"
            "  refused: page 2: CMYK is not supported (into TIFF: copied as stored)\n"
            "  page 3: 12 x 5, RGB 8-bit, 300 pixels per inch, LZW\n"
            "  page 4: 12 x 5, RGB 16-bit, 300 pixels per inch, LZW\n"
            "cmyk.tif: TIFF, 1 page\n"
            "  page 1: 12 x 5, CMYK 8-bit, 300 pixels per inch, LZW, ICC profile (400 "
            "bytes)\n"
            "  refused: CMYK is not supported\n");
  EXPECT_EQ(run.err, "");
  // The filter gives the same reason for a file of one such page; a
  // multi-page file keeps such pages as stored and says so.
  run = RunDefringe(dir.path(), {"cmyk.tif", "-o", "out.tif"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "defringe: cmyk.tif: CMYK is not supported\n");
  run = RunDefringe(dir.path(), {"book.tif", "-o", "out.tif"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "defringe: book.tif: page 2: CMYK 8-bit cannot be filtered; copied as stored\n");

  // A header that cannot be read is an error, as before.
  run = RunDefringe(dir.path(), {"info", "cut.tif"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("defringe: cut.tif: corrupt TIFF: ", 0), 0u) << run.err;
}

// Standard input is described as the same bytes in a file are, refused
// pages and files included, under the name "standard input".
TEST(TiffInfoTest, StandardInputIsDescribedAsItsFileIs) {
  ScratchDir dir;
  Tags rgb;
  rgb.compression = COMPRESSION_LZW;
  rgb.xres = rgb.yres = 300.0f;
  Tags cmyk = rgb;
  cmyk.photometric = PHOTOMETRIC_SEPARATED;
  cmyk.samples = 4;
  writeTiff(dir / "book.tif", {rgb, cmyk, rgb});
  writeTiff(dir / "cmyk.tif", {cmyk});
  for (const std::string name : {"book.tif", "cmyk.tif"}) {
    const auto file = RunDefringe(dir.path(), {"info", name});
    ASSERT_EQ(file.status, 0) << file.err;
    std::string expected = file.out;
    expected.replace(0, name.size(), "standard input");
    const auto piped =
        RunDefringe(dir.path(), {"info", "-"}, "exec <'" + (dir / name).string() + "'; ");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, expected);
    EXPECT_EQ(piped.err, "");
  }
  const auto empty = RunDefringe(dir.path(), {"info", "-"}, "exec </dev/null; ");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "defringe: standard input: empty file\n");
}

}  // namespace
