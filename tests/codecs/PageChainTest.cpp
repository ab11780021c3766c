// A TIFF's chain of pages as the reader follows it: a chain cut short (the
// file ends before a page's directory) fails the file instead of passing
// for a file of fewer pages, and the tool neither writes an output nor
// replaces the input from it; a chain that loops back is read up to the
// loop with a note that says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"
#include "testing/ScratchDir.h"

namespace {

namespace codecs = fr::codecs;
using fixtures::ScratchDir;

std::uint32_t little32(const std::vector<unsigned char>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void putLittle32(std::vector<unsigned char>* b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<unsigned char>(value >> 8 * i);
}

// Where each directory's next pointer sits in a little-endian classic TIFF.
std::vector<std::size_t> nextPointers(const std::vector<unsigned char>& bytes) {
  std::vector<std::size_t> at{4};
  for (std::uint32_t dir = little32(bytes, 4); dir != 0; dir = little32(bytes, at.back())) {
    at.push_back(dir + 2 + 12 * (bytes[dir] | bytes[dir + 1] << 8));
  }
  return at;
}

// Three pages of 40 × 30 RGB, uncompressed, one after the other.
std::vector<unsigned char> threePages(const ScratchDir& dir) {
  std::vector<fixtures::TiffPage> pages(3);
  for (fixtures::TiffPage& page : pages) {
    page.width = 40;
    page.height = 30;
    page.xres = page.yres = 300.0f;
    page.data = fixtures::SampleRgb(40, 30, 300);
  }
  fixtures::WriteTiff(dir / "three.tif", pages);
  return fixtures::ReadBytes(dir / "three.tif");
}

struct ChainCase {
  const char* name;
  // Makes the damaged file from the three pages and their next pointers
  // (the header's first, the last page's last).
  void (*damage)(std::vector<unsigned char>* bytes, const std::vector<std::size_t>& next);
  std::string error;  // "" when the file is read
  std::size_t pages;  // pages described
  std::string note;   // the reader's PageListNote
};

TEST(PageChainTest, ACutChainFailsTheFileAndALoopIsNoted) {
  const ChainCase cases[] = {
      {"cut inside page 2",
       [](std::vector<unsigned char>* b, const std::vector<std::size_t>& next) {
         b->resize(little32(*b, next[1]) - 100);
       },
       "corrupt or truncated TIFF: the chain of pages is cut after page 1: the next directory "
       "would start at byte ",
       1, ""},
      {"cut inside page 3's directory",
       [](std::vector<unsigned char>* b, const std::vector<std::size_t>& next) {
         b->resize(little32(*b, next[2]) + 20);
       },
       "corrupt or truncated TIFF: the chain of pages is cut after page 2: the next directory, "
       "at byte ",
       2, ""},
      {"a pointer past the end",
       [](std::vector<unsigned char>* b, const std::vector<std::size_t>& next) {
         putLittle32(b, next[3], 0x7FFFFFF0u);
       },
       "corrupt or truncated TIFF: the chain of pages is cut after page 3: the next directory "
       "would start at byte 2147483632, past the end of the file (",
       3, ""},
      {"a loop back to page 2",
       [](std::vector<unsigned char>* b, const std::vector<std::size_t>& next) {
         putLittle32(b, next[3], little32(*b, next[1]));
       },
       "", 3, "the chain of pages loops back to page 2 after page 3; read as 3 pages"},
      {"a page that points at itself",
       [](std::vector<unsigned char>* b, const std::vector<std::size_t>& next) {
         putLittle32(b, next[1], little32(*b, next[0]));
       },
       "", 1, "the chain of pages loops back to page 1 after page 1; read as 1 page"},
      {"whole", [](std::vector<unsigned char>*, const std::vector<std::size_t>&) {}, "", 3, ""},
  };
  ScratchDir dir;
  const std::vector<unsigned char> whole = threePages(dir);
  const std::vector<std::size_t> next = nextPointers(whole);
  ASSERT_EQ(next.size(), 4u);
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes = whole;
    c.damage(&bytes, next);
    fixtures::WriteBytes(dir / "damaged.tif", bytes);
    std::string error;
    std::unique_ptr<codecs::ImageReader> reader =
        codecs::OpenImage(dir.File("damaged.tif"), &error);
    ASSERT_NE(reader, nullptr) << error;
    std::vector<codecs::PageInfo> pages;
    EXPECT_EQ(reader->DescribePages(&pages, &error), c.error.empty());
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    EXPECT_EQ(pages.size(), c.pages);
    EXPECT_EQ(reader->PageListNote(), c.note);
  }
}

// The tool fails such a file: no output, and --in-place keeps the damaged
// original as it was; it reads a loop up to it with a note.
TEST(PageChainTest, TheToolFailsACutChainAndNotesALoop) {
  ScratchDir dir;
  std::vector<unsigned char> bytes = threePages(dir);
  bytes.resize(little32(bytes, nextPointers(bytes)[1]) - 100);
  fixtures::WriteBytes(dir / "cut.tif", bytes);

  fixtures::RunResult run = fixtures::RunDefringe(dir.path(), {"cut.tif", "-o", "out.tif", "-q"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("cut.tif: corrupt or truncated TIFF: the chain of pages is cut after "
                         "page 1"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "out.tif"));

  run = fixtures::RunDefringe(dir.path(), {"cut.tif", "--in-place", "-q"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(fixtures::ReadBytes(dir / "cut.tif"), bytes);

  // A loop is read up to it, and the tool says so.
  bytes = fixtures::ReadBytes(dir / "three.tif");
  const std::vector<std::size_t> next = nextPointers(bytes);
  putLittle32(&bytes, next[3], little32(bytes, next[1]));
  fixtures::WriteBytes(dir / "loop.tif", bytes);
  run = fixtures::RunDefringe(dir.path(), {"loop.tif", "-o", "loop-out.tif"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("loop.tif: the chain of pages loops back to page 2 after page 3"),
            std::string::npos)
      << run.err;
}

}  // namespace
