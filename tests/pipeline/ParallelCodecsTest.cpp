// ParallelCodecsTest.cpp: PNG and compressed TIFF pages written and read in
// chunks on the worker pool. Every file must read back, with the codec
// libraries themselves, to the lines that went in, and be byte for byte the
// same whatever the number of workers and chunks in flight.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "pipeline/PoolTasks.h"
#include "pipeline/WorkPool.h"
#include "testing/ImageFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::ScratchDir;
using fr::codecs::FileFormat;
using fr::codecs::PageInfo;
using fr::codecs::PixelMode;
using fr::codecs::WriteOptions;
using fr::pipeline::PoolTasks;
using fr::pipeline::WorkPool;

// Carries one page through the round trip: makePage fills it, writePage sends it to a codec, and
// readBack or readAll returns lines to compare with these. Lines are stored top to bottom without
// gaps, LineBytes each, in the page's own sense of 0, so a plain vector comparison decides whether
// the pixels survived.
struct Page {
  PageInfo info;
  std::vector<unsigned char> lines;
};

// Pages tall enough for several chunks of rows and a short last one, in
// every mode; bilevel lines end in fill bits.
Page makePage(PixelMode mode) {
  Page page;
  page.info.mode = mode;
  page.info.width = 301;
  // The heights make up for the different line sizes, so that each mode has a similar amount of
  // data to cut into chunks: 700 lines of 903 bytes are 632,100 bytes, 2000 of 301 are 602,000,
  // and 14000 of 38 are 532,000.
  page.info.height = mode == PixelMode::kRgb ? 700 : mode == PixelMode::kGray ? 2000 : 14000;
  page.info.minIsWhite = mode == PixelMode::kBilevel;
  page.info.resolution = {300.0, 300.0, fr::codecs::ResolutionUnit::kInch};
  const std::vector<unsigned char> rgb =
      fixtures::SampleRgb(page.info.width, page.info.height, 300, 7);
  const std::uint32_t w = page.info.width;
  if (mode == PixelMode::kRgb) {
    page.lines = rgb;
  } else if (mode == PixelMode::kGray) {
    // Starting at 1 and stepping by 3 takes the green sample of each pixel.
    for (std::size_t i = 1; i < rgb.size(); i += 3) page.lines.push_back(rgb[i]);
  } else {
    const std::size_t line = (w + 7) / 8;
    page.lines.assign(line * page.info.height, 0);
    for (std::uint32_t y = 0; y < page.info.height; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        // A dark green sample sets the bit, which is black because minIsWhite is on. The leftmost
        // pixel is the highest bit: x = 10 falls in byte 1 with 0x80 >> 2 = 0x20. The 3 fill bits
        // after pixel 300 keep the 0 from assign.
        if (rgb[(std::size_t{y} * w + x) * 3 + 1] < 128)
          page.lines[y * line + x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
      }
    }
  }
  return page;
}

// Writes `page` in batches of 7 lines, as a caller with odd strips would.
void writePage(const fs::path& path, FileFormat format, const Page& page,
               const WriteOptions& options) {
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  // ASSERT macros return from the function they stand in, so this helper has to be void, and a
  // failure here ends the helper, not the calling test.
  ASSERT_NE(file, nullptr);
  std::string note;
  std::string error;
  {
    // The block destroys the writer before the file it was given is closed.
    auto writer = fr::codecs::NewImageWriter(format, file, options);
    ASSERT_TRUE(writer->StartPage(page.info, &note, &error)) << error;
    const std::uint64_t line = fr::codecs::LineBytes(page.info.mode, page.info.width);
    for (std::uint32_t y = 0; y < page.info.height; y += 7) {
      // 2000 gray lines are 285 batches of 7 and a last one of 5. Without the minimum that last
      // batch would read past the end of page.lines.
      const std::uint32_t n = std::min<std::uint32_t>(7, page.info.height - y);
      ASSERT_TRUE(writer->WriteLines(page.lines.data() + y * line, n, &error)) << error;
    }
    ASSERT_TRUE(writer->FinishPage(&error)) << error;
    ASSERT_TRUE(writer->Finish(&error)) << error;
  }
  // Buffered bytes may reach the disk only at the close, so a failed write can first show here.
  ASSERT_EQ(std::fclose(file), 0);
}

// The page's lines as a library reads them from the file, in the page's
// own sense of 0 (PNG stores 0 as black).
std::vector<unsigned char> readBack(const fs::path& path, FileFormat format, const Page& page) {
  std::vector<unsigned char> lines;
  if (format == FileFormat::kPng) {
    fixtures::PngImage png = fixtures::ReadPng(path);
    lines = png.data;
    // The file has the opposite sense of 0, so the bits are flipped back. That also flips the fill
    // bits, which page.lines holds as 0. Each line's last byte, at 37, 75 and so on, keeps only
    // its top five bits, the ones that belong to pixels.
    if (page.info.minIsWhite) {
      for (unsigned char& b : lines) b = static_cast<unsigned char>(~b);
      const std::size_t line = (page.info.width + 7) / 8;
      for (std::size_t i = line - 1; i < lines.size(); i += line) lines[i] &= 0xF8;  // 301 % 8 = 5
    }
  } else {
    std::vector<fixtures::TiffPage> pages = fixtures::ReadTiff(path);
    // With any other number of pages the result stays empty, which can't equal the page's lines,
    // so the caller's comparison fails.
    if (pages.size() == 1) lines = pages[0].data;
  }
  return lines;
}

struct Encoding {
  const char* name;
  FileFormat format;
  std::uint16_t compression;  // TIFF
  std::uint16_t predictor;    // TIFF
  int pngLevel;
};

// AnUnfinishedPageFailsAndLeavesNoTaskBehind picks entries 1 and 4 by position, so a new row
// belongs at the end.
const Encoding kEncodings[] = {
    {"PNG level 1", FileFormat::kPng, 0, 0, 1},
    {"PNG level 6", FileFormat::kPng, 0, 0, 6},
    {"PNG level 0", FileFormat::kPng, 0, 0, 0},
    {"LZW", FileFormat::kTiff, fr::codecs::kTiffLzw, 1, -1},
    {"LZW with predictor", FileFormat::kTiff, fr::codecs::kTiffLzw, 2, -1},
    {"Deflate", FileFormat::kTiff, fr::codecs::kTiffDeflate, 1, -1},
    {"Deflate with predictor", FileFormat::kTiff, fr::codecs::kTiffDeflate, 2, -1},
    {"PackBits", FileFormat::kTiff, fr::codecs::kTiffPackBits, 1, -1},
};

TEST(ParallelCodecsTest, EveryWorkerCountWritesTheSameFileThatReadsBackToTheLines) {
  ScratchDir dir;
  WorkPool one(1);
  WorkPool four(4);
  // Each PoolTasks is declared after the pool it is built on, so it is destroyed before that pool.
  PoolTasks oneTasks(one);
  PoolTasks fourTasks(four);
  struct Run {
    const char* name;
    fr::codecs::TaskRunner* tasks;
    unsigned inFlight;
  };
  // The run without a pool comes first because its file becomes the reference for the others.
  const Run runs[] = {{"no pool", nullptr, 0},
                      {"1 worker", &oneTasks, 0},
                      {"4 workers", &fourTasks, 0},
                      {"4 workers, 1 chunk in flight", &fourTasks, 1}};
  for (PixelMode mode : {PixelMode::kRgb, PixelMode::kGray, PixelMode::kBilevel}) {
    Page page = makePage(mode);
    for (const Encoding& e : kEncodings) {
      // The predictor works on bytes of 8-bit samples only.
      if (mode == PixelMode::kBilevel && e.predictor == 2) continue;
      SCOPED_TRACE(std::string(e.name) + ", " + fr::codecs::ModeName(mode));
      // The predictor travels with the page's info, while the compression and the PNG level go
      // through the options. That is why page is not const here.
      page.info.tiffPredictor = e.predictor;
      std::vector<unsigned char> first;
      for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        WriteOptions options;
        options.tiffCompression = e.compression;
        options.pngLevel = e.pngLevel;
        options.tasks = run.tasks;
        options.chunksInFlight = run.inFlight;
        const fs::path path = dir / (std::string("out") + fr::codecs::DefaultExtension(e.format));
        writePage(path, e.format, page, options);
        // Every run of an encoding writes to the same path, so the bytes must be taken before the
        // next run overwrites them.
        const std::vector<unsigned char> bytes = fixtures::ReadBytes(path);
        // Only the first file is decoded. The later ones must match it byte for byte, and equal
        // bytes decode to equal lines.
        if (first.empty()) {
          first = bytes;
          EXPECT_TRUE(readBack(path, e.format, page) == page.lines) << "pixels differ";
        } else {
          EXPECT_TRUE(bytes == first) << "bytes differ";
        }
      }
    }
  }
}

TEST(ParallelCodecsTest, ChunkedWritersNameTheirChunkCost) {
  PageInfo a4;
  a4.width = 4960;
  a4.height = 7016;
  WriteOptions options;
  const std::uint64_t png = fr::codecs::WriteChunkBytes(FileFormat::kPng, a4, options);
  options.tiffCompression = fr::codecs::kTiffLzw;
  const std::uint64_t lzw = fr::codecs::WriteChunkBytes(FileFormat::kTiff, a4, options);
  // At least the chunk's own rows, far below the page.
  EXPECT_GT(png, 256u * 1024);
  EXPECT_LT(png, 8u << 20);
  EXPECT_GT(lzw, 512u * 1024);
  EXPECT_LT(lzw, 8u << 20);
  options.tiffCompression = fr::codecs::kTiffNone;
  // Uncompressed TIFF and JPEG report a cost of 0, so a caller must accept 0 as an answer and not
  // take it for a failure.
  EXPECT_EQ(fr::codecs::WriteChunkBytes(FileFormat::kTiff, a4, options), 0u);
  EXPECT_EQ(fr::codecs::WriteChunkBytes(FileFormat::kJpeg, a4, options), 0u);
}

TEST(ParallelCodecsTest, AnUnfinishedPageFailsAndLeavesNoTaskBehind) {
  ScratchDir dir;
  WorkPool pool(4);
  PoolTasks tasks(pool);
  const Page page = makePage(PixelMode::kRgb);
  for (const Encoding& e : {kEncodings[1], kEncodings[4]}) {
    SCOPED_TRACE(e.name);
    std::FILE* file = std::fopen((dir / "out").c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    WriteOptions options;
    options.tiffCompression = e.compression;
    options.tasks = &tasks;
    auto writer = fr::codecs::NewImageWriter(e.format, file, options);
    std::string note;
    std::string error;
    ASSERT_TRUE(writer->StartPage(page.info, &note, &error)) << error;
    // Most of the page, so chunks are in flight when it ends.
    ASSERT_TRUE(writer->WriteLines(page.lines.data(), page.info.height - 3, &error)) << error;
    // The page got 700 - 3 = 697 lines. The error must name both counts, so a caller can see how
    // much was missing.
    EXPECT_FALSE(writer->FinishPage(&error));
    EXPECT_NE(error.find("697 of its 700 lines"), std::string::npos) << error;
    // The failed finish doesn't reopen the page for more lines. Four would also be one too many:
    // 697 + 4 = 701.
    EXPECT_FALSE(writer->WriteLines(page.lines.data(), 4, &error));
    // The writer goes first, while its file is still open and the pool still runs, so chunks that
    // are in flight can be settled.
    writer.reset();
    std::fclose(file);
  }
}

}  // namespace

namespace {

// Reads every page of `path`, with `tasks` to decode ahead or without.
std::vector<std::vector<unsigned char>> readAll(const fs::path& path, fr::codecs::TaskRunner* tasks,
                                                std::string* error) {
  // Holds only pages that were read to their last line. On a failure the pages finished so far are
  // returned and error has the reason, so callers must check the number of pages before they index
  // into the result.
  std::vector<std::vector<unsigned char>> pages;
  auto reader = fr::codecs::OpenImage(path.string(), error);
  if (reader == nullptr) return pages;
  // Set before the first StartPage, so the first page can already be decoded ahead. A null runner
  // gives the plain reading that serves as the reference.
  reader->UseTasks(tasks);
  for (std::uint32_t i = 0; i < reader->PageCount(); ++i) {
    PageInfo info;
    if (!reader->StartPage(i, &info, error)) return pages;
    const std::uint64_t line = fr::codecs::LineBytes(info.mode, info.width);
    std::vector<unsigned char> lines(line * info.height);
    // A few lines at a time, as the tool's strips ask for them.
    for (std::uint32_t y = 0; y < info.height; y += 16) {
      // 700 lines are 43 requests of 16 and a last one of 12. These requests don't line up with
      // strips of 7 lines, so one request spans several strips.
      const std::uint32_t n = std::min<std::uint32_t>(16, info.height - y);
      if (!reader->ReadLines(lines.data() + y * line, n, error)) return pages;
    }
    pages.push_back(std::move(lines));
  }
  return pages;
}

TEST(ParallelCodecsTest, CompressedStripsDecodedAheadGiveTheSameLines) {
  ScratchDir dir;
  WorkPool pool(4);
  PoolTasks tasks(pool);
  const Page rgb = makePage(PixelMode::kRgb);
  const Page gray = makePage(PixelMode::kGray);
  auto stored = [](const Page& page, std::uint16_t compression, std::uint16_t photometric) {
    fixtures::TiffPage p;
    p.width = page.info.width;
    p.height = page.info.height;
    p.samples = page.info.mode == PixelMode::kRgb ? 3 : 1;
    p.bits = page.info.mode == PixelMode::kBilevel ? 1 : 8;
    p.photometric = photometric;
    p.compression = compression;
    p.data = page.lines;
    return p;
  };
  // Palette 4-bit: two pixels per byte, widened to RGB on reading.
  fixtures::TiffPage palette = stored(gray, fr::codecs::kTiffLzw, PHOTOMETRIC_PALETTE);
  palette.bits = 4;
  // Each row starts on a new byte, so the width is rounded up: (301 + 1) / 2 = 151 bytes, or
  // 302,000 for 2000 rows. The gray page has 602,000 bytes, so the copy below stays within it. Any
  // byte value will do, as both halves are indexes from 0 to 15.
  palette.data.assign((palette.width + 1) / 2 * palette.height, 0);
  for (std::size_t i = 0; i < palette.data.size(); ++i) palette.data[i] = gray.lines[i];
  // Sixteen colours need 16 entries each for red, green and blue, 48 in all. The largest, 47 *
  // 1000 = 47,000, fits in 16 bits.
  for (unsigned i = 0; i < 48; ++i)
    palette.colormap.push_back(static_cast<std::uint16_t>(i * 1000));

  auto tiled = [&stored](const Page& page, std::uint16_t compression) {
    fixtures::TiffPage p =
        stored(page, compression,
               page.info.mode == PixelMode::kRgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    // No page size here is a multiple of 64. Five tiles cover 320 of 301 pixels across, and 11
    // tiles cover 704 of 700 lines down, so the reader has to drop 19 columns and 4 rows of
    // padding.
    p.tile = 64;
    return p;
  };
  struct Case {
    const char* name;
    std::vector<fixtures::TiffPage> pages;  // written with libtiff, 7 lines per strip
  };
  const Case cases[] = {
      {"RGB LZW, two pages",
       {stored(rgb, fr::codecs::kTiffLzw, PHOTOMETRIC_RGB),
        stored(rgb, fr::codecs::kTiffDeflate, PHOTOMETRIC_RGB)}},
      {"gray PackBits", {stored(gray, fr::codecs::kTiffPackBits, PHOTOMETRIC_MINISBLACK)}},
      {"bilevel Deflate",
       {stored(makePage(PixelMode::kBilevel), fr::codecs::kTiffDeflate, PHOTOMETRIC_MINISWHITE)}},
      {"palette 4-bit LZW", {palette}},
      {"RGB LZW in tiles that overhang the right and bottom edges", {tiled(rgb, 5)}},
      {"gray Deflate in tiles", {tiled(gray, 8)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::WriteTiff(dir / "in.tif", c.pages);
    std::string error;
    const auto plain = readAll(dir / "in.tif", nullptr, &error);
    ASSERT_EQ(plain.size(), c.pages.size()) << error;
    const auto ahead = readAll(dir / "in.tif", &tasks, &error);
    ASSERT_EQ(ahead.size(), c.pages.size()) << error;
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_TRUE(ahead[i] == plain[i]);
    // Palette pages come back as RGB and can't be compared with the stored indexes. For the others
    // this check shows that the plain reading is right, so the two readings can't agree on the
    // same wrong lines.
    if (c.pages[0].photometric != PHOTOMETRIC_PALETTE) {
      EXPECT_TRUE(plain[0] == c.pages[0].data);
    }
  }

  // The predictor, in the strips that the tool's writer makes.
  for (std::uint16_t compression : {fr::codecs::kTiffLzw, fr::codecs::kTiffDeflate}) {
    // A copy, because the predictor is changed while rgb must stay as it is for the next
    // compression.
    Page page = rgb;
    page.info.tiffPredictor = 2;
    WriteOptions options;
    options.tiffCompression = compression;
    writePage(dir / "in.tif", FileFormat::kTiff, page, options);
    std::string error;
    const auto ahead = readAll(dir / "in.tif", &tasks, &error);
    ASSERT_EQ(ahead.size(), 1u) << error;
    EXPECT_TRUE(ahead[0] == page.lines);
  }
}

TEST(ParallelCodecsTest, ACorruptStripFailsTheReadAheadAsItFailsTheLineReader) {
  ScratchDir dir;
  WorkPool pool(4);
  PoolTasks tasks(pool);
  fixtures::TiffPage page;
  const Page rgb = makePage(PixelMode::kRgb);
  page.width = rgb.info.width;
  page.height = rgb.info.height;
  page.compression = fr::codecs::kTiffDeflate;
  page.data = rgb.lines;
  fixtures::WriteTiff(dir / "in.tif", {page});
  std::vector<unsigned char> bytes = fixtures::ReadBytes(dir / "in.tif");
  // Zeros in the middle of the strips: a stored block that lies about its length.
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), 2000, 0);
  fixtures::WriteBytes(dir / "in.tif", bytes);
  // The same damage goes through both readers, and both must give the same message. The casts give
  // the list one element type, which nullptr and a PoolTasks pointer don't share.
  for (fr::codecs::TaskRunner* runner : {static_cast<fr::codecs::TaskRunner*>(nullptr),
                                         static_cast<fr::codecs::TaskRunner*>(&tasks)}) {
    std::string error;
    EXPECT_TRUE(readAll(dir / "in.tif", runner, &error).empty());
    EXPECT_NE(error.find("corrupt or truncated TIFF"), std::string::npos) << error;
  }

  // The last strip declares more bytes than the file holds: the read-ahead
  // fails on it with a reason, checked before a buffer of that size is taken.
  fixtures::WriteTiff(dir / "in.tif", {page});
  // The file has just been written afresh, so the zeros from the first half are gone and the byte
  // count is the only damage.
  bytes = fixtures::ReadBytes(dir / "in.tif");
  auto u16 = [&bytes](std::size_t at) {
    return std::size_t{bytes[at]} | std::size_t{bytes[at + 1]} << 8;
  };
  // Shifts bind tighter than the bitwise or, so this is the low half plus the high half moved up
  // by 16 bits: the bytes 08 00 01 00 give 0x00010008 = 65,544.
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  ASSERT_EQ(bytes[0], 'I');  // little-endian classic TIFF, as libtiff writes here
  // Bytes 4 to 7 of the header hold the offset of the first directory. It begins with a 2-byte
  // number of entries, followed by 12-byte entries: tag at 0, type at 2, count at 4, value or
  // offset at 8.
  const std::size_t ifd = u32(4);
  for (std::size_t e = 0; e < u16(ifd); ++e) {
    const std::size_t entry = ifd + 2 + 12 * e;
    if (u16(entry) != TIFFTAG_STRIPBYTECOUNTS) continue;
    const std::size_t size = u16(entry + 2) == TIFF_SHORT ? 2 : 4;
    // The byte counts don't fit in the entry's 4-byte value field, so that field holds the offset
    // of their array. 700 lines in strips of 7 make 100 counts, and the last one starts 99 * 2 =
    // 198 bytes in when they are 2 bytes wide, or 396 when they are 4.
    const std::size_t last = u32(entry + 8) + size * (u32(entry + 4) - 1);
    // In little-endian order the last byte of a number is its highest, so setting it makes the
    // count large whatever the lower bytes hold.
    bytes[last + size - 1] = 0xFF;  // 65,280 bytes or more
  }
  fixtures::WriteBytes(dir / "in.tif", bytes);
  std::string error;
  // The strip data itself is intact, so only the check of the declared size against the file can
  // fail this page.
  EXPECT_TRUE(readAll(dir / "in.tif", &tasks, &error).empty());
  EXPECT_NE(error.find("corrupt or truncated TIFF"), std::string::npos) << error;
}

}  // namespace
