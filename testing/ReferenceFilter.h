// ReferenceFilter.h: the fringe filter written the slow, obvious way.
//
// It filters a whole image held in memory, pixel by pixel, straight from the
// statement of the per-pixel rule: every pixel's window is read from the
// source bytes and converted on the spot, there are no line buffers and no
// strips, and the medians come from a full sort. The engine must give the
// same bytes; tests and the benchmark compare against it.
//
// Thread safety: none needed; the function keeps no state.
#ifndef FR_TESTING_REFERENCEFILTER_H
#define FR_TESTING_REFERENCEFILTER_H

#include <cstddef>

namespace reference {

// Filters width x height pixels of 3 bytes (red first) at nStride bytes per
// line from pSource into pDestination, for a scan of nDpi dots per inch.
// Writes the first width * 3 bytes of each destination line and nothing
// else. The two images must not overlap.
void filterImage(const unsigned char* pSource, unsigned char* pDestination, unsigned int nWidth,
                 unsigned int nHeight, std::size_t nStride, unsigned int nDpi);

}  // namespace reference

#endif  // FR_TESTING_REFERENCEFILTER_H
