// SamplePage.h: a synthetic scanned page with colour fringes, made in memory.
//
// The page is white paper with lines of dark glyph-like strokes, a coloured
// round stamp and a thin coloured rule, "scanned" with the red and blue
// channels misregistered against green by a pixel or two, so that coloured
// fringes run along every dark stroke. Stroke widths, glyph sizes and the
// misregistration scale with the resolution. A filter should remove the
// fringes and leave the stamp and the rule largely as they are.
//
// The page is a pure function of its parameters: the same width, height,
// resolution and seed give the same bytes on every platform (integer noise
// from a fixed hash, no library random numbers). No file I/O.
//
// Thread safety: the functions keep no state; separate calls may run in
// parallel. Units: pixels, dots per inch, bytes for strides.
#ifndef FR_SAMPLEGEN_SAMPLEPAGE_H
#define FR_SAMPLEGEN_SAMPLEPAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace samplegen {

struct SamplePageParams {
  unsigned int width = 0;   // pixels per line
  unsigned int height = 0;  // lines
  unsigned int dpi = 300;   // resolution the sizes are scaled for
  std::uint64_t seed = 1;   // chooses the glyphs, their placement and the noise
};

// A rectangle of the page, in pixels: columns [left, right), lines [top, bottom).
struct PageRect {
  unsigned int left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
};

// Where the page's elements went (clipped to the page; empty when the page
// is too small for one).
struct SampleLayout {
  PageRect text;   // the block of text lines
  PageRect stamp;  // the bounding box of the round stamp
  PageRect rule;   // the thin coloured rule
};

// The usual line size of a 24-bit page: width * 3 raised to a multiple of 4.
std::size_t defaultStride(unsigned int nWidth);

// Renders the page into pPixels: params.height lines of params.width pixels
// (3 bytes, red first) at nStride bytes per line. Only the first width * 3
// bytes of each line are written; the fill bytes keep their contents.
// REQUIRES: nStride >= width * 3, and pPixels holds height * nStride bytes.
// Returns where the elements went.
SampleLayout renderSamplePage(const SamplePageParams& params, unsigned char* pPixels,
                              std::size_t nStride);

// A rendered page with its own pixel memory.
struct SamplePage {
  SamplePageParams params;
  std::size_t stride = 0;
  std::vector<unsigned char> pixels;  // height * stride bytes; fill bytes 0
  SampleLayout layout;
};

// Renders a page into new memory; nStride 0 means defaultStride(width).
// Throws std::bad_alloc when the memory cannot be had, and
// std::invalid_argument for a stride below width * 3.
SamplePage makeSamplePage(const SamplePageParams& params, std::size_t nStride = 0);

// An A4 page at nDpi: 2480 x 3508 at 300 DPI, scaled (4960 x 7016 at 600).
SamplePageParams a4Page(unsigned int nDpi, std::uint64_t seed = 1);

}  // namespace samplegen

#endif  // FR_SAMPLEGEN_SAMPLEPAGE_H
