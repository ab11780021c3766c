// CImageFringeRemoval.cpp: set-up, the strip driver and the output accounting.
//
// The per-line work (process, the pixel rule) lives in FringeDetection.cpp.
#include "engine/CImageFringeRemoval.h"

#include <cstdint>
#include <cstring>

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/AbstractLogger.h"

namespace {

// Whether two byte ranges share a byte; an empty or absent range shares none.
bool overlaps(const unsigned char* a, unsigned long long aBytes, const unsigned char* b,
              unsigned long long bBytes) {
  if (a == nullptr || b == nullptr || aBytes == 0 || bBytes == 0) return false;
  const auto from = reinterpret_cast<std::uintptr_t>(a), to = reinterpret_cast<std::uintptr_t>(b);
  return from < to + bBytes && to < from + aBytes;
}

}  // namespace

const double CImageFringeRemoval::c_nFringeTextThreshold = 10.0;

unsigned int calcLineSize(unsigned int nWidth, unsigned int nBitsPerPixel, unsigned int nPadding) {
  const unsigned int m = 8u * nPadding - 1u;
  return ((nWidth * nBitsPerPixel + m) & ~m) >> 3;
}

CImageFringeRemoval::CImageFringeRemoval()
    : OutputLines(0),
      InputLines(0),
      Padding(1),
      MaskSize(0),
      HalfMask(0),
      HitThreshold(0),
      Incr(0) {}

CImageFringeRemoval::~CImageFringeRemoval() = default;

void CImageFringeRemoval::Create(unsigned int nDPI, unsigned int nPadding) {
  Padding = nPadding;
  const SWindowSettings window = WindowForDPI(nDPI);
  MaskSize = window.MaskSize;
  Incr = window.Incr;
  HitThreshold = window.HitThreshold;
  HalfMask = MaskSize / 2;
  GetImageProcessingLogger()->Print(
      "CImageFringeRemoval::Create: DPI=%u, MaskSize=%u, HitThreshold=%u, Incr=%u", nDPI, MaskSize,
      HitThreshold, Incr);
  OutputLines = 0;
  InputLines = 0;
  releaseStorage();
}

unsigned int CImageFringeRemoval::GetBufferSize() const { return MaskSize; }

void CImageFringeRemoval::releaseStorage() {
  ChromaSamples.release();
  SamplePointers.release();
  ISamples.release();
  QSamples.release();
  RGBLines.release();
  YIQLines.release();
}

// Each part only when it is missing, so that a later call completes what
// an allocation failure left out.
void CImageFringeRemoval::allocateStorage(unsigned int nWidth) {
  if (!RGBLines.isValid()) RGBLines.create(nWidth, MaskSize);
  if (!YIQLines.isValid()) {
    YIQLines.create(nWidth, MaskSize);
    // No block of any slot is computed yet, and the planes' padding reads
    // as zeros.
    std::memset(static_cast<void*>(YIQLines.Pixels.Items), 0,
                static_cast<std::size_t>(nWidth) * MaskSize * sizeof(SYIQTripple));
  }
  const unsigned int samples = MaskSize * MaskSize;
  if (ChromaSamples.Items == nullptr) ChromaSamples.create(samples);
  if (ISamples.Items == nullptr) ISamples.create(samples);
  if (QSamples.Items == nullptr) QSamples.create(samples);
  if (SamplePointers.Items == nullptr) SamplePointers.create(samples);
}

// The step between lines in bytes; 0 for a width beyond 32 bits.
unsigned int CImageFringeRemoval::lineStep(unsigned long nSourceWidth) const {
  return nSourceWidth > 0xFFFFFFFFul
             ? 0u
             : calcLineSize(static_cast<unsigned int>(nSourceWidth), 24, Padding);
}

const char* CImageFringeRemoval::refusalOf(unsigned long nSourceWidth, unsigned long nSourceHeight,
                                           unsigned int nBitsPerPixel, const unsigned char* pSource,
                                           FilterStage eStage) const {
  if (nBitsPerPixel != 24) {
    return "CImageFringeRemoval::Apply: use fringe removal with 24 bpp image only!";
  }
  if (nSourceWidth == 0 || (eStage != fsLast && (pSource == nullptr || nSourceHeight == 0))) {
    return "CImageFringeRemoval::Apply: bad source!";
  }
  if (MaskSize == 0) return "CImageFringeRemoval::Apply: Create was not called!";
  // Lines are stepped by the line size but written nSourceWidth * 3 bytes
  // wide, so a line size below that (padding 0, a width whose bit count
  // wraps 32 bits) would make lines overlap and overrun the caller's memory.
  const bool badLineSize =
      static_cast<unsigned long long>(lineStep(nSourceWidth)) < 3ull * nSourceWidth;
  // The line buffers are sized by the image's first strip; another width
  // would read and write past their lines. fsFirst starts a new image.
  const bool widthChanged =
      eStage != fsFirst && ((RGBLines.isValid() && RGBLines.Width != nSourceWidth) ||
                            (YIQLines.isValid() && YIQLines.Width != nSourceWidth));
  if (badLineSize || widthChanged) return "CImageFringeRemoval::Apply: bad source!";
  return nullptr;
}

void CImageFringeRemoval::prepareStorage(unsigned int nWidth, FilterStage eStage) {
  // A new image starts with empty line buffers sized for its own width;
  // otherwise the held lines of an abandoned image would come out as its
  // first lines, beyond what a size query announced.
  if (eStage == fsFirst) {
    RGBLines.release();
    YIQLines.release();
  }
  allocateStorage(nWidth);
}

unsigned char* CImageFringeRemoval::filterStrip(const unsigned char* pSource,
                                                unsigned long nSourceHeight, FilterStage eStage,
                                                unsigned int nStep, unsigned int nWidth,
                                                unsigned char* pDestination) {
  // Lines are read in place unless writing the output would change them.
  const bool copyLines = overlaps(pSource, nSourceHeight * nStep, pDestination,
                                  calcOutputHeight(nSourceHeight, eStage) * nStep);
  unsigned char* out = pDestination;
  const unsigned char* src = pSource;
  for (unsigned long line = 0; line < nSourceHeight; ++line) {
    if (processLine(src, out, nWidth, copyLines)) out += nStep;
    src += nStep;
    ++InputLines;
  }
  return out;
}

unsigned char* CImageFringeRemoval::finishImage(unsigned char* pDestination, unsigned int nStep,
                                                unsigned int nWidth) {
  unsigned char* out = pDestination;
  // MaskSize empty pushes carry every held line through the middle; the
  // bound only keeps the loop finite.
  for (unsigned int push = 0; OutputLines < InputLines && push < MaskSize; ++push) {
    if (processLine(nullptr, out, nWidth, false)) out += nStep;
  }
  YIQLines.release();
  RGBLines.release();
  ChromaSamples.release();
  SamplePointers.release();
  ISamples.release();
  QSamples.release();
  return out;
}

unsigned long CImageFringeRemoval::Apply(unsigned long nSourceWidth, unsigned long nSourceHeight,
                                         unsigned int nBitsPerPixel, const unsigned char* pSource,
                                         FilterStage eStage, unsigned char* pDestination) {
  AbstractLogger* log = GetImageProcessingLogger();
  const char* refusal = refusalOf(nSourceWidth, nSourceHeight, nBitsPerPixel, pSource, eStage);
  if (refusal != nullptr) {
    log->Print("%s", refusal);
    return c_nRefused;
  }
  const unsigned int step = lineStep(nSourceWidth);
  const unsigned int width = static_cast<unsigned int>(nSourceWidth);
  prepareStorage(width, eStage);
  if (eStage != fsFirst && eStage != fsMiddle && eStage != fsLast) return 0;

  if (eStage == fsFirst) {
    OutputLines = 0;
    InputLines = 0;
    log->Print("CImageFringeRemoval::Apply: start fsFirst");
  }
  // Without a destination the call only answers how many bytes it would write.
  if (pDestination == nullptr) return calcOutputHeight(nSourceHeight, eStage) * step;
  if (eStage != fsLast) {
    log->Print("CImageFringeRemoval::Apply: start fsMiddle");
  } else {
    log->Print("CImageFringeRemoval::Apply: start fsLast");
    if (pSource == nullptr) {
      log->Print("CImageFringeRemoval::Apply: source is NULL, nSourceHeight --> 0");
      nSourceHeight = 0;
    }
  }

  unsigned char* out = filterStrip(pSource, nSourceHeight, eStage, step, width, pDestination);
  if (eStage != fsLast) {
    retainLines();
  } else {
    out = finishImage(out, step, width);
  }
  return static_cast<unsigned long>(out - pDestination);
}

unsigned long CImageFringeRemoval::calcOutputHeight(unsigned long nSourceHeight,
                                                    FilterStage eStage) {
  const unsigned long n = InputLines;
  const unsigned long h = HalfMask;
  if (static_cast<int>(eStage) < 0) return 0;
  switch (eStage) {
    case fsFirst:
    case fsMiddle:
      if (n <= h) return n + nSourceHeight > h ? n + nSourceHeight - h : 0;
      return nSourceHeight;
    case fsLast:
      return n <= h ? nSourceHeight + n : nSourceHeight + h;
    default:
      return 0;
  }
}
