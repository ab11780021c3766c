// The tool's output for files in which nothing changes: the input itself,
// byte for byte, in its own format, layout and palette; an input replaced
// in place is then left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/ImageFixtures.h"
#include "testing/ScratchDir.h"

namespace {
namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;

constexpr std::uint32_t kWidth = 120;
constexpr std::uint32_t kHeight = 90;

// A palette page of one smooth colour: nothing to correct.
void writePalettePng(const fs::path& path) {
  fixtures::PngImage png;
  png.width = kWidth;
  png.height = kHeight;
  png.colourType = 3;
  png.perMetre = 11811;
  png.palette = {230, 220, 200, 10, 20, 30};
  png.data.assign(std::size_t{kWidth} * kHeight, 0);
  fixtures::WritePng(path, png);
}

std::vector<unsigned char> plainRgb() {
  std::vector<unsigned char> rgb(std::size_t{kWidth} * kHeight * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 230, rgb[i + 1] = 220, rgb[i + 2] = 200;
  return rgb;
}

// An RGB TIFF of the plain colour in `compression`, tiled when `tile`.
void writePlainTiff(const fs::path& path, std::uint16_t compression, std::uint32_t tile) {
  fixtures::TiffPage page;
  page.width = kWidth;
  page.height = kHeight;
  page.compression = compression;
  page.tile = tile;
  page.xres = page.yres = 300.0f;
  page.data = plainRgb();
  fixtures::WriteTiff(path, {page});
}

void writeGrayPng(const fs::path& path) {
  fixtures::PngImage png;
  png.width = kWidth;
  png.height = kHeight;
  png.colourType = 0;
  png.perMetre = 11811;
  png.data.assign(std::size_t{kWidth} * kHeight, 128);
  fixtures::WritePng(path, png);
}

// The unchanged inputs of every format, made in `dir`.
std::vector<std::string> writeUnchangedInputs(const fs::path& dir) {
  writePalettePng(dir / "palette.png");
  writeGrayPng(dir / "gray.png");
  writePlainTiff(dir / "deflate.tif", 8, 0);
  writePlainTiff(dir / "tiled.tif", 5, 16);
  fixtures::WritePpm(dir / "plain.ppm", kWidth, kHeight, plainRgb());
  return {"palette.png", "gray.png", "deflate.tif", "tiled.tif", "plain.ppm"};
}

std::string notesOf(const fs::path& report) {
  return nlohmann::json::parse(fixtures::ReadBytes(report))["files"][0]["notes"].dump();
}

TEST(PassThroughTest, AnUnchangedFileIsCopiedByteForByteInEitherMode) {
  ScratchDir dir;
  for (const std::string& name : writeUnchangedInputs(dir.path())) {
    for (const char* mode : {"realign", "rule"}) {
      const std::string out = std::string("out-") + mode + "-" + name;
      const auto run = RunDefringe(
          dir.path(), {name, "-o", out, "--mode", mode, "--dpi", "300", "--report", out + ".json"});
      ASSERT_EQ(run.status, 0) << name << " " << mode << ": " << run.err;
      EXPECT_EQ(run.err.find("copied"), std::string::npos) << "said without -v: " << run.err;
      EXPECT_TRUE(fixtures::ReadBytes(dir / out) == fixtures::ReadBytes(dir / name))
          << name << " " << mode;
      EXPECT_NE(notesOf(dir / (out + ".json")).find("copied byte for byte"), std::string::npos)
          << name;
    }
    const auto verbose = RunDefringe(dir.path(), {name, "-o", "v-" + name, "-v"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("copied byte for byte"), std::string::npos) << verbose.err;
  }
  // Standard input to standard output as well.
  const auto piped = RunDefringe(dir.path(), {"-", "-o", "-", "--format", "png"},
                                 "exec <'" + (dir / "palette.png").string() + "'; ");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(std::vector<unsigned char>(piped.out.begin(), piped.out.end()) ==
              fixtures::ReadBytes(dir / "palette.png"));
}

// What asks for new bytes: a changed pixel, another format, an option that
// changes the file. The palette PNG alone is expanded to RGB when it is
// encoded, so any such output differs from its input.
TEST(PassThroughTest, AChangeAskedForOrMadeIsWrittenNotCopied) {
  ScratchDir dir;
  writePalettePng(dir / "palette.png");
  writePlainTiff(dir / "lzw.tif", 5, 0);
  fixtures::PngImage scan;
  scan.width = 200;
  scan.height = 160;
  scan.perMetre = 11811;
  scan.data = fixtures::SampleRgb(scan.width, scan.height, 300);
  fixtures::WritePng(dir / "scan.png", scan);
  struct Case {
    std::vector<std::string> args;  // the output is out.<input's extension> unless named
    std::string input;
  };
  const Case cases[] = {
      {{"--set-dpi", "200"}, "palette.png"},
      {{"--png-level", "9"}, "palette.png"},
      {{"--compression", "deflate"}, "lzw.tif"},
      {{"--set-dpi", "150"}, "lzw.tif"},
      {{}, "scan.png"},
  };
  for (const Case& c : cases) {
    const std::string out = "out" + fs::path(c.input).extension().string();
    std::vector<std::string> args = {c.input, "-o", out, "--overwrite", "--report", "r.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = RunDefringe(dir.path(), args);
    ASSERT_EQ(run.status, 0) << c.input << ": " << run.err;
    EXPECT_FALSE(fixtures::ReadBytes(dir / out) == fixtures::ReadBytes(dir / c.input))
        << c.input << " " << (c.args.empty() ? "" : c.args.front());
    EXPECT_EQ(notesOf(dir / "r.json").find("copied byte for byte"), std::string::npos);
  }
  // --png-level is PNG's: it does not stop a TIFF of the same run from being copied.
  const auto mixed = RunDefringe(dir.path(), {"lzw.tif", "palette.png", "-d", "mixed",
                                              "--png-level", "9", "--report", "m.json"});
  ASSERT_EQ(mixed.status, 0) << mixed.err;
  EXPECT_TRUE(fixtures::ReadBytes(dir / "mixed" / "lzw.tif") ==
              fixtures::ReadBytes(dir / "lzw.tif"));
  EXPECT_FALSE(fixtures::ReadBytes(dir / "mixed" / "palette.png") ==
               fixtures::ReadBytes(dir / "palette.png"));
}

struct FileStamp {
  ino_t inode = 0;
  struct timespec modified = {};
  bool operator==(const FileStamp& o) const {
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

FileStamp stampOf(const fs::path& path) {
  struct stat st = {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim};
}

TEST(PassThroughTest, InPlaceLeavesAnUnchangedFileAsItWas) {
  ScratchDir dir;
  const std::vector<std::string> names = writeUnchangedInputs(dir.path());
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  std::vector<FileStamp> before;
  for (const std::string& name : names) {
    fs::last_write_time(dir / name, old);
    before.push_back(stampOf(dir / name));
  }
  const std::size_t entries = std::distance(fs::directory_iterator(dir.path()), {});
  std::vector<std::string> args = names;
  args.insert(args.end(), {"--in-place", "-v"});
  const auto run = RunDefringe(dir.path(), args);
  ASSERT_EQ(run.status, 0) << run.err;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(stampOf(dir / names[i]) == before[i]) << names[i] << " was replaced";
    EXPECT_NE(run.err.find(names[i] + ": no pixel changed: left as it was"), std::string::npos)
        << run.err;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), entries)
      << "a temporary file was left";

  // A page with something to correct is replaced, and --set-dpi asks for
  // new bytes of an unchanged one.
  fixtures::PngImage scan;
  scan.width = 200;
  scan.height = 160;
  scan.perMetre = 11811;
  scan.data = fixtures::SampleRgb(scan.width, scan.height, 300);
  fixtures::WritePng(dir / "scan.png", scan);
  const auto original = fixtures::ReadBytes(dir / "scan.png");
  ASSERT_EQ(RunDefringe(dir.path(), {"scan.png", "--in-place"}).status, 0);
  EXPECT_FALSE(fixtures::ReadBytes(dir / "scan.png") == original);
  const FileStamp palette = stampOf(dir / "palette.png");
  ASSERT_EQ(RunDefringe(dir.path(), {"palette.png", "--in-place", "--set-dpi", "200"}).status, 0);
  EXPECT_FALSE(stampOf(dir / "palette.png") == palette);
}

// Pages that the reader refuses but that cannot carry a colour fringe.
TEST(PassThroughTest, PagesWithoutColourPassThroughWhereTheFormatStays) {
  ScratchDir dir;
  fs::create_directory(dir / "in");
  auto png = [&](const char* name, int colourType, int depth, std::size_t samples,
                 unsigned char fill, unsigned char alpha) {
    fixtures::PngImage image;
    image.width = kWidth;
    image.height = kHeight;
    image.colourType = colourType;
    image.depth = depth;
    const std::size_t bytes = samples * static_cast<std::size_t>(depth / 8);
    image.data.assign(std::size_t{kWidth} * kHeight * bytes, fill);
    if (colourType == 4 || colourType == 6) {
      for (std::size_t i = bytes - 1; i < image.data.size(); i += bytes) image.data[i] = alpha;
    }
    fixtures::WritePng(dir / "in" / name, image);
  };
  png("gray16.png", 0, 16, 1, 90, 0);
  png("grayalpha.png", 4, 8, 2, 90, 128);
  png("clear.png", 6, 8, 4, 200, 0);
  fixtures::TiffPage gray16;
  gray16.width = kWidth;
  gray16.height = kHeight;
  gray16.samples = 1;
  gray16.bits = 16;
  gray16.photometric = 1;
  gray16.compression = 5;
  gray16.data.assign(std::size_t{kWidth} * kHeight * 2, 77);
  fixtures::WriteTiff(dir / "in" / "gray16.tif", {gray16});
  std::vector<unsigned char> pgm = {'P', '5', '\n', '3', ' ', '2', '\n',
                                    '6', '5', '5',  '3', '5', '\n'};
  pgm.resize(pgm.size() + 3 * 2 * 2, 0x41);
  fixtures::WriteBytes(dir / "in" / "gray16.pgm", pgm);
  const char* names[] = {"gray16.png", "grayalpha.png", "clear.png", "gray16.tif", "gray16.pgm"};

  auto run = RunDefringe(dir.path(), {"in", "-d", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const char* name : names) {
    EXPECT_TRUE(fixtures::ReadBytes(dir / "out" / name) == fixtures::ReadBytes(dir / "in" / name))
        << name;
  }
  run = RunDefringe(dir.path(), {"in", "-d", "verbose", "-v"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name : names) {
    EXPECT_NE(run.err.find(std::string(name) + ": "), std::string::npos) << run.err;
  }
  EXPECT_NE(run.err.find("gray 16-bit cannot carry a colour fringe: the input PNG copied byte for "
                         "byte\n"),
            std::string::npos)
      << run.err;

  // info says what the tool does with them.
  run = RunDefringe(dir.path(), {"info", "in/gray16.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "in/gray16.tif: TIFF, 1 page\n"
            "  page 1: 120 x 90, gray 16-bit, no resolution, LZW (no colour: copied unchanged)\n"
            "  into another format: refused: 16 bits per sample are not supported; defringe "
            "filters 8-bit samples and will not reduce them\n");

  // Standard input cannot be read again for a copy: such a page is refused
  // from there, and info says so.
  run =
      RunDefringe(dir.path(), {"info", "-"}, "exec <'" + (dir / "in/gray16.tif").string() + "'; ");
  EXPECT_NE(run.out.find("\n  refused: 16 bits per sample"), std::string::npos) << run.out;
  run = RunDefringe(dir.path(), {"-", "-o", "-", "--format", "tiff"},
                    "exec <'" + (dir / "in/gray16.tif").string() + "'; ");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("standard input: 16 bits per sample"), std::string::npos) << run.err;

  // Another format cannot hold them, and a page that shows colour through
  // its transparency is still refused.
  run = RunDefringe(dir.path(), {"in/gray16.png", "-o", "gray16.jpg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("16 bits per sample are not supported"), std::string::npos) << run.err;
  png("halfclear.png", 6, 8, 4, 200, 128);
  run = RunDefringe(dir.path(), {"in/halfclear.png", "-o", "halfclear-out.png"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("has transparency"), std::string::npos) << run.err;

  // A name of another kind of page is refused as for any gray page.
  run = RunDefringe(dir.path(), {"in/gray16.pgm", "-o", "gray16.ppm"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("a gray page does not belong in a .ppm file"), std::string::npos)
      << run.err;

  // A file cut short is refused, not copied as if it were sound.
  for (const char* name : {"gray16.png", "gray16.pgm"}) {
    std::vector<unsigned char> bytes = fixtures::ReadBytes(dir / "in" / name);
    bytes.resize(bytes.size() - 3);
    fixtures::WriteBytes(dir / (std::string("cut-") + name), bytes);
    run = RunDefringe(dir.path(), {std::string("cut-") + name, "-o", std::string("out-") + name});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_FALSE(fs::exists(dir / (std::string("out-") + name))) << name;
  }
}

// A palette of gray entries is read as gray: it is copied, not filtered.
TEST(PassThroughTest, AGrayPaletteIsReadAsGray) {
  ScratchDir dir;
  fixtures::PngImage png;
  png.width = kWidth;
  png.height = kHeight;
  png.colourType = 3;
  png.palette = {0, 0, 0, 128, 128, 128, 255, 255, 255};
  png.data.resize(std::size_t{kWidth} * kHeight);
  for (std::size_t i = 0; i < png.data.size(); ++i) png.data[i] = (i / 7) % 3;
  fixtures::WritePng(dir / "palette.png", png);
  auto run = RunDefringe(dir.path(), {"palette.png", "-o", "copy.png", "-v"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("palette 8-bit of gray has no colour"), std::string::npos) << run.err;
  EXPECT_TRUE(fixtures::ReadBytes(dir / "copy.png") == fixtures::ReadBytes(dir / "palette.png"));
  // Written again (a new resolution), it is the gray of its entries.
  run = RunDefringe(dir.path(), {"palette.png", "-o", "gray.png", "--set-dpi", "200"});
  ASSERT_EQ(run.status, 0) << run.err;
  const fixtures::PngImage gray = fixtures::ReadPng(dir / "gray.png");
  ASSERT_EQ(gray.colourType, 0);
  ASSERT_EQ(gray.data.size(), png.data.size());
  for (std::size_t i = 0; i < png.data.size(); ++i) {
    ASSERT_EQ(gray.data[i], png.palette[3 * png.data[i]]) << i;
  }
}

}  // namespace

// The image data of a palette page inflates to its indices, not to the RGB
// it is read as: a page of one colour (an A4 blank at 300 DPI, a thousand
// times smaller packed) is read, not taken for a truncated file.
TEST(PassThroughTest, APlainPalettePageIsNotTakenForTruncated) {
  ScratchDir dir;
  fixtures::PngImage png;
  png.width = 2480;
  png.height = 3508;
  png.colourType = 3;
  png.perMetre = 11811;
  png.palette = {240, 234, 216};
  png.data.assign(std::size_t{png.width} * png.height, 0);
  fixtures::WritePng(dir / "blank.png", png);
  ASSERT_GT(fs::file_size(dir / "blank.png") * 1032, std::uint64_t{png.width} * png.height);
  ASSERT_LT(fs::file_size(dir / "blank.png") * 1032, std::uint64_t{png.width} * png.height * 3);
  const auto run = RunDefringe(dir.path(), {"blank.png", "-o", "copy.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fixtures::ReadBytes(dir / "copy.png") == fixtures::ReadBytes(dir / "blank.png"));
}
