// InMemory.cpp: the realigning filter's drive over a page in memory.
#include "realign/InMemory.h"

#include "realign/Estimate.h"

namespace fr::realign {

PageInMemory::PageInMemory(const unsigned char* pixels, std::size_t stride, std::uint32_t width,
                           std::uint32_t height, unsigned dpi)
    : pixels_(pixels),
      stride_(stride),
      width_(width),
      height_(height),
      dpi_(dpi),
      estimator_(dpi, width, height) {}

void PageInMemory::Prepare(const Shifts* given) {
  const std::uint32_t look = LookAheadLines(dpi_, height_);
  paper_ = MeasurePaper(pixels_, stride_, width_, look);
  shiftGiven_ = given != nullptr;
  if (!shiftGiven_) {
    // Runs only without given shifts, so a page with known shifts skips the pass over all its
    // lines.
    for (std::uint32_t y = 0; y < height_; ++y) estimator_.AddLine(pixels_ + y * stride_);
  } else {
    given_ = *given;
  }
  // Replaces any paperI and paperQ the caller's shifts carried, so a filter over given shifts
  // works with the chroma measured on this page.
  given_.paperI = paper_.paperI;
  given_.paperQ = paper_.paperQ;
}

Filter PageInMemory::NewFilter() const {
  // Prepare sets shiftGiven_; before it runs, the flag is false and the estimator's field is
  // chosen.
  return shiftGiven_ ? Filter(given_, dpi_, width_, height_)
                     : Filter(estimator_.Field(), paper_, dpi_);
}

bool PageInMemory::Run(Filter& filter, std::uint32_t begin, std::uint32_t end,
                       const WriteLine& write) const {
  // Lines are numbered from the page's top, not from begin, so a strip can read neighbours beyond
  // its own range.
  const auto read = [this](std::uint32_t y) { return pixels_ + y * stride_; };
  return filter.Run(begin, end, read, write);
}

}  // namespace fr::realign
