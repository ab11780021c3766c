// info's header probe and the reader describe every page alike, over files
// that the reader accepts and files that it refuses. A refused 16-bit page
// is described by the reader told AcceptRgb16, which reads the same header.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"
#include "testing/ScratchDir.h"

namespace {

namespace codecs = fr::codecs;
using codecs::FileFormat;
using codecs::PixelMode;
using codecs::ResolutionUnit;
using fixtures::ScratchDir;

// One page written by the tool's own writer, with `resolution`.
void writeOwn(const std::string& path, FileFormat format, PixelMode mode,
              codecs::Resolution resolution) {
  // The page is 5 by 3 pixels in whatever mode is asked, so the files differ only in format, mode
  // and resolution. An ASSERT that fails here returns from this helper alone: the calling test
  // goes on, and then fails when it probes the file.
  codecs::PageInfo info;
  info.width = 5;
  info.height = 3;
  info.mode = mode;
  info.resolution = resolution;
  // LineBytes sizes the buffer for the mode. With all bytes 90, a 16-bit sample is 0x5A5A, or
  // 23130, in either byte order.
  std::vector<unsigned char> lines(codecs::LineBytes(mode, info.width) * info.height, 90);
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  std::unique_ptr<codecs::ImageWriter> writer = codecs::NewImageWriter(format, file, {});
  std::string note, error;
  // The order is StartPage, WriteLines, FinishPage, Finish, and the && chain stops at the first
  // step that fails, so error holds that step's reason.
  ASSERT_TRUE(writer->StartPage(info, &note, &error) &&
              writer->WriteLines(lines.data(), info.height, &error) && writer->FinishPage(&error) &&
              writer->Finish(&error))
      << error;
  std::fclose(file);
}

// The expected refusal is stated for each file, because the probe must succeed on all of them and
// so cannot tell which ones the reader turns down.
struct Case {
  const char* name;
  std::string file;
  bool refused;  // without AcceptRgb16
};

TEST(HeaderAgreementTest, InfosProbeAndTheReaderDescribeEveryPageAlike) {
  ScratchDir dir;
  // The two axes differ so that a swap of x and y in either description shows up.
  const codecs::Resolution aspect{3.0, 2.0, ResolutionUnit::kNone};
  const codecs::Resolution metric{118.0, 118.0, ResolutionUnit::kCentimeter};
  // A PNG whose pHYs unit is unknown holds an aspect ratio only.
  writeOwn((dir / "aspect.png").string(), FileFormat::kPng, PixelMode::kRgb, aspect);
  writeOwn((dir / "aspect16.png").string(), FileFormat::kPng, PixelMode::kRgb16, aspect);
  writeOwn((dir / "inch16.png").string(), FileFormat::kPng, PixelMode::kRgb16,
           {300.0, 300.0, ResolutionUnit::kInch});
  writeOwn((dir / "aspect.jpg").string(), FileFormat::kJpeg, PixelMode::kRgb, aspect);
  writeOwn((dir / "metric.jpg").string(), FileFormat::kJpeg, PixelMode::kGray, metric);
  writeOwn((dir / "metric16.tif").string(), FileFormat::kTiff, PixelMode::kRgb16, metric);
  fixtures::TiffPage page;
  page.width = 4;
  page.height = 2;
  page.compression = 5;  // LZW
  page.xres = page.yres = 200.0f;
  page.icc = fixtures::RgbIccProfile();
  page.data.assign(4 * 2 * 3, 7);
  // The second page starts as a copy and then changes samples, unit and profile, so a description
  // that carried the first page's values over to the next would not match.
  fixtures::TiffPage gray = page;
  gray.samples = 1;
  gray.photometric = 1;
  gray.unit = 3;
  gray.icc.clear();
  // One sample a pixel leaves 4 * 2 = 8 bytes, against 24 for the RGB page.
  gray.data.assign(4 * 2, 7);
  fixtures::WriteTiff(dir / "pages.tif", {page, gray});
  fixtures::PngImage palette;
  palette.width = 3;
  palette.height = 1;
  palette.colourType = 3;
  palette.depth = 8;
  // 11811 pixels per metre is 299.9994 per inch, not a round 300, so the probe and the reader must
  // convert or keep it in the same way to agree exactly below.
  palette.perMetre = 11811;
  palette.palette = {0, 0, 0, 255, 255, 255};
  // One byte for each pixel at depth 8, each an index into the two palette entries above.
  palette.data = {0, 1, 0};
  fixtures::WritePng(dir / "palette.png", palette);

  const Case cases[] = {
      {"PNG, unknown pHYs unit", "aspect.png", false},
      {"16-bit PNG, unknown pHYs unit", "aspect16.png", true},
      {"16-bit PNG, per inch", "inch16.png", true},
      {"PNG palette, per metre", "palette.png", false},
      {"JPEG, aspect ratio", "aspect.jpg", false},
      {"JPEG gray, per centimetre", "metric.jpg", false},
      {"16-bit TIFF, per centimetre", "metric16.tif", true},
      {"TIFF of two pages with a profile", "pages.tif", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.file).string();
    codecs::ImageProbe probe;
    std::string error;
    ASSERT_TRUE(codecs::ProbeImage(path, &probe, &error)) << error;
    std::unique_ptr<codecs::ImageReader> strict = codecs::OpenImage(path, &error);
    codecs::PageInfo ignored;
    // A refusal may come from OpenImage or only from StartPage, and either counts. The null test
    // must stay first, since it guards the call through strict.
    const bool refused = strict == nullptr || !strict->StartPage(0, &ignored, &error);
    EXPECT_EQ(refused, c.refused) << error;

    // The third argument is AcceptRgb16. It is set for the accepted files too, so one path
    // describes every case.
    std::unique_ptr<codecs::ImageReader> reader = codecs::OpenImage(path, &error, true);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(probe.format, reader->Format());
    EXPECT_EQ(probe.pageCount, reader->PageCount());
    std::vector<codecs::PageInfo> pages;
    ASSERT_TRUE(reader->DescribePages(&pages, &error)) << error;
    // This must stop the test on a mismatch, because the loop indexes probe.pages by the reader's
    // count.
    ASSERT_EQ(probe.pages.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      const codecs::PageProbe& p = probe.pages[i];
      EXPECT_EQ(p.width, pages[i].width);
      EXPECT_EQ(p.height, pages[i].height);
      // Resolutions are compared exactly, with no tolerance: both sides have to arrive at the same
      // double.
      EXPECT_EQ(p.resolution.x, pages[i].resolution.x);
      EXPECT_EQ(p.resolution.y, pages[i].resolution.y);
      EXPECT_EQ(p.resolution.unit, pages[i].resolution.unit);
      // The probe gives only the length of the profile, so the lengths are compared and not the
      // bytes. A page without a profile has to give 0.
      EXPECT_EQ(p.iccBytes, pages[i].iccProfile.size());
      EXPECT_EQ(p.tiffCompression, pages[i].tiffCompression);
    }
  }
}

}  // namespace
