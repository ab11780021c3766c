// MetadataAcrossFormatsTest.cpp: EXIF and IPTC between JPEG and TIFF.
// A JPEG's EXIF block becomes the TIFF page's own directories (EXIF and
// GPS, with the orientation and texts as the page's tags) and a TIFF page's
// directories become the EXIF block of a JPEG; each page of a TIFF keeps
// its own; a block that cannot be read is left out while the page is
// written as always. A JPEG's image resources (APP13) become the TIFF's
// Photoshop and IPTC tags, and come back. PNG keywords, TIFF text tags and
// JPEG comments that say the same thing take each other's place.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;
using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t kWidth = 120;
constexpr std::uint32_t kHeight = 90;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One entry of a hand-made block: its value in big-endian bytes, or the
// index of the directory it points to.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  Bytes value;
  int pointsTo = -1;
};

void put(Bytes* out, std::size_t at, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i)
    (*out)[at + i] = static_cast<unsigned char>(v >> (8 * (size - 1 - i)));
}

// A big-endian EXIF block ("MM\0*") with the directories in order, IFD0
// first, each followed by the values that do not fit its entries.
Bytes bigEndianBlock(const std::vector<std::vector<Entry>>& dirs) {
  std::vector<std::size_t> at;
  std::size_t size = 8;
  for (const auto& dir : dirs) {
    at.push_back(size);
    size += 2 + dir.size() * 12 + 4;
    for (const Entry& e : dir) size += e.value.size() > 4 ? (e.value.size() + 1) / 2 * 2 : 0;
  }
  Bytes out = {'M', 'M', 0, 42, 0, 0, 0, 8};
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

const std::string kDate = "2024:05:01 10:11:12";
const std::string kComment = std::string("ASCII\0\0\0scanned", 15);

// What a camera-like scanner writes: orientation and make in IFD0; exposure,
// date, a comment and the interoperability index in EXIF; GPS.
Bytes scannerBlock() {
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

// Image resources as a scanner's JPEG carries them: one with a name of odd
// length before the IPTC record, which has an odd size.
Bytes photoshopBlock(const Bytes& iptc) {
  Bytes block = bytesOf(std::string("Photoshop 3.0\0", 14));
  const Bytes other = {'8', 'B', 'I', 'M', 0x03, 0xED, 2, 'a', 'b', 0, 0, 0, 0, 4, 0, 0x48, 0, 1};
  block.insert(block.end(), other.begin(), other.end());
  const Bytes head = {'8', 'B', 'I', 'M', 0x04, 0x04,
                      0,   0,   0,   0,   0,    static_cast<unsigned char>(iptc.size())};
  block.insert(block.end(), head.begin(), head.end());
  block.insert(block.end(), iptc.begin(), iptc.end());
  block.push_back(0);
  return block;
}

// The TIFF's IPTC and Photoshop tags.
std::pair<Bytes, Bytes> iptcAndResourcesOf(const fs::path& tiff) {
  std::pair<Bytes, Bytes> tags;
  TIFF* t = TIFFOpen(tiff.c_str(), "r");
  if (t == nullptr) return tags;
  std::uint32_t bytes = 0;
  void* data = nullptr;
  if (TIFFGetField(t, TIFFTAG_RICHTIFFIPTC, &bytes, &data)) {
    tags.first.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + bytes);
  }
  if (TIFFGetField(t, TIFFTAG_PHOTOSHOP, &bytes, &data)) {
    tags.second.assign(static_cast<unsigned char*>(data),
                       static_cast<unsigned char*>(data) + bytes);
  }
  TIFFClose(t);
  return tags;
}

// The APP13 payload of a JPEG file, or empty.
Bytes app13Of(const fs::path& jpeg) {
  for (const auto& [marker, payload] : fixtures::ReadJpeg(jpeg).markers) {
    if (marker == 0xED) return payload;
  }
  return {};
}

TEST(IptcTest, JpegResourcesBecomeTiffTagsAndComeBack) {
  ScratchDir dir;
  const Bytes iptc = {0x1c, 2, 0x78, 0, 7, 'C', 'a', 'p', 't', 'i', 'o', 'n'};  // odd size
  fixtures::JpegImage jpeg = scanJpeg(scannerBlock());
  const Bytes block = photoshopBlock(iptc);
  jpeg.markers.push_back({0xED, block});
  fixtures::WriteJpeg(dir / "scan.jpg", jpeg);
  auto run = RunDefringe(dir.path(), {"scan.jpg", "-o", "scan.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto [tiffIptc, resources] = iptcAndResourcesOf(dir / "scan.tif");
  EXPECT_EQ(tiffIptc, iptc);
  EXPECT_EQ(resources, Bytes(block.begin() + 14, block.end()));
  run = RunDefringe(dir.path(), {"scan.tif", "-o", "back.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(app13Of(dir / "back.jpg"), block);

  // A TIFF with the IPTC tag alone: its record becomes the JPEG's APP13.
  fixtures::WriteTaggedTiff(dir / "iptc.tif", kWidth, kHeight, [&iptc](TIFF* t) {
    TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(iptc.size()), iptc.data());
  });
  run = RunDefringe(dir.path(), {"iptc.tif", "-o", "iptc.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  Bytes expected =
      bytesOf(std::string("Photoshop 3.0\0"
                          "8BIM\x04\x04\0\0\0\0\0\x0c",
                          26));
  expected.insert(expected.end(), iptc.begin(), iptc.end());
  EXPECT_EQ(app13Of(dir / "iptc.jpg"), expected);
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

std::string tiffText(const fs::path& path, ttag_t tag) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  char* text = nullptr;
  const std::string value = t != nullptr && TIFFGetField(t, tag, &text) ? text : "<none>";
  if (t != nullptr) TIFFClose(t);
  return value;
}

std::string pngText(const fixtures::PngImage& png, const std::string& keyword) {
  for (const auto& t : png.texts) {
    if (t.keyword == keyword) return t.text;
  }
  return "<none>";
}

// PNG keywords, TIFF tags and JPEG comments that say the same thing take
// each other's place when a scan changes format.
TEST(TextTest, PngKeywordsTiffTagsAndJpegCommentsTakeEachOthersPlace) {
  ScratchDir dir;
  fixtures::PngImage png;
  png.width = kWidth;
  png.height = kHeight;
  png.data = fixtures::SampleRgb(kWidth, kHeight, 300);
  png.texts = {{"Description", "Parish register, p. 12"},
               {"Author", "City archive \xE9"},  // Latin-1, as tEXt holds it
               {"Copyright", "Public domain"},
               {"Title", "register-1880"},
               {"Creation Time", "Wed, 01 May 2024 10:11:12 +0000"},
               {"Comment", "scanned at the archive"}};
  fixtures::WritePng(dir / "in.png", png);
  ASSERT_EQ(RunDefringe(dir.path(), {"in.png", "-o", "out.tif"}).status, 0);
  const std::pair<ttag_t, std::string> tags[] = {
      {TIFFTAG_IMAGEDESCRIPTION, "Parish register, p. 12"},
      {TIFFTAG_ARTIST, "City archive \xC3\xA9"},
      {TIFFTAG_COPYRIGHT, "Public domain"},
      {TIFFTAG_DOCUMENTNAME, "register-1880"},
      {TIFFTAG_DATETIME, "2024:05:01 10:11:12"}};
  for (const auto& [tag, text] : tags) EXPECT_EQ(tiffText(dir / "out.tif", tag), text) << tag;

  ASSERT_EQ(RunDefringe(dir.path(), {"out.tif", "-o", "back.png"}).status, 0);
  const fixtures::PngImage back = fixtures::ReadPng(dir / "back.png");
  EXPECT_EQ(pngText(back, "Description"), "Parish register, p. 12");
  EXPECT_EQ(pngText(back, "Author"), "City archive \xC3\xA9");  // iTXt, UTF-8
  EXPECT_EQ(pngText(back, "Title"), "register-1880");
  EXPECT_EQ(pngText(back, "Creation Time"), "2024-05-01T10:11:12");

  ASSERT_EQ(RunDefringe(dir.path(), {"in.png", "-o", "in.jpg"}).status, 0);
  const Bytes comment = bytesOf("scanned at the archive");
  bool found = false;
  for (const auto& [marker, payload] : fixtures::ReadJpeg(dir / "in.jpg").markers) {
    found = found || (marker == 0xFE && payload == comment);
  }
  EXPECT_TRUE(found);
  ASSERT_EQ(RunDefringe(dir.path(), {"in.jpg", "-o", "again.png"}).status, 0);
  EXPECT_EQ(pngText(fixtures::ReadPng(dir / "again.png"), "Comment"), "scanned at the archive");

  // A comment in UTF-8 goes to iTXt, one in Latin-1 to tEXt, as it is.
  for (const auto& [text, international] : {std::make_pair(std::string("caf\xC3\xA9"), true),
                                            std::make_pair(std::string("caf\xE9"), false)}) {
    fixtures::JpegImage jpeg = scanJpeg(scannerBlock());
    jpeg.markers = {{0xFE, bytesOf(text)}};
    fixtures::WriteJpeg(dir / "c.jpg", jpeg);
    ASSERT_EQ(RunDefringe(dir.path(), {"c.jpg", "-o", "c.png", "--overwrite"}).status, 0);
    bool kept = false;
    for (const auto& t : fixtures::ReadPng(dir / "c.png").texts) {
      if (t.keyword != "Comment") continue;
      kept = true;
      EXPECT_EQ(t.text, text);
      EXPECT_EQ(t.international, international) << text;
    }
    EXPECT_TRUE(kept) << text;
  }
}

TEST(TextTest, PngCreationTimeBecomesTiffDateTimeOnlyWhenItReadsAsADate) {
  ScratchDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01T10:11:12Z", "2024:05:01 10:11:12"},
      {"2024-05-01 10:11:12+02:00", "2024:05:01 10:11:12"},
      {"Wed, 01 May 2024 10:11:12 +0000", "2024:05:01 10:11:12"},
      {"1 Dec 2023", "<none>"},
      {"spring 2024", "<none>"},
      {"2024-13-01T10:11:12", "<none>"},
  };
  for (const auto& [created, expected] : cases) {
    fixtures::PngImage png;
    png.width = kWidth;
    png.height = kHeight;
    png.data = fixtures::SampleRgb(kWidth, kHeight, 300);
    png.texts = {{"Creation Time", created}};
    fixtures::WritePng(dir / "in.png", png);
    ASSERT_EQ(RunDefringe(dir.path(), {"in.png", "-o", "out.tif", "--overwrite"}).status, 0);
    EXPECT_EQ(tiffText(dir / "out.tif", TIFFTAG_DATETIME), expected) << created;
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

}  // namespace
