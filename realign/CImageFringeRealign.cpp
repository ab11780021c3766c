// CImageFringeRealign.cpp: the exported realigning filter over
// realign::PageInMemory.
#include "realign/CImageFringeRealign.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "realign/Filter.h"
#include "realign/InMemory.h"

// Filters an image in two phases. Create builds a State, whose page is prepared from the whole
// source; each Apply then runs the filter over the next lines into the caller's strip. The State
// counts the lines done, so strips follow each other top to bottom.
struct CImageFringeRealign::State {
  State(const unsigned char* source, std::size_t lineStride, std::uint32_t lineWidth,
        std::uint32_t lines, unsigned dpi)
      : page(source, lineStride, lineWidth, lines, dpi),
        width(lineWidth),
        height(lines),
        stride(lineStride) {
    page.Prepare(nullptr);
  }
  fr::realign::PageInMemory page;
  std::unique_ptr<fr::realign::Filter> filter;
  std::uint32_t width, height;
  std::size_t stride;
  std::uint32_t done = 0;
};

CImageFringeRealign::CImageFringeRealign() : m_pState(nullptr) {}

CImageFringeRealign::~CImageFringeRealign() { delete m_pState; }

bool CImageFringeRealign::Create(unsigned long nResolution, unsigned int nWidth,
                                 unsigned int nHeight, unsigned int nBitsPerPixel,
                                 const unsigned char* pSource, unsigned long nStride) {
  delete m_pState;
  // Cleared before anything can refuse or throw, so the destructor never deletes the old state
  // twice.
  m_pState = nullptr;
  if (nBitsPerPixel != 24 || nResolution == 0 || nResolution > 0xFFFFFFFFul) return false;
  // An empty image has no line to write; Apply refuses every call.
  if (nHeight == 0 || nWidth == 0) return true;
  // Dividing the stride avoids an overflow in nWidth * 3: for width 100, stride 299 gives 99 and
  // is refused.
  if (pSource == nullptr || nStride / 3 < nWidth) return false;
  State* state = new State(pSource, nStride, nWidth, nHeight, static_cast<unsigned>(nResolution));
  try {
    state->filter.reset(new fr::realign::Filter(state->page.NewFilter()));
  } catch (...) {
    // m_pState does not own the state yet, so it is freed here.
    delete state;
    throw;
  }
  m_pState = state;
  return true;
}

unsigned long CImageFringeRealign::Apply(unsigned int nLines, unsigned char* pDest) {
  State* state = m_pState;
  if (state == nullptr || state->done >= state->height || nLines == 0 || pDest == nullptr) {
    return c_nRefused;
  }
  const std::uint32_t first = state->done;
  // Compared with the lines left, so first + nLines cannot wrap: at 96 of 100 lines, a strip of 8
  // ends at 100.
  const std::uint32_t last = nLines < state->height - first ? first + nLines : state->height;
  const std::size_t line = std::size_t{state->width} * 3;
  const std::size_t stride = state->stride;
  const auto write = [&](std::uint32_t y, const unsigned char* out, const unsigned char*) {
    std::memcpy(pDest + (y - first) * stride, out, line);
    return true;
  };
  if (!state->page.Run(*state->filter, first, last, write)) return c_nRefused;
  // Advanced only after a successful run.
  state->done = last;
  return static_cast<unsigned long>((last - first) * stride);
}

unsigned int CImageFringeRealign::LinesDone() const {
  return m_pState != nullptr ? m_pState->done : 0;
}
