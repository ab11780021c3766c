// The tool on hostile and awkward files, made by the tests: tiny files that
// declare huge pages (peak memory measured with /usr/bin/time, one job and
// all), files the run writes that clash with its inputs and outputs, pages
// too big for the output's format or for the memory budget, and the
// messages of pages that fail.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::ScratchDir;
using Bytes = std::vector<unsigned char>;

// A little-endian classic TIFF built field by field, so that a test can
// write what libtiff would refuse to write: sizes without the data, short
// colour maps, broken directories.
class RawTiff {
 public:
  struct Field {
    std::uint16_t tag;
    std::uint16_t type;  // 3 SHORT, 4 LONG
    std::vector<std::uint32_t> values;
  };
  // Adds a page; `data` goes after its directory, and the strip or tile
  // offset fields (273, 324) that hold the value 0 are pointed at it.
  void AddPage(std::vector<Field> fields, const Bytes& data = {}) {
    pages_.push_back({std::move(fields), data});
  }
  Bytes Build() const {
    Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    for (std::size_t p = 0; p < pages_.size(); ++p) {
      const auto& [fields, data] = pages_[p];
      const std::size_t ifd = out.size();
      const std::size_t extraAt = ifd + 2 + 12 * fields.size() + 4;
      Bytes extra;
      // Values that do not fit the entry first, then the data.
      std::vector<std::uint32_t> where(fields.size(), 0);
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t size = fields[i].values.size() * (fields[i].type == 3 ? 2 : 4);
        if (size > 4) {
          where[i] = static_cast<std::uint32_t>(extraAt + extra.size());
          for (std::uint32_t v : fields[i].values) put(&extra, v, fields[i].type == 3 ? 2 : 4);
        }
      }
      const auto dataAt = static_cast<std::uint32_t>(extraAt + extra.size());
      put(&out, fields.size(), 2);
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        put(&out, f.tag, 2);
        put(&out, f.type, 2);
        put(&out, f.values.size(), 4);
        if (where[i] != 0) {
          put(&out, where[i], 4);
        } else {
          Bytes value;
          for (std::uint32_t v : f.values) {
            put(&value, (f.tag == 273 || f.tag == 324) && v == 0 ? dataAt : v, f.type == 3 ? 2 : 4);
          }
          value.resize(4, 0);
          out.insert(out.end(), value.begin(), value.end());
        }
      }
      const bool last = p + 1 == pages_.size();
      put(&out, last ? 0 : dataAt + data.size(), 4);
      out.insert(out.end(), extra.begin(), extra.end());
      out.insert(out.end(), data.begin(), data.end());
    }
    return out;
  }

 private:
  static void put(Bytes* out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  std::vector<std::pair<std::vector<Field>, Bytes>> pages_;
};

using Field = RawTiff::Field;

// A strip-organised RGB page of 8-bit samples in one strip.
std::vector<Field> rgbStripFields(std::uint32_t width, std::uint32_t height,
                                  std::uint16_t compression, std::uint32_t stripBytes) {
  return {{256, 4, {width}},       {257, 4, {height}}, {258, 3, {8, 8, 8}},
          {259, 3, {compression}}, {262, 3, {2}},      {273, 4, {0}},
          {277, 3, {3}},           {278, 4, {height}}, {279, 4, {stripBytes}}};
}

Bytes pngChunk(const char* type, const Bytes& data) {
  Bytes out;
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(data.size() >> (8 * i)));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(crc >> (8 * i)));
  return out;
}

// An interlaced RGB PNG that declares `width` x `height` and holds a few
// bytes of image data.
Bytes interlacedPng(std::uint32_t width, std::uint32_t height) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  for (std::uint32_t v : {width, height}) {
    for (int i = 3; i >= 0; --i) header.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  header.insert(header.end(), {8, 2, 0, 0, 1});
  Bytes idat = {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
  for (const Bytes& chunk :
       {pngChunk("IHDR", header), pngChunk("IDAT", idat), pngChunk("IEND", {})})
    out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

// A progressive gray JPEG that declares `width` x `height` and ends after
// its first scan's header and a few bytes.
Bytes progressiveJpeg(std::uint16_t width, std::uint16_t height) {
  Bytes out = {0xFF, 0xD8};
  auto segment = [&out](unsigned char marker, const Bytes& data) {
    const std::size_t length = data.size() + 2;
    out.insert(out.end(), {0xFF, marker, static_cast<unsigned char>(length >> 8),
                           static_cast<unsigned char>(length)});
    out.insert(out.end(), data.begin(), data.end());
  };
  Bytes quant(65, 1);
  quant[0] = 0;
  segment(0xDB, quant);
  segment(0xC2, {8, static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
                 static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width), 1, 1,
                 0x11, 0});
  Bytes huffman(18, 0);  // DC table 0: one code of one bit
  huffman[1] = 1;
  segment(0xC4, huffman);
  segment(0xDA, {1, 1, 0, 0, 0, 0});
  out.insert(out.end(), 8, 0);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

struct Measured {
  int status = -1;
  std::string err;
  std::uint64_t peakKb = 0;
};

// Runs defringe in `dir` under /usr/bin/time for its peak resident memory.
Measured runMeasured(const fs::path& dir, const std::string& args) {
  const fs::path side = dir.parent_path();
  const std::string command = "cd '" + dir.string() + "' && /usr/bin/time -f %M -o '" +
                              (side / "rss").string() + "' '" FR_TEST_DEFRINGE "' " + args +
                              " 2>'" + (side / "err").string() + "'";
  Measured m;
  const int raw = std::system(command.c_str());
  m.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const Bytes err = fixtures::ReadBytes(side / "err");
  m.err.assign(err.begin(), err.end());
  // The last line is the figure; a line before it may say how the program
  // exited.
  const Bytes rss = fixtures::ReadBytes(side / "rss");
  std::string text(rss.begin(), rss.end());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t lineStart = text.find_last_of('\n');
  m.peakKb = std::strtoull(text.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1),
                           nullptr, 10);
  return m;
}

struct HostileFile {
  const char* name;
  Bytes bytes;
  const char* reason;
};

std::vector<HostileFile> hostileFiles() {
  RawTiff tiled;  // 1 Mi x 340 pixels in tiles of 1 Mi x 336: 1 GB a tile
  tiled.AddPage({{256, 4, {1u << 20}},
                 {257, 4, {340}},
                 {258, 3, {8, 8, 8}},
                 {259, 3, {5}},
                 {262, 3, {2}},
                 {277, 3, {3}},
                 {322, 4, {1u << 20}},
                 {323, 4, {336}},
                 {324, 4, {0, 0}},
                 {325, 4, {8, 8}}},
                Bytes(8, 0x80));
  RawTiff strip;  // 1 Mi x 5000 pixels in one LZW strip of 20 bytes
  strip.AddPage(rgbStripFields(1u << 20, 5000, 5, 20), Bytes(20, 0x80));
  return {
      {"tiled.tif", tiled.Build(), "tile 0 has 8 bytes of data, too few"},
      {"wide.tif", strip.Build(), "strip 0 has 20 bytes of data, too few"},
      {"interlaced.png", interlacedPng(1000000, 700), "truncated PNG"},
      {"progressive.jpg", progressiveJpeg(40000, 25000), "truncated JPEG"},
  };
}

// Far below the gigabytes that these files declare, far above the tool's
// own few megabytes.
constexpr std::uint64_t kPeakLimitKb = 64 * 1024;

TEST(FileFaultsTest, TinyFilesThatDeclareHugePagesAreRefusedInLittleMemory) {
  ScratchDir dir;
  std::string all;
  for (const HostileFile& f : hostileFiles()) {
    fixtures::WriteBytes(dir / f.name, f.bytes);
    all += std::string(" ") + f.name;
    EXPECT_LT(f.bytes.size(), 200u) << f.name;
    for (const char* jobs : {"1", "0"}) {
      const Measured m = runMeasured(dir.path(), std::string(f.name) + " -d out --jobs " + jobs);
      EXPECT_EQ(m.status, 1) << f.name << m.err;
      EXPECT_NE(m.err.find(f.reason), std::string::npos) << m.err;
      EXPECT_GT(m.peakKb, 0u);
      EXPECT_LT(m.peakKb, kPeakLimitKb) << f.name << " with --jobs " << jobs;
      std::printf("peak RSS %s --jobs %s: %llu KiB\n", f.name, jobs,
                  static_cast<unsigned long long>(m.peakKb));
    }
  }
  for (const char* jobs : {"1", "0"}) {
    const Measured m = runMeasured(dir.path(), all + " -d out --jobs " + jobs);
    EXPECT_EQ(m.status, 1) << m.err;
    EXPECT_LT(m.peakKb, kPeakLimitKb) << "the four together with --jobs " << jobs;
    std::printf("peak RSS all four --jobs %s: %llu KiB\n", jobs,
                static_cast<unsigned long long>(m.peakKb));
  }
  EXPECT_FALSE(fs::exists(dir / "out/tiled.tif"));
}

// A page that needs more than the whole budget is refused before anything
// is written; pages that fit only one at a time wait for each other; a page
// that gets less than it asks for shrinks its bands, and its output is the
// same as with all the memory it wanted.
TEST(FileFaultsTest, TheMemoryBudgetRefusesWaitsAndShrinks) {
  ScratchDir dir;
  const std::uint32_t width = 2400;
  const std::uint32_t height = 900;
  fixtures::WritePpm(dir / "a.ppm", width, height, fixtures::SampleRgb(width, height, 600, 1));
  fixtures::WritePpm(dir / "b.ppm", width, height, fixtures::SampleRgb(width, height, 600, 2));
  auto run = fixtures::RunDefringe(
      dir.path(), {"a.ppm", "b.ppm", "-d", "free", "--dpi", "600", "--mode", "rule"});
  ASSERT_EQ(run.status, 0) << run.err;

  run = fixtures::RunDefringe(dir.path(),
                              {"a.ppm", "-o", "none.ppm", "--memory", "1", "--mode", "rule"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("a.ppm: needs at least"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("more than the budget of 1.0 MiB (--memory MB raises it)"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(dir / "none.ppm"));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.ppm", "b.ppm", "free"}));

  // About one page's smallest working set: the two pages run one after the
  // other, each with its bands shrunk to fit.
  for (const char* jobs : {"1", "4", "0"}) {
    const std::string out = std::string("tight") + jobs;
    run = fixtures::RunDefringe(dir.path(), {"a.ppm", "b.ppm", "-d", out, "--dpi", "600",
                                             "--memory", "3", "--jobs", jobs, "--mode", "rule"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : {"a.ppm", "b.ppm"}) {
      EXPECT_EQ(fixtures::ReadBytes(dir / out / name), fixtures::ReadBytes(dir / "free" / name))
          << name << " with --jobs " << jobs;
    }
  }
}

// Every file the run writes is distinct from every input, every output and
// each other, by identity (links, other spellings), and a refused run
// writes none of them.
TEST(FileFaultsTest, MasksAndReportsNeverClashWithInputsOrOutputs) {
  ScratchDir dir;
  fixtures::WritePpm(dir / "in.ppm", 64, 48, fixtures::SampleRgb(64, 48, 300));
  const Bytes original = fixtures::ReadBytes(dir / "in.ppm");
  fs::create_directory(dir / "sub");
  fs::create_symlink("in.ppm", dir / "link.ppm");
  fs::create_hard_link(dir / "in.ppm", dir / "hard.ppm");
  fixtures::WriteBytes(dir / "old.json", {'{', '}'});
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"in.ppm", "-o", "out.ppm", "--report", "in.ppm", "--overwrite"}, "is an input"},
      {{"in.ppm", "-o", "out.ppm", "--report", "link.ppm", "--overwrite"}, "is an input"},
      {{"in.ppm", "-o", "out.ppm", "--report", "sub/../in.ppm", "--overwrite"}, "is an input"},
      {{"in.ppm", "-o", "out.ppm", "--mask", "hard.ppm", "--overwrite"}, "is an input"},
      {{"in.ppm", "-o", "out.pbm", "--mask", "./out.pbm"}, "is also the output of in.ppm"},
      {{"in.ppm", "-o", "out.ppm", "--report", "out.ppm"}, "is also the output of in.ppm"},
      {{"in.ppm", "-o", "out.ppm", "--report", "m.pbm", "--mask", "sub/../m.pbm"},
       "name the same file"},
      {{"in.ppm", "-o", "out.ppm", "--report", "old.json"}, "exists; use --overwrite"},
  };
  for (const Case& c : cases) {
    const auto run = fixtures::RunDefringe(dir.path(), c.args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(run.status, 2) << line << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << line << run.err;
    EXPECT_EQ(dir.Names(),
              (std::vector<std::string>{"hard.ppm", "in.ppm", "link.ppm", "old.json", "sub"}))
        << line;
    EXPECT_EQ(fixtures::ReadBytes(dir / "in.ppm"), original) << line;
  }

  // A report that cannot be made refuses the run before it writes a scan.
  const auto missing =
      fixtures::RunDefringe(dir.path(), {"in.ppm", "-o", "out.ppm", "--report", "no/r.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no/r.json: cannot create a file in no"), std::string::npos)
      << missing.err;
  EXPECT_FALSE(fs::exists(dir / "out.ppm"));

  // In a batch, an output that is another file's input is refused for that
  // file; the other goes on.
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::copy_file(dir / "in.ppm", dir / "a/x.ppm");
  fs::copy_file(dir / "in.ppm", dir / "b/x.ppm");
  const auto run =
      fixtures::RunDefringe(dir.path(), {"a/x.ppm", "b/x.ppm", "-d", "b", "--overwrite"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("is also the input b/x.ppm"), std::string::npos) << run.err;
  EXPECT_EQ(fixtures::ReadBytes(dir / "b/x.ppm"), original);
}

// Pages whose output could not be written, or whose input is not what it
// claims, are refused before any filtering, and the messages name the real
// cause once.
TEST(FileFaultsTest, PagesRefusedUpFrontWithTheirRealCause) {
  ScratchDir dir;
  // 1,000,001 pixels wide: TIFF holds it, PNG does not.
  fixtures::TiffPage wide;
  wide.width = 1000001;
  wide.height = 2;
  wide.data.assign(std::size_t{wide.width} * 3 * wide.height, 200);
  fixtures::WriteTiff(dir / "wide.tif", {wide});

  // A palette page whose colour map has 16 entries for 8 bits.
  RawTiff palette;
  std::vector<std::uint32_t> map(48, 0);
  auto fields = rgbStripFields(4, 2, 1, 8);
  fields[2] = {258, 3, {8}};
  fields[4] = {262, 3, {3}};
  fields[6] = {277, 3, {1}};
  fields.push_back({320, 3, map});
  palette.AddPage(fields, Bytes{0, 1, 2, 3, 4, 5, 6, 7});

  // PackBits data that ends early: libtiff's own reason, not a later query.
  RawTiff packbits;
  Bytes literal = {127};
  literal.resize(129, 0x55);
  packbits.AddPage(rgbStripFields(64, 8, 32773, 129), literal);

  // Three pages; the third has 16-bit samples.
  RawTiff pages;
  for (int p = 0; p < 2; ++p) pages.AddPage(rgbStripFields(2, 1, 1, 6), Bytes(6, 9));
  auto deep = rgbStripFields(2, 1, 1, 12);
  deep[2] = {258, 3, {16, 16, 16}};
  pages.AddPage(deep, Bytes(12, 9));

  // Three pages; the third directory lacks the image size.
  RawTiff broken;
  for (int p = 0; p < 2; ++p) broken.AddPage(rgbStripFields(2, 1, 1, 6), Bytes(6, 9));
  broken.AddPage({{262, 3, {2}}});

  fixtures::WriteBytes(dir / "broken.tif", broken.Build());
  fixtures::WriteBytes(dir / "palette.tif", palette.Build());
  fixtures::WriteBytes(dir / "packbits.tif", packbits.Build());
  fixtures::WriteBytes(dir / "pages.tif", pages.Build());
  struct Case {
    std::vector<std::string> args;
    const char* message;
    const char* absent;
  };
  const std::vector<Case> cases = {
      {{"wide.tif", "-o", "wide.png"}, "wide.png: 1000001 x 2 pixels do not fit PNG", ""},
      {{"wide.tif", "-o", "wide.png"}, "TIFF holds it (--format tiff)", ""},
      {{"palette.tif", "-o", "palette.png"}, "colour map has the wrong number of entries", ""},
      {{"packbits.tif", "-o", "packbits.png"}, "Not enough data for scanline 0", "Predictor"},
      {{"pages.tif", "-o", "pages_out.png", "--mode", "rule"}, "pages.tif: has 3 pages", ""},
      {{"broken.tif", "-o", "broken_out.tif"}, "broken.tif: page 3: corrupt TIFF: ", ""},
  };
  for (const Case& c : cases) {
    const auto run = fixtures::RunDefringe(dir.path(), c.args);
    EXPECT_EQ(run.status, 1) << c.args[0] << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (*c.absent != '\0') {
      EXPECT_EQ(run.err.find(c.absent), std::string::npos) << run.err;
    }
    // A page is named once.
    const std::size_t page = run.err.find("page 3");
    if (page != std::string::npos) {
      EXPECT_EQ(run.err.find("page 3", page + 1), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir / c.args[2])) << c.args[2];
  }
  const auto tiff = fixtures::RunDefringe(dir.path(), {"wide.tif", "-o", "wide_out.tif"});
  EXPECT_EQ(tiff.status, 0) << tiff.err;
  // A page that the rule's mode cannot filter, in a multi-page TIFF written
  // to TIFF, is copied as stored and named once.
  const auto kept =
      fixtures::RunDefringe(dir.path(), {"pages.tif", "-o", "pages_out.tif", "--mode", "rule"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(kept.err.find("pages.tif: page 3: RGB 16-bit cannot be filtered; copied as stored"),
            std::string::npos)
      << kept.err;
  EXPECT_EQ(kept.err.find("page 3", kept.err.find("page 3") + 1), std::string::npos) << kept.err;
}

// Classic TIFF ends at 4 GiB: a small page followed by a 40000 x 40000 page
// is BigTIFF from its first byte.
TEST(FileFaultsTest, BigTiffIsDecidedFromEveryPage) {
  using fr::codecs::PageInfo;
  PageInfo small;
  small.width = 100;
  small.height = 100;
  PageInfo huge = small;
  huge.width = 40000;
  huge.height = 40000;
  PageInfo big = small;
  big.tiffBig = true;
  EXPECT_FALSE(fr::codecs::NeedsBigTiff({small, small}));
  EXPECT_TRUE(fr::codecs::NeedsBigTiff({small, huge}));
  EXPECT_TRUE(fr::codecs::NeedsBigTiff({small, big}));
}

}  // namespace
