// Progressive JPEG pages whose scans a small file can multiply: beyond 500
// scans, or with a scan out of its progression (which libjpeg only warns
// about and decodes anyway), the page is refused instead of taking a pass
// over its coefficients for every scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"
#include "testing/ScratchDir.h"

namespace {

namespace codecs = fr::codecs;
using fixtures::ScratchDir;

// A gray progressive JPEG of 32 × 32 whose scan script sends the DC
// coefficients in one scan and each AC coefficient alone, first with its
// low `shift` bits held back and then one bit a scan: 1 + 63 × (shift + 1)
// scans, all in a valid progression.
std::vector<unsigned char> progressiveJpeg(int shift) {
  std::vector<jpeg_scan_info> script;
  script.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
  for (int k = 1; k < 64; ++k) {
    script.push_back({1, {0, 0, 0, 0}, k, k, 0, shift});
    for (int al = shift - 1; al >= 0; --al) script.push_back({1, {0, 0, 0, 0}, k, k, al + 1, al});
  }
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long outBytes = 0;
  jpeg_mem_dest(&cinfo, &out, &outBytes);
  cinfo.image_width = 32;
  cinfo.image_height = 32;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  cinfo.scan_info = script.data();
  cinfo.num_scans = static_cast<int>(script.size());
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(32);
  for (JDIMENSION y = 0; y < 32; ++y) {
    for (JDIMENSION x = 0; x < 32; ++x)
      row[x] = static_cast<unsigned char>((x * 37 + y * 11) % 251);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<unsigned char> bytes(out, out + outBytes);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

// The file with its last scan (a refinement, whose bit is then known)
// sent `times` times more.
std::vector<unsigned char> lastScanRepeated(std::vector<unsigned char> bytes, int times) {
  std::size_t last = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) last = i;
  }
  const std::size_t end = bytes.size() - 2;  // the EOI marker
  const std::vector<unsigned char> scan(bytes.begin() + static_cast<long>(last),
                                        bytes.begin() + static_cast<long>(end));
  for (int i = 0; i < times; ++i) {
    bytes.insert(bytes.begin() + static_cast<long>(bytes.size() - 2), scan.begin(), scan.end());
  }
  return bytes;
}

TEST(JpegScansTest, ScansBeyondTheLimitOrOutOfProgressionRefuseThePage) {
  struct Case {
    const char* name;
    std::vector<unsigned char> file;
    std::string error;  // "" when the page is read
  };
  const Case cases[] = {
      {"64 scans", progressiveJpeg(0), ""},
      {"442 scans", progressiveJpeg(6), ""},
      {"568 scans", progressiveJpeg(8), "corrupt JPEG: more than 500 scans"},
      {"a refinement sent again", lastScanRepeated(progressiveJpeg(1), 1),
       "corrupt JPEG: Inconsistent progression sequence for component 0 coefficient 63"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::WriteBytes(dir / "in.jpg", c.file);
    std::string error;
    std::unique_ptr<codecs::ImageReader> reader = codecs::OpenImage(dir.File("in.jpg"), &error);
    ASSERT_NE(reader, nullptr) << error;
    codecs::PageInfo page;
    ASSERT_TRUE(reader->StartPage(0, &page, &error)) << error;
    std::vector<unsigned char> lines(codecs::LineBytes(page.mode, page.width) * page.height);
    EXPECT_EQ(reader->ReadLines(lines.data(), page.height, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
