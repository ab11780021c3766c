// FormatTableTest.cpp: the format table (codecs/Formats.h) against what is
// built from it and around it. Each row's writer makes files that its own
// first bytes name and its own reader opens; no two rows claim a name or an
// extension; and the man page and the completion script offer the formats
// of the table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/Formats.h"
#include "codecs/ImageFile.h"

namespace {

using fr::codecs::FormatDescriptor;
using fr::codecs::Formats;
using fr::codecs::PageInfo;
using fr::codecs::PixelMode;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FormatTableTest, NamesAndExtensionsLeadToOneRowEach) {
  std::set<std::string> names;
  std::set<std::string> extensions;
  for (const FormatDescriptor& row : Formats()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fr::codecs::FindFormat(row.format), &row);
    EXPECT_STREQ(fr::codecs::FormatName(row.format), row.name);
    for (const std::string& name : row.names) {
      EXPECT_TRUE(names.insert(name).second) << name << " names two formats";
      EXPECT_EQ(fr::codecs::FindFormatByName(name), &row) << name;
      EXPECT_EQ(fr::codecs::FindFormatByName(upper(name)), &row) << name;
    }
    for (const std::string& ext : row.extensions) {
      ASSERT_EQ(ext.front(), '.') << ext;
      EXPECT_TRUE(extensions.insert(ext).second) << ext << " names two formats";
      EXPECT_EQ(fr::codecs::FindFormatByExtension("dir.x/scan" + ext), &row) << ext;
      EXPECT_EQ(fr::codecs::FindFormatByExtension("SCAN" + upper(ext)), &row) << ext;
    }
    for (const char* kind :
         {row.kindExtensions.colour, row.kindExtensions.gray, row.kindExtensions.bilevel}) {
      if (kind == nullptr) continue;
      EXPECT_EQ(fr::codecs::FindFormatByExtension(kind), &row) << kind;
    }
  }
  EXPECT_EQ(fr::codecs::FindFormatByExtension("scan.tif/page"), nullptr);
  EXPECT_EQ(fr::codecs::FindFormatByExtension("scan"), nullptr);
  EXPECT_EQ(fr::codecs::FindFormatByName("gif"), nullptr);
}

// A page of every mode that the row's writer takes, written to a scratch
// file: its first bytes name the row, the row's reader opens it as its own
// format, and the probe (where there is one) reads its header.
TEST(FormatTableTest, EveryWriterMakesFilesThatItsRowRecognisesAndReads) {
  for (const FormatDescriptor& row : Formats()) {
    if (row.holds.fromItsOwnInputOnly) continue;  // its own tests write it from its input
    for (const PixelMode mode : {PixelMode::kRgb, PixelMode::kGray, PixelMode::kBilevel}) {
      SCOPED_TRACE(std::string(row.name) + " " + fr::codecs::ModeName(mode));
      PageInfo info;
      info.width = 9;
      info.height = 3;
      info.mode = mode;
      const std::vector<unsigned char> lines(
          static_cast<std::size_t>(fr::codecs::LineBytes(mode, info.width) * info.height), 0x5A);
      std::FILE* file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      {
        const std::unique_ptr<fr::codecs::ImageWriter> writer =
            row.newWriter(file, fr::codecs::WriteOptions());
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(writer->MultiPage(), row.holds.severalPages);
        std::string note;
        std::string error;
        ASSERT_TRUE(writer->StartPage(info, &note, &error) &&
                    writer->WriteLines(lines.data(), info.height, &error) &&
                    writer->FinishPage(&error) && writer->Finish(&error))
            << error;
      }
      unsigned char magic[8] = {};
      std::rewind(file);
      const std::size_t got = std::fread(magic, 1, sizeof magic, file);
      EXPECT_EQ(fr::codecs::FindFormatByMagic(magic, got), &row);
      std::rewind(file);
      std::string error;
      if (row.probe != nullptr) {
        std::FILE* again = std::tmpfile();
        ASSERT_NE(again, nullptr);
        std::vector<char> bytes(1 << 16);
        for (std::size_t n; (n = std::fread(bytes.data(), 1, bytes.size(), file)) > 0;) {
          ASSERT_EQ(std::fwrite(bytes.data(), 1, n, again), n);
        }
        std::rewind(file);
        std::rewind(again);
        fr::codecs::ImageProbe probe;
        EXPECT_TRUE(fr::codecs::ProbeImageStream(again, row.format, "scan", &probe, &error))
            << error;
        EXPECT_EQ(probe.format, row.format);
        ASSERT_EQ(probe.pages.size(), 1u);
        EXPECT_EQ(probe.pages[0].width, info.width);
        EXPECT_EQ(probe.pages[0].height, info.height);
      }
      const std::unique_ptr<fr::codecs::ImageReader> reader =
          fr::codecs::OpenImageStream(file, row.format, "scan", &error);  // takes the file
      ASSERT_NE(reader, nullptr) << error;
      EXPECT_EQ(reader->Format(), row.format);
      PageInfo read;
      ASSERT_TRUE(reader->StartPage(0, &read, &error)) << error;
      EXPECT_EQ(read.width, info.width);
      EXPECT_EQ(read.height, info.height);
    }
  }
}

// What the man page and the completion script are written with
// (cli/share/*.in), and what they say by hand about every format.
TEST(FormatTableTest, TheManPageAndTheCompletionOfferTheTablesFormats) {
  const std::string man = readText(FR_TEST_SHARE_DIR "/defringe.1");
  const std::string completion = readText(FR_TEST_SHARE_DIR "/defringe.bash");
  ASSERT_FALSE(man.empty());
  ASSERT_FALSE(completion.empty());
  EXPECT_NE(man.find("Output format: " + fr::codecs::ListFormats(false, ", ", " or ") +
                     " (default: the input's)."),
            std::string::npos);
  EXPECT_NE(completion.find("compgen -W \"" + fr::codecs::ListFormats(false, " ", " ") + "\""),
            std::string::npos);
  const std::size_t start = man.find("It reads and writes ");
  ASSERT_NE(start, std::string::npos);
  const std::string reads = man.substr(start, man.find(".PP", start) - start);
  for (const FormatDescriptor& row : Formats()) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(reads.find(row.name), std::string::npos) << "the man page's formats: " << reads;
    for (const std::string& ext : row.extensions) {
      const std::string bare = ext.substr(1);
      EXPECT_NE(completion.find(bare + "|"), std::string::npos) << bare;
      EXPECT_NE(completion.find(upper(bare)), std::string::npos) << upper(bare);
    }
  }
  EXPECT_EQ(man.find('@'), std::string::npos) << "a placeholder is left";
  EXPECT_EQ(completion.find("@IMAGE"), std::string::npos) << "a placeholder is left";
  EXPECT_EQ(completion.find("@FORMAT"), std::string::npos) << "a placeholder is left";
}

// Each option of the man page's OPTIONS section has one entry: the tagged
// paragraph (.TP) whose tag names it.
TEST(ManPageTest, EachOptionIsDescribedOnce) {
  std::istringstream man(readText(FR_TEST_SHARE_DIR "/defringe.1"));
  std::string line;
  std::string section;
  bool tag = false;
  std::set<std::string> seen;
  while (std::getline(man, line)) {
    if (line.rfind(".SH", 0) == 0) section = line;
    if (tag && section == ".SH OPTIONS") {
      const std::size_t at = line.find("\\-\\-");
      if (at != std::string::npos) {
        const std::size_t end = line.find_first_of(" \"", at);
        const std::string name = line.substr(at, end - at);
        EXPECT_TRUE(seen.insert(name).second) << name << " is described twice";
      }
    }
    tag = line == ".TP";
  }
  EXPECT_GT(seen.count("\\-\\-skip\\-existing"), 0u);
}

}  // namespace
