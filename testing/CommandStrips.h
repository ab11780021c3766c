// CommandStrips.h: feeds a whole image through the engine the way the
// FringeRemoval command does.
//
// Strips of floor(height / 50) lines (the whole image when that is below 8),
// each with fsMiddle; once the next strip would reach the last line, the
// remaining lines as one more fsMiddle strip; then fsLast without a source.
// Shared by the engine's tests and its benchmark.
#ifndef FR_TESTING_COMMANDSTRIPS_H
#define FR_TESTING_COMMANDSTRIPS_H

#include <cstddef>

#include "engine/CImageFringeRemoval.h"

namespace reference {

// The strip height that the command uses for an image of nHeight lines.
unsigned int commandStripHeight(unsigned int nHeight);

// Runs the strips through filter, which the caller has set up with Create.
// Source and destination lines are nStride bytes apart. Returns the bytes
// written in total, or 0xFFFFFFFF when the filter refused a strip.
unsigned long long filterInCommandStrips(CImageFringeRemoval& filter, unsigned int nWidth,
                                         unsigned int nHeight, const unsigned char* pSource,
                                         std::size_t nStride, unsigned char* pDestination);

}  // namespace reference

#endif  // FR_TESTING_COMMANDSTRIPS_H
