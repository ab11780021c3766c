// PnmTest.cpp: binary PNM files to records and back, and the files that
// must be refused without harm.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/Pnm.h"
#include "host/Records.h"
#include "platform/test_hooks.h"

namespace {

using fr::host::FreeRecord;
using fr::host::LoadPnm;
using fr::host::NewRecord;
using fr::host::SavePnm;

struct RecordDeleter {
  void operator()(BitmapData* record) const { FreeRecord(record); }
};
using RecordPtr = std::unique_ptr<BitmapData, RecordDeleter>;

std::string tempPath(const std::string& name) { return ::testing::TempDir() + "pnm_test_" + name; }

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
  std::ostringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

std::string line(const BitmapData& record, std::uint32_t y, std::size_t bytes) {
  return std::string(reinterpret_cast<const char*>(record.pixels) + y * record.stride, bytes);
}

struct RoundTrip {
  const char* name;
  std::int32_t format;
  std::uint32_t width;
  std::uint32_t height;
  const char* magic;
  std::uint32_t stride;  // the default stride that loading gives
  std::size_t lineBytes;
};

TEST(PnmTest, SavedBitmapsLoadBackUnchanged) {
  const RoundTrip cases[] = {
      {"rgb", bfRGB, 3, 2, "P6\n3 2\n255\n", 12, 9},
      {"gray", bfGray, 5, 3, "P5\n5 3\n255\n", 8, 5},
      {"bw_partial_byte", bfBW, 10, 3, "P4\n10 3\n", 4, 2},
      {"bw_whole_bytes", bfBW, 16, 1, "P4\n16 1\n", 4, 2},
      {"empty", bfRGB, 0, 0, "P6\n0 0\n255\n", 0, 0},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    // A stride above the default shows that only pixel data is written.
    RecordPtr source(NewRecord(c.width, c.height, c.format, c.stride + 4, 300));
    ASSERT_NE(source, nullptr);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::size_t i = 0; i < c.lineBytes; ++i) {
        source->pixels[y * source->stride + i] = static_cast<unsigned char>(37 * y + 11 * i + 1);
      }
      if (c.format == bfBW && c.width % 8 != 0) {
        source->pixels[y * source->stride + c.lineBytes - 1] &= 0xC0;  // only 2 bits are pixels
      }
    }
    const std::string path = tempPath(c.name);
    char error[256] = {};
    ASSERT_TRUE(SavePnm(*source, path.c_str(), error, sizeof error)) << error;
    const std::string file = readFile(path);
    EXPECT_EQ(file.substr(0, std::strlen(c.magic)), c.magic);
    EXPECT_EQ(file.size(), std::strlen(c.magic) + c.lineBytes * c.height);

    RecordPtr loaded(LoadPnm(path.c_str(), error, sizeof error));
    ASSERT_NE(loaded, nullptr) << error;
    EXPECT_EQ(loaded->width, c.width);
    EXPECT_EQ(loaded->height, c.height);
    EXPECT_EQ(loaded->format, c.format);
    EXPECT_EQ(loaded->stride, static_cast<std::int32_t>(c.stride));
    EXPECT_EQ(loaded->resolution, 0u);  // PNM carries no resolution
    EXPECT_EQ(loaded->palette.count, 0u);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      EXPECT_EQ(line(*loaded, y, c.lineBytes), line(*source, y, c.lineBytes)) << "line " << y;
    }
    std::remove(path.c_str());
  }
}

// PBM's set bit is black, the record's set bit is white; the bits past the
// width are 0 on both sides.
TEST(PnmTest, BlackAndWhiteBitsAreInvertedBothWays) {
  const std::string path = tempPath("bw_bits.pbm");
  writeFile(path, std::string("P4\n10 1\n\x80\x7f", 10));
  char error[256] = {};
  RecordPtr record(LoadPnm(path.c_str(), error, sizeof error));
  ASSERT_NE(record, nullptr) << error;
  EXPECT_EQ(record->pixels[0], 0x7F);  // pixel 0 black, pixels 1 to 7 white
  EXPECT_EQ(record->pixels[1], 0x80);  // pixel 8 white, pixel 9 black, rest cleared
  EXPECT_EQ(record->pixels[2], 0x00);  // fill bytes of the stride untouched
  ASSERT_TRUE(SavePnm(*record, path.c_str(), error, sizeof error)) << error;
  EXPECT_EQ(readFile(path), std::string("P4\n10 1\n\x80\x40", 10));
  std::remove(path.c_str());
}

TEST(PnmTest, HeaderMayCarryComments) {
  const std::string path = tempPath("comments.pgm");
  writeFile(path, "P5\n# made by hand\n2 # width\n#height next\n1\n255\n\x01\x02");
  char error[256] = {};
  RecordPtr record(LoadPnm(path.c_str(), error, sizeof error));
  ASSERT_NE(record, nullptr) << error;
  EXPECT_EQ(record->width, 2u);
  EXPECT_EQ(record->height, 1u);
  EXPECT_EQ(line(*record, 0, 2), "\x01\x02");
  std::remove(path.c_str());
}

struct BadFile {
  const char* name;
  std::string content;
  const char* reason;
};

TEST(PnmTest, MalformedFilesAreRefusedBeforeAllocating) {
  const BadFile cases[] = {
      {"empty", "", "not a binary PNM file (P4, P5 or P6)"},
      {"bad_magic", "GIF89a", "not a binary PNM file (P4, P5 or P6)"},
      {"plain_ppm", "P3\n1 1\n255\n0 0 0\n", "not a binary PNM file (P4, P5 or P6)"},
      {"header_cut", "P6\n2", "truncated header"},
      {"no_blank_after_maxval", "P6\n1 1\n255", "truncated header"},
      {"letters", "P6\nx 1\n255\n", "malformed header"},
      {"glued_comment", "P5\n1 1\n255#\n\x01", "malformed header"},
      {"maxval_65535", "P6\n1 1\n65535\n" + std::string(6, '\0'),
       "maxval 65535 is not supported (only 255)"},
      {"maxval_0", "P5\n1 1\n0\n\x01", "maxval 0 is not supported (only 255)"},
      {"huge", "P6\n100000 100000\n255\n", "image of 100000 x 100000 pixels is too large"},
      {"beyond_32_bits", "P5\n99999999999 1\n255\n",
       "image of over 4294967295 x 1 pixels is too large"},
      {"raster_short", "P6\n2 2\n255\n" + std::string(11, '\x7f'),
       "truncated pixel data (12 bytes expected, 11 found)"},
      {"large_claim_tiny_file", "P5\n20000 20000\n255\n\x01",
       "truncated pixel data (400000000 bytes expected, 1 found)"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tempPath(c.name);
    writeFile(path, c.content);
    const unsigned long allocationsBefore = FrTestGlobalAllocCalls();
    char error[256] = {};
    EXPECT_EQ(LoadPnm(path.c_str(), error, sizeof error), nullptr);
    EXPECT_EQ(FrTestGlobalAllocCalls(), allocationsBefore);
    EXPECT_NE(std::strstr(error, c.reason), nullptr) << error;
    EXPECT_EQ(std::strncmp(error, path.c_str(), path.size()), 0) << error;
    std::remove(path.c_str());
  }
}

TEST(PnmTest, MissingFileNamesTheSystemReason) {
  const std::string path = tempPath("does_not_exist.ppm");
  char error[256] = {};
  EXPECT_EQ(LoadPnm(path.c_str(), error, sizeof error), nullptr);
  EXPECT_EQ(std::string(error), path + ": No such file or directory");
}

TEST(PnmTest, FormatsWithoutPnmFormAreNotSaved) {
  const std::int32_t formats[] = {0, 4, 7, bfIndexed, -1};
  for (const std::int32_t format : formats) {
    SCOPED_TRACE(format);
    RecordPtr record(NewRecord(2, 2, format, 8, 0));
    ASSERT_NE(record, nullptr);
    const std::string path = tempPath("refused_format");
    char error[256] = {};
    EXPECT_FALSE(SavePnm(*record, path.c_str(), error, sizeof error));
    EXPECT_NE(std::strstr(error, "cannot be saved as PNM"), nullptr) << error;
    EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);  // no file was made
  }
}

TEST(PnmTest, UnwritablePathNamesTheSystemReason) {
  RecordPtr record(NewRecord(1, 1, bfGray, 4, 0));
  ASSERT_NE(record, nullptr);
  const std::string path = tempPath("no_such_folder/out.pgm");
  char error[256] = {};
  EXPECT_FALSE(SavePnm(*record, path.c_str(), error, sizeof error));
  EXPECT_EQ(std::string(error), path + ": No such file or directory");
}

// A record whose stride is shorter than its lines is not read past its end.
TEST(PnmTest, RecordWithShortStrideIsNotSaved) {
  RecordPtr record(NewRecord(4, 2, bfRGB, 8, 0));
  ASSERT_NE(record, nullptr);
  const std::string path = tempPath("short_stride.ppm");
  char error[256] = {};
  EXPECT_FALSE(SavePnm(*record, path.c_str(), error, sizeof error));
  EXPECT_NE(std::strstr(error, "do not fit in its stride"), nullptr) << error;
}

}  // namespace
