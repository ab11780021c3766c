// TestFilter.h: CImageFringeRemoval with its protected parts opened for the
// engine tests, and small helpers for images in memory.
#ifndef FR_TESTS_ENGINE_TESTFILTER_H
#define FR_TESTS_ENGINE_TESTFILTER_H

#include <cstddef>
#include <vector>

#include "engine/CImageFringeRemoval.h"

class TestFilter : public CImageFringeRemoval {
 public:
  using CImageFringeRemoval::calcOutputHeight;
  using CImageFringeRemoval::ChromaSamples;
  using CImageFringeRemoval::HalfMask;
  using CImageFringeRemoval::HitThreshold;
  using CImageFringeRemoval::Incr;
  using CImageFringeRemoval::InputLines;
  using CImageFringeRemoval::ISamples;
  using CImageFringeRemoval::MaskSize;
  using CImageFringeRemoval::OutputLines;
  using CImageFringeRemoval::Padding;
  using CImageFringeRemoval::process;
  using CImageFringeRemoval::processBorder;
  using CImageFringeRemoval::QSamples;
  using CImageFringeRemoval::RGBLines;
  using CImageFringeRemoval::SamplePointers;
  using CImageFringeRemoval::YIQLines;
};

using RGB = CImageFringeRemoval::SRGBTripple;
using YIQ = CImageFringeRemoval::SYIQTripple;

// The refused value is part of the contract: pinned here, used by name below.
static_assert(CImageFringeRemoval::c_nRefused == 0xFFFFFFFFul, "Apply refuses with 0xFFFFFFFF");
constexpr unsigned long kRefused = CImageFringeRemoval::c_nRefused;

// An image of lines at a stride, every byte given.
struct TestImage {
  unsigned int width = 0, height = 0;
  std::size_t stride = 0;
  std::vector<unsigned char> bytes;

  TestImage(unsigned int w, unsigned int h, std::size_t s, unsigned char fill)
      : width(w), height(h), stride(s), bytes(s * h, fill) {}
  unsigned char* line(unsigned int y) { return bytes.data() + y * stride; }
  const unsigned char* line(unsigned int y) const { return bytes.data() + y * stride; }
  RGB pixel(unsigned int x, unsigned int y) const {
    const unsigned char* p = line(y) + 3 * std::size_t{x};
    return RGB{p[0], p[1], p[2]};
  }
  void setPixel(unsigned int x, unsigned int y, RGB c) {
    unsigned char* p = line(y) + 3 * std::size_t{x};
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
};

inline bool operator==(const RGB& a, const RGB& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

// A grey ramp: neutral, so the filter must copy it unchanged.
inline TestImage neutralImage(unsigned int w, unsigned int h, std::size_t stride) {
  TestImage image(w, h, stride, 0xEE);
  for (unsigned int y = 0; y < h; ++y) {
    for (unsigned int x = 0; x < w; ++x) {
      const auto v = static_cast<unsigned char>((7 * x + 13 * y) % 256);
      image.setPixel(x, y, RGB{v, v, v});
    }
  }
  return image;
}

#endif  // FR_TESTS_ENGINE_TESTFILTER_H
