// MetadataTableTest.cpp: what a scan carries, carried into each output
// format where that format has a place for it, as the table in
// docs/PERFORMANCE.md ("Output sizes and what re-encoding keeps") lists.
// Each case makes an input, runs the tool, and checks the output with our
// own reading (libtiff, libjpeg's markers, the PNG chunks) and with
// exiftool's, whose validation must stay clean on outputs of clean inputs.
// Without exiftool the own reading still runs, and the test says what it
// skipped.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testing/ImageFixtures.h"
#include "tests/cli/MetadataFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;
using metadata::bigEndianBlock;
using metadata::Bytes;
using metadata::bytesOf;
using metadata::Entry;
using metadata::kHeight;
using metadata::kWidth;

// ---- exiftool ----------------------------------------------------------

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string outputOf(const std::string& command) {
  std::string out;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

bool haveExiftool() {
  static const bool have = std::system("exiftool -ver >/dev/null 2>&1") == 0;
  return have;
}

// exiftool's tags of a file, as "Group:Tag" (family 1) to the value it
// prints with -n (numbers as numbers), every tag kept (-a).
std::map<std::string, std::string> exiftoolTags(const fs::path& path) {
  std::map<std::string, std::string> tags;
  const auto all =
      nlohmann::json::parse(outputOf("exiftool -j -G1 -n -a " + quoted(path)), nullptr, false);
  if (!all.is_array() || all.empty()) return tags;
  for (const auto& [key, value] : all[0].items()) {
    tags[key] = value.is_string() ? value.get<std::string>() : value.dump();
  }
  return tags;
}

// exiftool's validation with its warnings: "OK" alone when it finds none.
std::string validation(const fs::path& path) {
  return outputOf("exiftool -validate -warning -a -s -s -s " + quoted(path));
}

// ---- inputs --------------------------------------------------------------

// A PNG chunk: length, type, data, CRC.
// (Laid out in a buffer of its final size: gcc 12 at -O3 takes inserts
// after push_back for overflows.)
Bytes pngChunk(const std::string& type, const Bytes& data) {
  Bytes c(12 + data.size());
  const auto put32 = [&c](std::size_t at, unsigned long v) {
    for (int i = 0; i < 4; ++i) c[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  };
  put32(0, data.size());
  for (std::size_t i = 0; i < 4 && i < type.size(); ++i)
    c[4 + i] = static_cast<unsigned char>(type[i]);
  for (std::size_t i = 0; i < data.size(); ++i) c[8 + i] = data[i];
  const unsigned long crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4),
                                  data.data(), static_cast<uInt>(data.size()));
  put32(8 + data.size(), crc);
  return c;
}

Bytes be32(std::uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const std::string& keyword, const std::string& value) {
  return bytesOf(keyword + std::string(1, '\0') + value);
}

// An iTXt of `keyword` in `language`, uncompressed.
Bytes itxt(const std::string& keyword, const std::string& language, const std::string& value) {
  return bytesOf(keyword + std::string("\0\0\0", 3) + language + std::string(1, '\0') +
                 std::string(1, '\0') + value);
}

// The sample scan as an RGB PNG of 300 DPI with `lead` chunks after IHDR
// and `trail` chunks after the image data.
void writePng(const fs::path& path, const std::vector<Bytes>& lead,
              const std::vector<Bytes>& trail = {}) {
  fixtures::PngImage png;
  png.width = kWidth;
  png.height = kHeight;
  png.perMetre = 11811;
  png.data = fixtures::SampleRgb(kWidth, kHeight, 300);
  fixtures::WritePng(path, png);
  Bytes bytes = fixtures::ReadBytes(path);
  const std::size_t afterHeader = 8 + 25;
  Bytes chunks;
  for (const Bytes& c : lead) chunks.insert(chunks.end(), c.begin(), c.end());
  bytes.insert(bytes.begin() + afterHeader, chunks.begin(), chunks.end());
  chunks.clear();
  for (const Bytes& c : trail) chunks.insert(chunks.end(), c.begin(), c.end());
  bytes.insert(bytes.end() - 12, chunks.begin(), chunks.end());
  fixtures::WriteBytes(path, bytes);
}

// The chunks of a PNG file as (type, data), in order.
std::vector<std::pair<std::string, Bytes>> pngChunks(const fs::path& path) {
  std::vector<std::pair<std::string, Bytes>> out;
  const Bytes png = fixtures::ReadBytes(path);
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                               std::size_t{png[at + 2]} << 8 | png[at + 3];
    if (length > png.size() - at - 12) break;
    out.emplace_back(std::string(png.begin() + at + 4, png.begin() + at + 8),
                     Bytes(png.begin() + at + 8, png.begin() + at + 8 + length));
    at += 12 + length;
  }
  return out;
}

Bytes chunkOf(const fs::path& path, const std::string& type) {
  for (const auto& [t, data] : pngChunks(path)) {
    if (t == type) return data;
  }
  return {};
}

// The texts of a PNG's tEXt chunks, keyword to text.
std::map<std::string, std::string> pngTexts(const fs::path& path) {
  std::map<std::string, std::string> out;
  for (const auto& [t, data] : pngChunks(path)) {
    if (t != "tEXt") continue;
    const auto zero = std::find(data.begin(), data.end(), 0);
    if (zero != data.end())
      out[std::string(data.begin(), zero)] = std::string(zero + 1, data.end());
  }
  return out;
}

// A TIFF text tag, or "<none>".
std::string tiffText(const fs::path& path, ttag_t tag) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) return "<unreadable>";
  char* value = nullptr;
  const std::string out = TIFFGetField(t, tag, &value) && value != nullptr ? value : "<none>";
  TIFFClose(t);
  return out;
}

// The payload of the first marker `code` of a JPEG that starts with
// `signature`, or empty; the segments before the scan are read as stored.
Bytes jpegMarker(const fs::path& path, int code, const std::string& signature = "") {
  const Bytes jpeg = fixtures::ReadBytes(path);
  for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
    const int marker = jpeg[at + 1];
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (marker == 0xDA || length < 2 || at + 2 + length > jpeg.size()) break;
    const Bytes payload(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length);
    if (marker == code && payload.size() >= signature.size() &&
        std::equal(signature.begin(), signature.end(), payload.begin())) {
      return payload;
    }
    at += 2 + length;
  }
  return {};
}

const std::string kScanner = "ScanCo Capture 2.1";

// A JPEG as a scanner writes it: JFIF with an aspect ratio of 100:100 (or
// 300 DPI, for formats that need a resolution),
// an Adobe APP14 (YCbCr), EXIF (the scanner's Software, YCbCrPositioning
// co-sited, the EXIF version and ComponentsConfiguration), a comment and
// IPTC in Photoshop resources.
void writeScannerJpeg(const fs::path& path, bool aspect = true) {
  // Large enough for fringes to outlast the JPEG coding, so that the page
  // is written anew rather than copied.
  constexpr std::uint32_t kJpegWidth = 400;
  constexpr std::uint32_t kJpegHeight = 300;
  fixtures::JpegImage jpeg;
  jpeg.width = kJpegWidth;
  jpeg.height = kJpegHeight;
  jpeg.densityUnit = aspect ? 0 : 1;
  jpeg.xDensity = aspect ? 100 : 300;
  jpeg.yDensity = aspect ? 100 : 300;
  jpeg.data = fixtures::SampleRgb(kJpegWidth, kJpegHeight, 300);
  const std::vector<std::vector<Entry>> dirs = {
      {{282, 5, 1, {0, 0, 0, 1, 0, 0, 0, 1}},  // 1:1 of no unit, as the JFIF aspect says
       {283, 5, 1, {0, 0, 0, 1, 0, 0, 0, 1}},
       {296, 3, 1, {0, 1}},
       {305, 2, static_cast<std::uint32_t>(kScanner.size() + 1), bytesOf(kScanner + '\0')},
       {531, 3, 1, {0, 2}},
       {34665, 4, 1, {}, 1}},
      {{36864, 7, 4, bytesOf("0232")},
       {37121, 7, 4, {1, 2, 3, 0}},
       {40960, 7, 4, bytesOf("0100")},
       {40961, 3, 1, {0, 1}},
       {40962, 4, 1, {0, 0, kJpegWidth >> 8, kJpegWidth & 0xFF}},
       {40963, 4, 1, {0, 0, kJpegHeight >> 8, kJpegHeight & 0xFF}}},
  };
  const Bytes app1 = join({bytesOf(std::string("Exif\0\0", 6)), bigEndianBlock(dirs)});
  const Bytes iptc = {0x1c, 2, 0,   0,   2,   0,   4,   0x1c, 2,  0x78,
                      0,    7, 'C', 'a', 'p', 't', 'i', 'o',  'n'};
  const Bytes app13 = join({bytesOf(std::string("Photoshop 3.0\0"
                                                "8BIM\x04\x04\0\0",
                                                22)),
                            be32(static_cast<std::uint32_t>(iptc.size())), iptc, Bytes{0}});
  // Adobe: version 100, flags, transform 1 (YCbCr).
  const Bytes app14 = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1};
  jpeg.markers = {
      {0xE1, app1}, {0xED, app13}, {0xEE, app14}, {0xFE, bytesOf("Scanned at the archive")}};
  fixtures::WriteJpeg(path, jpeg);
}

// A TIFF page with the tags that TIFF to TIFF and TIFF to PNG keep.
void writeScannerTiff(const fs::path& path) {
  float white[2] = {0.3127f, 0.329f};
  float primaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
  fixtures::WriteTaggedTiff(path, kWidth, kHeight, [&](TIFF* t) {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_SOFTWARE, kScanner.c_str());
    TIFFSetField(t, TIFFTAG_HOSTCOMPUTER, "scanstation-4");
    TIFFSetField(t, TIFFTAG_TARGETPRINTER, "proof press");
    TIFFSetField(t, TIFFTAG_PAGENAME, "folio 12r");
    TIFFSetField(t, TIFFTAG_PAGENUMBER, 2, 7);
    TIFFSetField(t, TIFFTAG_XPOSITION, 1.5f);
    TIFFSetField(t, TIFFTAG_YPOSITION, 2.25f);
    TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
    TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
  });
}

// A JPEG-in-TIFF page of YCbCr, its chroma co-sited.
void writeYCbCrTiff(const fs::path& path) {
  fixtures::WriteTaggedTiff(path, kWidth, kHeight, [&](TIFF* t) {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFSetField(t, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_COSITED);
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  });
}

// A PNG with the texts and colour chunks that other formats map, and a
// tIME after its image data.
void writeScannerPng(const fs::path& path) {
  writePng(
      path,
      {pngChunk("gAMA", be32(45455)), pngChunk("sRGB", {0}),
       pngChunk("bKGD", {0, 250, 0, 240, 0, 230}), pngChunk("tEXt", text("Author", "Parish clerk")),
       pngChunk("tEXt", text("Copyright", "City archive")),
       pngChunk("tEXt", text("Description", "Register, page 12")),
       pngChunk("tEXt", text("Title", "Register of 1880")),
       pngChunk("tEXt", text("Software", kScanner))},
      {pngChunk("tIME", {0x07, 0xE4, 5, 6, 7, 8, 9})});
}

// A PNG whose texts have no TIFF tag of their own, dated the way EXIF
// dates (which PNG readers take, though PNG asks for RFC 1123).
void writeNotesPng(const fs::path& path) {
  writePng(path, {pngChunk("tEXt", text("Comment", "second copy")),
                  pngChunk("tEXt", text("Source", "flatbed A3")),
                  pngChunk("tEXt", text("Disclaimer", "for research only")),
                  pngChunk("iTXt", itxt("Title", "de", "Kirchenbuch")),
                  pngChunk("tEXt", text("Creation Time", "2021:01:02 03:04:05"))});
}

// An iCCP chunk's data: the profile's name, the compression method and the
// profile deflated.
Bytes iccpData(const Bytes& profile) {
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  Bytes deflated(size);
  compress(deflated.data(), &size, profile.data(), static_cast<uLong>(profile.size()));
  deflated.resize(size);
  return join({bytesOf(std::string("scanner RGB\0\0", 13)), deflated});
}

// A PNG with both sRGB and an ICC profile (sRGB first, which libpng would
// take for the one profile and drop the other).
void writeProfiledPng(const fs::path& path) {
  writePng(path, {pngChunk("sRGB", {0}), pngChunk("iCCP", iccpData(fixtures::RgbIccProfile()))});
}

// A PNG whose Software comes after its image data.
void writeLateSoftwarePng(const fs::path& path) {
  writePng(path, {}, {pngChunk("tEXt", text("Software", kScanner))});
}

// ---- the table -------------------------------------------------------------

struct Case {
  const char* what;
  const char* input;
  const char* output;
  std::vector<std::string> options;
  std::map<std::string, std::string> exiftool;   // "Group:Tag" -> value (-n)
  std::vector<std::string> absent;               // tags exiftool must not find
  std::function<void(const fs::path& out)> own;  // our own reading
};

TEST(MetadataTableTest, EachItemIsCarriedWhereTheOutputHasAPlace) {
  ScratchDir dir;
  writeScannerJpeg(dir / "scan.jpg");
  writeScannerJpeg(dir / "dpi.jpg", false);
  writeScannerTiff(dir / "scan.tif");
  writeScannerPng(dir / "scan.png");
  writeNotesPng(dir / "notes.png");
  writeProfiledPng(dir / "profiled.png");
  writeYCbCrTiff(dir / "ycc.tif");
  writeLateSoftwarePng(dir / "late.png");
  const std::string ours = "defringe ";

  const Case cases[] = {
      {"JPEG to JPEG: APP14, the JFIF aspect, YCbCrPositioning, Software",
       "scan.jpg",
       "out.jpg",
       {"--mode", "rule"},
       {{"Adobe:ColorTransform", "1"},
        {"JFIF:ResolutionUnit", "0"},
        {"JFIF:XResolution", "100"},
        {"JFIF:YResolution", "100"},
        {"IFD0:YCbCrPositioning", "2"},
        {"IFD0:Software", kScanner},
        {"File:Comment", "Scanned at the archive"}},
       {},
       [&](const fs::path& out) {
         // Written anew (the fringes changed pixels), not copied.
         EXPECT_NE(fixtures::ReadBytes(out), fixtures::ReadBytes(dir / "scan.jpg"));
         const Bytes adobe = jpegMarker(out, 0xEE, "Adobe");
         ASSERT_EQ(adobe.size(), 12u);
         EXPECT_EQ(adobe[11], 1);  // the transform: YCbCr, as coded
         const fixtures::JpegImage jpeg = fixtures::ReadJpeg(out);
         EXPECT_EQ(jpeg.densityUnit, 0);
         EXPECT_EQ(jpeg.xDensity, 100);
         EXPECT_EQ(jpeg.yDensity, 100);
       }},
      {"JPEG to TIFF: the comment, IPTC once, no ComponentsConfiguration, Software",
       "dpi.jpg",
       "out.tif",
       {},
       {{"IFD0:ImageDescription", "Scanned at the archive"},
        {"IFD0:Software", kScanner},
        {"IPTC:Caption-Abstract", "Caption"}},
       {"Photoshop:IPTCDigest", "ExifIFD:ComponentsConfiguration", "ExifIFD:ExifImageWidth"},
       [&](const fs::path& out) {
         EXPECT_EQ(tiffText(out, TIFFTAG_IMAGEDESCRIPTION), "Scanned at the archive");
         EXPECT_EQ(tiffText(out, TIFFTAG_SOFTWARE), kScanner);
         TIFF* t = TIFFOpen(out.c_str(), "r");
         ASSERT_NE(t, nullptr);
         std::uint32_t bytes = 0;
         void* data = nullptr;
         EXPECT_TRUE(TIFFGetField(t, TIFFTAG_RICHTIFFIPTC, &bytes, &data));
         EXPECT_FALSE(
             TIFFGetField(t, TIFFTAG_PHOTOSHOP, &bytes, &data));  // it held the record only
         TIFFClose(t);
       }},
      {"TIFF to TIFF: HostComputer, XPosition, YPosition, TargetPrinter, Software",
       "scan.tif",
       "out.tif",
       {},
       {{"IFD0:HostComputer", "scanstation-4"},
        {"IFD0:TargetPrinter", "proof press"},
        {"IFD0:XPosition", "1.5"},
        {"IFD0:YPosition", "2.25"},
        {"IFD0:Software", kScanner}},
       {},
       [&](const fs::path& out) {
         EXPECT_EQ(tiffText(out, TIFFTAG_HOSTCOMPUTER), "scanstation-4");
         EXPECT_EQ(tiffText(out, TIFFTAG_TARGETPRINTER), "proof press");
         EXPECT_EQ(tiffText(out, TIFFTAG_SOFTWARE), kScanner);
         TIFF* t = TIFFOpen(out.c_str(), "r");
         ASSERT_NE(t, nullptr);
         float x = 0, y = 0;
         EXPECT_TRUE(TIFFGetField(t, TIFFTAG_XPOSITION, &x));
         EXPECT_TRUE(TIFFGetField(t, TIFFTAG_YPOSITION, &y));
         EXPECT_EQ(x, 1.5f);
         EXPECT_EQ(y, 2.25f);
         TIFFClose(t);
       }},
      {"YCbCr TIFF to TIFF: YCbCrPositioning",
       "ycc.tif",
       "ycc-out.tif",
       {},
       {{"IFD0:YCbCrPositioning", "2"}},
       {},
       [&](const fs::path& out) {
         TIFF* t = TIFFOpen(out.c_str(), "r");
         ASSERT_NE(t, nullptr);
         std::uint16_t photometric = 0;
         std::uint16_t positioning = 0;
         EXPECT_TRUE(TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric));
         EXPECT_EQ(photometric, PHOTOMETRIC_YCBCR);
         EXPECT_TRUE(TIFFGetField(t, TIFFTAG_YCBCRPOSITIONING, &positioning));
         EXPECT_EQ(positioning, YCBCRPOSITION_COSITED);
         TIFFClose(t);
       }},
      {"TIFF to JPEG: Software and the other texts an EXIF IFD0 holds",
       "scan.tif",
       "tiff.jpg",
       {},
       {{"IFD0:Software", kScanner}, {"IFD0:XResolution", "300"}, {"IFD0:ResolutionUnit", "2"}},
       {},
       [&](const fs::path& out) { EXPECT_FALSE(jpegMarker(out, 0xE1, "Exif").empty()); }},
      {"TIFF to PNG: PageName, PageNumber, HostComputer, Software, cHRM",
       "scan.tif",
       "out.png",
       {},
       {{"PNG:PageName", "folio 12r"},
        {"PNG:PageNumber", "2 7"},
        {"PNG:HostComputer", "scanstation-4"},
        {"PNG:Software", kScanner},
        {"PNG:WhitePointX", "0.3127"},
        {"PNG:BlueY", "0.06"}},
       {},
       [&](const fs::path& out) {
         const auto texts = pngTexts(out);
         EXPECT_EQ(texts.count("Page Name") ? texts.at("Page Name") : "", "folio 12r");
         EXPECT_EQ(texts.count("Page Number") ? texts.at("Page Number") : "", "2 7");
         EXPECT_EQ(texts.count("Host Computer") ? texts.at("Host Computer") : "", "scanstation-4");
         EXPECT_EQ(texts.count("Software") ? texts.at("Software") : "", kScanner);
         EXPECT_EQ(texts.at("Processing Software").rfind(ours, 0), 0u);
         EXPECT_EQ(chunkOf(out, "cHRM"), join({be32(31270), be32(32900), be32(64000), be32(33000),
                                               be32(30000), be32(60000), be32(15000), be32(6000)}));
       }},
      {"PNG to TIFF: sRGB and gAMA as EXIF, the texts, tIME as DateTime",
       "scan.png",
       "out.tif",
       {},
       {{"ExifIFD:ColorSpace", "1"},
        {"ExifIFD:Gamma", "2.2"},
        {"IFD0:Artist", "Parish clerk"},
        {"IFD0:Copyright", "City archive"},
        {"IFD0:ImageDescription", "Register, page 12"},
        {"IFD0:DocumentName", "Register of 1880"},
        {"IFD0:Software", kScanner},
        {"IFD0:ModifyDate", "2020:05:06 07:08:09"}},
       {},
       [&](const fs::path& out) {
         EXPECT_EQ(tiffText(out, TIFFTAG_DATETIME), "2020:05:06 07:08:09");
         EXPECT_EQ(tiffText(out, TIFFTAG_SOFTWARE), kScanner);
       }},
      {"PNG to TIFF: an EXIF-style Creation Time, the comment as the description",
       "notes.png",
       "notes.tif",
       {},
       {{"IFD0:ModifyDate", "2021:01:02 03:04:05"},
        {"IFD0:ImageDescription", "second copy"},
        {"XMP-dc:Source", "flatbed A3"},
        {"XMP-xmpRights:UsageTerms", "for research only"},
        {"XMP-exif:UserComment", "second copy"},
        {"XMP-dc:Title-de", "Kirchenbuch"}},
       {},
       [&](const fs::path& out) {
         EXPECT_EQ(tiffText(out, TIFFTAG_DATETIME), "2021:01:02 03:04:05");
         EXPECT_EQ(tiffText(out, TIFFTAG_SOFTWARE).rfind(ours, 0), 0u);  // none of its own
       }},
      {"PNG to JPEG: Author, Copyright, Description, Title, sRGB and gAMA as EXIF",
       "scan.png",
       "out.jpg",
       {},
       {{"IFD0:Artist", "Parish clerk"},
        {"IFD0:Copyright", "City archive"},
        {"IFD0:ImageDescription", "Register, page 12"},
        {"IFD0:DocumentName", "Register of 1880"},
        {"IFD0:Software", kScanner},
        {"ExifIFD:ColorSpace", "1"},
        {"ExifIFD:Gamma", "2.2"}},
       {},
       [&](const fs::path& out) { EXPECT_FALSE(jpegMarker(out, 0xE1, "Exif").empty()); }},
      {"PNG to PNG: tIME, bKGD, Software",
       "scan.png",
       "out.png",
       {"--png-level", "6"},  // new bytes: an unchanged file would be copied
       {{"PNG:ModifyDate", "2020:05:06 07:08:09"},
        {"PNG:BackgroundColor", "250 240 230"},
        {"PNG:Software", kScanner}},
       {},
       [&](const fs::path& out) {
         EXPECT_EQ(chunkOf(out, "tIME"), Bytes({0x07, 0xE4, 5, 6, 7, 8, 9}));
         EXPECT_EQ(chunkOf(out, "bKGD"), Bytes({0, 250, 0, 240, 0, 230}));
         EXPECT_EQ(pngTexts(out).at("Processing Software").rfind(ours, 0), 0u);
       }},
      {"PNG to JPEG: the texts that no tag holds as XMP, the comment as a comment",
       "notes.png",
       "notes.jpg",
       {},
       {{"XMP-dc:Source", "flatbed A3"},
        {"XMP-xmpRights:UsageTerms", "for research only"},
        {"XMP-dc:Title-de", "Kirchenbuch"},
        {"File:Comment", "second copy"}},
       {},
       [&](const fs::path& out) {
         const Bytes xmp = jpegMarker(out, 0xE1, "http://ns.adobe.com/xap/1.0/");
         const std::string source = "<dc:source>flatbed A3</dc:source>";
         EXPECT_NE(std::search(xmp.begin(), xmp.end(), source.begin(), source.end()), xmp.end());
       }},
      {"PNG without Software to PNG: Software names the tool, as ever",
       "notes.png",
       "notes-out.png",
       {"--png-level", "6"},
       {},
       {"PNG:ProcessingSoftware"},
       [&](const fs::path& out) {
         const auto texts = pngTexts(out);
         ASSERT_EQ(texts.count("Software"), 1u);
         EXPECT_EQ(texts.at("Software").rfind(ours, 0), 0u);
       }},
      {"PNG with Software after its image data to TIFF: the scanner's",
       "late.png",
       "late.tif",
       {},
       {{"IFD0:Software", kScanner}},
       {},
       [&](const fs::path& out) { EXPECT_EQ(tiffText(out, TIFFTAG_SOFTWARE), kScanner); }},
      {"PNG with sRGB and iCCP to PNG: the profile",
       "profiled.png",
       "profiled-out.png",
       {"--png-level", "6"},
       {{"ICC-header:ProfileClass", "mntr"}},
       {},
       [&](const fs::path& out) {
         EXPECT_EQ(fixtures::ReadPng(out).icc, fixtures::RgbIccProfile());
       }},
      {"PNG with sRGB and iCCP to JPEG: the profile, no ColorSpace in its place",
       "profiled.png",
       "profiled-out.jpg",
       {},
       {{"ICC-header:ProfileClass", "mntr"}},
       {"ExifIFD:ColorSpace"},
       [&](const fs::path& out) {
         EXPECT_EQ(fixtures::ReadJpeg(out).icc, fixtures::RgbIccProfile());
       }},
  };

  if (!haveExiftool()) {
    std::printf("exiftool is missing (libimage-exiftool-perl): its reading is skipped\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {c.input, "-o", c.output, "--overwrite"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = RunDefringe(dir.path(), args);
    ASSERT_EQ(run.status, 0) << run.err;
    c.own(dir / c.output);
    if (!haveExiftool()) continue;
    const auto tags = exiftoolTags(dir / c.output);
    std::string all;
    for (const auto& [key, value] : tags) all += key + " = " + value + "\n";
    for (const auto& [key, value] : c.exiftool) {
      const auto found = tags.find(key);
      EXPECT_TRUE(found != tags.end() && found->second == value)
          << key << " should be " << value << "; exiftool read:\n"
          << all;
    }
    for (const std::string& key : c.absent) EXPECT_EQ(tags.count(key), 0u) << key;
    if (validation(dir / c.input) == "OK\n") {
      EXPECT_EQ(validation(dir / c.output), "OK\n");
    }
  }
}

// The type of tag `tag` in each directory of a little-endian classic TIFF
// file, as stored (0 where a directory lacks it).
std::vector<int> tagTypes(const fs::path& path, std::uint16_t tag) {
  const Bytes f = fixtures::ReadBytes(path);
  auto at = [&f](std::size_t p, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n && p + i < f.size(); ++i) v |= std::uint32_t{f[p + i]} << (8 * i);
    return v;
  };
  std::vector<int> types;
  for (std::uint32_t dir = at(4, 4); dir != 0 && dir + 2 <= f.size() && types.size() < 100;) {
    const std::uint32_t count = at(dir, 2);
    int type = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (at(dir + 2 + 12 * i, 2) == tag) type = static_cast<int>(at(dir + 2 + 12 * i + 2, 2));
    }
    types.push_back(type);
    dir = at(dir + 2 + 12 * count, 4);
  }
  return types;
}

// Each page's IPTC record is written as the IPTC tag of type LONG (4),
// padded to whole LONGs, and read back so, whichever pages carry one.
TEST(MetadataTableTest, TheIptcTagOfEveryPageIsOfLongs) {
  ScratchDir dir;
  const Bytes iptc = {0x1c, 2, 0x78, 0, 6, 'P', 'a', 'g', 'e', ' ', '1'};  // 11 bytes
  Bytes padded = iptc;
  padded.push_back(0);  // to whole LONGs
  const std::vector<unsigned char> rgb = fixtures::SampleRgb(kWidth, kHeight, 300);
  TIFF* t = TIFFOpen((dir / "pages.tif").c_str(), "w");
  ASSERT_NE(t, nullptr);
  for (int page = 0; page < 4; ++page) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
    if (page != 1) {
      TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(iptc.size()), iptc.data());
    }
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      TIFFWriteScanline(t, const_cast<unsigned char*>(rgb.data()) + y * kWidth * 3, y, 0);
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  ASSERT_EQ(tagTypes(dir / "pages.tif", TIFFTAG_RICHTIFFIPTC), std::vector<int>({7, 0, 7, 7}));
  // --compression asks for new bytes: an unchanged file would be copied.
  const auto run = RunDefringe(dir.path(), {"pages.tif", "-o", "out.tif", "--compression", "lzw"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tagTypes(dir / "out.tif", TIFFTAG_RICHTIFFIPTC), std::vector<int>({4, 0, 4, 4}));
  t = TIFFOpen((dir / "out.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  for (tdir_t page : {0, 2, 3}) {
    ASSERT_TRUE(TIFFSetDirectory(t, page));
    std::uint32_t count = 0;
    void* data = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_RICHTIFFIPTC, &count, &data)) << page;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // libtiff counts a LONG tag's values; the bytes are the record's.
    const std::size_t size = count * (count * 4 == padded.size() ? 4 : 1);
    EXPECT_EQ(Bytes(bytes, bytes + size), padded) << page;
  }
  TIFFClose(t);
}

}  // namespace
