// JPEG 2000 through the tool: a master filtered as JPEG 2000 gets the pixels
// that the same page gets as PNM, keeps its coding, and says how it is
// coded in `info`.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"

namespace {

namespace codecs = fr::codecs;
using fixtures::RunDefringe;
using fixtures::ScratchDir;

// The first page of a file: its header and its decoded rows, one after another without gaps
// between them.
struct Page {
  codecs::PageInfo info;
  std::vector<unsigned char> lines;
};

// Leaves the rows empty when the file does not open or its page does not start.
Page readPage(const std::string& path) {
  Page page;
  std::string error;
  std::unique_ptr<codecs::ImageReader> reader = codecs::OpenImage(path, &error);
  EXPECT_NE(reader, nullptr) << error;
  // EXPECT_NE lets the function go on after a failure, so a null reader has to be caught here
  // before it is used.
  if (reader == nullptr || !reader->StartPage(0, &page.info, &error)) return page;
  // ReadLines fills a raw pointer, so the buffer is sized first, from the mode, width and height
  // that StartPage has just filled in.
  page.lines.resize(codecs::LineBytes(page.info.mode, page.info.width) * page.info.height);
  EXPECT_TRUE(reader->ReadLines(page.lines.data(), page.info.height, &error)) << error;
  return page;
}

// Returns void because ASSERT_NE may only be used in a function that does.
void writeJp2(const std::string& path, std::uint32_t width, std::uint32_t height,
              const std::vector<unsigned char>& rgb, const codecs::Metadata::Jp2Coding& coding) {
  // This mode truncates, so the tiled case replaces the page.jp2 of the case before it.
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  std::unique_ptr<codecs::ImageWriter> writer =
      codecs::NewImageWriter(codecs::FileFormat::kJp2, file, {});
  codecs::PageInfo info;
  info.width = width;
  info.height = height;
  info.resolution = {300, 300, codecs::ResolutionUnit::kInch};
  info.metadata.jp2 = coding;
  std::string note, error;
  // The chain stops at the first step that fails, so the message printed is that step's.
  EXPECT_TRUE(writer->StartPage(info, &note, &error) &&
              writer->WriteLines(rgb.data(), height, &error) && writer->FinishPage(&error) &&
              writer->Finish(&error))
      << error;
  // Closing flushes what stdio still buffers, so the tool finds the whole file when it opens it by
  // name.
  std::fclose(file);
}

TEST(Jp2ToolTest, AMasterIsFilteredAsThePageIsAndKeepsItsCoding) {
  ScratchDir dir;
  const std::uint32_t width = 620, height = 400;
  const std::vector<unsigned char> rgb = fixtures::SampleRgb(width, height, 300);
  fixtures::WritePpm(dir.path() / "page.ppm", width, height, rgb);
  struct Case {
    const char* name;
    bool tiled;
  };
  for (const Case c : {Case{"one tile", false}, Case{"tiles of 128", true}}) {
    SCOPED_TRACE(c.name);
    codecs::Metadata::Jp2Coding coding;
    coding.present = true;
    // With 128, the 620 x 400 page takes 5 x 4 tiles, the last column 108 wide and the last row 16
    // high, so partial tiles are covered too. Zero stands for one tile over the whole page.
    coding.tileWidth = coding.tileHeight = c.tiled ? 128 : 0;
    // Four resolutions are the full size and three halvings, which is why `info` is expected to
    // say 3 levels below.
    coding.resolutions = 4;
    coding.progression = 2;  // RPCL
    writeJp2((dir.path() / "page.jp2").string(), width, height, rgb, coding);
    for (const char* mode : {"realign", "rule"}) {
      SCOPED_TRACE(mode);
      // A PPM has no field for resolution, so it is given here; the JP2 run takes the 300 stored
      // in its header. Both outputs are rewritten for each mode and case, hence --overwrite.
      const auto asPnm = RunDefringe(dir.path(), {"page.ppm", "-o", "out.ppm", "--dpi", "300",
                                                  "--mode", mode, "--overwrite", "-q"});
      const auto asJp2 = RunDefringe(
          dir.path(), {"page.jp2", "-o", "out.jp2", "--mode", mode, "--overwrite", "-q"});
      ASSERT_EQ(asPnm.status, 0) << asPnm.err;
      ASSERT_EQ(asJp2.status, 0) << asJp2.err;
      const Page pnm = readPage((dir.path() / "out.ppm").string());
      const Page jp2 = readPage((dir.path() / "out.jp2").string());
      // Equality to the byte is possible because the reversible coding loses nothing, either in
      // the master or in the output.
      EXPECT_EQ(jp2.lines, pnm.lines);
      EXPECT_NE(jp2.lines, rgb);  // the sample has fringes to remove
      // Read from the output, so these checks show what the tool carried over from the master.
      const codecs::Metadata::Jp2Coding& kept = jp2.info.metadata.jp2;
      EXPECT_TRUE(kept.reversible);
      EXPECT_EQ(kept.tileWidth, coding.tileWidth);
      EXPECT_EQ(kept.resolutions, 4);
      EXPECT_EQ(kept.progression, 2);
      EXPECT_EQ(jp2.info.resolution.DotsPerInch(), 300u);
    }
    const auto info = RunDefringe(dir.path(), {"info", "page.jp2"});
    EXPECT_NE(info.out.find(c.tiled ? "reversible 5/3, tiles 128 x 128, 3 levels"
                                    : "reversible 5/3, one tile (decoded whole), 3 levels"),
              std::string::npos)
        << info.out;
  }
}

}  // namespace
