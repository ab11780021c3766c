// The JPEG 2000 reader and writer in process: pages coded in each way read
// back with the same coding and, when reversible, the same samples; the
// boxes beside the codestream; the copy of an unchanged input; refusals
// and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/Formats.h"
#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"
#include "testing/ScratchDir.h"

namespace {

namespace codecs = fr::codecs;
using codecs::FileFormat;
using codecs::PixelMode;
using Coding = codecs::Metadata::Jp2Coding;
using fixtures::ScratchDir;

// Smooth samples with an edge and some texture: a scan's, compressible
// but not trivially.
std::vector<unsigned char> sampleLines(PixelMode mode, std::uint32_t width, std::uint32_t height) {
  // Every mode but kGray is taken as three components, which fits the three modes these tests use.
  const unsigned comps = mode == PixelMode::kGray ? 1 : 3;
  const unsigned bytes = mode == PixelMode::kRgb16 ? 2 : 1;
  std::vector<unsigned char> lines(std::size_t{width} * height * comps * bytes);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < comps; ++c) {
        // For example, at x = 160, y = 10, c = 1 in a page 301 wide: 320 + 20 + 0 + 90 = 430,
        // which wraps to 174. The wrap adds further edges, and the factor c + 1 keeps the
        // components from being equal.
        const unsigned v =
            (x * (c + 1) + y * 2 + ((x / 7 + y / 5) % 3) * 20 + (x > width / 2 ? 90 : 0)) % 256;
        if (bytes == 2) {
          // v * 257 repeats the byte in both halves, and x % 13 then changes the low half, so a
          // coder that kept only 8 bits would not give the samples back. A sum above 65535 wraps
          // in the cast, which is harmless in test data.
          const auto s = static_cast<std::uint16_t>(v * 257 + x % 13);
          std::memcpy(&lines[i], &s, 2);
          i += 2;
        } else {
          lines[i++] = static_cast<unsigned char>(v);
        }
      }
    }
  }
  return lines;
}

// Resolution, profile and metadata keep their defaults; a test sets the ones it is about.
codecs::PageInfo pageOf(PixelMode mode, std::uint32_t width, std::uint32_t height) {
  codecs::PageInfo info;
  info.width = width;
  info.height = height;
  info.mode = mode;
  return info;
}

// Writes one page and returns whether every step succeeded, with the reason in error if a writer
// step failed. The lines must hold exactly info.height rows, and the height must not be zero,
// since the row size is found by division.
bool writeFile(const std::string& path, const codecs::PageInfo& info,
               const std::vector<unsigned char>& lines, const codecs::WriteOptions& options,
               bool unchanged, std::string* error, bool* copied = nullptr) {
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (file == nullptr) {
    *error = "cannot create " + path;
    return false;
  }
  std::unique_ptr<codecs::ImageWriter> writer =
      codecs::NewImageWriter(FileFormat::kJp2, file, options);
  std::string note;
  bool ok = writer != nullptr && writer->StartPage(info, &note, error);
  // In two calls, so that a row of tiles is completed across them.
  const std::uint32_t first = info.height / 3;
  // With 170 rows the first call gives 56 and the second 114, so the first row of 64-line tiles
  // gets its last 8 lines from the second call.
  const std::size_t lineBytes = lines.size() / info.height;
  ok = ok && writer->WriteLines(lines.data(), first, error) &&
       writer->WriteLines(lines.data() + first * lineBytes, info.height - first, error) &&
       writer->FinishPage(error);
  // The writer has to be told before Finish, the step after which CopiedSource is asked.
  if (ok && unchanged) writer->SourceUnchanged();
  ok = ok && writer->Finish(error);
  // When ok is false the writer may be null, so ok has to be tested first.
  if (copied != nullptr) *copied = ok && writer->CopiedSource();
  std::fclose(file);
  return ok;
}

// An empty error means the whole page was read. After a failure, info and lines hold whatever was
// reached before it.
struct Read {
  codecs::PageInfo info;
  std::vector<unsigned char> lines;
  std::string error;
};

Read readFile(const std::string& path, bool acceptRgb16 = true) {
  Read r;
  std::unique_ptr<codecs::ImageReader> reader = codecs::OpenImage(path, &r.error, acceptRgb16);
  if (reader == nullptr) return r;
  if (reader->Format() != FileFormat::kJp2) {
    // A bare codestream must be reported as kJp2 as well, since one of the codings below is
    // written without the boxes.
    r.error = "not read as JPEG 2000";
    return r;
  }
  if (!reader->StartPage(0, &r.info, &r.error)) return r;
  r.lines.resize(codecs::LineBytes(r.info.mode, r.info.width) * r.info.height);
  // In uneven pieces, across the rows of tiles.
  std::uint32_t row = 0;
  const std::size_t lineBytes = codecs::LineBytes(r.info.mode, r.info.width);
  while (row < r.info.height) {
    // For 170 rows the pieces are four of 37 and one of 22. With 64-line tiles the second piece,
    // rows 37 to 73, takes lines from two rows of tiles.
    const std::uint32_t n = std::min<std::uint32_t>(37, r.info.height - row);
    if (!reader->ReadLines(r.lines.data() + row * lineBytes, n, &r.error)) return r;
    row += n;
  }
  return r;
}

TEST(Jp2Test, EachCodingIsReadBackAsWritten) {
  struct Case {
    const char* name;
    PixelMode mode;
    std::uint32_t width, height;
    Coding coding;
  };
  auto coding = [](bool reversible, std::uint32_t tile, int resolutions, int block, int order,
                   int layers, bool codestream, double ratio) {
    Coding c;
    c.present = true;
    c.reversible = reversible;
    // A tile size of 0 stands for one tile over the whole page, and the reader is expected to
    // report it as 0 again, not as the page's size.
    c.tileWidth = c.tileHeight = tile;
    c.resolutions = resolutions;
    c.codeBlockWidth = c.codeBlockHeight = block;
    c.progression = order;
    c.layers = layers;
    c.codestream = codestream;
    c.ratio = ratio;
    return c;
  };
  // The tile sizes leave partial tiles at the edges: 301 x 170 in tiles of 64 gives 5 columns and
  // 3 rows, the last ones 45 wide and 42 high. Only the lossy case asks for a ratio; the others
  // pass 0.
  const Case cases[] = {
      {"lossless, one tile", PixelMode::kRgb, 301, 170, coding(true, 0, 6, 64, 0, 1, false, 0)},
      {"lossless, tiles that do not divide the page", PixelMode::kRgb, 301, 170,
       coding(true, 64, 4, 32, 2, 1, false, 0)},
      {"lossless gray codestream", PixelMode::kGray, 200, 99,
       coding(true, 0, 3, 16, 4, 1, true, 0)},
      {"lossless 16-bit RGB, tiled", PixelMode::kRgb16, 150, 130,
       coding(true, 100, 5, 64, 1, 1, false, 0)},
      {"lossy 9/7 in three layers", PixelMode::kRgb, 256, 256,
       coding(false, 128, 5, 64, 2, 3, false, 12.0)},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    codecs::PageInfo info = pageOf(c.mode, c.width, c.height);
    info.metadata.jp2 = c.coding;
    const std::vector<unsigned char> lines = sampleLines(c.mode, c.width, c.height);
    const std::string path = (dir.path() / "page.jp2").string();
    std::string error;
    ASSERT_TRUE(writeFile(path, info, lines, {}, false, &error)) << error;
    const Read back = readFile(path);
    ASSERT_TRUE(back.error.empty()) << back.error;
    const Coding& got = back.info.metadata.jp2;
    EXPECT_EQ(back.info.mode, c.mode);
    EXPECT_EQ(got.codestream, c.coding.codestream);
    EXPECT_EQ(got.reversible, c.coding.reversible);
    EXPECT_EQ(got.tileWidth, c.coding.tileWidth);
    EXPECT_EQ(got.tileHeight, c.coding.tileHeight);
    EXPECT_EQ(got.resolutions, c.coding.resolutions);
    EXPECT_EQ(got.codeBlockWidth, c.coding.codeBlockWidth);
    EXPECT_EQ(got.progression, c.coding.progression);
    EXPECT_EQ(got.layers, c.coding.layers);
    ASSERT_EQ(back.lines.size(), lines.size());
    // Only reversible coding promises the same samples. The lossy page is held to its size
    // instead: a ratio of 12 may come back as 10.8 to 13.2.
    if (c.coding.reversible) {
      EXPECT_EQ(back.lines, lines);
    } else {
      // Coded at the ratio asked, within a tenth.
      EXPECT_NEAR(got.ratio, c.coding.ratio, c.coding.ratio / 10);
    }
  }
}

TEST(Jp2Test, ResolutionProfileAndXmpAreCarried) {
  ScratchDir dir;
  struct Case {
    codecs::Resolution given;
    // The expected x only; y is worked out from the given value in the loop, as one case has
    // different axes.
    double dpi;
  };
  // The unequal pair would expose swapped axes, and 72.5 would fail if it were rounded to a whole
  // number per inch.
  const Case cases[] = {
      {{300, 300, codecs::ResolutionUnit::kInch}, 300},
      {{600, 1200, codecs::ResolutionUnit::kInch}, 600},
      {{118.11, 118.11, codecs::ResolutionUnit::kCentimeter}, 300},
      {{72.5, 72.5, codecs::ResolutionUnit::kInch}, 72.5},
  };
  for (const Case& c : cases) {
    codecs::PageInfo info = pageOf(PixelMode::kRgb, 40, 30);
    info.resolution = c.given;
    info.iccProfile = fixtures::RgbIccProfile();
    info.metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><scanner/></x:xmpmeta>";
    const std::string path = (dir.path() / "page.jp2").string();
    std::string error;
    ASSERT_TRUE(writeFile(path, info, sampleLines(PixelMode::kRgb, 40, 30), {}, false, &error))
        << error;
    const Read back = readFile(path);
    ASSERT_TRUE(back.error.empty()) << back.error;
    // The reader gives inches whatever unit was written, so the centimetre case comes back as
    // 118.11 * 2.54 = 299.9994, within the tolerance of 300.
    EXPECT_EQ(back.info.resolution.unit, codecs::ResolutionUnit::kInch);
    EXPECT_NEAR(back.info.resolution.x, c.dpi, 0.01);
    const double y = c.given.y * (c.given.unit == codecs::ResolutionUnit::kCentimeter ? 2.54 : 1);
    EXPECT_NEAR(back.info.resolution.y, y, 0.01);
    EXPECT_EQ(back.info.iccProfile, info.iccProfile);
    EXPECT_EQ(back.info.metadata.xmp, info.metadata.xmp);
  }
}

TEST(Jp2Test, AnUnchangedInputIsCopiedByteForByte) {
  ScratchDir dir;
  codecs::PageInfo info = pageOf(PixelMode::kRgb, 90, 60);
  info.metadata.jp2.present = true;
  info.metadata.jp2.tileWidth = info.metadata.jp2.tileHeight = 32;
  const std::vector<unsigned char> lines = sampleLines(PixelMode::kRgb, 90, 60);
  const std::string input = (dir.path() / "in.jp2").string();
  std::string error;
  ASSERT_TRUE(writeFile(input, info, lines, {}, false, &error)) << error;
  // The page written again carries a resolution, so its own coding
  // differs from the input in its boxes.
  codecs::WriteOptions options;
  // Naming the source only makes a copy possible. The loop runs with and without SourceUnchanged
  // to show that the copy also depends on that call.
  options.source.format = FileFormat::kJp2;
  options.source.path = input;
  info.resolution = {300, 300, codecs::ResolutionUnit::kInch};
  for (const bool unchanged : {true, false}) {
    SCOPED_TRACE(unchanged ? "unchanged" : "changed");
    const std::string output = (dir.path() / "out.jp2").string();
    bool copied = false;
    ASSERT_TRUE(writeFile(output, info, lines, options, unchanged, &error, &copied)) << error;
    EXPECT_EQ(copied, unchanged);
    // A copy takes the input file whole, so the resolution set above is not in it; the page coded
    // anew has it and must differ.
    EXPECT_EQ(fixtures::ReadBytes(output) == fixtures::ReadBytes(input), unchanged);
  }
}

TEST(Jp2Test, PagesThatCannotBeFilteredAndDamagedFilesAreRefused) {
  ScratchDir dir;
  std::string error;
  // 16-bit RGB for a reader that does not take it.
  const codecs::PageInfo page16 = pageOf(PixelMode::kRgb16, 20, 20);
  const std::string rgb16 = (dir.path() / "rgb16.jp2").string();
  ASSERT_TRUE(writeFile(rgb16, page16, sampleLines(PixelMode::kRgb16, 20, 20), {}, false, &error));
  EXPECT_EQ(readFile(rgb16, false).error, "16 bits per sample are not supported");
  // The same file reads without error once 16-bit RGB is accepted, so the refusal above comes from
  // the flag and not from a bad file.
  EXPECT_TRUE(readFile(rgb16, true).error.empty());

  // A tiled page cut short: its lines fail with a reason, never a crash.
  codecs::PageInfo info = pageOf(PixelMode::kRgb, 200, 200);
  info.metadata.jp2.present = true;
  // 200 pixels in tiles of 64 make 4 x 4 tiles, the last ones 8 wide or high, so the cuts below
  // can fall in different tiles.
  info.metadata.jp2.tileWidth = info.metadata.jp2.tileHeight = 64;
  const std::string whole = (dir.path() / "whole.jp2").string();
  ASSERT_TRUE(writeFile(whole, info, sampleLines(PixelMode::kRgb, 200, 200), {}, false, &error));
  std::vector<unsigned char> bytes = fixtures::ReadBytes(whole);
  // The cuts run from almost nothing kept to only the tail lost. readFile returns the error of
  // whichever step fails first, so the test does not fix whether opening, starting or reading the
  // page reports it.
  for (const double keep : {0.02, 0.3, 0.6, 0.95}) {
    SCOPED_TRACE(keep);
    const std::string cut = (dir.path() / "cut.jp2").string();
    fixtures::WriteBytes(
        cut, std::vector<unsigned char>(
                 bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * keep)));
    EXPECT_FALSE(readFile(cut).error.empty());
  }
  // Garbage after a valid signature.
  std::vector<unsigned char> garbage(bytes.begin(), bytes.begin() + 12);
  // The first 12 bytes, the length of the JP2 signature box, stay as they were and 388 filler
  // bytes follow, so the failure has to come from what stands after the signature.
  garbage.resize(400, 0x5A);
  const std::string bad = (dir.path() / "bad.jp2").string();
  fixtures::WriteBytes(bad, garbage);
  EXPECT_FALSE(readFile(bad).error.empty());
}

}  // namespace
