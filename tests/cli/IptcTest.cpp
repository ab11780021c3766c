// IptcTest.cpp: a JPEG's image resources (APP13) become the TIFF's
// Photoshop tag and its IPTC record the IPTC tag, and come back; a TIFF's
// IPTC tag alone becomes a JPEG's APP13.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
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
using metadata::app13Of;
using metadata::Bytes;
using metadata::bytesOf;
using metadata::kHeight;
using metadata::kWidth;
using metadata::scanJpeg;
using metadata::scannerBlock;

// Image resources as a scanner's JPEG carries them: one with a name of odd
// length before the IPTC record, which has an odd size.
Bytes photoshopBlock(const Bytes& iptc) {
  Bytes block = bytesOf(std::string("Photoshop 3.0\0", 14));
  const Bytes other = {'8', 'B', 'I', 'M', 0x03, 0xED, 2, 'a', 'b', 0, 0, 0, 0, 4, 0, 0x48, 0, 1};
  block.insert(block.end(), other.begin(), other.end());
  const Bytes head = {'8', 'B', 'I', 'M', 0x04, 0x04,
                      0,   0,   0,   0,   0,    static_cast<unsigned char>(iptc.size())};
  block.insert(block.end(), head.begin(), head.end());
  block.insert(block.end(), iptc.begin(), iptc.end());
  block.push_back(0);
  return block;
}

// The TIFF's IPTC and Photoshop tags.
std::pair<Bytes, Bytes> iptcAndResourcesOf(const fs::path& tiff) {
  std::pair<Bytes, Bytes> tags;
  TIFF* t = TIFFOpen(tiff.c_str(), "r");
  if (t == nullptr) return tags;
  std::uint32_t bytes = 0;
  void* data = nullptr;
  if (TIFFGetField(t, TIFFTAG_RICHTIFFIPTC, &bytes, &data)) {
    tags.first.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + bytes);
  }
  if (TIFFGetField(t, TIFFTAG_PHOTOSHOP, &bytes, &data)) {
    tags.second.assign(static_cast<unsigned char*>(data),
                       static_cast<unsigned char*>(data) + bytes);
  }
  TIFFClose(t);
  return tags;
}

TEST(IptcTest, JpegResourcesBecomeTiffTagsAndComeBack) {
  ScratchDir dir;
  const Bytes iptc = {0x1c, 2, 0x78, 0, 7, 'C', 'a', 'p', 't', 'i', 'o', 'n'};  // odd size
  fixtures::JpegImage jpeg = scanJpeg(scannerBlock());
  const Bytes block = photoshopBlock(iptc);
  jpeg.markers.push_back({0xED, block});
  fixtures::WriteJpeg(dir / "scan.jpg", jpeg);
  auto run = RunDefringe(dir.path(), {"scan.jpg", "-o", "scan.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The IPTC record goes once, as the IPTC tag: the resources keep the
  // others (a second copy is what validators warn of).
  const auto [tiffIptc, resources] = iptcAndResourcesOf(dir / "scan.tif");
  EXPECT_EQ(tiffIptc, iptc);
  const std::size_t otherEnd = 14 + 18;  // the signature and the resource before the record
  EXPECT_EQ(resources, Bytes(block.begin() + 14, block.begin() + otherEnd));
  // Back in JPEG, the record follows the other resources again (without
  // the padding byte after it, which no resource needs).
  run = RunDefringe(dir.path(), {"scan.tif", "-o", "back.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(app13Of(dir / "back.jpg"), Bytes(block.begin(), block.end() - 1));

  // A TIFF with the IPTC tag alone: its record becomes the JPEG's APP13.
  fixtures::WriteTaggedTiff(dir / "iptc.tif", kWidth, kHeight, [&iptc](TIFF* t) {
    TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(iptc.size()), iptc.data());
  });
  run = RunDefringe(dir.path(), {"iptc.tif", "-o", "iptc.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  Bytes expected =
      bytesOf(std::string("Photoshop 3.0\0"
                          "8BIM\x04\x04\0\0\0\0\0\x0c",
                          26));
  expected.insert(expected.end(), iptc.begin(), iptc.end());
  EXPECT_EQ(app13Of(dir / "iptc.jpg"), expected);
}

}  // namespace
