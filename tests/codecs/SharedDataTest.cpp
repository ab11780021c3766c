// What a small file can make the readers claim when its parts point at the
// same bytes: strips or tiles that share one compressed block are bounded
// together by the distinct bytes they point at, as each alone is by its own.
#include <gtest/gtest.h>
#include <zlib.h>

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

}  // namespace
