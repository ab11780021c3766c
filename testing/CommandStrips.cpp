// CommandStrips.cpp: see CommandStrips.h.
#include "testing/CommandStrips.h"

#include <cmath>

namespace reference {

// Feeds an image to the filter in strips of a fiftieth of its height, rounded down, and packs the
// output end to end. A quotient below 8 makes the whole image one strip: 399 lines give 7, hence
// 399.
unsigned int commandStripHeight(unsigned int nHeight) {
  const auto strip = static_cast<unsigned int>(std::floor(nHeight / 50.0));
  return strip < 8 ? nHeight : strip;
}

unsigned long long filterInCommandStrips(CImageFringeRemoval& filter, unsigned int nWidth,
                                         unsigned int nHeight, const unsigned char* pSource,
                                         std::size_t nStride, unsigned char* pDestination) {
  constexpr unsigned long kRefused = CImageFringeRemoval::c_nRefused;
  const unsigned int strip = commandStripHeight(nHeight);
  const unsigned char* from = pSource;
  unsigned char* to = pDestination;
  for (unsigned int line = 0; line < nHeight;) {
    const unsigned long written = filter.Apply(nWidth, strip, 24, from, fsMiddle, to);
    if (written == kRefused) return kRefused;
    line += strip;
    from += nStride * strip;
    // Advances by the bytes reported, not the strip's size, so output that lags its input leaves
    // no gap.
    to += written;
    if (static_cast<unsigned long long>(line) + strip >= nHeight) {
      const unsigned int remaining = nHeight - line;
      if (remaining != 0) {
        const unsigned long rest = filter.Apply(nWidth, remaining, 24, from, fsMiddle, to);
        if (rest == kRefused) return kRefused;
        to += rest;
      }
      const unsigned long flushed = filter.Apply(nWidth, remaining, 24, nullptr, fsLast, to);
      if (flushed == kRefused) return kRefused;
      to += flushed;
      break;
    }
  }
  return static_cast<unsigned long long>(to - pDestination);
}

}  // namespace reference
