// PageFilter.h: one RGB page from a strip reader through the fringe filter
// to a strip writer, in a few lines of memory.
//
// Sequential mode (bandLines 0) runs one CImageFringeRemoval over the whole
// page: strips of stripLines go in with fsMiddle, a closing fsLast without
// a source flushes the HalfMask lines held back. The input lines whose
// output is still pending stay in a window of stripLines + HalfMask lines.
//
// Band mode cuts the page into bands of bandLines output lines, each run
// on its own engine object, bandsPerChunk of them at a time on the pool.
// The engine copies the first and last HalfMask lines of what it is fed and
// filters line j from lines j - HalfMask to j + HalfMask. A band that keeps
// the page's lines [s, e) is therefore fed the lines
// [max(0, s - HalfMask), min(H, e + HalfMask)) and keeps its output lines
// s to e - 1: a kept line is filtered by the band exactly when it is
// filtered in the sequential run (at least HalfMask lines from both page
// edges), with the same window, so the page comes out byte for byte as in
// one sequential run, whatever the band and strip heights.
//
// Band mode overlaps the stages: a reader thread reads (decodes) the next
// chunk of bands while the workers filter the one before and the calling
// thread writes (encodes) the one before that, three chunks in flight.
//
// Memory: sequential, about (2 × stripLines + HalfMask) lines; bands, three
// chunks of two thirds of bandsPerChunk (rounded up) × bandLines lines in
// and out, plus each engine's window of MaskSize lines. Never the page's
// height, except where a codec itself buffers a page.
//
// Errors and cancellation: a failed read or write, or the engine refusing a
// strip, gives kFailed and a Failure that names the side (the output or
// the mask when that writer failed, else the input) and the reason; the
// cancel flag, polled before every strip, gives kCancelled. Either way the
// writers are left mid-page: the caller discards the output. std::bad_alloc
// from the engine's storage is caught and reported as kFailed "out of
// memory".
//
// Thread safety: FilterRgbPage runs on the calling thread, its bands on the
// pool; the writers and progress callback are used by the calling thread
// only, the reader by one thread at a time (in band mode a thread of the
// page's own, joined before FilterRgbPage returns). REQUIRES: the engine's logger was built before
// (a first Create on the main thread), since the bands call Create on workers.
#ifndef FR_PIPELINE_PAGEFILTER_H
#define FR_PIPELINE_PAGEFILTER_H

#include <atomic>
#include <cstdint>
#include <functional>

#include "codecs/ImageFile.h"
#include "engine/CImageFringeRemoval.h"
#include "pipeline/Outcome.h"
#include "pipeline/WorkPool.h"
#include "realign/Field.h"
#include "realign/Shifts.h"

namespace fr::pipeline {

// The window that the engine chooses for the page's DPI, taken from the
// engine's own table, so that what a report says is what the engine did.
using WindowSettings = CImageFringeRemoval::SWindowSettings;

// kRule: the engine's rule, the plug-in's (the default). kRealign: the
// opt-in mode that realigns red and blue at the page's estimated shifts
// (RealignPage.h); its bands wait on the page's estimate, which runs on
// the calling thread.
enum class FilterMode { kRule, kRealign };

struct FilterConfig {
  FilterMode mode = FilterMode::kRule;
  bool shiftGiven = false;  // kRealign: use `shift` instead of the estimate
  // kRealign: the page's chroma was coded at half resolution (JPEG 4:2:0);
  // a streamed page also takes it from its PageInfo.
  bool subsampledChroma = false;
  realign::Shifts shift;
  unsigned dpi = 300;          // the engine's Create nDPI
  unsigned stripLines = 16;    // lines per Apply call and per read; >= 1
  unsigned bandLines = 0;      // 0: sequential; else output lines per band
  unsigned bandsPerChunk = 1;  // bands in flight per page; >= 1
};

struct PageStats {
  WindowSettings window;
  std::uint64_t pixels = 0;           // width × height
  std::uint64_t pixelsExamined = 0;   // pixels the pixel rule looked at (not the borders)
  std::uint64_t pixelsCorrected = 0;  // output pixels that differ from the input
  double seconds = 0.0;
  bool realigned = false;       // filtered in FilterMode::kRealign
  realign::Shifts shifts;       // then: the shifts used (estimated: the field's at the centre)
  realign::FieldSummary field;  // and the field in a few numbers (RealignPage.h)
};

struct PageIo {
  codecs::ImageReader* reader = nullptr;  // at the start of the page
  codecs::ImageWriter* writer = nullptr;  // page started, same size and mode
  // Bilevel page of the same size, started, minIsWhite: a set (black) bit
  // marks a corrected pixel. May be null.
  codecs::ImageWriter* mask = nullptr;
  // Lines of the page written so far; may be empty.
  std::function<void(std::uint32_t lines)> progress;
  const std::atomic<bool>* cancel = nullptr;  // may be null
};

// The most bytes that FilterRgbPage holds for a page of `width` x `height`
// pixels with `config` on a pool of `workers` threads: its chunks (two in
// flight), and for every band that can run at once its buffers and its
// engine's window storage. From the sizes alone, before anything is
// allocated, so that the page can be counted against a memory budget.
std::uint64_t FilterWorkingSet(std::uint32_t width, std::uint32_t height,
                               const FilterConfig& config, unsigned workers, bool mask);

// The same for CopyPage with `stripLines` lines of `info`.
std::uint64_t CopyWorkingSet(const codecs::PageInfo& info, unsigned stripLines, bool mask);

// Filters one page of `info` (mode kRgb). `pool` may be null for sequential
// mode; band mode needs it.
Outcome FilterRgbPage(const codecs::PageInfo& info, const PageIo& io, const FilterConfig& config,
                      WorkPool* pool, PageStats* stats, Failure* failure);

// Filters a page held whole in memory: `height` lines of `width` RGB
// pixels at `in`, the result at `out` (same size), the mask (set bit =
// corrected, lines of (width + 7) / 8 bytes) at `mask` unless it is null.
// All bands are queued on the pool at once (one engine over the page when
// bandLines is 0 or pool is null); nothing is read or written meanwhile, so
// this is the filter stage alone.
Outcome FilterRgbInMemory(const unsigned char* in, unsigned char* out, unsigned char* mask,
                          std::uint32_t width, std::uint32_t height, const FilterConfig& config,
                          WorkPool* pool, PageStats* stats, Failure* failure);

// Copies a page that is not filtered (gray, bilevel) from reader to writer,
// in strips of `stripLines`; writes an empty mask page when `io.mask` is set.
Outcome CopyPage(const codecs::PageInfo& info, const PageIo& io, unsigned stripLines,
                 Failure* failure);

}  // namespace fr::pipeline

#endif  // FR_PIPELINE_PAGEFILTER_H
