// What a small file can make the readers claim when its parts point at the
// same bytes: strips or tiles that share one compressed block are bounded
// together by the distinct bytes they point at, as each alone is by its own;
// pages that share one metadata block carry it only as far as the file's
// size justifies, as EXIF already is.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"
#include "testing/ScratchDir.h"

namespace {

namespace codecs = fr::codecs;
using fixtures::ScratchDir;

void put(std::vector<unsigned char>* b, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b->push_back(static_cast<unsigned char>(value >> 8 * i));
}

// A gray 8-bit Deflate TIFF of `pieces` strips (or square tiles of `side`
// pixels, in one row) of `side` × `side` zero pixels, whose pieces all point
// at one compressed block, or each at a copy of its own.
std::vector<unsigned char> deflateTiff(std::uint32_t side, std::uint32_t pieces, bool tiled,
                                       bool shared) {
  std::vector<unsigned char> zeros(std::size_t{side} * side);
  uLongf packedBytes = compressBound(static_cast<uLong>(zeros.size()));
  std::vector<unsigned char> packed(packedBytes);
  compress2(packed.data(), &packedBytes, zeros.data(), static_cast<uLong>(zeros.size()), 9);
  packed.resize(packedBytes);

  std::vector<unsigned char> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i < (shared ? 1 : pieces); ++i) {
    offsets.push_back(static_cast<std::uint32_t>(b.size()));
    b.insert(b.end(), packed.begin(), packed.end());
  }
  offsets.resize(pieces, offsets.front());
  const auto offsetsAt = static_cast<std::uint32_t>(b.size());
  for (std::uint32_t o : offsets) put(&b, o, 4);
  const auto countsAt = static_cast<std::uint32_t>(b.size());
  for (std::uint32_t i = 0; i < pieces; ++i) put(&b, static_cast<std::uint32_t>(packedBytes), 4);
  const auto directory = static_cast<std::uint32_t>(b.size());
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<unsigned char>(directory >> 8 * i);

  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  std::vector<Entry> entries = {
      {256, 4, 1, tiled ? side * pieces : side},  // width
      {257, 4, 1, tiled ? side : side * pieces},  // height
      {258, 3, 1, 8},
      {259, 3, 1, 8},  // Deflate
      {262, 3, 1, 1},  // black is zero
      {277, 3, 1, 1},
  };
  if (tiled) {
    entries.insert(entries.end(), {{322, 4, 1, side},
                                   {323, 4, 1, side},
                                   {324, 4, pieces, offsetsAt},
                                   {325, 4, pieces, countsAt}});
  } else {
    entries.insert(entries.end(),
                   {{273, 4, pieces, offsetsAt}, {278, 4, 1, side}, {279, 4, pieces, countsAt}});
  }
  put(&b, static_cast<std::uint32_t>(entries.size()), 2);
  for (const Entry& e : entries) {
    put(&b, e.tag, 2);
    put(&b, e.type, 2);
    put(&b, e.count, 4);
    put(&b, e.value, 4);
  }
  put(&b, 0, 4);
  return b;
}

TEST(SharedDataTest, StripsAndTilesSharingTheirBytesAreBoundedTogether) {
  struct Case {
    const char* name;
    bool tiled;
    bool shared;
    std::string error;  // "" when the page is described
  };
  // 64 pieces of 256 × 256: each alone could come from the ~300 bytes of
  // its block, all 4 MiB together cannot.
  const Case cases[] = {
      {"strips sharing one block", false, true,
       "corrupt TIFF: its strips share their data: the 4194304 bytes they must hold cannot come "
       "from the "},
      {"tiles sharing one block", true, true,
       "corrupt TIFF: its tiles share their data: the 4194304 bytes they must hold cannot come "
       "from the "},
      {"strips with a block each", false, false, ""},
      {"tiles with a block each", true, false, ""},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::WriteBytes(dir / "in.tif", deflateTiff(256, 64, c.tiled, c.shared));
    std::string error;
    std::unique_ptr<codecs::ImageReader> reader = codecs::OpenImage(dir.File("in.tif"), &error);
    ASSERT_NE(reader, nullptr) << error;
    std::vector<codecs::PageInfo> pages;
    EXPECT_EQ(reader->DescribePages(&pages, &error), c.error.empty()) << error;
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
  }
}

// `pages` pages of one gray pixel whose tag `tag` (of TIFF type `type`)
// points at one block of `bytes` bytes, or at a copy each.
std::vector<unsigned char> taggedPages(std::uint16_t tag, std::uint16_t type, std::uint32_t bytes,
                                       std::uint32_t pages, bool shared) {
  std::vector<unsigned char> block(bytes, 'x');
  block.back() = '\0';  // an ASCII value ends in NUL
  std::vector<unsigned char> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  std::vector<std::uint32_t> blocks;
  for (std::uint32_t i = 0; i < (shared ? 1 : pages); ++i) {
    blocks.push_back(static_cast<std::uint32_t>(b.size()));
    b.insert(b.end(), block.begin(), block.end());
  }
  blocks.resize(pages, blocks.front());
  const auto pixel = static_cast<std::uint32_t>(b.size());
  b.push_back(0x80);
  // The first directory follows the header's pointer, each the one before.
  std::size_t pointer = 4;
  for (std::uint32_t page = 0; page < pages; ++page) {
    if (b.size() % 2 != 0) b.push_back(0);
    const auto at = static_cast<std::uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[pointer + i] = static_cast<unsigned char>(at >> 8 * i);
    const std::uint32_t entries[][4] = {
        {256, 4, 1, 1},     {257, 4, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
        {273, 4, 1, pixel}, {277, 3, 1, 1}, {278, 4, 1, 1}, {279, 4, 1, 1},
    };
    std::vector<std::vector<std::uint32_t>> all;
    for (const auto& e : entries) all.push_back({e[0], e[1], e[2], e[3]});
    all.push_back({tag, type, bytes, blocks[page]});
    std::sort(all.begin(), all.end());
    put(&b, static_cast<std::uint32_t>(all.size()), 2);
    for (const auto& e : all) {
      put(&b, e[0], 2);
      put(&b, e[1], 2);
      put(&b, e[2], 4);
      put(&b, e[3], 4);
    }
    pointer = b.size();
    put(&b, 0, 4);
  }
  return b;
}

TEST(SharedDataTest, PagesSharingAMetadataBlockCarryItOnlyAsFarAsTheFileHolds) {
  struct Case {
    const char* name;
    std::uint16_t tag;
    std::uint16_t type;
    std::size_t (*held)(const codecs::PageInfo&);  // the page's bytes of it
  };
  const Case cases[] = {
      {"XMP", 700, 1, [](const codecs::PageInfo& p) { return p.metadata.xmp.size(); }},
      {"IPTC", 33723, 7, [](const codecs::PageInfo& p) { return p.metadata.iptc.size(); }},
      {"Photoshop", 34377, 7,
       [](const codecs::PageInfo& p) { return p.metadata.jpegApp13.size(); }},
      {"ICC profile", 34675, 7, [](const codecs::PageInfo& p) { return p.iccProfile.size(); }},
      {"ImageDescription", 270, 2,
       [](const codecs::PageInfo& p) {
         const auto text = p.metadata.tiffTexts.find(270);
         return text == p.metadata.tiffTexts.end() ? std::size_t{0} : text->second.size();
       }},
  };
  constexpr std::uint32_t kBytes = 64 << 10;
  constexpr std::uint32_t kPages = 20;
  ScratchDir dir;
  for (const Case& c : cases) {
    for (const bool shared : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (shared ? ", shared" : ", a copy each"));
      const std::vector<unsigned char> file = taggedPages(c.tag, c.type, kBytes, kPages, shared);
      fixtures::WriteBytes(dir / "in.tif", file);
      std::string error;
      std::unique_ptr<codecs::ImageReader> reader = codecs::OpenImage(dir.File("in.tif"), &error);
      ASSERT_NE(reader, nullptr) << error;
      std::vector<codecs::PageInfo> pages;
      ASSERT_TRUE(reader->DescribePages(&pages, &error)) << error;
      ASSERT_EQ(pages.size(), kPages);
      std::size_t total = 0;
      std::uint32_t carrying = 0;
      for (const codecs::PageInfo& page : pages) {
        total += c.held(page);
        carrying += c.held(page) != 0;
      }
      EXPECT_LE(total, file.size());
      EXPECT_EQ(carrying, shared ? 1u : kPages);
      EXPECT_NE(c.held(pages.front()), 0u);
    }
  }
}

}  // namespace
