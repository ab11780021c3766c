// FringeDetection.cpp: the work on one line, and the pixel rule that decides
// whether a pixel is a colour fringe along a dark stroke.
//
// Only the window scan and the medians run in double precision per
// candidate; every pixel that is no candidate is copied as its source bytes,
// so a neutral image comes back byte for byte.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/CImageFringeRemoval.h"

namespace {

double chroma(const CImageFringeRemoval::SYIQTripple& p) { return std::fabs(p.i) + std::fabs(p.q); }

// v truncated toward zero to a 32-bit integer, held as a double.
double trunc32(double v) { return static_cast<double>(static_cast<std::int32_t>(v)); }

// Whether a pixel can pass the candidate test at all. The chroma of a pixel
// whose channels spread over d byte values is at most 1.119 * d (the sums
// of the absolute I and Q coefficients, less rounding), so a spread of 8 or
// less stays below the threshold of 10 and the YIQ values need not be read.
bool mayBeColoured(const unsigned char* p) {
  const int hi = std::max(p[0], std::max(p[1], p[2]));
  const int lo = std::min(p[0], std::min(p[1], p[2]));
  return hi - lo > 8;
}

}  // namespace

bool CImageFringeRemoval::process(const unsigned char* pSource, unsigned char* pDestination,
                                  unsigned long nWidth) {
  const SRGBTripple* line = reinterpret_cast<const SRGBTripple*>(pSource);
  const unsigned int width = static_cast<unsigned int>(nWidth);
  const std::size_t bytes = static_cast<std::size_t>(width) * 3;
  YIQLines.pushLine(line, width);
  if (!YIQLines.bufferFull()) {
    const bool write = !YIQLines.lineEmpty(HalfMask);
    if (write) {
      ++OutputLines;
      std::memcpy(pDestination, RGBLines[0], bytes);
    }
    RGBLines.pushLine(line, width);
    return write;
  }

  // The border columns and every pixel that the rule leaves alone are the
  // source bytes: copy the line, then overwrite the corrected pixels.
  const unsigned char* middle = reinterpret_cast<const unsigned char*>(RGBLines[0]);
  std::memcpy(pDestination, middle, bytes);
  if (width > 2 * HalfMask) {
    const SYIQTripple* yiq = YIQLines[HalfMask];
    for (unsigned int x = HalfMask; x < width - HalfMask; ++x) {
      if (!mayBeColoured(middle + 3 * static_cast<std::size_t>(x))) continue;
      const SYIQTripple& m = yiq[x];
      if (!(m.y < 254.0 && chroma(m) >= c_nFringeTextThreshold)) continue;
      SRGBTripple corrected;
      if (correctPixel(x, &corrected)) {
        unsigned char* out = pDestination + 3 * static_cast<std::size_t>(x);
        out[0] = corrected.r;
        out[1] = corrected.g;
        out[2] = corrected.b;
      }
    }
  }
  ++OutputLines;
  RGBLines.pushLine(line, width);
  return true;
}

// The window scan and correction for a candidate at column x of the middle
// line. The order of the samples and of every comparison is part of the
// result: the running extremes are compared against their truncated values.
bool CImageFringeRemoval::correctPixel(unsigned int x, SRGBTripple* pOut) {
  double maxY = 0.0;
  double minY = 255.0;
  double maxC = 0.0;
  double minC = 100.0;
  unsigned int coloured = 0;
  unsigned int k = 0;
  double* chromas = ChromaSamples.Items;
  double* is = ISamples.Items;
  double* qs = QSamples.Items;
  const SYIQTripple** pointers = SamplePointers.Items;
  for (unsigned int row = 0; row < MaskSize; row += Incr) {
    const SYIQTripple* line = YIQLines[row];
    for (unsigned int col = x - HalfMask; col <= x + HalfMask; col += Incr) {
      const SYIQTripple& s = line[col];
      const double c = chroma(s);
      is[k] = s.i;
      qs[k] = s.q;
      chromas[k] = c;
      pointers[k] = &s;
      if (c >= c_nFringeTextThreshold) ++coloured;
      if (c > maxC) maxC = trunc32(c);
      if (c < minC) minC = trunc32(c);
      if (s.y > maxY) maxY = trunc32(s.y);
      if (s.y < minY) minY = trunc32(s.y);
      ++k;
    }
  }
  const double midC = static_cast<double>(static_cast<std::int32_t>(maxC + minC) / 2);
  const double midY = static_cast<double>(static_cast<std::int32_t>(maxY + minY) / 2);
  unsigned int hits = 0;
  for (unsigned int j = 0; j < k; ++j) {
    if (chromas[j] < midC && pointers[j]->y < midY) ++hits;
  }
  if (!(hits >= HitThreshold && coloured <= k / 2)) return false;

  // Only the middle element of each sorted run is used, so a selection of
  // the (k / 2)-th smallest gives the same value as a full sort.
  std::nth_element(is, is + k / 2, is + k);
  std::nth_element(qs, qs + k / 2, qs + k);
  const SYIQTripple& m = YIQLines[HalfMask][x];
  SYIQTripple::ToRGB(m.y, is[k / 2], qs[k / 2], &pOut->r, &pOut->g, &pOut->b);
  return true;
}

bool CImageFringeRemoval::processBorder(const unsigned char* /*pSource*/,
                                        unsigned char* pDestination, unsigned long nWidth) {
  if (YIQLines.bufferFull() || YIQLines.lineEmpty(HalfMask)) return false;
  ++OutputLines;
  std::memcpy(pDestination, RGBLines[0], static_cast<std::size_t>(nWidth) * 3);
  return true;
}
