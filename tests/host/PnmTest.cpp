// PnmTest.cpp: binary PNM files to records and back, and the files that
// must be refused without harm.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "codecs/Formats.h"
#include "host/Pnm.h"
#include "host/Records.h"
#include "platform/test_hooks.h"
#include "testing/ScratchDir.h"

namespace {

using fr::host::FreeRecord;
using fr::host::LoadPnm;
using fr::host::NewRecord;
using fr::host::SavePnm;

struct RecordDeleter {
  void operator()(BitmapData* record) const { FreeRecord(record); }
};
using RecordPtr = std::unique_ptr<BitmapData, RecordDeleter>;

// A folder of the running test's own, kept until the program ends: tests
// run in parallel, and builds may run their suites side by side.
std::string tempPath(const std::string& name) {
  static const fixtures::ScratchDir scratch;
  return (scratch / ("pnm_test_" + name)).string();
}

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

    RecordPtr loaded(LoadPnm(path.c_str(), 0, error, sizeof error));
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
  RecordPtr record(LoadPnm(path.c_str(), 0, error, sizeof error));
  ASSERT_NE(record, nullptr) << error;
  EXPECT_EQ(record->pixels[0], 0x7F);  // pixel 0 black, pixels 1 to 7 white
  EXPECT_EQ(record->pixels[1], 0x80);  // pixel 8 white, pixel 9 black, rest cleared
  EXPECT_EQ(record->pixels[2], 0x00);  // fill bytes of the stride untouched
  ASSERT_TRUE(SavePnm(*record, path.c_str(), error, sizeof error)) << error;
  EXPECT_EQ(readFile(path), std::string("P4\n10 1\n\x80\x40", 10));
  std::remove(path.c_str());
}

// Comments stand before any field and may follow a number directly; the
// line end of a comment after the maxval is the blank before the raster.
TEST(PnmTest, HeaderMayCarryComments) {
  const char* headers[] = {
      "P5\n# made by hand\n2 # width\n#height next\n1\n255\n",
      "P5\n2#width\n1#height\n255\n",
      "P5 2 1 255#maxval\n",
      "P5 2 1 255#maxval\r",
  };
  for (const char* header : headers) {
    SCOPED_TRACE(header);
    const std::string path = tempPath("comments.pgm");
    writeFile(path, std::string(header) + "\x01\x02");
    char error[256] = {};
    RecordPtr record(LoadPnm(path.c_str(), 0, error, sizeof error));
    ASSERT_NE(record, nullptr) << error;
    EXPECT_EQ(record->width, 2u);
    EXPECT_EQ(record->height, 1u);
    EXPECT_EQ(line(*record, 0, 2), "\x01\x02");
    std::remove(path.c_str());
  }
}

// PNM has no resolution; the loader takes the caller's.
TEST(PnmTest, TheCallerGivesTheResolution) {
  const std::string path = tempPath("resolution.pgm");
  writeFile(path, "P5\n1 1\n255\n\x01");
  for (const std::uint32_t dpi : {0u, 200u, 600u}) {
    char error[256] = {};
    RecordPtr record(LoadPnm(path.c_str(), dpi, error, sizeof error));
    ASSERT_NE(record, nullptr) << error;
    EXPECT_EQ(record->resolution, dpi);
  }
  std::remove(path.c_str());
}

struct BadFile {
  const char* name;
  std::string content;
  const char* reason;
};

TEST(PnmTest, MalformedFilesAreRefusedBeforeAllocating) {
  // The reasons name the formats of a build that holds them all.
  if (fr::codecs::Formats().size() != 4) GTEST_SKIP() << "the build lacks TIFF, PNG or JPEG";
  // The reasons are the codecs' (the command-line tool gives the same), and
  // the record limit's for a page that a record cannot hold.
  const BadFile cases[] = {
      {"empty", "", "empty file"},
      {"bad_magic", "GIF89a", "not an image file that defringe reads (TIFF, PNG, JPEG, PNM)"},
      {"tiff", std::string("II*\0\x08\0\0\0", 8), "a TIFF file, not PNM"},
      {"plain_ppm", "P3\n1 1\n255\n0 0 0\n", "plain (text) PNM is not supported"},
      {"header_cut", "P6\n2", "truncated PNM header"},
      {"no_blank_after_maxval", "P6\n1 1\n255", "truncated file (0 of 3 pixel bytes)"},
      {"letters", "P6\nx 1\n255\n", "malformed PNM header"},
      {"glued_letter", "P5\n1 1\n255x\x01", "malformed PNM header"},
      {"maxval_65535", "P6\n1 1\n65535\n" + std::string(6, '\0'),
       "16 bits per sample (maxval 65535) are not supported"},
      {"maxval_0", "P5\n1 1\n0\n\x01", "PNM maxval 0 is not supported; only 255"},
      {"no_pixels", "P6\n0 0\n255\n", "declared size 0 x 0 pixels is empty"},
      {"huge", "P6\n100000 100000\n255\n",
       "declared size 100000 x 100000 pixels exceeds the limit of 17179869184 samples per page"},
      {"beyond_32_bits", "P5\n99999999999 1\n255\n",
       "exceeds the limit of 1048576 pixels per line"},
      {"raster_short", "P6\n2 2\n255\n" + std::string(11, '\x7f'),
       "truncated file (11 of 12 pixel bytes)"},
      {"large_claim_tiny_file", "P5\n20000 20000\n255\n\x01",
       "truncated file (1 of 400000000 pixel bytes)"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tempPath(c.name);
    writeFile(path, c.content);
    const unsigned long allocationsBefore = FrTestGlobalAllocCalls();
    char error[256] = {};
    EXPECT_EQ(LoadPnm(path.c_str(), 0, error, sizeof error), nullptr);
    EXPECT_EQ(FrTestGlobalAllocCalls(), allocationsBefore);
    EXPECT_NE(std::strstr(error, c.reason), nullptr) << error;
    EXPECT_EQ(std::strncmp(error, path.c_str(), path.size()), 0) << error;
    std::remove(path.c_str());
  }
}

// A whole file that a record cannot hold (over 2 GiB of pixels; sparse
// here) is refused by the record limit, before any pixel memory is taken.
TEST(PnmTest, APageBeyondTheRecordLimitIsRefused) {
  const std::string path = tempPath("beyond_record.pgm");
  const std::string header = "P5\n50000 50000\n255\n";
  writeFile(path, header);
  std::filesystem::resize_file(path, header.size() + 2500000000ull);
  const unsigned long allocationsBefore = FrTestGlobalAllocCalls();
  char error[256] = {};
  EXPECT_EQ(LoadPnm(path.c_str(), 0, error, sizeof error), nullptr);
  EXPECT_EQ(FrTestGlobalAllocCalls(), allocationsBefore);
  EXPECT_EQ(std::string(error), path + ": image of 50000 x 50000 pixels is too large");
  std::remove(path.c_str());
}

TEST(PnmTest, MissingFileNamesTheSystemReason) {
  const std::string path = tempPath("does_not_exist.ppm");
  char error[256] = {};
  EXPECT_EQ(LoadPnm(path.c_str(), 0, error, sizeof error), nullptr);
  EXPECT_EQ(std::string(error), path + ": No such file or directory");
}

TEST(PnmTest, OnlyPnmNamesAreSaved) {
  RecordPtr record(NewRecord(1, 1, bfGray, 4, 0));
  ASSERT_NE(record, nullptr);
  const struct {
    const char* name;
    bool saved;
  } cases[] = {{"x.png", false}, {"x.TIF", false}, {"x.ppm.bak", false}, {"x.pgm", true},
               {"x.PBM", true},  {"x.pnm", true},  {"noextension", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tempPath(c.name);
    char error[256] = {};
    EXPECT_EQ(SavePnm(*record, path.c_str(), error, sizeof error), c.saved) << error;
    if (!c.saved) {
      EXPECT_EQ(std::string(error),
                path +
                    ": SaveBitmap writes binary PNM only; name the file .ppm, .pgm, .pbm or "
                    ".pnm");
      EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
    }
    std::remove(path.c_str());
  }
}

// A bitmap without pixels is written, but no reader takes such a file.
TEST(PnmTest, AnEmptyBitmapIsSavedButNotLoaded) {
  RecordPtr record(NewRecord(0, 0, bfRGB, 0, 0));
  ASSERT_NE(record, nullptr);
  const std::string path = tempPath("empty.ppm");
  char error[256] = {};
  ASSERT_TRUE(SavePnm(*record, path.c_str(), error, sizeof error)) << error;
  EXPECT_EQ(readFile(path), "P6\n0 0\n255\n");
  EXPECT_EQ(LoadPnm(path.c_str(), 0, error, sizeof error), nullptr);
  EXPECT_EQ(std::string(error), path + ": declared size 0 x 0 pixels is empty");
  std::remove(path.c_str());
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
  EXPECT_EQ(std::string(error), path + ": cannot create a file in " + tempPath("no_such_folder") +
                                    ": No such file or directory");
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
