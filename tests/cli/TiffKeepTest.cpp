// TiffKeepTest.cpp: what a TIFF written from a TIFF keeps of its pages
// without encoding them again: a JPEG-compressed page's strips or tiles
// when no pixel changed (and its quality and subsampling when one did),
// the rows per strip, and the pages of a kind the tool cannot filter.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;

// One page of a fixture, written with libtiff from its samples.
struct Page {
  std::uint32_t width = 96;
  std::uint32_t height = 80;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  std::uint16_t samples = 3;
  std::uint16_t bits = 8;
  std::uint16_t compression = COMPRESSION_LZW;
  int quality = 0;                        // JPEG: the quality, with YCbCr for colour
  std::uint16_t subsampling[2] = {2, 2};  // JPEG colour pages
  std::uint32_t rowsPerStrip = 16;
  std::uint32_t tile = 0;           // tile side; 0: strips
  bool tablesInStrips = false;      // JPEG: each strip or tile with its own tables
  bool alpha = false;               // the last sample is alpha (unassociated)
  std::vector<unsigned char> data;  // height lines of width pixels as given
};

// Lines of `samples` bytes per pixel: the sample scan's colour (its green
// in every sample when `neutral`: text without a fringe), or for one
// sample its green, or a pattern of its bytes for other sample counts.
std::vector<unsigned char> samplesOf(std::uint32_t width, std::uint32_t height, unsigned samples,
                                     bool neutral) {
  const std::vector<unsigned char> rgb = fixtures::SampleRgb(width, height, 300);
  std::vector<unsigned char> out(std::size_t{width} * height * samples);
  for (std::size_t p = 0; p < std::size_t{width} * height; ++p) {
    for (unsigned s = 0; s < samples; ++s) {
      out[p * samples + s] = samples == 3 && !neutral ? rgb[p * 3 + s]
                             : samples <= 3           ? rgb[p * 3 + 1]
                                                      : static_cast<unsigned char>(p * 7 + s * 61);
    }
  }
  return out;
}

void writePages(const fs::path& path, const std::vector<Page>& pages) {
  TIFF* t = TIFFOpen(path.string().c_str(), "w");
  ASSERT_NE(t, nullptr) << path;
  for (const Page& p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    const bool ycbcr = p.compression == COMPRESSION_JPEG && p.samples == 3;
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, ycbcr ? PHOTOMETRIC_YCBCR : p.photometric);
    if (p.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    if (p.alpha) {
      const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (p.compression == COMPRESSION_JPEG) {
      TIFFSetField(t, TIFFTAG_JPEGQUALITY, p.quality);
      if (p.tablesInStrips) TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0);
      if (ycbcr) {
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, p.subsampling[0], p.subsampling[1]);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      }
    }
    const std::size_t pixel = std::size_t{p.samples} * p.bits / 8;
    const std::size_t line = pixel * p.width;
    ASSERT_EQ(p.data.size(), line * p.height);
    if (p.tile != 0) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, p.tile);
      TIFFSetField(t, TIFFTAG_TILELENGTH, p.tile);
      std::vector<unsigned char> tile(static_cast<std::size_t>(TIFFTileSize(t)));
      for (std::uint32_t y = 0; y < p.height; y += p.tile) {
        for (std::uint32_t x = 0; x < p.width; x += p.tile) {
          std::fill(tile.begin(), tile.end(), 0);
          for (std::uint32_t r = 0; r < p.tile && y + r < p.height; ++r) {
            const std::size_t bytes = std::min(p.tile, p.width - x) * pixel;
            std::copy_n(p.data.begin() + (y + r) * line + x * pixel, bytes,
                        tile.begin() + r * p.tile * pixel);
          }
          ASSERT_GE(TIFFWriteTile(t, tile.data(), x, y, 0, 0), 0);
        }
      }
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
      std::vector<unsigned char> copy;
      for (std::uint32_t y = 0; y < p.height; ++y) {
        copy.assign(p.data.begin() + y * line, p.data.begin() + (y + 1) * line);
        ASSERT_GE(TIFFWriteScanline(t, copy.data(), y, 0), 0);
      }
    }
    ASSERT_TRUE(TIFFWriteDirectory(t));
  }
  TIFFClose(t);
}

// What a page stores: its raw strips or tiles, its JPEG tables and the
// tags that say how they are read.
struct Stored {
  std::vector<std::vector<unsigned char>> pieces;
  std::vector<unsigned char> tables;
  std::uint16_t compression = 0;
  std::uint16_t photometric = 0;
  std::uint16_t samples = 0;
  std::uint16_t bits = 0;
  std::uint16_t subsampling[2] = {0, 0};
  std::uint32_t rowsPerStrip = 0;
  std::uint32_t tileWidth = 0;
};

std::vector<Stored> readStored(const fs::path& path) {
  std::vector<Stored> pages;
  TIFF* t = TIFFOpen(path.string().c_str(), "r");
  if (t == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return pages;
  }
  do {
    Stored s;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &s.compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &s.photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &s.bits);
    if (s.photometric == PHOTOMETRIC_YCBCR) {
      TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &s.subsampling[0], &s.subsampling[1]);
    }
    const bool tiled = TIFFIsTiled(t) != 0;
    if (tiled) {
      TIFFGetField(t, TIFFTAG_TILEWIDTH, &s.tileWidth);
    } else {
      TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &s.rowsPerStrip);
    }
    std::uint32_t bytes = 0;
    void* data = nullptr;
    if (s.compression == COMPRESSION_JPEG && TIFFGetField(t, TIFFTAG_JPEGTABLES, &bytes, &data)) {
      s.tables.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + bytes);
    }
    const std::uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint64_t size = TIFFGetStrileByteCount(t, i);
      std::vector<unsigned char> piece(static_cast<std::size_t>(size));
      const tmsize_t got = tiled ? TIFFReadRawTile(t, i, piece.data(), size)
                                 : TIFFReadRawStrip(t, i, piece.data(), size);
      EXPECT_EQ(got, static_cast<tmsize_t>(size)) << path << " piece " << i;
      s.pieces.push_back(std::move(piece));
    }
    // And the page decodes whole.
    if (s.photometric == PHOTOMETRIC_YCBCR)
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<unsigned char> decoded(
        static_cast<std::size_t>(tiled ? TIFFTileSize(t) : TIFFScanlineSize(t)));
    std::uint32_t height = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    for (std::uint32_t i = 0; i < (tiled ? n : height); ++i) {
      const bool read = tiled ? TIFFReadEncodedTile(t, i, decoded.data(), -1) >= 0
                              : TIFFReadScanline(t, decoded.data(), i, 0) >= 0;
      EXPECT_TRUE(read) << path << " page " << pages.size() + 1 << " cannot be decoded at " << i;
      if (!read) break;
    }
    pages.push_back(std::move(s));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

// The luma quantisation table (table 0, in zigzag order) of JPEG tables.
std::vector<unsigned> lumaTable(const std::vector<unsigned char>& tables) {
  for (std::size_t at = 2; at + 4 <= tables.size();) {
    const std::size_t length = (std::size_t{tables[at + 2]} << 8) | tables[at + 3];
    if (tables[at + 1] == 0xDB && (tables[at + 4] & 15) == 0 && tables[at + 4] >> 4 == 0) {
      return std::vector<unsigned>(tables.begin() + at + 5, tables.begin() + at + 5 + 64);
    }
    at += 2 + length;
  }
  return {};
}

// libjpeg's luma table (zigzag order) scaled to `quality`, as baseline.
std::vector<unsigned> scaledLuma(int quality) {
  static const unsigned kZigzagLuma[64] = {
      16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
      26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
      56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
      95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
  const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::vector<unsigned> table;
  for (const unsigned base : kZigzagLuma) {
    table.push_back(static_cast<unsigned>(std::clamp((base * scale + 50) / 100, 1L, 255L)));
  }
  return table;
}

nlohmann::json readJson(const fs::path& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// A JPEG page with no pixel corrected keeps its strips or tiles byte for
// byte, its tables and its subsampling; a page with corrections is encoded
// again at the input's quality (from its tables) with its subsampling.
TEST(TiffKeepTest, JpegPagesKeepTheirStripsWhenUnchangedAndTheirCodingWhenNot) {
  struct Case {
    const char* name;
    std::uint16_t samples;
    int quality;
    std::uint16_t h, v;
    std::uint32_t tile;
    bool neutral;  // a page without a fringe: no pixel changes
    bool tablesInStrips = false;
  };
  const Case cases[] = {
      {"gray q85", 1, 85, 1, 1, 0, false},
      {"colour 4:2:0 q95 neutral", 3, 95, 2, 2, 0, true},
      {"colour 4:2:2 q90 neutral", 3, 90, 2, 1, 0, true},
      {"colour tiles q80 neutral", 3, 80, 2, 2, 32, true},
      {"colour 4:2:0 q95 fringed", 3, 95, 2, 2, 0, false},
      {"colour 4:2:2 q75 fringed", 3, 75, 2, 1, 0, false},
      {"colour tiles q85 fringed", 3, 85, 2, 2, 32, false},
      {"colour 4:2:0 q70 fringed, tables in each strip", 3, 70, 2, 2, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Page page;
    page.width = 160;
    page.height = 128;
    page.samples = c.samples;
    page.photometric = c.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    page.compression = COMPRESSION_JPEG;
    page.quality = c.quality;
    page.subsampling[0] = c.h;
    page.subsampling[1] = c.v;
    page.rowsPerStrip = 32;
    page.tile = c.tile;
    page.tablesInStrips = c.tablesInStrips;
    page.data = samplesOf(page.width, page.height, c.samples, c.neutral);
    writePages(dir / "in.tif", {page});
    const auto run = RunDefringe(dir.path(), {"in.tif", "-o", "out.tif", "--report", "r.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::uint64_t corrected =
        readJson(dir / "r.json")["files"][0]["pages"][0].value("pixelsCorrected", std::uint64_t{0});
    const std::vector<Stored> in = readStored(dir / "in.tif");
    const std::vector<Stored> out = readStored(dir / "out.tif");
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].compression, COMPRESSION_JPEG);
    EXPECT_EQ(out[0].photometric, in[0].photometric);
    EXPECT_EQ(out[0].subsampling[0], in[0].subsampling[0]);
    EXPECT_EQ(out[0].subsampling[1], in[0].subsampling[1]);
    EXPECT_EQ(out[0].rowsPerStrip, in[0].rowsPerStrip);
    EXPECT_EQ(out[0].tileWidth, in[0].tileWidth);
    if (c.neutral || c.samples == 1) {
      EXPECT_EQ(corrected, 0u);
      EXPECT_EQ(out[0].pieces, in[0].pieces);
      EXPECT_EQ(out[0].tables, in[0].tables);
      continue;
    }
    EXPECT_GT(corrected, 0u);
    EXPECT_NE(out[0].pieces, in[0].pieces);
    const std::vector<unsigned> luma = lumaTable(out[0].tables);
    ASSERT_EQ(luma.size(), 64u);
    bool near = false;
    for (int q = c.quality - 2; q <= c.quality + 2; ++q) near = near || luma == scaledLuma(q);
    EXPECT_TRUE(near) << "the luma table is not that of quality " << c.quality << " +- 2";
  }
}

// --quality says otherwise for a page that changed.
TEST(TiffKeepTest, QualityOptionOverridesTheInputsForAChangedJpegPage) {
  ScratchDir dir;
  Page page;
  page.width = 160;
  page.height = 128;
  page.compression = COMPRESSION_JPEG;
  page.quality = 95;
  page.rowsPerStrip = 32;
  page.data = samplesOf(page.width, page.height, 3, false);
  writePages(dir / "in.tif", {page});
  const auto run = RunDefringe(
      dir.path(), {"in.tif", "-o", "out.tif", "--compression", "jpeg", "--quality", "60"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Stored> out = readStored(dir / "out.tif");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(lumaTable(out[0].tables), scaledLuma(60));
}

// A JPEG-compressed page written to a JPEG file keeps its quality and its
// subsampling, as a JPEG file written again does.
TEST(TiffKeepTest, AJpegPageWrittenToJpegKeepsItsQualityAndSubsampling) {
  ScratchDir dir;
  Page page;
  page.width = 160;
  page.height = 128;
  page.compression = COMPRESSION_JPEG;
  page.quality = 80;
  page.subsampling[0] = 2;
  page.subsampling[1] = 1;
  page.rowsPerStrip = 32;
  page.data = samplesOf(page.width, page.height, 3, false);
  writePages(dir / "in.tif", {page});
  const auto run = RunDefringe(dir.path(), {"in.tif", "-o", "out.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  const fixtures::JpegImage out = fixtures::ReadJpeg(dir / "out.jpg");
  EXPECT_EQ(out.lumaH, 2);
  EXPECT_EQ(out.lumaV, 1);
  std::string error;
  const auto reader = fr::codecs::OpenImage((dir / "out.jpg").string(), &error);
  ASSERT_NE(reader, nullptr) << error;
  fr::codecs::PageInfo info;
  ASSERT_TRUE(reader->StartPage(0, &info, &error)) << error;
  EXPECT_EQ(info.metadata.jpegQuality, 80);  // estimated from its tables, as for any JPEG
}

// A TIFF page keeps its rows per strip where its strips stay small; a page
// stored as one huge strip is written in libtiff's default strips, as
// before, so that the writer's memory stays what the budget counts.
TEST(TiffKeepTest, StripsKeepTheirRowsUnlessTheyWouldHoldTooMuch) {
  struct Case {
    const char* name;
    std::uint32_t width, height, rowsPerStrip;
    std::uint16_t compression;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"LZW 64 rows", 200, 150, 64, COMPRESSION_LZW, 64},
      {"Deflate 7 rows", 200, 150, 7, COMPRESSION_ADOBE_DEFLATE, 7},
      {"uncompressed 64 rows", 200, 150, 64, COMPRESSION_NONE, 64},
      // 1200 x 800 RGB in one strip: 2.9 MB; libtiff's 8 KiB strips: 2 rows.
      {"one strip of the whole page", 1200, 800, 800, COMPRESSION_LZW, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Page page;
    page.width = c.width;
    page.height = c.height;
    page.compression = c.compression;
    page.rowsPerStrip = c.rowsPerStrip;
    page.data = samplesOf(c.width, c.height, 3, false);
    writePages(dir / "in.tif", {page});
    const auto run = RunDefringe(dir.path(), {"in.tif", "-o", "out.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Stored> out = readStored(dir / "out.tif");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rowsPerStrip, c.expected);
  }
}

// In a multi-page TIFF, the pages that the tool cannot filter are copied as
// stored, strips and tags, and the others filtered; the report and the
// warning name them. From standard input too, and with a mask.
TEST(TiffKeepTest, PagesThatCannotBeFilteredAreCopiedAsStored) {
  ScratchDir dir;
  Page rgb;
  rgb.data = samplesOf(rgb.width, rgb.height, 3, false);
  Page cmyk;
  cmyk.photometric = PHOTOMETRIC_SEPARATED;
  cmyk.samples = 4;
  cmyk.data = samplesOf(cmyk.width, cmyk.height, 4, false);
  Page deepGray;
  deepGray.photometric = PHOTOMETRIC_MINISBLACK;
  deepGray.samples = 1;
  deepGray.bits = 16;
  deepGray.compression = COMPRESSION_NONE;
  deepGray.data = samplesOf(deepGray.width * 2, deepGray.height, 1, false);
  deepGray.rowsPerStrip = 80;
  Page grayAlpha;  // its alpha is the scan's green: see-through in places
  grayAlpha.photometric = PHOTOMETRIC_MINISBLACK;
  grayAlpha.samples = 2;
  grayAlpha.alpha = true;
  grayAlpha.data = samplesOf(grayAlpha.width, grayAlpha.height, 2, false);
  writePages(dir / "book.tif", {rgb, cmyk, deepGray, grayAlpha, rgb});
  const std::vector<Stored> in = readStored(dir / "book.tif");
  ASSERT_EQ(in.size(), 5u);

  struct Run {
    const char* name;
    std::vector<std::string> args;
    std::string prefix;
  };
  const Run runs[] = {
      {"file", {"book.tif", "-o", "out.tif", "--report", "r.json", "--mask", "mask.tif"}, ""},
      {"standard input",
       {"-", "-o", "out.tif", "--report", "r.json"},
       "exec <'" + (dir / "book.tif").string() + "'; "},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    fs::remove(dir / "out.tif");
    fs::remove(dir / "mask.tif");
    fs::remove(dir / "r.json");
    const auto run = RunDefringe(dir.path(), r.args, r.prefix);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("page 2: CMYK 8-bit cannot be filtered; copied as stored"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("page 3: gray 16-bit cannot be filtered; copied as stored"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("page 4: gray and alpha 8-bit cannot be filtered; copied as stored"),
              std::string::npos)
        << run.err;
    const std::vector<Stored> out = readStored(dir / "out.tif");
    ASSERT_EQ(out.size(), 5u);
    for (const std::size_t kept : {1u, 2u, 3u}) {
      EXPECT_EQ(out[kept].pieces, in[kept].pieces) << "page " << kept + 1;
      EXPECT_EQ(out[kept].photometric, in[kept].photometric);
      EXPECT_EQ(out[kept].samples, in[kept].samples);
      EXPECT_EQ(out[kept].bits, in[kept].bits);
      EXPECT_EQ(out[kept].compression, in[kept].compression);
      EXPECT_EQ(out[kept].rowsPerStrip, in[kept].rowsPerStrip);
    }
    const nlohmann::json pages = readJson(dir / "r.json")["files"][0]["pages"];
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_TRUE(pages[0]["filtered"].get<bool>());
    EXPECT_FALSE(pages[1]["filtered"].get<bool>());
    EXPECT_EQ(pages[1]["note"], "CMYK 8-bit cannot be filtered; copied as stored");
    if (!r.prefix.empty()) continue;
    const std::vector<Stored> mask = readStored(dir / "mask.tif");
    EXPECT_EQ(mask.size(), 5u);
  }

  // A file of one such page, and any output but TIFF, refuse it as before.
  writePages(dir / "cmyk.tif", {cmyk});
  auto run = RunDefringe(dir.path(), {"cmyk.tif", "-o", "cmyk_out.tif"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "defringe: cmyk.tif: CMYK is not supported\n");
  EXPECT_FALSE(fs::exists(dir / "cmyk_out.tif"));
}

}  // namespace
