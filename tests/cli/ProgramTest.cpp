// ProgramTest.cpp: the defringe program on files that the tests make.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/ImageFixtures.h"
#include "testing/MaskCheck.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;
using fixtures::TiffPage;

// Large enough for the sample's text at 600 DPI, so that every page has
// fringes to correct.
constexpr std::uint32_t kWidth = 300;
// The page size is also written out as literal text further down, in the PNM header "300 240" and
// in the lines expected from info ("300 x 240"), so a change here or to the width has to be
// carried there too.
constexpr std::uint32_t kHeight = 240;

// Sample count, bit depth and photometric stay at TiffPage's defaults. The unit is TIFF's own
// code, 2 for inches and 3 for centimetres, and dpi is the number stored in that unit, so 118 with
// unit 3 means 118 pixels per centimetre.
TiffPage rgbTiff(std::uint16_t compression, float dpi, std::uint16_t unit = 2) {
  TiffPage p;
  p.width = kWidth;
  p.height = kHeight;
  p.compression = compression;
  p.xres = dpi;
  p.yres = dpi;
  p.unit = unit;
  // The sample is drawn at the stated resolution only when that is per inch and at least 200.
  // Otherwise it is drawn at 300, which also suits the centimetre case: 118 x 2.54 is 299.72,
  // about 300 DPI.
  p.data = fixtures::SampleRgb(kWidth, kHeight,
                               unit == 2 && dpi >= 200.0f ? static_cast<unsigned>(dpi) : 300);
  return p;
}

// Counts RGB pixels, not bytes: a pixel that differs in two of its samples adds one. The walk ends
// with the shorter buffer and says nothing of a difference in length, so a caller that cares about
// the size must check it separately.
std::size_t changedPixels(const std::vector<unsigned char>& a,
                          const std::vector<unsigned char>& b) {
  std::size_t n = 0;
  // Written as i + 2 < size() because size() - 2 would wrap round to a huge unsigned number on an
  // empty vector. It also leaves out an incomplete triple at the end.
  for (std::size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3)
    n += std::memcmp(&a[i], &b[i], 3) != 0;
  return n;
}

// Runs one sample page through several compressions, units and layouts and checks that the output
// file repeats what the input file said. The pixels must differ from the input as well, since a
// plain copy would pass the other checks.
TEST(ProgramTest, TiffKeepsResolutionUnitAndCompression) {
  ScratchDir dir;
  struct Case {
    std::uint16_t compression;
    float resolution;
    std::uint16_t unit;
    std::uint32_t tile;
  };
  // Holds the decoded pixels of the first 300 DPI case, which is uncompressed and in strips. The
  // last case, LZW in 64-pixel tiles at the same resolution, is compared with it; the compressions
  // differ, but the comparison is made after decoding.
  std::vector<unsigned char> stripped300;
  for (const Case c : {Case{1, 300.0f, 2, 0}, Case{5, 600.0f, 2, 0}, Case{8, 118.0f, 3, 0},
                       Case{32773, 200.0f, 2, 0}, Case{5, 300.0f, 2, 64}}) {
    fs::remove(dir / "in.tif");
    // Without --overwrite the program refuses an output that exists, so the file of the previous
    // case has to go before the next run.
    fs::remove(dir / "out.tif");
    TiffPage in = rgbTiff(c.compression, c.resolution, c.unit);
    // A tile size of 0 writes the page in strips.
    in.tile = c.tile;
    fixtures::WriteTiff(dir / "in.tif", {in});
    const auto run = RunDefringe(dir.path(), {"in.tif", "-o", "out.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The page states its resolution, so there is no warning about an assumed one and standard
    // error must stay empty.
    EXPECT_EQ(run.err, "");
    const auto pages = fixtures::ReadTiff(dir / "out.tif");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].compression, c.compression);
    EXPECT_FLOAT_EQ(pages[0].xres, c.resolution);
    EXPECT_FLOAT_EQ(pages[0].yres, c.resolution);
    EXPECT_EQ(pages[0].unit, c.unit);
    EXPECT_EQ(pages[0].width, kWidth);
    EXPECT_EQ(pages[0].height, kHeight);
    EXPECT_GT(changedPixels(pages[0].data, in.data), 0u) << "nothing was filtered";
    // The same page in tiles or in strips gives the same output.
    if (c.resolution == 300.0f) {
      // The first 300 DPI case fills the reference and is then compared with itself, which passes
      // trivially. The check gets its meaning from the tiled case, so a strip case at 300 DPI must
      // stay ahead of it in the list.
      if (stripped300.empty()) stripped300 = pages[0].data;
      EXPECT_TRUE(pages[0].data == stripped300) << "tiles of " << c.tile;
    }
  }
}

// Takes the same pixels through PNG, JPEG and PNM in turn, then from PNG to TIFF. The later steps
// read in.png and in.ppm again, so these inputs must stay in the folder until the end.
TEST(ProgramTest, PngJpegAndPnmRoundTripWithTheirResolution) {
  ScratchDir dir;
  const std::vector<unsigned char> rgb = fixtures::SampleRgb(kWidth, kHeight, 300);

  fixtures::PngImage png;
  png.width = kWidth;
  png.height = kHeight;
  png.perMetre = 11811;  // 300 DPI
  png.data = rgb;
  fixtures::WritePng(dir / "in.png", png);
  auto run = RunDefringe(dir.path(), {"in.png", "-o", "out.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto pngOut = fixtures::ReadPng(dir / "out.png");
  // PNG stores pixels per metre, and the stored integer must come back unchanged rather than be
  // recomputed from a DPI value.
  EXPECT_EQ(pngOut.perMetre, 11811u);
  EXPECT_EQ(pngOut.colourType, 2);
  EXPECT_GT(changedPixels(pngOut.data, rgb), 0u);

  fixtures::JpegImage jpeg;
  jpeg.width = kWidth;
  jpeg.height = kHeight;
  jpeg.densityUnit = 1;
  jpeg.xDensity = jpeg.yDensity = 150;
  jpeg.data = rgb;
  // Covers baseline and progressive input. The pixels are not compared, because JPEG is lossy and
  // they would differ even if nothing had been filtered; the test looks at the size and the
  // density fields instead.
  for (bool progressive : {false, true}) {
    jpeg.progressive = progressive;
    fixtures::WriteJpeg(dir / "in.jpg", jpeg);
    fs::remove(dir / "out.jpg");
    run = RunDefringe(dir.path(), {"in.jpg", "-o", "out.jpg"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto jpegOut = fixtures::ReadJpeg(dir / "out.jpg");
    EXPECT_EQ(jpegOut.width, kWidth);
    EXPECT_EQ(jpegOut.densityUnit, 1);
    EXPECT_EQ(jpegOut.xDensity, 150);
    EXPECT_EQ(jpegOut.yDensity, 150);
  }

  // PNM has no resolution: the filter uses 300 DPI and says so; --dpi
  // silences it. Across formats the resolution goes with the page.
  fixtures::WritePpm(dir / "in.ppm", kWidth, kHeight, rgb);
  run = RunDefringe(dir.path(), {"in.ppm", "-o", "out.ppm"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("defringe: in.ppm: warning: no resolution; 300 DPI assumed (--dpi)\n"),
            std::string::npos)
      << run.err;
  const auto ppm = fixtures::ReadBytes(dir / "out.ppm");
  const std::string header = "P6\n300 240\n255\n";
  // With maxval 255 a sample is one byte, so the size is fixed: 15 header bytes plus 300 x 240 x 3
  // = 216000 make 216015. The assertion also keeps the header comparison below inside the buffer.
  ASSERT_EQ(ppm.size(), header.size() + rgb.size());
  EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + header.size()), header);
  run = RunDefringe(dir.path(), {"in.ppm", "-o", "quiet.ppm", "--dpi", "300"});
  EXPECT_EQ(run.err, "");
  run = RunDefringe(dir.path(), {"in.png", "-o", "from-png.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto tiff = fixtures::ReadTiff(dir / "from-png.tif");
  ASSERT_EQ(tiff.size(), 1u);
  // 11811 pixels per metre is 299.9994 per inch. EXPECT_FLOAT_EQ allows four units in the last
  // place, about 0.0001 here, so the conversion has to arrive at 300 itself and not at the
  // unrounded quotient.
  EXPECT_FLOAT_EQ(tiff[0].xres, 300.0f);
  EXPECT_EQ(tiff[0].unit, 2);
}

// Puts an RGB, a gray, a bilevel and a palette page in one TIFF, so that filtering, copying and
// expanding happen within the same file. The file then serves as the input that single-page
// formats must refuse.
TEST(ProgramTest, MultiPageTiffKeepsItsPagesAndCopiesPagesWithoutColour) {
  ScratchDir dir;
  TiffPage gray;
  gray.width = 40;
  gray.height = 30;
  gray.samples = 1;
  gray.photometric = 1;  // min-is-black
  gray.data.resize(40 * 30);
  for (std::size_t i = 0; i < gray.data.size(); ++i)
    gray.data[i] = static_cast<unsigned char>(i * 7);
  // Takes over the size and the single sample of the gray page. At one bit per pixel a line of 40
  // pixels fills 5 bytes exactly, hence 5 * 30 bytes of data and no fill bits to worry about in
  // the comparison.
  TiffPage bilevel = gray;
  bilevel.bits = 1;
  bilevel.photometric = 0;  // min-is-white
  bilevel.compression = 4;  // CCITT G4
  bilevel.data.assign(5 * 30, 0xA5);
  TiffPage palette;
  palette.width = 40;
  palette.height = 30;
  palette.samples = 1;
  palette.photometric = 3;
  // A TIFF colour map holds 256 red entries, then 256 green, then 256 blue, at 16 bits.
  // Multiplying by 257 spreads 0..255 over the full range, as 255 * 257 = 65535, and dividing by
  // 257 gives the 8-bit value back.
  palette.colormap.resize(3 * 256);
  for (unsigned i = 0; i < 256; ++i) {
    palette.colormap[i] = static_cast<std::uint16_t>(i * 257);
    palette.colormap[256 + i] = static_cast<std::uint16_t>((255 - i) * 257);
    palette.colormap[512 + i] = 0x8080;
  }
  // Index 200 looks up red 200, green 255 - 200 = 55 and blue 0x80 = 128, the three values
  // expected of the expanded page below. They differ, so swapped channels or a map read in the
  // wrong order would show.
  palette.data.assign(40 * 30, 200);
  fixtures::WriteTiff(dir / "in.tif", {rgbTiff(5, 300), gray, bilevel, palette});

  const auto run = RunDefringe(dir.path(), {"in.tif", "-o", "out.tif", "-v"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("in.tif: page 2: gray 8-bit has no colour; copied unchanged"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("in.tif: page 3: bilevel has no colour; copied unchanged"),
            std::string::npos);
  // Messages count pages from 1 while the vector read back counts from 0, so page 4 here is
  // pages[3] below.
  EXPECT_NE(run.err.find("in.tif: page 4: palette 8-bit expanded to RGB"), std::string::npos);
  // Without -v those notes are not printed: nothing here needs the user.
  const auto quiet = RunDefringe(dir.path(), {"in.tif", "-o", "quiet.tif", "--dpi", "300"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  const auto pages = fixtures::ReadTiff(dir / "out.tif");
  ASSERT_EQ(pages.size(), 4u);
  // Copied pages are compared sample by sample along with their photometric value. Inverting both
  // the bits and the photometric would look the same on screen, but it is not "unchanged" and
  // fails here.
  EXPECT_EQ(pages[1].data, gray.data);
  EXPECT_EQ(pages[1].photometric, 1);
  EXPECT_EQ(pages[2].data, bilevel.data);
  EXPECT_EQ(pages[2].photometric, 0);
  EXPECT_EQ(pages[2].compression, 4);
  EXPECT_EQ(pages[3].photometric, 2);  // expanded
  EXPECT_EQ(pages[3].samples, 3);
  EXPECT_EQ(pages[3].data[0], 200);
  EXPECT_EQ(pages[3].data[1], 55);
  EXPECT_EQ(pages[3].data[2], 128);

  // A single-page format cannot hold them: the file fails, nothing is written.
  const auto png = RunDefringe(dir.path(), {"in.tif", "-o", "out.png"});
  EXPECT_EQ(png.status, 1);
  EXPECT_NE(png.err.find("defringe: in.tif: has 4 pages, but PNG holds one"), std::string::npos)
      << png.err;
  // The page count has to be refused before a file appears under the final name; a PNG with just
  // the first page would be a silent loss of the other three.
  EXPECT_FALSE(fs::exists(dir / "out.png"));
  // The advice is what works where the output goes.
  struct Advice {
    std::vector<std::string> args;
    const char* advice;
  };
  // One case for a named file, one for an output folder and one for standard output. The expected
  // text runs from the page count through the advice to the line's end, so nothing may be printed
  // between the two parts.
  const Advice advice[] = {
      {{"in.tif", "-o", "out.png"}, "; write TIFF under a .tif name (-o out.tif)\n"},
      {{"in.tif", "-d", "pngs", "--format", "png"}, "; write TIFF (--format tiff)\n"},
      {{"in.tif", "-o", "-", "--format", "png"}, "; write TIFF to a file (-o NAME.tif)\n"},
  };
  for (const Advice& a : advice) {
    const auto refused = RunDefringe(dir.path(), a.args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(std::string("has 4 pages, but PNG holds one") + a.advice),
              std::string::npos)
        << a.args[1] << ": " << refused.err;
  }
  // The same four-page input succeeds as soon as the output is TIFF, which shows that the refusals
  // came from the chosen format and not from the file. The first run needs --overwrite because
  // out.tif exists since the start of the test.
  EXPECT_EQ(RunDefringe(dir.path(), {"in.tif", "-o", "out.tif", "--overwrite"}).status, 0);
  EXPECT_EQ(RunDefringe(dir.path(), {"in.tif", "-d", "pngs", "--format", "tiff"}).status, 0);
}

// Sends a profile from TIFF to three formats and then back from PNG and JPEG to TIFF. The return
// runs use the files of the first loop as inputs, so those must be written first.
TEST(ProgramTest, TheColourProfileGoesWithThePage) {
  ScratchDir dir;
  TiffPage page = rgbTiff(5, 300);
  page.icc = fixtures::RgbIccProfile();
  fixtures::WriteTiff(dir / "in.tif", {page});
  for (const char* name : {"out.tif", "out.png", "out.jpg"}) {
    const auto run = RunDefringe(dir.path(), {"in.tif", "-o", name});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  EXPECT_EQ(fixtures::ReadTiff(dir / "out.tif").at(0).icc, page.icc);
  EXPECT_EQ(fixtures::ReadPng(dir / "out.png").icc, page.icc);
  // The profile is metadata outside the lossy image data, so even in a JPEG its bytes must match
  // exactly.
  EXPECT_EQ(fixtures::ReadJpeg(dir / "out.jpg").icc, page.icc);
  // And back from PNG and JPEG.
  ASSERT_EQ(RunDefringe(dir.path(), {"out.png", "-o", "png.tif"}).status, 0);
  ASSERT_EQ(RunDefringe(dir.path(), {"out.jpg", "-o", "jpg.tif"}).status, 0);
  EXPECT_EQ(fixtures::ReadTiff(dir / "png.tif").at(0).icc, page.icc);
  EXPECT_EQ(fixtures::ReadTiff(dir / "jpg.tif").at(0).icc, page.icc);
}

// Sends one bilevel page to PNG and PBM, then PBM back to TIFF. The formats disagree on whether a
// set bit is black or white, so each file is compared in its own polarity.
TEST(ProgramTest, BilevelPagesKeepTheirPixelsInEveryFormat) {
  ScratchDir dir;
  TiffPage page;
  page.width = 21;  // a part byte at the end of every line
  page.height = 5;
  page.samples = 1;
  page.bits = 1;
  page.photometric = 0;  // min-is-white: a set bit is black
  // Sized once and filled in place: growing it line by line with insert()
  // makes GCC 12 at -O3 warn of an overflow that cannot happen.
  page.data.resize(std::size_t{3} * page.height);
  // 21 pixels take 3 bytes, with 5 bits used in the last. 0xA8 has its low three bits clear, so
  // the fill bits are zero and whole bytes can be compared for PBM and TIFF. The exclusive or with
  // y makes every line different (0xF0, 0xF1, 0xF2 ...), which would expose lines in the wrong
  // order.
  for (std::uint32_t y = 0; y < page.height; ++y) {
    unsigned char* line = page.data.data() + std::size_t{3} * y;
    line[0] = static_cast<unsigned char>(0xF0 ^ y);
    line[1] = 0x0F;
    line[2] = 0xA8;
  }
  fixtures::WriteTiff(dir / "in.tif", {page});
  ASSERT_EQ(RunDefringe(dir.path(), {"in.tif", "-o", "out.png"}).status, 0);
  ASSERT_EQ(RunDefringe(dir.path(), {"in.tif", "-o", "out.pbm"}).status, 0);
  ASSERT_EQ(RunDefringe(dir.path(), {"out.pbm", "-o", "back.tif"}).status, 0);
  // PNG keeps 0 as black: its bits are the other way round, fill bits aside.
  const auto png = fixtures::ReadPng(dir / "out.png");
  ASSERT_EQ(png.depth, 1);
  ASSERT_EQ(png.data.size(), page.data.size());
  for (std::size_t i = 0; i < png.data.size(); ++i) {
    // The third byte of a line has just its top five bits in use, so the mask there is 0xF8. What
    // an encoder puts in the other three bits carries no pixel.
    const unsigned char used = i % 3 == 2 ? 0xF8 : 0xFF;
    // The operator ~ works on an int and sets the high bits too; the mask cuts both sides down to
    // the bits in use. For the third byte, 0xA8 inverts to 0x57 and leaves 0x50 under 0xF8.
    EXPECT_EQ(png.data[i] & used, ~page.data[i] & used) << i;
  }
  // PBM's set bit is black, as here.
  const auto pbm = fixtures::ReadBytes(dir / "out.pbm");
  const std::string header = "P4\n21 5\n";
  // Must be an assertion, since std::equal below reads 15 bytes after the 8-byte header without
  // checking where the PBM data ends.
  ASSERT_EQ(pbm.size(), header.size() + page.data.size());
  EXPECT_TRUE(std::equal(page.data.begin(), page.data.end(), pbm.begin() + header.size()));
  const auto back = fixtures::ReadTiff(dir / "back.tif");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].data, page.data);
}

// Walks one tree three times: flat, with sub-folders, and again with the output folder already
// inside the tree. The third run depends on the files that the second one left there.
TEST(ProgramTest, FoldersAreWalkedAndTheirLayoutKept) {
  ScratchDir dir;
  fs::create_directories(dir / "scans/sub");
  fixtures::WriteTiff(dir / "scans/a.tif", {rgbTiff(5, 300)});
  fixtures::WriteTiff(dir / "scans/sub/b.tiff", {rgbTiff(5, 300)});
  fixtures::WriteTiff(dir / "scans/.hidden.tif", {rgbTiff(5, 300)});
  auto run = RunDefringe(dir.path(), {"scans", "-d", "flat"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir / "flat/a.tif"));
  // Without -r the walk stays in the top folder, and an empty sub-folder must not be made in the
  // output either.
  EXPECT_FALSE(fs::exists(dir / "flat/sub"));
  run = RunDefringe(dir.path(), {"scans", "-r", "-d", "scans/clean", "--format", "png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir / "scans/clean/a.png"));
  EXPECT_TRUE(fs::exists(dir / "scans/clean/sub/b.png"));
  EXPECT_FALSE(fs::exists(dir / "scans/clean/.hidden.png"));
  // Its own output folder is not an input the next time.
  run = RunDefringe(dir.path(),
                    {"scans", "-r", "-d", "scans/clean", "--format", "png", "--overwrite"});
  ASSERT_EQ(run.status, 0) << run.err;
  // If the walk entered scans/clean, it would find clean/a.png there and write it to
  // scans/clean/clean/a.png, one level deeper with every run. --overwrite is needed above because
  // the outputs of the run before are still in place.
  EXPECT_FALSE(fs::exists(dir / "scans/clean/clean"));
}

// The inputs that a dry run would write, in its order ("IN -> OUT ...").
std::vector<std::string> dryRunInputs(const std::string& out) {
  std::vector<std::string> inputs;
  std::size_t start = 0;
  // Takes the text one line at a time up to its newline; a last line without one is not looked at.
  // Lines without an arrow and lines for masks are passed over, so "tree/a.ppm -> ..." adds
  // "tree/a.ppm".
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    const std::size_t arrow = line.find(" -> ");
    if (arrow != std::string::npos && line.find("(mask)") == std::string::npos) {
      inputs.push_back(line.substr(0, arrow));
    }
  }
  return inputs;
}

// A walk over a folder takes no symbolic link, to a file or a folder,
// unless --follow-links says so (and then enters a folder that a loop of
// links reaches again only once); a link named on the command line is
// followed. A link planted in a tree must not lead --in-place outside it.
TEST(ProgramTest, AFolderWalkFollowsLinksOnlyWhenTold) {
  ScratchDir dir;
  fs::create_directories(dir / "tree");
  fs::create_directories(dir / "outside/dir");
  fixtures::WritePpm(dir / "tree/a.ppm", 40, 30, fixtures::SampleRgb(40, 30, 300));
  fixtures::WritePpm(dir / "outside/x.ppm", 40, 30, fixtures::SampleRgb(40, 30, 300));
  fixtures::WritePpm(dir / "outside/dir/y.ppm", 40, 30, fixtures::SampleRgb(40, 30, 300));
  // A relative link target is resolved from the folder that holds the link, here tree, and not
  // from the working directory. That is why the targets start with "../" although tree and outside
  // lie side by side, and why "." below points back at tree itself.
  fs::create_symlink("../outside/x.ppm", dir / "tree/l.ppm");
  fs::create_symlink("../outside/dir", dir / "tree/ext");
  fs::create_symlink(".", dir / "tree/loop");
  // With -r the walk meets three links: l.ppm, ext and loop. Without it only the link to a file
  // counts, since sub-folders are not entered anyway. When links are followed, loop leads back to
  // tree, which was already entered, so no tree/loop/a.ppm may appear among the inputs.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> inputs;
    const char* note;  // on standard error; "" for none
  } cases[] = {
      {{"tree", "-r"}, {"tree/a.ppm"}, "tree: 3 symbolic links not followed (--follow-links"},
      {{"tree"}, {"tree/a.ppm"}, "tree: 1 symbolic link not followed"},
      {{"tree", "-r", "--follow-links"}, {"tree/a.ppm", "tree/ext/y.ppm", "tree/l.ppm"}, ""},
      {{"tree", "--follow-links"}, {"tree/a.ppm", "tree/l.ppm"}, ""},
      {{"tree/l.ppm"}, {"tree/l.ppm"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--in-place", "--dry-run", "--dpi", "300"});
    const auto run = RunDefringe(dir.path(), args);
    const std::string line = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(run.status, 0) << line << run.err;
    std::vector<std::string> inputs = dryRunInputs(run.out);
    // The expected lists are in sorted order, and the order of the walk is not what this test is
    // about.
    std::sort(inputs.begin(), inputs.end());
    EXPECT_EQ(inputs, c.inputs) << line << "\n" << run.out;
    // An empty note turns the check round: the general words "not followed" are then searched for
    // and must be absent. The next line compares "was found" with "was expected", so one statement
    // serves both kinds of case.
    const std::string note = *c.note != '\0' ? c.note : "not followed";
    EXPECT_EQ(run.err.find(note) != std::string::npos, *c.note != '\0') << line << run.err;
  }
  // And for real: the file outside stays as it was.
  const auto before = fixtures::ReadBytes(dir / "outside/x.ppm");
  const auto run = RunDefringe(dir.path(), {"tree", "-r", "--in-place", "--dpi", "300"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixtures::ReadBytes(dir / "outside/x.ppm"), before);
}

// Compares complete files, not just pixels, between one reference run and four other splits of the
// work, in both modes. Jobs, band height and strip height may therefore leave no trace in the
// output, not even in its layout.
TEST(ProgramTest, OutputOfAnyBandAndStripLayoutIsIdentical) {
  ScratchDir dir;
  TiffPage page = rgbTiff(1, 600);
  page.width = 150;
  // The page comes from the helper with 300 x 240 pixels of data, so width, height and data must
  // be replaced together. 211 is a prime number: bands of 13 or 50 lines and strips of 5 do not
  // divide it and leave a shorter piece at the end (211 = 16 * 13 + 3).
  page.height = 211;
  page.data = fixtures::SampleRgb(150, 211, 600, 9);
  fixtures::WriteTiff(dir / "in.tif", {page});
  // The page is too small for an estimate: the realigning mode gets its
  // shifts, fractional and both ways, on the command line.
  const std::vector<std::vector<std::string>> modes = {
      {"--mode", "rule"}, {"--mode", "realign", "--shift", "R:1.3,0.4;B:-0.7,-1"}};
  for (const std::vector<std::string>& mode : modes) {
    std::vector<std::string> first = {"in.tif", "-o", "ref.tif", "-j", "1", "--overwrite"};
    first.insert(first.end(), mode.begin(), mode.end());
    ASSERT_EQ(RunDefringe(dir.path(), first).status, 0);
    const auto reference = fixtures::ReadBytes(dir / "ref.tif");
    // The counter starts again for the second mode, so out0.tif to out3.tif are written twice;
    // this is why the runs pass --overwrite.
    int n = 0;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-j", "4"},
          {"-j", "3", "--band-lines", "1", "--strip-lines", "1"},
          {"-j", "2", "--band-lines", "13", "--strip-lines", "5"},
          {"-j", "1", "--band-lines", "50"}}) {
      const std::string name = "out" + std::to_string(n++) + ".tif";
      std::vector<std::string> all = {"in.tif", "-o", name, "--overwrite"};
      all.insert(all.end(), args.begin(), args.end());
      all.insert(all.end(), mode.begin(), mode.end());
      const auto run = RunDefringe(dir.path(), all);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(fixtures::ReadBytes(dir / name) == reference) << mode[1] << " " << args[1];
    }
  }
}

// The realigning mode: its shifts in the report and from `info --estimate`,
// a given --shift instead of the estimate (zero shifts change nothing), and
// the usage errors of --shift.
TEST(ProgramTest, RealignModeReportsAndTakesItsShifts) {
  // The same page runs three ways: with estimated shifts and a report, through info for the
  // printed estimate, and with shifts of zero. The refused command lines come last.
  ScratchDir dir;
  TiffPage page = rgbTiff(1, 300);
  fixtures::WriteTiff(dir / "in.tif", {page});
  auto run =
      RunDefringe(dir.path(), {"in.tif", "-o", "a.tif", "--mode", "realign", "--report", "r.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto report = nlohmann::json::parse(fixtures::ReadBytes(dir / "r.json"));
  const auto& p = report["files"][0]["pages"][0];
  EXPECT_EQ(p["mode"], "realign");
  EXPECT_GT(p["shifts"]["zones"].get<int>(), 0);
  EXPECT_GT(p["shifts"]["red"]["dx"].get<double>(), 0.5);  // the sample's red goes right
  EXPECT_GT(p["pixelsCorrected"].get<int>(), 0);
  // The field at nine places agrees with the centre's shifts in the middle.
  EXPECT_GT(p["field"]["tiles"].get<int>(), 0);
  // The two places must hold the same number, not two separate estimates that come close. In
  // contrast, the nine places of the field below are only required to point the same way, more
  // than half a pixel to the right.
  EXPECT_DOUBLE_EQ(p["field"]["middle"]["centre"]["red"]["dx"].get<double>(),
                   p["shifts"]["red"]["dx"].get<double>());
  for (const char* row : {"top", "middle", "bottom"}) {
    for (const char* column : {"left", "centre", "right"}) {
      EXPECT_GT(p["field"][row][column]["red"]["dx"].get<double>(), 0.5) << row << " " << column;
    }
  }

  run = RunDefringe(dir.path(), {"info", "--estimate", "in.tif"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("estimated shift: R +"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n      top     R +"), std::string::npos) << run.out;

  run = RunDefringe(dir.path(), {"in.tif", "-o", "zero.tif", "--mode", "realign", "--shift",
                                 "R:0,0;B:0,0", "--report", "z.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto zero = nlohmann::json::parse(fixtures::ReadBytes(dir / "z.json"));
  // A shift of zero must be taken as given. If it were treated as "no shift stated", the estimate
  // would step in and this count would be above zero, as in the first run.
  EXPECT_EQ(zero["files"][0]["pages"][0]["pixelsCorrected"], 0);

  // In order: a shift in a mode that has none, a missing second number, a channel that cannot be
  // shifted, a shift out of range, and an unknown mode. These are errors of usage and exit with 2,
  // where a file that fails exits with 1.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--mode", "rule", "--shift", "R:1,0"},
        {"--mode", "realign", "--shift", "R:1"},
        {"--mode", "realign", "--shift", "G:1,0"},
        {"--mode", "realign", "--shift", "R:9,0"},
        {"--mode", "sideways"}}) {
    std::vector<std::string> all = {"in.tif", "-o", "bad.tif"};
    all.insert(all.end(), bad.begin(), bad.end());
    EXPECT_EQ(RunDefringe(dir.path(), all).status, 2) << bad.back();
  }
}

// 16-bit RGB pages: the realigning mode filters them at 16 bits in TIFF, PNG
// and PNM, keeps the low bytes of what it leaves alone, comes close to what
// it does to the same page at 8 bits, gives the same file for any job count
// and strip height, and changes nothing with zero shifts; the rule's mode
// refuses them as before, and JPEG cannot hold them.
std::vector<std::uint16_t> widen(const std::vector<unsigned char>& bytes) {
  std::vector<std::uint16_t> wide(bytes.size());
  // Low bits that rounding to 8 bits drops, different from pixel to pixel.
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    // The jitter runs from -100 to 100, less than half of 257, so dividing by 257 and rounding
    // gives the old byte back. For k = 1 it is 37 - 100 = -63, and byte 200 becomes 51400 - 63 =
    // 51337, which is 199.75 levels. The cast to int comes before the subtraction, which would
    // wrap in unsigned arithmetic.
    const int jitter = static_cast<int>(k * 37 % 201) - 100;
    // Near black and white the jitter would leave the 16-bit range, so the ends are clamped: byte
    // 255 with a positive jitter stays at 65535 and does not wrap to near 0.
    wide[k] = static_cast<std::uint16_t>(std::clamp(bytes[k] * 257 + jitter, 0, 65535));
  }
  return wide;
}

// Lays the samples out in the machine's own byte order, the form in which this test gives 16-bit
// TIFF data to the fixtures and gets it back. fromNative is the inverse.
std::vector<unsigned char> nativeBytes(const std::vector<std::uint16_t>& wide) {
  std::vector<unsigned char> bytes(wide.size() * 2);
  std::memcpy(bytes.data(), wide.data(), bytes.size());
  return bytes;
}

// PNG and binary PNM store the high byte of a 16-bit sample first whatever the machine, so 0x1234
// becomes 0x12, 0x34. fromBigEndian turns this back.
std::vector<unsigned char> bigEndianBytes(const std::vector<std::uint16_t>& wide) {
  std::vector<unsigned char> bytes;
  for (const std::uint16_t v : wide) {
    bytes.push_back(static_cast<unsigned char>(v >> 8));
    bytes.push_back(static_cast<unsigned char>(v & 0xFF));
  }
  return bytes;
}

std::vector<std::uint16_t> fromBigEndian(const std::vector<unsigned char>& bytes) {
  std::vector<std::uint16_t> wide(bytes.size() / 2);
  for (std::size_t k = 0; k < wide.size(); ++k)
    wide[k] = static_cast<std::uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
  return wide;
}

std::vector<std::uint16_t> fromNative(const std::vector<unsigned char>& bytes) {
  std::vector<std::uint16_t> wide(bytes.size() / 2);
  std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
  return wide;
}

// The excess of |I| + |Q| (the rule's coefficients) over the paper's, summed
// over the pixels listed, in 8-bit levels.
double chromaOf(const std::vector<std::uint16_t>& wide, const std::vector<std::size_t>& pixels) {
  double sum = 0.0;
  for (const std::size_t p : pixels) {
    // Dividing by 257 brings 65535 to 255. The coefficients in both sums below add up to zero
    // (0.596 - 0.274 - 0.322 and 0.211 - 0.523 + 0.312), so a neutral gray of any brightness adds
    // nothing apart from rounding, while a full red adds about 152 + 54 = 206.
    const double r = wide[3 * p] / 257.0, g = wide[3 * p + 1] / 257.0, b = wide[3 * p + 2] / 257.0;
    sum +=
        std::abs(0.596 * r - 0.274 * g - 0.322 * b) + std::abs(0.211 * r - 0.523 * g + 0.312 * b);
  }
  return sum;
}

// The 8-bit result is made first and serves as the yardstick. The widened page is then written as
// TIFF, PNG and PPM, and the loop puts each file through the same five runs: filtered, filtered
// again with other jobs, with zero shifts, in the rule's mode, and to JPEG.
TEST(ProgramTest, RealignModeFiltersSixteenBitPagesAtSixteenBits) {
  ScratchDir dir;
  const TiffPage narrow = rgbTiff(1, 300);
  fixtures::WriteTiff(dir / "narrow.tif", {narrow});
  ASSERT_EQ(
      RunDefringe(dir.path(), {"narrow.tif", "-o", "narrow_out.tif", "--mode", "realign"}).status,
      0);
  const std::vector<unsigned char> narrowOut = fixtures::ReadTiff(dir / "narrow_out.tif")[0].data;
  const std::vector<std::uint16_t> in = widen(narrow.data);

  TiffPage tiff = narrow;
  tiff.bits = 16;
  tiff.compression = 5;
  tiff.data = nativeBytes(in);
  fixtures::WriteTiff(dir / "in.tif", {tiff});
  fixtures::PngImage png;
  png.width = kWidth;
  png.height = kHeight;
  png.depth = 16;
  png.perMetre = 11811;
  png.data = bigEndianBytes(in);
  fixtures::WritePng(dir / "in.png", png);
  const std::string header =
      "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n65535\n";
  std::vector<unsigned char> ppm(header.begin(), header.end());
  const std::vector<unsigned char> samples = bigEndianBytes(in);
  ppm.insert(ppm.end(), samples.begin(), samples.end());
  fixtures::WriteBytes(dir / "in.ppm", ppm);

  struct Case {
    const char* input;
    const char* output;
    // A plain function pointer, which lets each format bring its own reader. The lambdas below
    // capture nothing, and the unary plus in the table converts them to this type.
    std::vector<std::uint16_t> (*read)(const fs::path&);
    const char* ruleRefusal;
  };
  const auto readTiff = [](const fs::path& p) {
    const auto pages = fixtures::ReadTiff(p);
    EXPECT_EQ(pages.at(0).bits, 16);
    return fromNative(pages.at(0).data);
  };
  const auto readPng = [](const fs::path& p) {
    const auto image = fixtures::ReadPng(p);
    EXPECT_EQ(image.depth, 16);
    return fromBigEndian(image.data);
  };
  const auto readPpm = [](const fs::path& p) {
    const auto bytes = fixtures::ReadBytes(p);
    // Works back from the end of the file: the pixels take 300 x 240 x 6 bytes, and what stands
    // before them is the header. The next line requires "65535" and a newline, six characters, to
    // end that header, which proves the file was written at 16 bits.
    const std::size_t body = bytes.size() - std::size_t{kWidth} * kHeight * 6;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + body).find("65535"), body - 6);
    return fromBigEndian(std::vector<unsigned char>(bytes.begin() + body, bytes.end()));
  };
  for (const Case& c : {
           Case{"in.tif", "out.tif", +readTiff,
                "in.tif: 16 bits per sample are not supported; defringe filters 8-bit samples"},
           Case{"in.png", "out.png", +readPng,
                "in.png: 16 bits per sample are not supported; defringe filters 8-bit samples"},
           Case{"in.ppm", "out.ppm", +readPpm,
                "in.ppm: 16 bits per sample (maxval 65535) are not supported"},
       }) {
    SCOPED_TRACE(c.input);
    auto run = RunDefringe(dir.path(), {c.input, "-o", c.output, "--mode", "realign", "-j", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint16_t> out = c.read(dir / c.output);
    ASSERT_EQ(out.size(), in.size());
    std::vector<std::size_t> changed;
    std::size_t far = 0;
    for (std::size_t p = 0; p < in.size() / 3; ++p) {
      // Six bytes are the three 16-bit samples of a pixel. A pixel counts as unchanged only if its
      // low bytes survived too, so a detour through 8 bits would mark nearly the whole page as
      // changed and break the limits below.
      if (std::memcmp(&out[3 * p], &in[3 * p], 6) == 0) continue;
      changed.push_back(p);
      for (int k = 0; k < 3; ++k) {
        // Counts samples, so one pixel can add up to three. The 16-bit value is brought to 8-bit
        // levels first, as the yardstick is at 8 bits.
        far += std::abs(out[3 * p + k] / 257.0 - narrowOut[3 * p + k]) > 3.0;
      }
    }
    const std::size_t narrowChanged = changedPixels(narrowOut, narrow.data);
    // The jitter may tip single pixels either way, so the number of changed pixels has to agree
    // with the 8-bit run to within ten percent, not exactly.
    EXPECT_GT(changed.size(), narrowChanged * 9 / 10);
    EXPECT_LT(changed.size(), narrowChanged * 11 / 10);
    EXPECT_LT(far, changed.size() / 20) << "samples more than 3 levels from the 8-bit result";
    // Measured over the changed pixels alone, since the untouched paper would drown the effect.
    // Four fifths of their colour must be gone, which shows that the pixels were corrected and not
    // merely altered.
    EXPECT_LT(chromaOf(out, changed), 0.2 * chromaOf(in, changed)) << "the fringe stays";

    // Any job count and strip height: the same file.
    run = RunDefringe(dir.path(), {c.input, "-o", std::string("again_") + c.output, "--mode",
                                   "realign", "-j", "3", "--strip-lines", "7"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fixtures::ReadBytes(dir / c.output) ==
                fixtures::ReadBytes(dir / (std::string("again_") + c.output)));
    // No shift: every sample as it came.
    run = RunDefringe(dir.path(), {c.input, "-o", std::string("zero_") + c.output, "--mode",
                                   "realign", "--shift", "R:0,0;B:0,0"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The jittered low bits make this a strict test: samples that were rounded to 8 bits and
    // widened again would not match the input.
    EXPECT_TRUE(c.read(dir / (std::string("zero_") + c.output)) == in);

    run =
        RunDefringe(dir.path(), {c.input, "-o", std::string("rule_") + c.output, "--mode", "rule"});
    EXPECT_EQ(run.status, 1);
    // The refusal is checked at its start and at its end separately, because the wording at the
    // start differs between PNM and the other two formats while the hint about the mode is the
    // same for all three.
    EXPECT_NE(run.err.find(std::string("defringe: ") + c.ruleRefusal), std::string::npos)
        << run.err;
    EXPECT_NE(
        run.err.find("; the realigning mode (--mode realign, the default) takes 16-bit RGB\n"),
        std::string::npos)
        << run.err;
    run = RunDefringe(dir.path(), {c.input, "-o", "out.jpg", "--mode", "realign"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("16-bit samples do not fit JPEG"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out.jpg"));
  }
}

TEST(ProgramTest, ExistingFilesAndInputsAreNeverReplacedUnasked) {
  ScratchDir dir;
  fixtures::WriteTiff(dir / "in.tif", {rgbTiff(5, 300)});
  const auto original = fixtures::ReadBytes(dir / "in.tif");
  // Four bytes that are no image, so the smallest write to the file would be noticed.
  fixtures::WriteBytes(dir / "taken.tif", {'k', 'e', 'e', 'p'});

  auto run = RunDefringe(dir.path(), {"in.tif", "-o", "taken.tif"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "defringe: taken.tif: exists; use --overwrite to replace it\n");
  EXPECT_EQ(fixtures::ReadBytes(dir / "taken.tif"),
            (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));

  // --overwrite covers other files but not the input itself; replacing that takes --in-place. The
  // run after this one reaches the same file by way of -d with the current folder and must be
  // refused too.
  run = RunDefringe(dir.path(), {"in.tif", "-o", "in.tif", "--overwrite"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "defringe: in.tif: is the input; use --in-place to replace it\n");
  run = RunDefringe(dir.path(), {"in.tif", "-d", "."});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(fixtures::ReadBytes(dir / "in.tif"), original);

  run = RunDefringe(dir.path(), {"in.tif", "-o", "taken.tif", "--overwrite"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixtures::ReadTiff(dir / "taken.tif").size(), 1u);

  // An in-place run has to give the new contents the old file's permissions. The mode set here,
  // 0640, lets the check below notice a result that was left with some other default.
  fs::permissions(dir / "in.tif",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  run = RunDefringe(dir.path(), {"in.tif", "--in-place"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(fixtures::ReadBytes(dir / "in.tif"), original);
  EXPECT_EQ(fs::status(dir / "in.tif").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Nothing but the two images may remain in the folder, so a temporary file left behind by a
  // replacement or by a refused run fails the test.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.tif", "taken.tif"}));
}

// The letters at the front of the names put a good file at both ends of the list with the bad ones
// between them, so z-good.tif shows that the batch survived the failures before it.
TEST(ProgramTest, BadFilesFailAloneAndTheBatchGoesOn) {
  ScratchDir dir;
  fs::create_directory(dir / "scans");
  fixtures::WriteTiff(dir / "scans/a-good.tif", {rgbTiff(5, 300)});
  fixtures::PngImage png;
  png.width = kWidth;
  png.height = kHeight;
  png.perMetre = 11811;
  png.data = fixtures::SampleRgb(kWidth, kHeight, 300);
  fixtures::WritePng(dir / "scans/b-truncated.png", png);
  auto bytes = fixtures::ReadBytes(dir / "scans/b-truncated.png");
  bytes.resize(bytes.size() / 2);
  fixtures::WriteBytes(dir / "scans/b-truncated.png", bytes);
  fixtures::WriteBytes(dir / "scans/c-garbage.tif",
                       {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2});
  fixtures::PngImage deep = png;
  deep.depth = 16;
  // At depth 16 a sample takes two bytes, so the buffer must double along with the depth. The same
  // holds for colour type 6 below, RGB with alpha, which needs four bytes per pixel.
  deep.data.resize(deep.data.size() * 2);
  fixtures::WritePng(dir / "scans/d-16bit.png", deep);
  fixtures::PngImage alpha = png;
  alpha.colourType = 6;
  alpha.data.resize(std::size_t{kWidth} * kHeight * 4);
  fixtures::WritePng(dir / "scans/e-alpha.png", alpha);
  fixtures::WriteBytes(dir / "scans/f-huge.ppm",
                       {'P', '6', ' ', '9', '0', '0', '0', '0', '0', '0',  ' ', '9',
                        '0', '0', '0', '0', '0', ' ', '2', '5', '5', '\n', 0});
  fixtures::WriteBytes(dir / "scans/g-empty.jpg", {});
  fixtures::WriteBytes(dir / "scans/notes.txt", {'h', 'i'});
  fixtures::WriteTiff(dir / "scans/z-good.tif", {rgbTiff(1, 300)});

  // The rule's mode is asked for on purpose: the default realigning mode takes 16-bit RGB, so
  // d-16bit.png would be filtered and written instead of being refused.
  const auto run =
      RunDefringe(dir.path(), {"scans", "-d", "clean", "missing.tif", "-j", "3", "--mode", "rule"});
  EXPECT_EQ(run.status, 1);
  const std::string& e = run.err;
  EXPECT_NE(e.find("defringe: scans/b-truncated.png: corrupt or truncated PNG"), std::string::npos)
      << e;
  EXPECT_NE(e.find("defringe: scans/c-garbage.tif: corrupt TIFF"), std::string::npos) << e;
  EXPECT_NE(e.find("defringe: scans/d-16bit.png: 16 bits per sample are not supported"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("defringe: scans/e-alpha.png: has transparency ("), std::string::npos) << e;
  EXPECT_NE(
      e.find("defringe: scans/f-huge.ppm: declared size 9000000 x 900000 pixels exceeds the limit"),
      std::string::npos)
      << e;
  EXPECT_NE(e.find("defringe: scans/g-empty.jpg: empty file"), std::string::npos) << e;
  EXPECT_NE(e.find("defringe: missing.tif: No such file or directory"), std::string::npos) << e;
  // One line for each failure: six bad files in the folder and missing.tif. notes.txt is passed
  // over without a message, and the good files state their resolution, so they cause no warning.
  EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 7) << e;
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(dir / "clean"))
    written.push_back(entry.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"a-good.tif", "z-good.tif"}));
}

// Runs command lines that must be turned down before work starts. The two images and the folder
// exist, so the exit status 2 comes from the arguments and not from a missing file.
TEST(ProgramTest, UsageErrorsExitWithTwo) {
  ScratchDir dir;
  fixtures::WriteTiff(dir / "a.tif", {rgbTiff(1, 300)});
  fixtures::WriteTiff(dir / "b.tif", {rgbTiff(1, 300)});
  fs::create_directory(dir / "folder");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"a.tif"},
           {"a.tif", "b.tif", "-o", "x.tif"},
           {"a.tif", "-o", "x.tif", "-d", "out"},
           {"a.tif", "--in-place", "-o", "x.tif"},
           {"a.tif", "-o", "x.unknown"},
           {"a.tif", "-o", "x.tif", "--format", "gif"},
           {"a.tif", "-o", "x.tif", "--compression", "magic"},
           {"a.tif", "-o", "x.tif", "--dpi", "0"},
           {"a.tif", "-o", "x.tif", "--frobnicate"},
           {"folder", "-d", "out", "--mask", "m.tif"},
           {"a.tif", "-o", "x.tif", "-q", "-v"},
           {"sample"},
       }) {
    const auto run = RunDefringe(dir.path(), args);
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    EXPECT_EQ(run.status, 2) << joined << "\n" << run.err;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(run.err.rfind("defringe: ", 0), 0u) << joined << "\n" << run.err;
  }
  // The folder must hold just what the test put there: neither x.tif nor the folder out may have
  // been made before the error was found.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.tif", "b.tif", "folder"}));
  EXPECT_EQ(RunDefringe(dir.path(), {"--help"}).status, 0);
  const auto version = RunDefringe(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("defringe ", 0), 0u);
}

// Each command's --help shows its own options and examples, with value
// names in words; `help` takes a command's name and refuses another word.
TEST(ProgramTest, EachCommandHasItsOwnHelp) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* starts;  // the first line
    const char* example;
  };
  const Case cases[] = {
      {{"--help"}, "defringe ", "defringe scans/ -d cleaned/"},
      {{"help"}, "defringe ", "defringe scans/ -d cleaned/"},
      {{"help", "info"}, "Show size", "defringe info scan.tif"},
      {{"info", "--help"}, "Show size", "defringe info scan.tif"},
      {{"help", "sample"}, "Write the project's", "defringe sample --demo demo/"},
      {{"help", "report", "merge"}, "Add up", "defringe report merge r*.json"},
  };
  for (const Case& c : cases) {
    const auto run = RunDefringe(dir.path(), c.args);
    const std::string what = c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0];
    EXPECT_EQ(run.status, 0) << what << "\n" << run.err;
    EXPECT_EQ(run.out.rfind(c.starts, 0), 0u) << what << "\n" << run.out;
    EXPECT_NE(run.out.find(c.example), std::string::npos) << what << "\n" << run.out;
    // CLI11's type names and validator texts.
    for (const char* jargon : {"UINT", "INT", "TEXT", " in [", ":{"}) {
      EXPECT_EQ(run.out.find(jargon), std::string::npos) << what << ": " << jargon << "\n"
                                                         << run.out;
    }
    // A command's own help must not show the example of the main command. The two cases with a
    // single argument are the main help itself, where that example is required.
    if (c.args[0] != "--help" && c.args.size() > 1) {
      EXPECT_EQ(run.out.find("defringe scans/ -d cleaned/"), std::string::npos)
          << what << " repeats the main command's examples\n"
          << run.out;
    }
  }
  const auto unknown = RunDefringe(dir.path(), {"help", "nosuch"});
  EXPECT_EQ(unknown.status, 2);
  // Help that was asked for goes to standard output; a refusal goes to standard error and leaves
  // standard output empty.
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err.rfind("defringe: no help on 'nosuch'", 0), 0u) << unknown.err;
}

TEST(ProgramTest, AFailureLeavesNoPartialFile) {
  ScratchDir dir;
  TiffPage big = rgbTiff(1, 300);
  // Uncompressed, the page takes 400 x 300 x 3 = 360000 bytes. A limit of 64 blocks is 32 or 64
  // KiB, depending on the shell's block size, so the write is bound to fail well before the end.
  big.width = 400;
  big.height = 300;
  big.data = fixtures::SampleRgb(400, 300, 300);
  fixtures::WriteTiff(dir / "in.tif", {big});
  // A folder of its own for the outputs, so that "empty" covers partial files and temporary ones
  // under any name.
  fs::create_directory(dir / "out");

  // The file size limit makes a write fail part way, as a full disk would.
  auto run = RunDefringe(dir.path(), {"in.tif", "-o", "out/x.tif", "--compression", "none"},
                         "trap '' XFSZ; ulimit -f 64; ");
  // The signal sent for exceeding the limit is ignored in the shell, and a program it starts
  // inherits that. The write therefore returns an error that the program can report, where the
  // signal's default action would kill it without a message.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("defringe: out/x.tif: "), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(dir / "out"));

  // An input that ends in the middle of its page.
  auto bytes = fixtures::ReadBytes(dir / "in.tif");
  fixtures::WritePpm(dir / "cut.ppm", 400, 300, big.data);
  bytes = fixtures::ReadBytes(dir / "cut.ppm");
  // The cut falls in the last lines of pixels, less than one line of 1200 bytes from the end. The
  // header is intact, so the fault shows only after most of the page has been read.
  bytes.resize(bytes.size() - 1000);
  fixtures::WriteBytes(dir / "cut.ppm", bytes);
  run = RunDefringe(dir.path(), {"cut.ppm", "-o", "out/cut.ppm"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("defringe: cut.ppm: truncated file"), std::string::npos) << run.err;
  fixtures::WritePng(dir / "cut.png", [&] {
    fixtures::PngImage p;
    p.width = 400;
    p.height = 300;
    p.data = big.data;
    return p;
  }());
  bytes = fixtures::ReadBytes(dir / "cut.png");
  // Three quarters of the file leave the header and part of the compressed data, so decoding
  // starts and then fails. With four jobs the failure also has to end the run cleanly while lines
  // are still being worked on.
  bytes.resize(bytes.size() * 3 / 4);
  fixtures::WriteBytes(dir / "cut.png", bytes);
  run = RunDefringe(dir.path(), {"cut.png", "-o", "out/cut.png", "-j", "4"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(fs::is_empty(dir / "out"));

  // A folder that cannot be made (a file is in the way).
  fixtures::WriteBytes(dir / "blocker", {'x'});
  run = RunDefringe(dir.path(), {"in.tif", "-o", "blocker/x.tif"});
  EXPECT_EQ(run.status, 1);
  // The message names the folder that could not be made, so the text is checked only as far as
  // "blocker".
  EXPECT_EQ(run.err.rfind("defringe: blocker", 0), 0u) << run.err;
}

// Checks one filtered page three ways against each other: the pixels that differ between input and
// output, the bits set in the mask, and the counts in the report. The rule's mode is needed
// because the window values belong to it.
TEST(ProgramTest, ReportAndMaskDescribeTheCorrectedPixels) {
  ScratchDir dir;
  const TiffPage in = rgbTiff(1, 600);
  fixtures::WriteTiff(dir / "in.tif", {in});
  const auto run =
      RunDefringe(dir.path(), {"in.tif", "-o", "out.tif", "--report", "report.json", "--mask",
                               "mask.tif", "--compression", "none", "--mode", "rule"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto out = fixtures::ReadTiff(dir / "out.tif");
  const auto mask = fixtures::ReadTiff(dir / "mask.tif");
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(mask.size(), 1u);
  EXPECT_EQ(mask[0].bits, 1);
  EXPECT_EQ(mask[0].photometric, 0);  // min-is-white: a set bit is black
  EXPECT_FLOAT_EQ(mask[0].xres, 600.0f);
  std::uint64_t changed = 0;
  // Also stores the number of changed pixels in changed, which the report's counts are compared
  // with below.
  ASSERT_TRUE(fixtures::MaskMarksExactlyTheChangedPixels(in.data, out[0].data, mask[0].data, kWidth,
                                                         kHeight, &changed));
  ASSERT_GT(changed, 0u);

  const auto report = nlohmann::json::parse(fixtures::ReadBytes(dir / "report.json"));
  // at() throws when a key or an index is missing, so a field dropped from the report ends the
  // test here instead of reading as null.
  const auto& file = report.at("files").at(0);
  EXPECT_EQ(file.at("input"), "in.tif");
  EXPECT_EQ(file.at("output"), "out.tif");
  EXPECT_EQ(file.at("status"), "done");
  const auto& page = file.at("pages").at(0);
  EXPECT_EQ(page.at("width"), kWidth);
  EXPECT_EQ(page.at("height"), kHeight);
  EXPECT_EQ(page.at("dpi"), 600);
  EXPECT_EQ(page.at("dpiSource"), "file");
  EXPECT_EQ(page.at("window"), (nlohmann::json{{"size", "9x9"},
                                               {"sampleStep", 2},
                                               {"matchesNeeded", 5},
                                               {"maskSize", 9},
                                               {"incr", 2},
                                               {"hitThreshold", 5}}));
  // A 9x9 window needs 4 pixels on each side of its centre, so a border of 4 is not examined: 292
  // x 232 = 67744 pixels. The percentage below is taken of this number and not of the whole page.
  const std::size_t examined = (kWidth - 8) * (kHeight - 8);
  EXPECT_EQ(page.at("pixelsExamined"), examined);
  EXPECT_EQ(page.at("pixelsCorrected"), changed);
  EXPECT_DOUBLE_EQ(page.at("percentCorrected").get<double>(), 100.0 * changed / examined);
  EXPECT_GE(page.at("seconds").get<double>(), 0.0);
  const auto& summary = report.at("summary");
  EXPECT_EQ(summary.at("pixelsCorrected"), changed);
  EXPECT_EQ(summary.at("pages"), 1);
  // With a single page the time for the page lies within the wall time of the run. With several
  // pages at once the sum of the page times could be the larger one, so this comparison holds for
  // this run only.
  EXPECT_GE(summary.at("wallSeconds").get<double>(), summary.at("pageSeconds").get<double>());
  EXPECT_EQ(summary.at("pageSeconds"), summary.at("seconds"));

  // "-" is standard output; a failed file is in the report with its reason.
  const auto toStdout =
      RunDefringe(dir.path(), {"in.tif", "nothing.tif", "-d", "more", "--report", "-"});
  EXPECT_EQ(toStdout.status, 1);
  // The whole of standard output must parse as one JSON document, so no other text may be mixed in
  // when the report goes there.
  const auto second = nlohmann::json::parse(toStdout.out);
  EXPECT_EQ(second.at("files").at(0).at("status"), "done");
  EXPECT_EQ(second.at("files").at(1).at("status"), "failed");
  EXPECT_EQ(second.at("files").at(1).at("error"), "nothing.tif: No such file or directory");
  // Only what was written is listed as an output.
  EXPECT_EQ(second.at("files").at(0).at("output"), "more/in.tif");
  // The failed file must lack the key altogether; an empty string or the planned name would
  // suggest that something was written.
  EXPECT_FALSE(second.at("files").at(1).contains("output")) << second.at("files").at(1);
}

// -o - writes its one input's format when no --format names another, and
// never writes an image to a terminal.
TEST(ProgramTest, StandardOutputTakesTheInputsFormatButNoTerminal) {
  ScratchDir dir;
  fixtures::WriteTiff(dir / "in.tif", {rgbTiff(5, 300.0f)});
  fixtures::PngImage png;
  png.width = kWidth;
  png.height = kHeight;
  png.perMetre = 11811;
  png.data = fixtures::SampleRgb(kWidth, kHeight, 300);
  fixtures::WritePng(dir / "in.png", png);
  struct Case {
    std::vector<std::string> args;
    std::string viaFile;  // the same run with -o NAME
  };
  // The run to a named file comes first and gives the bytes to expect. file.png is used once more
  // after the loop, as the expected result for piped input.
  for (const Case& c :
       {Case{{"in.png", "-o", "-"}, "file.png"}, Case{{"in.tif", "-o", "-"}, "file.tif"}}) {
    const auto toFile = RunDefringe(dir.path(), {c.args[0], "-o", c.viaFile});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    const auto run = RunDefringe(dir.path(), c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::vector<unsigned char>(run.out.begin(), run.out.end()) ==
                fixtures::ReadBytes(dir / c.viaFile))
        << c.args[0];
  }
  // Standard input's format is told by its first bytes.
  const auto piped =
      RunDefringe(dir.path(), {"-", "-o", "-"}, "exec <'" + (dir / "in.png").string() + "'; ");
  // The text given as the last argument runs in the shell before the program and makes in.png its
  // standard input. Without a name there is no extension to go by, and the result must still equal
  // the PNG made from the named file.
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(std::vector<unsigned char>(piped.out.begin(), piped.out.end()) ==
              fixtures::ReadBytes(dir / "file.png"));

  // Standard output on a terminal: refused as a usage error, nothing written.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // The terminal's other end has to be granted and unlocked before it can be opened by name, and
  // the order of these calls follows from that. A system without pseudo-terminals skips the rest;
  // the checks above have run by then.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    GTEST_SKIP() << "no pseudo-terminal";
  }
  std::FILE* terminal = fdopen(master, "r");
  ASSERT_NE(terminal, nullptr);
  // The program's standard output must be the terminal itself, so the shell is called directly.
  // The exit status goes to a file through echo, which also makes the command as a whole succeed,
  // so a failure of std::system means the shell and not the program.
  const std::string command = "cd '" + dir.path().string() +
                              "' && '" FR_TEST_DEFRINGE "' in.png -o - >'" + ptsname(master) +
                              "' 2>err.txt; echo $? >status.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto status = fixtures::ReadBytes(dir / "status.txt");
  EXPECT_EQ(std::string(status.begin(), status.end()), "2\n");
  const auto err = fixtures::ReadBytes(dir / "err.txt");
  EXPECT_EQ(std::string(err.begin(), err.end()),
            "defringe: -o - would write an image to a terminal; redirect standard output to a "
            "file or a pipe\nRun 'defringe --help' for the options.\n");
  // The test expects nothing to arrive, and a blocking read could wait for it for ever. In
  // non-blocking mode the read returns at once with zero bytes.
  ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
  char byte;
  EXPECT_EQ(std::fread(&byte, 1, 1, terminal), 0u) << "something reached the terminal";
  // The stream took over the descriptor from fdopen, so this closes both and master needs no close
  // of its own.
  std::fclose(terminal);
}

// info walks folders as the main command does: their image files, with -r
// those of their sub-folders too, hidden ones left out either way.
TEST(ProgramTest, InfoDescendsIntoSubFoldersWithR) {
  ScratchDir dir;
  for (const char* name : {"scans/a.tif", "scans/more/b.tif", "scans/.hidden/c.tif"}) {
    fs::create_directories((dir / name).parent_path());
    fixtures::WriteTiff(dir / name, {rgbTiff(1, 300)});
  }
  // The three files hold the same page, so one line describes it wherever it is listed. The "none"
  // at its end is the compression.
  const std::string page = "  page 1: 300 x 240, RGB 8-bit, 300 pixels per inch, none\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  for (const Case& c :
       {Case{{"info", "scans"}, "scans/a.tif: TIFF, 1 page\n" + page},
        Case{{"info", "-r", "scans"},
             "scans/a.tif: TIFF, 1 page\n" + page + "scans/more/b.tif: TIFF, 1 page\n" + page}}) {
    const auto run = RunDefringe(dir.path(), c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole output is compared, so the hidden folder is covered as well: a line for c.tif
    // would break the match with or without -r.
    EXPECT_EQ(run.out, c.out) << c.args[1];
  }
}

TEST(ProgramTest, InfoAndSampleCommands) {
  ScratchDir dir;
  fixtures::WriteTiff(dir / "in.tif", {rgbTiff(5, 118.0f, 3), rgbTiff(1, 300)});
  auto run = RunDefringe(dir.path(), {"info", "in.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The resolution is shown in the file's own unit, with the DPI added when that unit is the
  // centimetre: 118 x 2.54 = 299.72, printed as 300. The two pages differ in unit and compression,
  // so a value carried over from the first page would show.
  EXPECT_EQ(run.out,
            "in.tif: TIFF, 2 pages\n"
            "  page 1: 300 x 240, RGB 8-bit, 118 pixels per centimetre (300 DPI), LZW\n"
            "  page 2: 300 x 240, RGB 8-bit, 300 pixels per inch, none\n");
  run = RunDefringe(dir.path(), {"info", "in.tif", "absent.png"});
  EXPECT_EQ(run.status, 1);
  // A missing file costs the exit status but not the rest of the command, and it is the only one
  // with a line on standard error.
  EXPECT_EQ(run.err, "defringe: absent.png: No such file or directory\n");

  run = RunDefringe(dir.path(), {"sample", "--demo", "demo", "--size", "300x200", "--dpi", "300"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name : {"sample.png", "cleaned.png", "mask.png", "before-after.png"}) {
    EXPECT_TRUE(fs::exists(dir / "demo" / name)) << name;
  }
  EXPECT_EQ(fixtures::ReadPng(dir / "demo/mask.png").depth, 1);
  run = RunDefringe(dir.path(), {"sample", "-o", "s.tif", "--size", "64x48"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto sample = fixtures::ReadTiff(dir / "s.tif");
  ASSERT_EQ(sample.size(), 1u);
  EXPECT_EQ(sample[0].width, 64u);
  // No --dpi was given for this run, so 300 is the resolution that the sample command writes by
  // default.
  EXPECT_FLOAT_EQ(sample[0].xres, 300.0f);
}

}  // namespace
