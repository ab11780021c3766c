// ReferenceComparisonTest.cpp: the engine against the plain whole-image
// reference, byte for byte, on generated pages and on random colours, fed
// in every strip pattern that callers use, on every kernel path that the
// processor runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/FringeKernels.h"
#include "samplegen/SamplePage.h"
#include "testing/CommandStrips.h"
#include "testing/ReferenceFilter.h"
#include "tests/engine/TestFilter.h"

namespace {

constexpr unsigned char kFill = 0xA5;  // destination bytes the filter must not touch

struct Page {
  std::string name;
  unsigned int width, height, dpi;
  std::size_t stride;
  std::vector<unsigned char> pixels;
};

std::size_t alignedStride(unsigned int width, std::size_t alignment) {
  return (3 * std::size_t{width} + alignment - 1) / alignment * alignment;
}

Page samplePage(unsigned int width, unsigned int height, unsigned int dpi, std::size_t alignment) {
  samplegen::SamplePageParams params;
  params.width = width;
  params.height = height;
  params.dpi = dpi;
  params.seed = 7 + dpi;
  samplegen::SamplePage page = samplegen::makeSamplePage(params, alignedStride(width, alignment));
  return {"page " + std::to_string(dpi) + " DPI",
          width,
          height,
          dpi,
          page.stride,
          std::move(page.pixels)};
}

// Random bytes: almost every pixel a candidate, every branch of the rule.
Page randomPage(unsigned int width, unsigned int height, unsigned int dpi) {
  Page page{
      "random " + std::to_string(dpi) + " DPI", width, height, dpi, alignedStride(width, 4), {}};
  page.pixels.resize(page.stride * height);
  std::uint32_t state = 12345u + dpi;
  for (unsigned char& b : page.pixels) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(state >> 24);
  }
  return page;
}

// The padding value that a caller passes for a bitmap of this stride.
unsigned int paddingValue(const Page& page) {
  return static_cast<unsigned int>(page.stride - 3 * std::size_t{page.width} + 1);
}

// Calls Apply; first asks the same call's size with a null destination and
// checks that the answer is what the call writes. (A flush without a source
// is sized by the height passed in, so its query is not comparable.)
unsigned long apply(CImageFringeRemoval& filter, const Page& page, unsigned long lines,
                    const unsigned char* source, FilterStage stage, unsigned char* destination) {
  const bool comparable = !(stage == fsLast && source == nullptr && lines != 0);
  const unsigned long expected =
      comparable ? filter.Apply(page.width, lines, 24, source, stage, nullptr) : 0;
  const unsigned long written = filter.Apply(page.width, lines, 24, source, stage, destination);
  EXPECT_NE(written, kRefused);
  if (comparable) {
    EXPECT_EQ(written, expected);
  }
  return written;
}

using Pattern =
    std::function<unsigned long long(CImageFringeRemoval&, const Page&, unsigned char*)>;

// Strips of random heights (1 to a sixth of the image), fsFirst first.
unsigned long long randomStrips(CImageFringeRemoval& filter, const Page& page, unsigned char* out,
                                bool lastWithFsLast) {
  std::uint32_t state = 99u + page.height;
  const unsigned char* from = page.pixels.data();
  unsigned char* to = out;
  unsigned int line = 0;
  FilterStage stage = fsFirst;
  while (line < page.height) {
    state = state * 1664525u + 1013904223u;
    unsigned int lines = 1 + (state >> 8) % (page.height / 6 + 1);
    if (lines > page.height - line) lines = page.height - line;
    const bool last = line + lines == page.height;
    if (last && lastWithFsLast && stage != fsFirst) break;
    to += apply(filter, page, lines, from, stage, to);
    from += page.stride * lines;
    line += lines;
    stage = fsMiddle;
  }
  const unsigned long rest = page.height - line;
  to += apply(filter, page, rest, rest != 0 ? from : nullptr, fsLast, to);
  return static_cast<unsigned long long>(to - out);
}

struct NamedPattern {
  const char* name;
  Pattern run;
};

const NamedPattern kPatterns[] = {
    {"one strip",
     [](CImageFringeRemoval& f, const Page& p, unsigned char* out) -> unsigned long long {
       unsigned long n = apply(f, p, p.height, p.pixels.data(), fsMiddle, out);
       return n + apply(f, p, 0, nullptr, fsLast, out + n);
     }},
    {"command strips",
     [](CImageFringeRemoval& f, const Page& p, unsigned char* out) {
       return reference::filterInCommandStrips(f, p.width, p.height, p.pixels.data(), p.stride,
                                               out);
     }},
    {"random strips", [](CImageFringeRemoval& f, const Page& p,
                         unsigned char* out) { return randomStrips(f, p, out, false); }},
    {"random strips, the last one with fsLast",
     [](CImageFringeRemoval& f, const Page& p, unsigned char* out) {
       return randomStrips(f, p, out, true);
     }},
    {"command strips, in place",
     [](CImageFringeRemoval& f, const Page& p, unsigned char* out) {
       std::memcpy(out, p.pixels.data(), p.pixels.size());
       return reference::filterInCommandStrips(f, p.width, p.height, out, p.stride, out);
     }},
    {"fsFirst after an abandoned image",
     [](CImageFringeRemoval& f, const Page& p, unsigned char* out) {
       std::vector<unsigned char> scratch(p.pixels.size());
       const unsigned int part = p.height / 3;
       f.Apply(p.width, part, 24, p.pixels.data() + p.stride * part, fsMiddle, scratch.data());
       return randomStrips(f, p, out, false);
     }},
};

TEST(ReferenceComparison, EngineEqualsTheReferenceForEveryStripPattern) {
  const Page pages[] = {
      samplePage(331, 437, 200, 4),  samplePage(497, 611, 300, 4),
      samplePage(823, 977, 600, 4),  samplePage(410, 420, 300, 1),  // no fill bytes
      samplePage(373, 415, 600, 16), randomPage(97, 61, 200),
      randomPage(83, 47, 300),       randomPage(71, 53, 600),
  };
  std::vector<fr::engine::KernelPath> paths;
  for (auto path : {fr::engine::KernelPath::kBaseline, fr::engine::KernelPath::kAvx2}) {
    if (fr::engine::kernelPathAvailable(path)) paths.push_back(path);
  }
  for (const Page& page : pages) {
    ASSERT_EQ(calcLineSize(page.width, 24, paddingValue(page)), page.stride) << page.name;
    std::vector<unsigned char> expected(page.pixels.size(), kFill);
    reference::filterImage(page.pixels.data(), expected.data(), page.width, page.height,
                           page.stride, page.dpi);
    // The page must exercise the rule, or the comparison proves nothing.
    std::size_t changed = 0;
    for (std::size_t k = 0; k < expected.size(); k += 3) {
      changed += std::memcmp(&expected[k], &page.pixels[k], 3) != 0;
    }
    EXPECT_GT(changed, 20u) << page.name;

    for (const auto path : paths) {
      ASSERT_TRUE(fr::engine::selectKernelPath(path));
      const std::string kernels = fr::engine::activeKernels().name;
      for (const NamedPattern& pattern : kPatterns) {
        CImageFringeRemoval filter;
        filter.Create(page.dpi, paddingValue(page));
        std::vector<unsigned char> out(page.pixels.size(), kFill);
        const unsigned long long written = pattern.run(filter, page, out.data());
        const std::string what = page.name + ", " + pattern.name + ", " + kernels;
        EXPECT_EQ(written, page.stride * page.height) << what;
        // In place, the fill bytes are the source's own.
        const bool inPlace = std::strstr(pattern.name, "in place") != nullptr;
        for (unsigned int y = 0; y < page.height; ++y) {
          const std::size_t at = y * page.stride, fill = 3 * std::size_t{page.width};
          ASSERT_EQ(std::memcmp(&out[at], &expected[at], fill), 0) << what << ", line " << y;
          for (std::size_t k = fill; k < page.stride; ++k) {
            ASSERT_EQ(out[at + k], inPlace ? page.pixels[at + k] : kFill) << what;
          }
        }
      }
    }
  }
  fr::engine::resetKernelPath();
}

}  // namespace
