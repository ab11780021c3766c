// TiffInfoTest.cpp: what `defringe info` says about TIFF pages that the
// filter refuses (every page from its header, and why), the header probe
// under it, and libtiff's messages turned into plain reasons.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;
using fr::codecs::ResolutionUnit;

// One directory as its tags say, written with libtiff; the samples are
// zero (the JPEG page excepted, which libtiff encodes from RGB lines).
struct Tags {
  // The defaults describe a complete page, 12 x 5 uncompressed 8-bit RGB, so a test changes just
  // the tags it is about.
  std::uint32_t width = 12;
  std::uint32_t height = 5;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  std::uint16_t samples = 3;
  std::uint16_t bits = 8;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  std::vector<std::uint16_t> extra;  // EXTRASAMPLES types
  float xres = 0.0f;                 // 0: no resolution tags
  float yres = 0.0f;
  // Reaches the file only together with a positive xres; with xres at 0 none of the three
  // resolution tags is written.
  std::uint16_t unit = RESUNIT_INCH;
  std::size_t iccBytes = 0;  // 0: no profile
};

// The ASSERT macros need a void function and return from this one only, so after a failure
// writeTiff still goes on to the next page. The tags are set before any samples because libtiff
// works out the strip layout from them.
void writeDirectory(TIFF* tif, const Tags& t) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, t.planar);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, t.sampleFormat);
  // One strip holds the full height, so a page has a single strip, or one for each plane when the
  // planes are separate.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, t.height);
  if (!t.extra.empty()) {
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(t.extra.size()),
                 t.extra.data());
  }
  if (t.xres > 0.0f) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, t.xres);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, t.yres);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, t.unit);
  }
  const std::vector<unsigned char> icc = fixtures::RgbIccProfile();
  if (t.iccBytes != 0) {
    // The tag gets the first iccBytes bytes of the fixture's profile, so iccBytes must not exceed
    // that profile's length. The tests use 400.
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(t.iccBytes), icc.data());
  }
  if (t.photometric == PHOTOMETRIC_PALETTE) {
    // Three tables of 2^bits entries lie end to end. At 8 bits that is 768 entries, with red at 0,
    // green at 256 and blue at 512.
    std::vector<std::uint16_t> map(3u << t.bits, 0);
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + (1u << t.bits),
                 map.data() + (2u << t.bits));
  }
  if (t.compression == COMPRESSION_JPEG) {
    // This setting belongs to the JPEG codec, so it is available only after the compression tag
    // has been set. It lets the page be stored as YCbCr while the lines handed over are RGB.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<unsigned char> line(std::size_t{t.width} * 3, 128);
    for (std::uint32_t y = 0; y < t.height; ++y) {
      ASSERT_GE(TIFFWriteScanline(tif, line.data(), y, 0), 0);
    }
  } else {
    // The size comes from the tags above and so fits every depth and sample count in use,
    // including the packed 1-bit page.
    std::vector<unsigned char> strip(static_cast<std::size_t>(TIFFStripSize(tif)), 0);
    // With separate planes the count covers all of them: the three-sample page in planes needs 3
    // strips, not 1.
    for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
      ASSERT_GE(TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())),
                0);
    }
  }
  // Finishes this page and leaves a fresh directory, so tags such as the colour map do not carry
  // over to the next one.
  ASSERT_TRUE(TIFFWriteDirectory(tif));
}

void writeTiff(const fs::path& path, const std::vector<Tags>& pages) {
  // Mode "w" makes a classic TIFF with 4-byte offsets, which patchCompression relies on, in the
  // machine's own byte order.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr) << path;
  for (const Tags& page : pages) writeDirectory(tif, page);
  TIFFClose(tif);
}

// Sets the Compression tag of every directory of a classic TIFF to `code`,
// in the file's bytes: libtiff writes no compression that it cannot encode.
void patchCompression(const fs::path& path, std::uint16_t code) {
  std::vector<unsigned char> b = fixtures::ReadBytes(path);
  ASSERT_GE(b.size(), 8u);
  // The header begins with "II" for little-endian or "MM" for big-endian; every later read and
  // write of a number depends on it.
  const bool little = b[0] == 'I';
  // Builds a number from its lowest byte up: little-endian takes at + i, big-endian counts back
  // from the end of the field. The field must lie inside the file.
  auto get = [&](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v |= std::uint32_t{b[at + (little ? i : bytes - 1 - i)]} << (8 * i);
    }
    return v;
  };
  // The offset of the first directory is in bytes 4 to 7 of the header, and each directory ends
  // with the offset of the next, 0 for the last.
  for (std::uint32_t ifd = get(4, 4); ifd != 0 && ifd + 2 <= b.size();) {
    const std::uint32_t entries = get(ifd, 2);
    for (std::uint32_t e = 0; e < entries; ++e) {
      // A directory starts with a 2-byte entry count, followed by entries of 12 bytes: tag (2),
      // type (2), count (4) and value (4).
      const std::size_t at = ifd + 2 + 12 * e;
      if (get(at, 2) != TIFFTAG_COMPRESSION) continue;
      // A short value sits in the first two bytes of the value field in either byte order. For
      // 34712 (0x8798) a little-endian file gets 98 87 and a big-endian one 87 98.
      b[at + 8] = static_cast<unsigned char>(little ? code & 0xFF : code >> 8);
      b[at + 9] = static_cast<unsigned char>(little ? code >> 8 : code & 0xFF);
    }
    ifd = get(ifd + 2 + 12 * entries, 4);
  }
  fixtures::WriteBytes(path, b);
}

TEST(TiffProbeTest, DescribesEveryPageFromItsTagsWithoutJudgingIt) {
  struct Case {
    Tags tags;
    const char* storedAs;
  };
  auto tags = [](std::uint16_t photometric, std::uint16_t samples, std::uint16_t bits) {
    Tags t;
    t.photometric = photometric;
    t.samples = samples;
    t.bits = bits;
    return t;
  };
  // The vector's order is the page order in the file, and the assignments below reach the pages by
  // that index, so a new row belongs at the end.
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
  cases[0].tags.compression = COMPRESSION_LZW;
  cases[0].tags.xres = cases[0].tags.yres = 300.0f;
  cases[0].tags.iccBytes = 400;
  // 118 per centimetre is about 300 per inch. The probe must return the stored number and unit and
  // not convert them.
  cases[1].tags.xres = cases[1].tags.yres = 118.0f;
  cases[1].tags.unit = RESUNIT_CENTIMETER;
  cases[2].tags.xres = 1.0f;  // an aspect ratio only
  cases[2].tags.yres = 2.0f;
  cases[2].tags.unit = RESUNIT_NONE;
  cases[3].tags.extra = {EXTRASAMPLE_UNASSALPHA};
  // This coding holds bilevel data, so it goes on the 1-bit page.
  cases[4].tags.compression = COMPRESSION_CCITTFAX4;
  cases[6].tags.compression = COMPRESSION_JPEG;
  // 16 x 16 is one full coding block when the chroma is halved both ways, so the JPEG page needs
  // no partial blocks.
  cases[6].tags.width = cases[6].tags.height = 16;
  cases[7].tags.extra = {EXTRASAMPLE_ASSOCALPHA};
  cases[8].tags.planar = PLANARCONFIG_SEPARATE;
  cases[9].tags.sampleFormat = SAMPLEFORMAT_IEEEFP;
  // Five samples less three colours leave two extras, both of unspecified type; neither may be
  // described as alpha.
  cases[10].tags.extra = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED};
  ScratchDir dir;
  std::vector<Tags> pages;
  // Page i becomes 12 + i wide, so the last is 22, and a page reported in the wrong place shows.
  // The JPEG page keeps its 16; page 4 is as wide but only 5 high. The width is changed in the
  // case itself, which the checks read again later.
  for (std::size_t i = 0; i < cases.size(); ++i) {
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
  // A fatal check, because the loop below indexes probe.pages by the case number.
  ASSERT_EQ(probe.pages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].storedAs);
    const Tags& t = cases[i].tags;
    const fr::codecs::PageProbe& page = probe.pages[i];
    EXPECT_EQ(page.storedAs, cases[i].storedAs);
    EXPECT_EQ(page.width, t.width);
    EXPECT_EQ(page.height, t.height);
    EXPECT_EQ(page.tiffCompression, t.compression);
    EXPECT_EQ(page.iccBytes, t.iccBytes);
    // Exact comparison works because 300, 118, 1 and 2 survive storage without rounding. Pages
    // without resolution tags must report 0.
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
  // Three samples of two bytes make 6 bytes a pixel, so 3 x 2 pixels take 36 bytes.
  png.data.assign(3 * 2 * 6, 0);
  fixtures::WritePng(dir / "deep.png", png);
  // The same probe object is used again, so the 11 TIFF pages must be replaced by the single PNG
  // page and not added to.
  ASSERT_TRUE(fr::codecs::ProbeImage((dir / "deep.png").string(), &probe, &error)) << error;
  EXPECT_EQ(probe.pageCount, 1u);
  ASSERT_EQ(probe.pages.size(), 1u);
  EXPECT_EQ(probe.pages[0].storedAs, "RGB 16-bit");
  EXPECT_EQ(probe.pages[0].width, 3u);
  EXPECT_EQ(probe.pages[0].tiffCompression, 0);
}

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
  // A refused page stands between two accepted ones, which shows that info goes on after a
  // refusal.
  writeTiff(dir / "book.tif", {rgb, cmyk, rgb, deep});
  writeTiff(dir / "cmyk.tif", {cmyk});
  std::vector<unsigned char> cut = fixtures::ReadBytes(dir / "cmyk.tif");
  // The TIFF header has 8 bytes. Six keep the byte order and version but cut the offset of the
  // first directory in half.
  cut.resize(6);
  fixtures::WriteBytes(dir / "cut.tif", cut);

  auto run = RunDefringe(dir.path(), {"info", "book.tif", "cmyk.tif"});
  // A refused page is part of the answer and not a failure of info, so the status stays 0.
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string deepReason =
      "16 bits per sample are not supported; defringe filters 8-bit samples and will not reduce "
      "them";
  // The reason names the page only when the file has several: "refused: page 2:" for the book,
  // plain "refused:" for the single page.
  EXPECT_EQ(run.out,
            "book.tif: TIFF, 4 pages\n"
            "  page 1: 12 x 5, RGB 8-bit, 300 pixels per inch, LZW\n"
            "  page 2: 12 x 5, CMYK 8-bit, 300 pixels per inch, LZW, ICC profile (400 bytes)\n"
            "  refused: page 2: CMYK is not supported\n"
            "  page 3: 12 x 5, RGB 8-bit, 300 pixels per inch, LZW\n"
            "  page 4: 12 x 5, RGB 16-bit, 300 pixels per inch, LZW\n"
            "  refused: page 4: " +
                deepReason +
                "\n"
                "cmyk.tif: TIFF, 1 page\n"
                "  page 1: 12 x 5, CMYK 8-bit, 300 pixels per inch, LZW, ICC profile (400 "
                "bytes)\n"
                "  refused: CMYK is not supported\n");
  EXPECT_EQ(run.err, "");
  // The filter gives the same reasons, for the first refused page.
  run = RunDefringe(dir.path(), {"book.tif", "-o", "out.tif"});
  EXPECT_EQ(run.status, 1);
  // Filtering stops at the first refusal, so the 16-bit page 4 goes unmentioned.
  EXPECT_EQ(run.err, "defringe: book.tif: page 2: CMYK is not supported\n");

  // A header that cannot be read is an error, as before.
  run = RunDefringe(dir.path(), {"info", "cut.tif"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // rfind with position 0 tests for a prefix. The text after it is left open, so its wording may
  // vary.
  EXPECT_EQ(run.err.rfind("defringe: cut.tif: corrupt TIFF: ", 0), 0u) << run.err;
}

TEST(TiffMessageTest, LibtiffsTextsBecomePlainReasons) {
  const std::string plain = "its compression is not available in this build of libtiff";
  struct Case {
    const char* message;
    const char* expected;
  };
  // A file name is cut off only when it is the one passed in. Messages about a compression that is
  // not configured or not implemented turn into one sentence, with or without the name; the
  // "Predictor" message, which names no compression, and an empty one give the fallback.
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
  for (const Case& c : cases) {
    EXPECT_EQ(fr::codecs::PlainTiffMessage(c.message, "scan.tif", "cannot decode"), c.expected)
        << c.message;
  }
  // An empty file name matches nothing, so the message is returned with its prefix.
  EXPECT_EQ(fr::codecs::PlainTiffMessage("scan.tif: x", "", "f"), "scan.tif: x");
}

TEST(TiffMessageTest, UnknownCompressionIsRefusedInPlainWordsAndInfoStillShowsTheHeader) {
  ScratchDir dir;
  Tags page;
  page.xres = page.yres = 300.0f;
  writeTiff(dir / "odd.tif", {page});
  // Only the tag changes and the samples stay as they were, so the header still reads well while
  // the strips cannot be decoded.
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
  // Fragments of libtiff's own wording; none may appear in either output, which would mean that a
  // raw message got through.
  for (const char* libtiffs : {"not configured", "not implemented", "scheme", "plugin"}) {
    EXPECT_EQ(filter.err.find(libtiffs), std::string::npos) << filter.err;
    EXPECT_EQ(info.out.find(libtiffs), std::string::npos) << info.out;
  }
  EXPECT_FALSE(fs::exists(dir / "out.tif"));
}

}  // namespace
