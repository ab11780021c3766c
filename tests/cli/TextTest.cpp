// TextTest.cpp: PNG keywords, TIFF text tags and JPEG comments that say the
// same thing take each other's place when a scan changes format.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/ImageFixtures.h"
#include "tests/cli/MetadataFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;
using metadata::Bytes;
using metadata::bytesOf;
using metadata::kHeight;
using metadata::kWidth;
using metadata::scanJpeg;
using metadata::scannerBlock;

std::string tiffText(const fs::path& path, ttag_t tag) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  char* text = nullptr;
  const std::string value = t != nullptr && TIFFGetField(t, tag, &text) ? text : "<none>";
  if (t != nullptr) TIFFClose(t);
  return value;
}

std::string pngText(const fixtures::PngImage& png, const std::string& keyword) {
  // The first text with the keyword wins, and later ones with the same keyword are not looked at.
  for (const auto& t : png.texts) {
    if (t.keyword == keyword) return t.text;
  }
  return "<none>";
}

// PNG keywords, TIFF tags and JPEG comments that say the same thing take
// each other's place when a scan changes format.
TEST(TextTest, PngKeywordsTiffTagsAndJpegCommentsTakeEachOthersPlace) {
  ScratchDir dir;
  fixtures::PngImage png;
  png.width = kWidth;
  png.height = kHeight;
  png.data = fixtures::SampleRgb(kWidth, kHeight, 300);
  png.texts = {{"Description", "Parish register, p. 12"},
               {"Author", "City archive \xE9"},  // Latin-1, as tEXt holds it
               {"Copyright", "Public domain"},
               {"Title", "register-1880"},
               {"Creation Time", "Wed, 01 May 2024 10:11:12 +0000"},
               {"Comment", "scanned at the archive"}};
  fixtures::WritePng(dir / "in.png", png);
  ASSERT_EQ(RunDefringe(dir.path(), {"in.png", "-o", "out.tif"}).status, 0);
  // The Latin-1 byte E9 must arrive as the UTF-8 pair C3 A9, and the written-out date in the colon
  // form that TIFF's DateTime uses.
  const std::pair<ttag_t, std::string> tags[] = {
      {TIFFTAG_IMAGEDESCRIPTION, "Parish register, p. 12"},
      {TIFFTAG_ARTIST, "City archive \xC3\xA9"},
      {TIFFTAG_COPYRIGHT, "Public domain"},
      {TIFFTAG_DOCUMENTNAME, "register-1880"},
      {TIFFTAG_DATETIME, "2024:05:01 10:11:12"}};
  for (const auto& [tag, text] : tags) EXPECT_EQ(tiffText(dir / "out.tif", tag), text) << tag;

  ASSERT_EQ(RunDefringe(dir.path(), {"out.tif", "-o", "back.png"}).status, 0);
  const fixtures::PngImage back = fixtures::ReadPng(dir / "back.png");
  EXPECT_EQ(pngText(back, "Description"), "Parish register, p. 12");
  EXPECT_EQ(pngText(back, "Author"), "City archive \xC3\xA9");  // iTXt, UTF-8
  EXPECT_EQ(pngText(back, "Title"), "register-1880");
  // The date returns in ISO form and without its +0000, because the TIFF tag it passed through has
  // no room for a time zone.
  EXPECT_EQ(pngText(back, "Creation Time"), "2024-05-01T10:11:12");

  ASSERT_EQ(RunDefringe(dir.path(), {"in.png", "-o", "in.jpg"}).status, 0);
  const Bytes comment = bytesOf("scanned at the archive");
  bool found = false;
  // 0xFE is the JPEG comment marker. The file may carry other markers too, so one match anywhere
  // is enough, but its payload must be the exact text.
  for (const auto& [marker, payload] : fixtures::ReadJpeg(dir / "in.jpg").markers) {
    found = found || (marker == 0xFE && payload == comment);
  }
  EXPECT_TRUE(found);
  ASSERT_EQ(RunDefringe(dir.path(), {"in.jpg", "-o", "again.png"}).status, 0);
  EXPECT_EQ(pngText(fixtures::ReadPng(dir / "again.png"), "Comment"), "scanned at the archive");

  // A comment in UTF-8 goes to iTXt, one in Latin-1 to tEXt, as it is.
  for (const auto& [text, international] : {std::make_pair(std::string("caf\xC3\xA9"), true),
                                            std::make_pair(std::string("caf\xE9"), false)}) {
    fixtures::JpegImage jpeg = scanJpeg(scannerBlock());
    // This replaces the whole marker list, so the comment is the only marker given to the writer
    // and no other text can be taken for it.
    jpeg.markers = {{0xFE, bytesOf(text)}};
    fixtures::WriteJpeg(dir / "c.jpg", jpeg);
    // Both rounds write c.png, so the second one needs --overwrite.
    ASSERT_EQ(RunDefringe(dir.path(), {"c.jpg", "-o", "c.png", "--overwrite"}).status, 0);
    bool kept = false;
    for (const auto& t : fixtures::ReadPng(dir / "c.png").texts) {
      if (t.keyword != "Comment") continue;
      kept = true;
      // The bytes must not change in either case. E9 on its own is not valid UTF-8, which is what
      // separates the second text from the first.
      EXPECT_EQ(t.text, text);
      EXPECT_EQ(t.international, international) << text;
    }
    // Without this check a dropped comment would pass, as the loop above would then compare
    // nothing.
    EXPECT_TRUE(kept) << text;
  }
}

TEST(TextTest, PngCreationTimeBecomesTiffDateTimeOnlyWhenItReadsAsADate) {
  ScratchDir dir;
  // The clock time is taken as written and the zone is ignored: 10:11:12+02:00 stays 10:11:12 and
  // does not become 08:11:12. A date without a time, free text and a month 13 set no tag at all,
  // and the run still succeeds.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01T10:11:12Z", "2024:05:01 10:11:12"},
      {"2024-05-01 10:11:12+02:00", "2024:05:01 10:11:12"},
      {"Wed, 01 May 2024 10:11:12 +0000", "2024:05:01 10:11:12"},
      {"1 Dec 2023", "<none>"},
      {"spring 2024", "<none>"},
      {"2024-13-01T10:11:12", "<none>"},
  };
  for (const auto& [created, expected] : cases) {
    fixtures::PngImage png;
    png.width = kWidth;
    png.height = kHeight;
    png.data = fixtures::SampleRgb(kWidth, kHeight, 300);
    png.texts = {{"Creation Time", created}};
    fixtures::WritePng(dir / "in.png", png);
    ASSERT_EQ(RunDefringe(dir.path(), {"in.png", "-o", "out.tif", "--overwrite"}).status, 0);
    EXPECT_EQ(tiffText(dir / "out.tif", TIFFTAG_DATETIME), expected) << created;
  }
}

}  // namespace
