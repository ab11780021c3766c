// OutputChecksumsTest.cpp: every build filters the generated sample pages to
// the same bytes. The pages (samplegen) at 200, 300 and 600 DPI go through
// the FringeRemoval command; the 64-bit FNV-1a checksums of each page and of
// its filtered result must equal those in expected_checksums.txt, which the
// release build and the sanitizer build both check against.
//
// A line of the file: NAME WIDTH HEIGHT DPI SEED PAGE_FNV RESULT_FNV, in
// hexadecimal for the checksums; '#' starts a comment. On a mismatch the
// test prints the line it computed.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap/LBitmapData.h"
#include "samplegen/SamplePage.h"
#include "testing/PluginState.h"

#ifndef FR_TEST_EXPECTED_CHECKSUMS
#error "the build names expected_checksums.txt in FR_TEST_EXPECTED_CHECKSUMS"
#endif

namespace reliability {
namespace {

std::uint64_t fnv1a(const unsigned char* bytes, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

struct Expected {
  std::string name;
  unsigned width = 0, height = 0, dpi = 0;
  std::uint64_t seed = 0, page = 0, result = 0;
};

std::vector<Expected> readExpected() {
  std::vector<Expected> all;
  std::ifstream in(FR_TEST_EXPECTED_CHECKSUMS);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Expected e;
    fields >> e.name >> e.width >> e.height >> e.dpi >> e.seed >> std::hex >> e.page >> e.result;
    if (fields) all.push_back(e);
  }
  return all;
}

TEST(OutputChecksums, EveryBuildFiltersTheSamplePagesToTheSameBytes) {
  const std::vector<Expected> pages = readExpected();
  ASSERT_EQ(pages.size(), 3u) << "expected_checksums.txt holds one page per resolution";
  PluginState lua;
  for (const Expected& e : pages) {
    samplegen::SamplePageParams params;
    params.width = e.width;
    params.height = e.height;
    params.dpi = e.dpi;
    params.seed = e.seed;
    const samplegen::SamplePage page = samplegen::makeSamplePage(params);
    BitmapData* record =
        MakeRecord(e.width, e.height, bfRGB, static_cast<std::int32_t>(page.stride), e.dpi);
    ASSERT_NE(record, nullptr);
    std::memcpy(record->pixels, page.pixels.data(), page.pixels.size());
    lua.SetGlobalBitmap("page", record);
    ASSERT_EQ(lua.Run("result = assert(FringeRemoval(page))"), 0);
    const std::vector<unsigned char> result = PixelsOf(*lua.GlobalRecord("result"));
    const std::uint64_t pageHash = fnv1a(page.pixels.data(), page.pixels.size());
    const std::uint64_t resultHash = fnv1a(result.data(), result.size());
    char computed[160];
    std::snprintf(computed, sizeof computed, "%s %u %u %u %" PRIu64 " %016" PRIx64 " %016" PRIx64,
                  e.name.c_str(), e.width, e.height, e.dpi, e.seed, pageHash, resultHash);
    EXPECT_EQ(pageHash, e.page) << "the generated page changed: " << computed;
    EXPECT_EQ(resultHash, e.result) << "the filtered page changed: " << computed;
    EXPECT_NE(resultHash, pageHash) << e.name << ": nothing was corrected";
    ASSERT_EQ(lua.Run("page = nil result = nil"), 0);
    lua.Collect();
  }
}

}  // namespace
}  // namespace reliability
