// TiffProbeTest.cpp: the header probe under `defringe info`: every page of a
// TIFF described from its tags, whether or not the filter takes it, and a
// PNG's one page alike.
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
using fr::codecs::ResolutionUnit;
using tifftags::Tags;
using tifftags::writeTiff;

// Each case pairs the tags of one page with the description expected for it. All pages go into a
// single TIFF, so the probe must also walk the whole chain of directories and keep its order.
TEST(TiffProbeTest, DescribesEveryPageFromItsTagsWithoutJudgingIt) {
  struct Case {
    Tags tags;
    const char* storedAs;
  };
  // Sets the three fields that differ in nearly every case; the rest keep the defaults of Tags
  // until adjusted below.
  auto tags = [](std::uint16_t photometric, std::uint16_t samples, std::uint16_t bits) {
    Tags t;
    t.photometric = photometric;
    t.samples = samples;
    t.bits = bits;
    return t;
  };
  std::vector<Case> cases = {
      {tags(PHOTOMETRIC_RGB, 3, 8), "RGB 8-bit"},
      {tags(PHOTOMETRIC_SEPARATED, 4, 8), "CMYK 8-bit"},
      {tags(PHOTOMETRIC_RGB, 3, 16), "RGB 16-bit"},
      {tags(PHOTOMETRIC_RGB, 4, 8), "RGBA 8-bit"},
      {tags(PHOTOMETRIC_MINISWHITE, 1, 1), "1-bit bilevel"},
      {tags(PHOTOMETRIC_PALETTE, 1, 8), "palette 8-bit"},
      {tags(PHOTOMETRIC_YCBCR, 3, 8), "YCbCr 8-bit"},
      {tags(PHOTOMETRIC_MINISBLACK, 2, 16), "gray and alpha 16-bit"},
      {tags(PHOTOMETRIC_RGB, 3, 8), "RGB 8-bit in separate planes"},
      {tags(PHOTOMETRIC_MINISBLACK, 1, 32), "gray 32-bit floating-point"},
      {tags(PHOTOMETRIC_RGB, 5, 8), "RGB 8-bit with 2 extra samples"},
  };
  // These adjustments address cases by position, so a case inserted or moved above needs its index
  // changed here too.
  cases[0].tags.compression = COMPRESSION_LZW;
  cases[0].tags.xres = cases[0].tags.yres = 300.0f;
  cases[0].tags.iccBytes = 400;
  // 118 pixels per centimetre is about 300 per inch; the probe must report the stored 118 with its
  // unit, not a converted value.
  cases[1].tags.xres = cases[1].tags.yres = 118.0f;
  cases[1].tags.unit = RESUNIT_CENTIMETER;
  cases[2].tags.xres = 1.0f;  // an aspect ratio only
  cases[2].tags.yres = 2.0f;
  cases[2].tags.unit = RESUNIT_NONE;
  cases[3].tags.extra = {EXTRASAMPLE_UNASSALPHA};
  cases[4].tags.compression = COMPRESSION_CCITTFAX4;
  cases[6].tags.compression = COMPRESSION_JPEG;
  cases[6].tags.width = cases[6].tags.height = 16;
  cases[7].tags.extra = {EXTRASAMPLE_ASSOCALPHA};
  cases[8].tags.planar = PLANARCONFIG_SEPARATE;
  cases[9].tags.sampleFormat = SAMPLEFORMAT_IEEEFP;
  // Five samples less the three of RGB leave two, and neither is declared as alpha, so the text
  // counts them as extra.
  cases[10].tags.extra = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED};
  ScratchDir dir;
  std::vector<Tags> pages;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Adding the index gives page 3 two more columns than the default width, so a page reported
    // out of place fails the width check. The JPEG page keeps its 16 x 16 size.
    if (cases[i].tags.compression != COMPRESSION_JPEG)
      cases[i].tags.width += static_cast<std::uint32_t>(i);  // told apart
    pages.push_back(cases[i].tags);
  }
  writeTiff(dir / "pages.tif", pages);

  fr::codecs::ImageProbe probe;
  std::string error;
  ASSERT_TRUE(fr::codecs::ProbeImage((dir / "pages.tif").string(), &probe, &error)) << error;
  EXPECT_EQ(probe.format, fr::codecs::FileFormat::kTiff);
  EXPECT_EQ(probe.pageCount, cases.size());
  ASSERT_EQ(probe.pages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].storedAs);
    // These are the tags after the adjustments and the widening, the same values that were written
    // to the file.
    const Tags& t = cases[i].tags;
    const fr::codecs::PageProbe& page = probe.pages[i];
    EXPECT_EQ(page.storedAs, cases[i].storedAs);
    EXPECT_EQ(page.width, t.width);
    EXPECT_EQ(page.height, t.height);
    EXPECT_EQ(page.tiffCompression, t.compression);
    EXPECT_EQ(page.iccBytes, t.iccBytes);
    // A page whose xres is not above zero gets no resolution tags at all, so here the probe must
    // report the default held in Tags.
    EXPECT_EQ(page.resolution.x, t.xres);
    EXPECT_EQ(page.resolution.y, t.yres);
  }
  EXPECT_EQ(probe.pages[0].resolution.unit, ResolutionUnit::kInch);
  EXPECT_EQ(probe.pages[1].resolution.unit, ResolutionUnit::kCentimeter);
  EXPECT_EQ(probe.pages[2].resolution.unit, ResolutionUnit::kNone);
  // The fields of the probe itself are its first page, as for PNG.
  EXPECT_EQ(probe.storedAs, "RGB 8-bit");
  EXPECT_EQ(probe.iccBytes, 400u);

  fixtures::PngImage png;
  png.width = 3;
  png.height = 2;
  png.depth = 16;
  // Three 16-bit channels take 6 bytes per pixel, which makes 36 bytes for 3 x 2 pixels.
  png.data.assign(3 * 2 * 6, 0);
  fixtures::WritePng(dir / "deep.png", png);
  // The probe object still holds the eleven TIFF pages, so the counts below also show that a new
  // call replaces earlier results.
  ASSERT_TRUE(fr::codecs::ProbeImage((dir / "deep.png").string(), &probe, &error)) << error;
  EXPECT_EQ(probe.pageCount, 1u);
  ASSERT_EQ(probe.pages.size(), 1u);
  EXPECT_EQ(probe.pages[0].storedAs, "RGB 16-bit");
  EXPECT_EQ(probe.pages[0].width, 3u);
  // A PNG has no TIFF compression code, and the field reads 0.
  EXPECT_EQ(probe.pages[0].tiffCompression, 0);
}

}  // namespace
