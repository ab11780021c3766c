// The PNG writer's rows: the filter each row gets against the plain rule
// (least sum of the filtered bytes taken as signed, the earlier filter on a
// tie), and pages whose chunks of noise and of plain paper are compressed
// with different strategies coming back whole from one valid stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "codecs/png/PngChunks.h"
#include "testing/ScratchDir.h"

namespace {

namespace codecs = fr::codecs;
using codecs::PixelMode;
using fixtures::ScratchDir;

// Filter f of the byte at i, written out from the PNG rules.
unsigned char plainFiltered(int f, const std::vector<unsigned char>& row,
                            const std::vector<unsigned char>& prior, std::size_t i, unsigned bpp) {
  const int a = i >= bpp ? row[i - bpp] : 0;
  const int b = prior[i];
  const int c = i >= bpp ? prior[i - bpp] : 0;
  int predicted = 0;
  if (f == 1) predicted = a;
  if (f == 2) predicted = b;
  if (f == 3) predicted = (a + b) / 2;
  if (f == 4) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  }
  return static_cast<unsigned char>(row[i] - predicted);
}

std::vector<unsigned char> plainFilterRow(const std::vector<unsigned char>& row,
                                          const std::vector<unsigned char>& prior, unsigned bpp) {
  std::vector<unsigned char> best;
  std::uint64_t least = 0;
  for (int f = 0; f < 5; ++f) {
    std::vector<unsigned char> out{static_cast<unsigned char>(f)};
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
      out.push_back(plainFiltered(f, row, prior, i, bpp));
      sum +=
          static_cast<unsigned>(std::abs(static_cast<int>(static_cast<signed char>(out.back()))));
    }
    if (best.empty() || sum < least) best = out, least = sum;
  }
  return best;
}

TEST(PngChunksTest, EachRowGetsTheFilterOfLeastSignedSum) {
  struct Case {
    const char* name;
    unsigned bpp;
    std::size_t bytes;
  };
  // Rows shorter than a pixel, one pixel, and long ones, of every unit.
  const Case cases[] = {{"gray", 1, 1},   {"gray", 1, 257},     {"gray+alpha", 2, 3},
                        {"rgb", 3, 2},    {"rgb", 3, 3},        {"rgb", 3, 3 * 301},
                        {"rgba", 4, 404}, {"rgb16", 6, 6 * 97}, {"rgba16", 8, 8 * 33}};
  std::mt19937 random(7);
  for (const Case& c : cases) {
    // Noise, a smooth ramp, flat rows, and bytes at the signed edges (127,
    // 128, 129 apart), each against a row above of each kind.
    std::vector<std::vector<unsigned char>> rows(5, std::vector<unsigned char>(c.bytes));
    for (std::size_t i = 0; i < c.bytes; ++i) {
      rows[0][i] = static_cast<unsigned char>(random());
      rows[1][i] = static_cast<unsigned char>(i / c.bpp);
      rows[2][i] = 200;
      rows[3][i] = static_cast<unsigned char>(i % 2 == 0 ? 0 : 128 + (i / 2) % 3 - 1);
      rows[4][i] = static_cast<unsigned char>(random() % 7 + 120);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t p = 0; p < rows.size(); ++p) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes) + " bytes, row " +
                     std::to_string(r) + " under " + std::to_string(p));
        codecs::PngRows layout;
        layout.rowBytes = c.bytes;
        layout.pixelBytes = c.bpp;
        std::vector<unsigned char> out(c.bytes + 1);
        codecs::FilterRow(layout, rows[r].data(), rows[p].data(), out.data());
        EXPECT_EQ(out, plainFilterRow(rows[r], rows[p], c.bpp));
      }
    }
  }
}

TEST(PngChunksTest, PagesOfNoiseAndPaperComeBackWhole) {
  // 700 RGB pixels: about 120 rows a chunk, so bands of 50, 150 and 300
  // rows make chunks of noise, of paper and of both, for every level.
  const std::uint32_t width = 700;
  const std::size_t line = codecs::LineBytes(PixelMode::kRgb, width);
  ScratchDir dir;
  std::mt19937 random(11);
  for (std::uint32_t band : {50u, 150u, 300u}) {
    const std::uint32_t height = 4 * band + 7;
    std::vector<unsigned char> lines(line * height, 230);
    for (std::uint32_t y = 0; y < height; ++y) {
      if ((y / band) % 2 == 1) continue;
      for (std::size_t i = 0; i < line; ++i) {
        lines[y * line + i] = static_cast<unsigned char>(random());
      }
    }
    for (int level : {0, 1, 6, 9}) {
      SCOPED_TRACE("bands of " + std::to_string(band) + " rows, level " + std::to_string(level));
      codecs::PageInfo info;
      info.width = width;
      info.height = height;
      info.mode = PixelMode::kRgb;
      codecs::WriteOptions options;
      options.pngLevel = level;
      const std::string path = (dir / "page.png").string();
      std::FILE* file = std::fopen(path.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::unique_ptr<codecs::ImageWriter> writer =
          codecs::NewImageWriter(codecs::FileFormat::kPng, file, options);
      std::string note, error;
      const bool written = writer->StartPage(info, &note, &error) &&
                           writer->WriteLines(lines.data(), height, &error) &&
                           writer->FinishPage(&error) && writer->Finish(&error);
      writer.reset();
      std::fclose(file);
      ASSERT_TRUE(written) << error;

      std::unique_ptr<codecs::ImageReader> reader = codecs::OpenImage(path, &error, true);
      ASSERT_NE(reader, nullptr) << error;
      codecs::PageInfo read;
      ASSERT_TRUE(reader->StartPage(0, &read, &error)) << error;
      std::vector<unsigned char> back(lines.size());
      ASSERT_TRUE(reader->ReadLines(back.data(), height, &error)) << error;
      EXPECT_EQ(back, lines);
    }
  }
}

}  // namespace
