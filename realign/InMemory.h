// InMemory.h: the realigning filter driven over a page held in memory.
//
// A PageInMemory reads a page of 8-bit RGB lines (3 bytes a pixel, red
// first, `stride` bytes from one line to the next) that the caller keeps
// for the object's life. Prepare measures the paper's chroma on the
// page's first LookAheadLines lines and, unless shifts are given, feeds
// every line to the shift field's estimate; then any number of filters
// (NewFilter) each filter any run of output lines (Run). An output line
// depends only on the page and the field, so the page filtered in one run,
// strip by strip or in bands on several threads gives the same bytes.
//
// Memory: the estimator's field and tile row; each filter its window
// (Filter.h); never a copy of the page.
//
// Thread safety: Prepare on one thread; afterwards NewFilter and Run may be
// called from several threads, each with its own filter.
// Errors: throws only std::bad_alloc.
#ifndef FR_REALIGN_INMEMORY_H
#define FR_REALIGN_INMEMORY_H

#include <cstddef>
#include <cstdint>

#include "realign/Field.h"
#include "realign/Filter.h"
#include "realign/Shifts.h"

namespace fr::realign {

class PageInMemory {
 public:
  // REQUIRES: stride >= width * 3 when height > 0; pixels valid for
  // height lines of stride bytes.
  PageInMemory(const unsigned char* pixels, std::size_t stride, std::uint32_t width,
               std::uint32_t height, unsigned dpi);

  PageInMemory(const PageInMemory&) = delete;
  PageInMemory& operator=(const PageInMemory&) = delete;

  // The estimator, e.g. to give it tasks (FieldEstimator::UseTasks) before
  // Prepare, or to read its field after.
  FieldEstimator& Estimator() { return estimator_; }
  const FieldEstimator& Estimator() const { return estimator_; }

  // Measures the paper; estimates the field unless `given` is not null,
  // whose shifts then make the field (with the paper's chroma).
  void Prepare(const Shifts* given);

  // The paper's chroma, and the given shifts with it. After Prepare.
  const Shifts& Paper() const { return paper_; }
  const Shifts& Given() const { return given_; }

  // A filter for this page: over the given shifts or the estimated field
  // (set its chroma subsampling, Filter::SetSubsampledChroma, before Run).
  Filter NewFilter() const;

  // Filters output lines [begin, end) with `filter` (from NewFilter).
  bool Run(Filter& filter, std::uint32_t begin, std::uint32_t end, const WriteLine& write) const;

 private:
  const unsigned char* pixels_;
  std::size_t stride_;
  std::uint32_t width_, height_;
  unsigned dpi_;
  FieldEstimator estimator_;
  bool shiftGiven_ = false;
  Shifts paper_, given_;
};

}  // namespace fr::realign

#endif  // FR_REALIGN_INMEMORY_H
