// MaskCheck.h: the check that a correction mask marks exactly the pixels
// that the filter changed.
//
// `before` and `after` are RGB pages of width × height pixels, lines packed
// (3 bytes per pixel); `mask` is a 1-bit page of the same size, lines
// padded to whole bytes, leftmost pixel in the top bit, a set bit for a
// changed pixel. Thread safety: no shared state.
#ifndef FR_TESTING_MASKCHECK_H
#define FR_TESTING_MASKCHECK_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace fixtures {

// Success when every pixel's mask bit says whether its three bytes differ;
// otherwise a failure naming the first pixel where they disagree (or the
// sizes). *changed receives the number of changed pixels counted so far.
::testing::AssertionResult MaskMarksExactlyTheChangedPixels(
    const std::vector<unsigned char>& before, const std::vector<unsigned char>& after,
    const std::vector<unsigned char>& mask, std::uint32_t width, std::uint32_t height,
    std::uint64_t* changed);

}  // namespace fixtures

#endif  // FR_TESTING_MASKCHECK_H
