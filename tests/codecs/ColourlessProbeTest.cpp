// Which pages the header probe calls colourless: those that cannot carry a
// colour fringe, which the tool then copies though the reader refuses them,
// and only when the file is sound.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"
#include "testing/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using fixtures::ScratchDir;

// The PNM cases below spell this size out in their headers and byte counts, so a change here has
// to be made there too.
constexpr std::uint32_t kWidth = 40;
constexpr std::uint32_t kHeight = 30;

// A PNG of one value in every sample, and `alpha` in its alpha samples.
void writePng(const fs::path& path, int colourType, int depth, std::vector<unsigned char> palette,
              unsigned char alpha = 255) {
  fixtures::PngImage png;
  png.width = kWidth;
  png.height = kHeight;
  png.colourType = colourType;
  png.depth = depth;
  png.palette = std::move(palette);
  // Samples per pixel by PNG colour type: one for gray (0) and palette (3), two for gray with
  // alpha (4), three for RGB (2), four for RGBA (6).
  const std::size_t samples = colourType == 0 || colourType == 3 ? 1
                              : colourType == 4                  ? 2
                              : colourType == 2                  ? 3
                                                                 : 4;
  const std::size_t bytes = samples * static_cast<std::size_t>(depth == 16 ? 2 : 1);
  // The fill value 1 is also a palette index, so in palette pages each pixel shows the second
  // entry.
  png.data.assign(std::size_t{kWidth} * kHeight * bytes, 1);
  if (colourType == 4 || colourType == 6) {
    // Alpha is the pixel's last sample. At 16 bits only its last byte is replaced and the first
    // stays 1, so 100 gives 0x0164: still not opaque.
    for (std::size_t i = bytes - 1; i < png.data.size(); i += bytes) png.data[i] = alpha;
  }
  fixtures::WritePng(path, png);
}

void writeTiff(const fs::path& path, std::uint16_t photometric, std::uint16_t samples,
               std::uint16_t bits) {
  fixtures::TiffPage page;
  page.width = kWidth;
  page.height = kHeight;
  page.photometric = photometric;
  page.samples = samples;
  page.bits = bits;
  // Multiplies before dividing by 8: 40 * 30 * 1 * 16 / 8 is 2400 bytes.
  page.data.assign(std::size_t{kWidth} * kHeight * samples * bits / 8, 7);
  fixtures::WriteTiff(path, {page});
}

void writePnm(const fs::path& path, const std::string& header, std::size_t pixelBytes) {
  // Header and pixel count are independent, so a case can write fewer bytes than its header
  // promises.
  std::vector<unsigned char> bytes(header.begin(), header.end());
  bytes.resize(bytes.size() + pixelBytes, 3);
  fixtures::WriteBytes(path, bytes);
}

// The file less its last `bytes` bytes.
void cut(const fs::path& path, std::size_t bytes) {
  std::vector<unsigned char> all = fixtures::ReadBytes(path);
  // `bytes` must not exceed the file's size, or the unsigned subtraction wraps to a huge length.
  all.resize(all.size() - bytes);
  fixtures::WriteBytes(path, all);
}

TEST(ColourlessProbeTest, OnlyPagesWithoutColourInSoundFiles) {
  // `name` is also the name of the file written. `write` is a std::function because two cases
  // capture pgm16.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;
    bool colourless;
  };
  // A maximum above 255 means two bytes per sample, hence the 40 * 30 * 2 bytes of the sound file.
  const std::string pgm16 = "P5\n40 30\n65535\n";
  // clear.png and see-through.png differ only in alpha, 0 against 1. RGBA counts as colourless
  // when nothing of it can be seen; a trace of opacity is enough to lose that, even with equal
  // colour samples.
  const Case cases[] = {
      {"gray16.png", [](const fs::path& p) { writePng(p, 0, 16, {}); }, true},
      {"gray-alpha.png", [](const fs::path& p) { writePng(p, 4, 8, {}, 100); }, true},
      {"gray-alpha16.png", [](const fs::path& p) { writePng(p, 4, 16, {}, 100); }, true},
      {"gray-palette.png",
       [](const fs::path& p) {
         writePng(p, 3, 8, {0, 0, 0, 9, 9, 9});
       },
       true},
      {"colour-palette.png",
       [](const fs::path& p) {
         // One step of blue in the second entry separates this from the gray palette, so near-gray
         // counts as colour.
         writePng(p, 3, 8, {0, 0, 0, 9, 9, 8});
       },
       false},
      {"clear.png", [](const fs::path& p) { writePng(p, 6, 8, {}, 0); }, true},
      {"see-through.png", [](const fs::path& p) { writePng(p, 6, 8, {}, 1); }, false},
      {"rgb16.png", [](const fs::path& p) { writePng(p, 2, 16, {}); }, false},
      {"gray16-cut.png",
       [](const fs::path& p) {
         // 20 bytes take the closing IEND chunk, which is 12 long, and the end of the chunk before
         // it.
         writePng(p, 0, 16, {});
         cut(p, 20);
       },
       false},
      {"gray16.tif", [](const fs::path& p) { writeTiff(p, 1, 1, 16); }, true},
      {"gray32.tif", [](const fs::path& p) { writeTiff(p, 1, 1, 32); }, true},
      {"rgb16.tif", [](const fs::path& p) { writeTiff(p, 2, 3, 16); }, false},
      {"gray16.pgm", [&](const fs::path& p) { writePnm(p, pgm16, 40 * 30 * 2); }, true},
      {"gray16-cut.pgm", [&](const fs::path& p) { writePnm(p, pgm16, 40 * 30 * 2 - 1); }, false},
      {"gray12.pgm", [](const fs::path& p) { writePnm(p, "P5\n40 30\n4095\n", 40 * 30 * 2); },
       true},
      {"rgb16.ppm", [](const fs::path& p) { writePnm(p, "P6\n40 30\n65535\n", 40 * 30 * 6); },
       false},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write(dir / c.name);
    fr::codecs::ImageProbe probe;
    std::string error;
    // The probe must succeed for the cut files too: damage shows as colourless being false, not as
    // an error.
    ASSERT_TRUE(fr::codecs::ProbeImage((dir / c.name).string(), &probe, &error)) << error;
    // Fatal, because the checks below index the first page.
    ASSERT_EQ(probe.pages.size(), 1u);
    EXPECT_EQ(probe.pages[0].colourless, c.colourless) << probe.storedAs;
    EXPECT_EQ(probe.pages[0].width, kWidth);
  }
}

}  // namespace
