// ExifTest.cpp: EXIF between JPEG, TIFF and PNG. A JPEG's EXIF block
// becomes the TIFF page's own directories (EXIF and GPS, with the
// orientation and texts as the page's tags) and a TIFF page's directories
// become the EXIF block of a JPEG; each page of a TIFF keeps its own; a
// block that cannot be read is left out while the page is written as
// always.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"
#include "tests/cli/MetadataFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;
using metadata::app13Of;
using metadata::bigEndianBlock;
using metadata::Bytes;
using metadata::bytesOf;
using metadata::Entry;
using metadata::kComment;
using metadata::kDate;
using metadata::kHeight;
using metadata::kWidth;
using metadata::scanJpeg;
using metadata::scannerBlock;

bool contains(const Bytes& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// The EXIF APP1 payload of a JPEG file, or empty.
Bytes exifOf(const fs::path& jpeg) {
  for (const auto& [marker, payload] : fixtures::ReadJpeg(jpeg).markers) {
    if (marker == 0xE1 && contains(payload, std::string("Exif\0\0", 6))) return payload;
  }
  return {};
}

// libtiff's warnings while the tests read a TIFF: none is expected of a
// file that the tool wrote.
int tiffWarnings = 0;
void countWarning(const char*, const char*, va_list) { ++tiffWarnings; }

struct TiffExif {
  std::uint16_t orientation = 0;
  std::string make;
  std::string date;
  float exposure = 0;
  std::string latitudeRef;
  std::vector<int> gpsVersion;
};

// Page `page`'s tags and its EXIF and GPS directories, as libtiff reads them.
TiffExif readTiffExif(const fs::path& path, tdir_t page = 0) {
  TiffExif x;
  TIFFSetWarningHandler(countWarning);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr || !TIFFSetDirectory(t, page)) return x;
  TIFFGetField(t, TIFFTAG_ORIENTATION, &x.orientation);
  char* text = nullptr;
  if (TIFFGetField(t, TIFFTAG_MAKE, &text)) x.make = text;
  std::uint64_t exif = 0;
  std::uint64_t gps = 0;
  TIFFGetField(t, TIFFTAG_EXIFIFD, &exif);
  TIFFGetField(t, TIFFTAG_GPSIFD, &gps);
  if (exif != 0 && TIFFReadEXIFDirectory(t, exif)) {
    if (TIFFGetField(t, EXIFTAG_DATETIMEORIGINAL, &text)) x.date = text;
    TIFFGetField(t, EXIFTAG_EXPOSURETIME, &x.exposure);
  }
  if (gps != 0 && TIFFReadGPSDirectory(t, gps)) {
    if (TIFFGetField(t, GPSTAG_LATITUDEREF, &text)) x.latitudeRef = text;
    std::uint8_t* version = nullptr;
    if (TIFFGetField(t, GPSTAG_VERSIONID, &version) && version != nullptr) {
      x.gpsVersion.assign(version, version + 4);
    }
  }
  TIFFClose(t);
  return x;
}

TEST(ExifTest, JpegExifBecomesTheTiffPagesOwnAndComesBack) {
  ScratchDir dir;
  tiffWarnings = 0;
  fixtures::WriteJpeg(dir / "scan.jpg", scanJpeg(scannerBlock()));
  auto run = RunDefringe(dir.path(), {"scan.jpg", "-o", "scan.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(RunDefringe(dir.path(), {"scan.jpg", "-o", "plain.png"}).status, 0);

  const TiffExif x = readTiffExif(dir / "scan.tif");
  EXPECT_EQ(x.orientation, 6);
  EXPECT_EQ(x.make, "ScanCo");
  EXPECT_EQ(x.date, kDate);
  EXPECT_FLOAT_EQ(x.exposure, 1.0f / 60);
  EXPECT_EQ(x.latitudeRef, "N");
  EXPECT_EQ(x.gpsVersion, (std::vector<int>{2, 3, 0, 0}));
  // info tells what the page carries.
  const auto info = RunDefringe(dir.path(), {"info", "scan.jpg", "scan.tif"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("scan.jpg: JPEG, 1 page\n  page 1: 120 x 90, RGB 8-bit, no resolution\n"
                          "    carries: EXIF\n"),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("    carries: EXIF, orientation 6, 1 text tag\n"), std::string::npos)
      << info.out;
  // The directories written beside libtiff's leave the pixels as they are.
  const std::vector<fixtures::TiffPage> pages = fixtures::ReadTiff(dir / "scan.tif");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(pages[0].data == fixtures::ReadPng(dir / "plain.png").data);

  // Back into a JPEG and into a TIFF again: every value of the EXIF and
  // GPS directories is still there, the ones libtiff does not know
  // included.
  run = RunDefringe(dir.path(), {"scan.tif", "-o", "back.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes block = exifOf(dir / "back.jpg");
  for (const std::string& value : {kDate, kComment, std::string("ScanCo")}) {
    EXPECT_TRUE(contains(block, value)) << value;
  }
  // The interoperability directory, which libtiff's tools do not know,
  // stays out of TIFF pages.
  EXPECT_FALSE(contains(block, "R98"));
  EXPECT_EQ(tiffWarnings, 0);
  run = RunDefringe(dir.path(), {"back.jpg", "-o", "again.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  const TiffExif again = readTiffExif(dir / "again.tif");
  EXPECT_EQ(again.orientation, 6);
  EXPECT_EQ(again.date, kDate);
  EXPECT_EQ(again.gpsVersion, x.gpsVersion);
}

// A TIFF of two pages, each with its own EXIF directory, written by
// libtiff as cameras' and scanners' software does.
void writeTiffWithExif(const fs::path& path, const std::vector<std::string>& dates) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  const std::vector<unsigned char> rgb = fixtures::SampleRgb(kWidth, kHeight, 300);
  for (const std::string& date : dates) {
    TIFFCreateEXIFDirectory(t);
    TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, date.c_str());
    TIFFSetField(t, EXIFTAG_EXPOSURETIME, 0.25);
    std::uint64_t exif = 0;
    ASSERT_TRUE(TIFFWriteCustomDirectory(t, &exif));
    TIFFFreeDirectory(t);  // libtiff's TIFFCreateDirectory does not free the EXIF values
    TIFFCreateDirectory(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ORIENTATION, 8);
    TIFFSetField(t, TIFFTAG_MODEL, "Book 3000");
    TIFFSetField(t, TIFFTAG_EXIFIFD, exif);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      TIFFWriteScanline(t, const_cast<unsigned char*>(rgb.data() + y * kWidth * 3), y, 0);
    }
    ASSERT_TRUE(TIFFWriteDirectory(t));
  }
  TIFFClose(t);
}

TEST(ExifTest, EachTiffPageKeepsItsOwnExif) {
  ScratchDir dir;
  const std::vector<std::string> dates = {"2024:05:01 10:00:00", "2024:05:01 10:00:07"};
  writeTiffWithExif(dir / "book.tif", dates);
  writeTiffWithExif(dir / "page.tif", {dates[0]});
  auto run = RunDefringe(dir.path(), {"book.tif", "-o", "out.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (tdir_t page = 0; page < 2; ++page) {
    const TiffExif x = readTiffExif(dir / "out.tif", page);
    EXPECT_EQ(x.date, dates[page]) << page;
    EXPECT_FLOAT_EQ(x.exposure, 0.25f) << page;
    EXPECT_EQ(x.orientation, 8) << page;
  }
  // Into a JPEG: the page's orientation and model go into the block's IFD0.
  run = RunDefringe(dir.path(), {"page.tif", "-o", "page.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(contains(exifOf(dir / "page.jpg"), dates[0]));
  run = RunDefringe(dir.path(), {"page.jpg", "-o", "round.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  const TiffExif round = readTiffExif(dir / "round.tif");
  EXPECT_EQ(round.orientation, 8);
  EXPECT_EQ(round.date, dates[0]);
  char* model = nullptr;
  TIFF* t = TIFFOpen((dir / "round.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_MODEL, &model));
  EXPECT_STREQ(model, "Book 3000");
  TIFFClose(t);
}

TEST(ExifTest, BigTiffPagesHoldTheirExifInTheirOwnLayout) {
  ScratchDir dir;
  fr::codecs::PageInfo info;
  info.width = kWidth;
  info.height = kHeight;
  info.mode = fr::codecs::PixelMode::kRgb;
  const Bytes block = scannerBlock();
  info.metadata.exif = block;
  const std::vector<unsigned char> rgb = fixtures::SampleRgb(kWidth, kHeight, 300);
  for (const bool big : {false, true}) {
    const fs::path path = dir / (big ? "big.tif" : "classic.tif");
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    fr::codecs::WriteOptions options;
    options.bigTiff = big;
    std::string note;
    std::string error;
    {
      auto writer = fr::codecs::NewImageWriter(fr::codecs::FileFormat::kTiff, file, options);
      ASSERT_TRUE(writer->StartPage(info, &note, &error)) << error;
      ASSERT_TRUE(writer->WriteLines(rgb.data(), kHeight, &error)) << error;
      ASSERT_TRUE(writer->FinishPage(&error)) << error;
      ASSERT_TRUE(writer->Finish(&error)) << error;
    }
    ASSERT_EQ(std::fclose(file), 0);
    const TiffExif x = readTiffExif(path);
    EXPECT_EQ(x.orientation, 6) << big;
    EXPECT_EQ(x.date, kDate) << big;
    EXPECT_FLOAT_EQ(x.exposure, 1.0f / 60) << big;
    EXPECT_EQ(x.latitudeRef, "N") << big;
    EXPECT_TRUE(fixtures::ReadTiff(path).at(0).data == rgb) << big;
  }
}

TEST(ExifTest, UnreadableExifIsLeftOutAndThePageWritten) {
  ScratchDir dir;
  Bytes cyclic = bigEndianBlock({{{274, 3, 1, {0, 3}}, {34665, 4, 1, {}, 0}}});
  Bytes manyEntries = scannerBlock();
  manyEntries[8] = 0xFF, manyEntries[9] = 0xFF;  // 65535 entries in IFD0
  Bytes valueOutside = scannerBlock();
  valueOutside[8 + 2 + 8] = 0x7F;  // Make's value far past the end
  Bytes header = bytesOf("MM\0*");
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"cyclic", cyclic},
      {"many entries", manyEntries},
      {"value outside", valueOutside},
      {"header only", header},
  };
  for (const auto& [name, block] : cases) {
    fixtures::WriteJpeg(dir / "in.jpg", scanJpeg(block));
    const auto run = RunDefringe(dir.path(), {"in.jpg", "-o", "out.tif", "--overwrite"});
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_EQ(fixtures::ReadTiff(dir / "out.tif").size(), 1u) << name;
    const TiffExif x = readTiffExif(dir / "out.tif");
    if (std::string(name) == "cyclic") {
      EXPECT_EQ(x.orientation, 3);
    }
    if (std::string(name) == "value outside") {
      EXPECT_EQ(x.make, "");  // the entry is dropped, the rest kept
      EXPECT_EQ(x.date, kDate);
    }
  }
}

// A JPEG whose JFIF header gives no resolution takes its EXIF block's; a
// JFIF resolution wins over it.
TEST(ExifTest, JpegWithoutJfifResolutionTakesTheExifOne) {
  ScratchDir dir;
  struct Case {
    int jfifUnit;
    std::uint16_t jfifDensity;
    std::uint32_t exifResolution;
    std::uint16_t exifUnit;
    const char* shown;
  };
  const Case cases[] = {
      {0, 1, 400, 2, "400 pixels per inch"},
      {0, 1, 100, 3, "100 pixels per centimetre (254 DPI)"},
      {1, 300, 400, 2, "300 pixels per inch"},
      {0, 1, 400, 1, "no resolution"},  // EXIF without a unit says nothing
  };
  for (const Case& c : cases) {
    const Bytes rational = {0,
                            0,
                            static_cast<unsigned char>(c.exifResolution >> 8),
                            static_cast<unsigned char>(c.exifResolution),
                            0,
                            0,
                            0,
                            1};
    const Bytes block =
        bigEndianBlock({{{282, 5, 1, rational},
                         {283, 5, 1, rational},
                         {296, 3, 1, {0, static_cast<unsigned char>(c.exifUnit)}}}});
    fixtures::JpegImage jpeg = scanJpeg(block);
    jpeg.densityUnit = c.jfifUnit;
    jpeg.xDensity = jpeg.yDensity = c.jfifDensity;
    fixtures::WriteJpeg(dir / "in.jpg", jpeg);
    const auto run = RunDefringe(dir.path(), {"info", "in.jpg"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << c.shown << "\n" << run.out;
  }
}

// A PNG's eXIf after its image data reaches a TIFF page too: its
// directories go at the file's end after the page's strips, whichever way
// they were written, and the pixels stay as they are. (Its orientation
// does not: libtiff takes that tag only before the first strip.) The page
// is tall enough for several strips, JPEG's a multiple of 16 lines.
TEST(ExifTest, PngExifAfterTheImageDataReachesTiff) {
  ScratchDir dir;
  fixtures::PngImage png;
  png.width = 200;  // 436 lines in 256 KiB: not a whole number of JPEG block rows
  png.height = 1000;
  png.data = fixtures::SampleRgb(png.width, png.height, 300);
  png.trailingExif = scannerBlock();
  fixtures::WritePng(dir / "in.png", png);
  ASSERT_EQ(RunDefringe(dir.path(), {"in.png", "-o", "plain.png"}).status, 0);
  const std::vector<unsigned char> pixels = fixtures::ReadPng(dir / "plain.png").data;
  for (const char* compression : {"lzw", "none", "jpeg", "packbits"}) {
    const std::string out = std::string(compression) + ".tif";
    const auto run = RunDefringe(dir.path(), {"in.png", "-o", out, "--compression", compression});
    ASSERT_EQ(run.status, 0) << compression << ": " << run.err;
    const TiffExif x = readTiffExif(dir / out);
    EXPECT_EQ(x.date, kDate) << compression;
    EXPECT_EQ(x.latitudeRef, "N") << compression;
    const std::vector<fixtures::TiffPage> pages = fixtures::ReadTiff(dir / out);
    ASSERT_EQ(pages.size(), 1u) << compression;
    if (std::string(compression) != "jpeg") {
      EXPECT_TRUE(pages[0].data == pixels) << compression;
    }
  }
}

// Values over bytes that others took already are bounded: entries that
// all point at the same bytes keep only a few, so a small block cannot fill
// the output with copies; two dates at one offset, as some writers store
// them, are both kept.
TEST(ExifTest, ValuesSharingTheirBytesAreBounded) {
  ScratchDir dir;
  std::vector<Entry> exif;
  const Bytes value(4096, 'x');
  for (std::uint16_t i = 0; i < 400; ++i)
    exif.push_back({static_cast<std::uint16_t>(40000 + i), 7, 4096, value});
  Bytes block = bigEndianBlock({{{34665, 4, 1, {}, 1}}, exif});
  // Every entry's value at the first one's offset.
  const std::size_t first = 8 + 2 + 12 + 4 + 2 + 8;
  for (std::size_t i = 1; i < exif.size(); ++i) {
    std::copy_n(block.begin() + first, 4, block.begin() + first + 12 * i);
  }
  block.resize(8 + 2 + 12 + 4 + 2 + 400 * 12 + 4 + 4096);
  fixtures::WriteJpeg(dir / "in.jpg", scanJpeg(block));
  const auto run = RunDefringe(dir.path(), {"in.jpg", "-o", "out.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LT(fs::file_size(dir / "out.tif"), 100u * 1024) << "the shared value was copied";

  Bytes dates = bigEndianBlock(
      {{{34665, 4, 1, {}, 1}},
       {{36867, 2, 20, bytesOf(kDate + '\0')}, {36868, 2, 20, bytesOf(kDate + '\0')}}});
  const std::size_t second = 8 + 2 + 12 + 4 + 2 + 12 + 8;  // the second entry's offset field
  std::copy_n(dates.begin() + second - 12, 4, dates.begin() + second);
  fixtures::WriteJpeg(dir / "dates.jpg", scanJpeg(dates));
  ASSERT_EQ(RunDefringe(dir.path(), {"dates.jpg", "-o", "dates.tif"}).status, 0);
  TIFFSetWarningHandler(countWarning);
  TIFF* t = TIFFOpen((dir / "dates.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::uint64_t exifAt = 0;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifAt));
  ASSERT_TRUE(TIFFReadEXIFDirectory(t, exifAt));
  for (const ttag_t tag : {EXIFTAG_DATETIMEORIGINAL, EXIFTAG_DATETIMEDIGITIZED}) {
    char* text = nullptr;
    EXPECT_TRUE(TIFFGetField(t, tag, &text) && text == kDate) << tag;
  }
  TIFFClose(t);
}

// An EXIF block too large for a JPEG marker keeps its first directory: the
// orientation (and texts) still reach the JPEG, and a note says what did not.
TEST(ExifTest, ExifTooLargeForJpegKeepsTheOrientation) {
  ScratchDir dir;
  const Bytes block = bigEndianBlock(
      {{{274, 3, 1, {0, 6}}, {34665, 4, 1, {}, 1}}, {{37500, 7, 70000, Bytes(70000, 0x5A)}}});
  fixtures::WriteJpeg(dir / "in.jpg", scanJpeg(scannerBlock()));
  fr::codecs::PageInfo info;
  info.width = kWidth;
  info.height = kHeight;
  info.mode = fr::codecs::PixelMode::kRgb;
  info.metadata.exif = block;
  const std::vector<unsigned char> rgb = fixtures::SampleRgb(kWidth, kHeight, 300);
  std::FILE* file = std::fopen((dir / "out.jpg").c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  std::string note;
  std::string error;
  {
    auto writer =
        fr::codecs::NewImageWriter(fr::codecs::FileFormat::kJpeg, file, fr::codecs::WriteOptions());
    ASSERT_TRUE(writer->StartPage(info, &note, &error)) << error;
    ASSERT_TRUE(writer->WriteLines(rgb.data(), kHeight, &error)) << error;
    ASSERT_TRUE(writer->FinishPage(&error)) << error;
    ASSERT_TRUE(writer->Finish(&error)) << error;
  }
  ASSERT_EQ(std::fclose(file), 0);
  EXPECT_NE(note.find("EXIF directories (70"), std::string::npos) << note;
  ASSERT_EQ(RunDefringe(dir.path(), {"out.jpg", "-o", "back.tif"}).status, 0);
  EXPECT_EQ(readTiffExif(dir / "back.tif").orientation, 6);
}

// Into a JPEG: an orientation of a TIFF page without EXIF directories
// still arrives; image resources too large for a marker give way to their
// IPTC record, with a note.
TEST(ExifTest, TiffOrientationAndOversizedResourcesReachJpeg) {
  ScratchDir dir;
  const Bytes iptc = {0x1c, 2, 0x78, 0, 3, 'C', 'a', 'p'};
  Bytes resources = {'8', 'B', 'I', 'M', 0x04, 0x09, 0, 0, 0, 1, 0x11, 0x70};  // a thumbnail
  resources.resize(resources.size() + 70000, 0xAB);
  fixtures::WriteTaggedTiff(dir / "in.tif", kWidth, kHeight, [&iptc, &resources](TIFF* t) {
    TIFFSetField(t, TIFFTAG_ORIENTATION, 6);
    TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(iptc.size()), iptc.data());
    TIFFSetField(t, TIFFTAG_PHOTOSHOP, static_cast<std::uint32_t>(resources.size()),
                 resources.data());
  });
  const auto run = RunDefringe(dir.path(), {"in.tif", "-o", "out.jpg", "-v"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("too large for a JPEG marker"), std::string::npos) << run.err;
  Bytes expected =
      bytesOf(std::string("Photoshop 3.0\0"
                          "8BIM\x04\x04\0\0\0\0\0\x08",
                          26));
  expected.insert(expected.end(), iptc.begin(), iptc.end());
  EXPECT_EQ(app13Of(dir / "out.jpg"), expected);
  // The orientation, in an EXIF block of IFD0 alone, and back into TIFF.
  ASSERT_FALSE(exifOf(dir / "out.jpg").empty());
  ASSERT_EQ(RunDefringe(dir.path(), {"out.jpg", "-o", "back.tif"}).status, 0);
  EXPECT_EQ(readTiffExif(dir / "back.tif").orientation, 6);
}

// A JPEG-compressed YCbCr TIFF page keeps its chroma subsampling.
TEST(ExifTest, JpegCompressedTiffKeepsItsSubsampling) {
  ScratchDir dir;
  fixtures::WriteTaggedTiff(dir / "in.tif", kWidth, kHeight, [](TIFF* t) {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  });
  ASSERT_EQ(RunDefringe(dir.path(), {"in.tif", "-o", "out.tif"}).status, 0);
  TIFF* t = TIFFOpen((dir / "out.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::uint16_t photometric = 0;
  std::uint16_t h = 0;
  std::uint16_t v = 0;
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
  TIFFClose(t);
  EXPECT_EQ(photometric, PHOTOMETRIC_YCBCR);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(v, 1);
}

// The reader says whether a YCbCr page's chroma is at half resolution both
// ways, which the realigning mode allows for.
TEST(ExifTest, JpegCompressedTiffReportsHalvedChroma) {
  ScratchDir dir;
  for (const std::uint16_t sub : {1, 2}) {
    const auto path = dir / ("in" + std::to_string(sub) + ".tif");
    fixtures::WriteTaggedTiff(path, kWidth, kHeight, [sub](TIFF* t) {
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
      TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, sub, sub);
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    });
    std::string error;
    std::unique_ptr<fr::codecs::ImageReader> reader =
        fr::codecs::OpenImage(path.string(), &error, true);
    ASSERT_NE(reader, nullptr) << error;
    fr::codecs::PageInfo info;
    ASSERT_TRUE(reader->StartPage(0, &info, &error)) << error;
    EXPECT_EQ(info.subsampledChroma, sub == 2) << "subsampling " << sub;
  }
}

}  // namespace
