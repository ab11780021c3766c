// PageFilter.cpp: the engine run of one band, the sequential page and the
// banded page with its two-chunk pipeline.
#include "pipeline/PageFilter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "pipeline/ChunkRelay.h"
#include "pipeline/RealignPage.h"

#include "engine/CImageFringeRemoval.h"

namespace fr::pipeline {
namespace {

using codecs::LineBytes;
using codecs::PixelMode;

// Where a band's input lines come from: all in memory, or read as needed.
using ReadFn = std::function<bool(unsigned char* lines, std::uint32_t count, Failure* failure)>;
// Takes one kept output line: its index in the band's input, the filtered
// bytes and (when asked for) its mask line.
using EmitFn = std::function<bool(std::uint32_t line, const unsigned char* out,
                                  const unsigned char* mask, Failure* failure)>;

struct Band {
  unsigned dpi = 0;
  unsigned stripLines = 1;
  std::uint32_t width = 0;
  std::uint32_t fed = 0;       // the page's line fed first
  std::uint32_t count = 0;     // input lines fed to the engine
  std::uint32_t keepFrom = 0;  // output lines [keepFrom, keepTo) are kept
  std::uint32_t keepTo = 0;
  bool wantMask = false;
};

// The band that keeps the page's lines [first, last) of a page of `height`
// lines `width` wide: it is fed the lines [max(0, first - half),
// min(height, last + half)), half being the engine's HalfMask.
Band bandFor(const FilterConfig& config, std::uint32_t width, std::uint32_t height,
             std::uint32_t half, std::uint32_t first, std::uint32_t last, bool wantMask) {
  const std::uint32_t fed = first > half ? first - half : 0;
  const std::uint32_t end = std::min(height, last + half);
  Band band;
  band.dpi = config.dpi;
  band.stripLines = std::max(1u, config.stripLines);
  band.width = width;
  band.fed = fed;
  band.count = end - fed;
  band.keepFrom = first - fed;
  band.keepTo = last - fed;
  band.wantMask = wantMask;
  return band;
}

// An EmitFn that copies each kept line, and its mask line when there is
// one, into line (band.fed + k - base) of `out` and `mask`.
EmitFn copyInto(unsigned char* out, unsigned char* mask, std::size_t line, std::size_t maskLine,
                std::uint32_t fed, std::uint32_t base) {
  return [=](std::uint32_t k, const unsigned char* o, const unsigned char* m, Failure*) {
    const std::uint32_t row = fed + k - base;
    std::memcpy(out + row * line, o, line);
    if (m != nullptr) std::memcpy(mask + row * maskLine, m, maskLine);
    return true;
  };
}

// Compares one output line with its input: the number of changed pixels,
// and their bits in `mask` (set = changed) when it is not null.
std::uint64_t compareLine(const unsigned char* out, const unsigned char* in, std::uint32_t width,
                          unsigned char* mask) {
  std::uint64_t changed = 0;
  if (mask != nullptr) std::memset(mask, 0, LineBytes(PixelMode::kBilevel, width));
  if (std::memcmp(out, in, std::size_t{width} * 3) == 0) return 0;
  for (std::uint32_t x = 0; x < width; ++x) {
    const unsigned char* a = out + 3 * std::size_t{x};
    const unsigned char* b = in + 3 * std::size_t{x};
    if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) {
      ++changed;
      if (mask != nullptr) mask[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
    }
  }
  return changed;
}

// A band's input lines: in place in memory, or read into a window that
// holds the lines whose output is still pending.
class BandInput {
 public:
  BandInput(const unsigned char* memory, const ReadFn& read, std::size_t line,
            std::size_t windowLines)
      : memory_(memory),
        read_(read),
        line_(line),
        window_(memory != nullptr ? 0 : windowLines * line) {}

  std::uint32_t Taken() const { return taken_; }

  // Makes the next `count` lines ready and returns the first of them. In a
  // window the lines before `pending` (their output is emitted) leave it
  // first. Null when the read failed.
  const unsigned char* Next(std::uint32_t count, std::uint32_t pending, Failure* failure) {
    const std::uint32_t first = taken_;
    taken_ += count;
    if (memory_ != nullptr) return memory_ + first * line_;
    const std::uint32_t drop = pending - start_;
    if (drop > 0) {
      std::memmove(window_.data(), window_.data() + drop * line_, (held_ - drop) * line_);
      start_ = pending;
      held_ -= drop;
    }
    unsigned char* target = window_.data() + held_ * line_;
    if (!read_(target, count, failure)) return nullptr;
    held_ += count;
    return target;
  }

  // Input line k of the band. REQUIRES: its output is still pending.
  const unsigned char* Line(std::uint32_t k) const {
    return memory_ != nullptr ? memory_ + k * line_ : window_.data() + (k - start_) * line_;
  }

 private:
  const unsigned char* const memory_;
  const ReadFn& read_;
  const std::size_t line_;
  std::vector<unsigned char> window_;
  std::uint32_t start_ = 0;  // input line held at window_[0]
  std::uint32_t held_ = 0;   // lines in the window
  std::uint32_t taken_ = 0;  // lines made ready so far
};

// What the engine writes for a band, and the kept lines handed on.
class BandOutput {
 public:
  BandOutput(const Band& band, const EmitFn& emit, std::size_t line, std::size_t lines)
      : band_(band),
        emit_(emit),
        line_(line),
        out_(lines * line),
        mask_(band.wantMask ? LineBytes(PixelMode::kBilevel, band.width) : 0) {}

  unsigned char* Buffer() { return out_.data(); }
  std::uint32_t Next() const { return next_; }  // the next output line

  // Hands on the kept lines among the `bytes` that the engine wrote, and
  // counts their changed pixels against their input lines.
  bool Emit(unsigned long bytes, const BandInput& input, std::uint64_t* corrected,
            Failure* failure) {
    const auto produced = static_cast<std::uint32_t>(bytes / line_);
    unsigned char* mask = band_.wantMask ? mask_.data() : nullptr;
    for (std::uint32_t i = 0; i < produced; ++i) {
      const std::uint32_t k = next_ + i;
      if (k < band_.keepFrom || k >= band_.keepTo) continue;
      const unsigned char* o = out_.data() + i * line_;
      *corrected += compareLine(o, input.Line(k), band_.width, mask);
      if (!emit_(k, o, mask, failure)) return false;
    }
    next_ += produced;
    return true;
  }

 private:
  const Band& band_;
  const EmitFn& emit_;
  const std::size_t line_;
  std::vector<unsigned char> out_;
  std::vector<unsigned char> mask_;
  std::uint32_t next_ = 0;
};

bool cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Runs one engine image over a band's input lines and emits the kept output
// lines in order. With `memory` the input is read in place; otherwise
// `read` fills a window that holds the lines whose output is pending.
Outcome runBand(const Band& band, const unsigned char* memory, const ReadFn& read,
                const EmitFn& emit, const std::atomic<bool>* cancel, std::uint64_t* corrected,
                Failure* failure) {
  CImageFringeRemoval engine;
  engine.Create(band.dpi, 1);  // padding 1: the line size is exactly width × 3
  const std::uint32_t half = engine.GetBufferSize() / 2;
  const std::size_t line = LineBytes(PixelMode::kRgb, band.width);
  const std::size_t strip = band.stripLines;
  BandInput input(memory, read, line, strip + half);
  BandOutput output(band, emit, line, strip + half);
  while (input.Taken() < band.count) {
    if (cancelled(cancel)) return Outcome::kCancelled;
    const auto n =
        static_cast<std::uint32_t>(std::min<std::size_t>(strip, band.count - input.Taken()));
    const unsigned char* source = input.Next(n, output.Next(), failure);
    if (source == nullptr) return Outcome::kFailed;
    const unsigned long bytes = engine.Apply(band.width, n, 24, source, fsMiddle, output.Buffer());
    if (bytes == CImageFringeRemoval::c_nRefused) {
      failure->reason = "the filter refused a strip";
      return Outcome::kFailed;
    }
    if (!output.Emit(bytes, input, corrected, failure)) return Outcome::kFailed;
  }
  const unsigned long bytes = engine.Apply(band.width, 0, 24, nullptr, fsLast, output.Buffer());
  if (bytes == CImageFringeRemoval::c_nRefused) {
    failure->reason = "the filter refused the closing call";
    return Outcome::kFailed;
  }
  if (!output.Emit(bytes, input, corrected, failure)) return Outcome::kFailed;
  if (output.Next() != band.count) {
    failure->reason = "the filter returned " + std::to_string(output.Next()) + " of " +
                      std::to_string(band.count) + " lines";
    return Outcome::kFailed;
  }
  return Outcome::kDone;
}

// runBand with every exception turned into a result: tasks must not throw.
Outcome runBandSafely(const Band& band, const unsigned char* memory, const ReadFn& read,
                      const EmitFn& emit, const std::atomic<bool>* cancel, std::uint64_t* corrected,
                      Failure* failure) {
  try {
    return runBand(band, memory, read, emit, cancel, corrected, failure);
  } catch (const std::bad_alloc&) {
    *failure = {Side::kInput, "out of memory"};
  } catch (const std::exception& e) {
    *failure = {Side::kInput, e.what()};
  }
  return Outcome::kFailed;
}

bool readLines(const PageIo& io, unsigned char* lines, std::uint32_t count, Failure* failure) {
  if (io.reader->ReadLines(lines, count, &failure->reason)) return true;
  failure->side = Side::kInput;
  return false;
}

bool writeLines(const PageIo& io, const unsigned char* lines, std::uint32_t count,
                Failure* failure) {
  if (io.writer->WriteLines(lines, count, &failure->reason)) return true;
  failure->side = Side::kOutput;
  return false;
}

bool writeMaskLines(const PageIo& io, const unsigned char* lines, std::uint32_t count,
                    Failure* failure) {
  if (io.mask == nullptr || io.mask->WriteLines(lines, count, &failure->reason)) return true;
  failure->side = Side::kMask;
  return false;
}

Outcome filterSequential(const codecs::PageInfo& info, const PageIo& io, const FilterConfig& config,
                         std::uint32_t half, std::uint64_t* corrected, Failure* failure) {
  const Band band =
      bandFor(config, info.width, info.height, half, 0, info.height, io.mask != nullptr);
  constexpr std::uint32_t every = 64;  // lines between progress reports
  ReadFn read = [&io](unsigned char* lines, std::uint32_t count, Failure* f) {
    return readLines(io, lines, count, f);
  };
  EmitFn emit = [&](std::uint32_t k, const unsigned char* out, const unsigned char* mask,
                    Failure* f) {
    if (!writeLines(io, out, 1, f)) return false;
    if (mask != nullptr && !writeMaskLines(io, mask, 1, f)) return false;
    if (io.progress && ((k + 1) % every == 0 || k + 1 == info.height)) io.progress(k + 1);
    return true;
  };
  return runBandSafely(band, nullptr, read, emit, io.cancel, corrected, failure);
}

// One chunk of a banded page: output lines [first, last), fed from input
// lines [inFirst, inLast) (HalfMask more on each side, inside the page).
struct Chunk {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t inFirst = 0;
  std::uint32_t inLast = 0;
  std::vector<unsigned char> in;
  std::vector<unsigned char> out;
  std::vector<unsigned char> mask;
  WorkPool::TaskGroup group;
  struct Result {
    Outcome outcome = Outcome::kDone;
    std::uint64_t corrected = 0;
    Failure failure;
  };
  std::vector<Result> results;
};

class BandedPage {
 public:
  BandedPage(const codecs::PageInfo& info, const PageIo& io, const FilterConfig& config,
             WorkPool* pool, std::uint32_t half)
      : info_(info),
        io_(io),
        config_(config),
        pool_(pool),
        half_(half),
        line_(LineBytes(PixelMode::kRgb, info.width)),
        maskLine_(LineBytes(PixelMode::kBilevel, info.width)),
        bandLines_(std::max(1u, config.bandLines)),
        chunkLines_(bandLines_ * ChunkBands(config.bandsPerChunk)) {}

  // The bands of one chunk: two thirds of the bands in flight, so that the
  // three chunks of the overlapped run hold about what two whole ones would.
  static std::uint32_t ChunkBands(unsigned bandsPerChunk) {
    return (2 * std::max(1u, bandsPerChunk) + 2) / 3;
  }
  static constexpr unsigned kChunks = 3;  // chunks in flight when overlapped

  // Overlapped when a reader thread starts, else the two-chunk loop.
  Outcome Run(std::uint64_t* corrected, Failure* failure);

 private:
  Outcome runOverlapped(std::thread* reader, std::uint64_t* corrected, Failure* failure);
  Outcome runTwoChunks(std::uint64_t* corrected, Failure* failure);
  void readAll();
  bool readAhead(Chunk* chunk, Chunk* tail, std::uint32_t first, Failure* failure);
  bool read(Chunk* chunk, const Chunk* previous, std::uint32_t first, Failure* failure);
  bool fill(Chunk* chunk, const Chunk* previous, std::uint32_t first, Failure* failure);
  void submit(Chunk* chunk);
  Outcome collect(Chunk* chunk, std::uint64_t* corrected, Failure* failure);
  bool write(const Chunk& chunk, Failure* failure);

  const codecs::PageInfo& info_;
  const PageIo& io_;
  const FilterConfig& config_;
  WorkPool* pool_;
  const std::uint32_t half_;
  const std::size_t line_;
  const std::size_t maskLine_;
  const std::uint32_t bandLines_;
  const std::uint32_t chunkLines_;

  // The overlapped run: the chunks go round between the reader thread and
  // the calling thread (ChunkRelay.h).
  Chunk chunks_[kChunks];
  ChunkRelay<Chunk> relay_;
};

// Fills `chunk` for the output lines from `first`: the lines it shares with
// the previous chunk's input are copied, the rest are read.
bool BandedPage::read(Chunk* chunk, const Chunk* previous, std::uint32_t first, Failure* failure) {
  try {
    return fill(chunk, previous, first, failure);
  } catch (const std::bad_alloc&) {
    *failure = {Side::kInput, "out of memory"};
    return false;
  }
}

bool BandedPage::fill(Chunk* chunk, const Chunk* previous, std::uint32_t first, Failure* failure) {
  const std::uint32_t height = info_.height;
  chunk->first = first;
  chunk->last = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(height, std::uint64_t{first} + chunkLines_));
  chunk->inFirst = first > half_ ? first - half_ : 0;
  chunk->inLast = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(height, std::uint64_t{chunk->last} + half_));
  chunk->in.resize((chunk->inLast - chunk->inFirst) * line_);
  chunk->out.resize((chunk->last - chunk->first) * line_);
  if (io_.mask != nullptr) chunk->mask.resize((chunk->last - chunk->first) * maskLine_);
  std::uint32_t have = chunk->inFirst;
  if (previous != nullptr && previous->inLast > chunk->inFirst) {
    const std::uint32_t shared = previous->inLast - chunk->inFirst;
    std::memcpy(chunk->in.data(),
                previous->in.data() + (chunk->inFirst - previous->inFirst) * line_, shared * line_);
    have += shared;
  }
  if (have < chunk->inLast) {
    const std::uint32_t todo = chunk->inLast - have;
    unsigned char* target = chunk->in.data() + (have - chunk->inFirst) * line_;
    // Read in strips, so that a huge chunk does not become one huge call.
    for (std::uint32_t done = 0; done < todo;) {
      const std::uint32_t n =
          std::min<std::uint32_t>(std::max(1u, config_.stripLines) * 8, todo - done);
      if (!readLines(io_, target + done * line_, n, failure)) return false;
      done += n;
    }
  }
  return true;
}

void BandedPage::submit(Chunk* chunk) {
  const std::uint32_t bands = (chunk->last - chunk->first + bandLines_ - 1) / bandLines_;
  chunk->results.assign(bands, Chunk::Result());
  for (std::uint32_t b = 0; b < bands; ++b) {
    pool_->Run(chunk->group, [this, chunk, b] {
      const std::uint32_t first = chunk->first + b * bandLines_;
      const std::uint32_t last = std::min(chunk->last, first + bandLines_);
      const Band band =
          bandFor(config_, info_.width, info_.height, half_, first, last, io_.mask != nullptr);
      const unsigned char* memory = chunk->in.data() + (band.fed - chunk->inFirst) * line_;
      const EmitFn emit =
          copyInto(chunk->out.data(), chunk->mask.data(), line_, maskLine_, band.fed, chunk->first);
      Chunk::Result& r = chunk->results[b];
      r.outcome = runBandSafely(band, memory, ReadFn(), emit, io_.cancel, &r.corrected, &r.failure);
    });
  }
}

Outcome BandedPage::collect(Chunk* chunk, std::uint64_t* corrected, Failure* failure) {
  pool_->Wait(chunk->group);
  Outcome outcome = Outcome::kDone;
  for (const Chunk::Result& r : chunk->results) {
    *corrected += r.corrected;
    if (r.outcome == Outcome::kFailed && outcome != Outcome::kFailed) {
      outcome = Outcome::kFailed;
      *failure = r.failure;
    } else if (r.outcome == Outcome::kCancelled && outcome == Outcome::kDone) {
      outcome = Outcome::kCancelled;
    }
  }
  return outcome;
}

bool BandedPage::write(const Chunk& chunk, Failure* failure) {
  const std::uint32_t lines = chunk.last - chunk.first;
  if (!writeLines(io_, chunk.out.data(), lines, failure)) return false;
  if (!writeMaskLines(io_, chunk.mask.data(), lines, failure)) return false;
  if (io_.progress) io_.progress(chunk.last);
  return true;
}

// Copies the lines of `chunk` that the next chunk's input shares with it
// (those from HalfMask lines before its end) into `tail`.
void keepTail(const Chunk& chunk, std::uint32_t half, std::size_t line, Chunk* tail) {
  const std::uint32_t from = std::max(chunk.inFirst, chunk.last > half ? chunk.last - half : 0);
  tail->inFirst = from;
  tail->inLast = chunk.inLast;
  tail->in.assign(chunk.in.begin() + (from - chunk.inFirst) * line, chunk.in.end());
}

Outcome BandedPage::Run(std::uint64_t* corrected, Failure* failure) {
  std::thread reader;
  try {
    for (Chunk& chunk : chunks_) relay_.Release(&chunk);
    reader = std::thread([this] { readAll(); });
  } catch (const std::system_error&) {
    relay_.Clear();  // no thread: reading, filtering and writing take turns
    return runTwoChunks(corrected, failure);
  }
  return runOverlapped(&reader, corrected, failure);
}

// Fills `chunk` for the output lines from `first` (the lines shared with
// the chunk before from `tail`, which then takes this chunk's last lines)
// and queues its bands.
bool BandedPage::readAhead(Chunk* chunk, Chunk* tail, std::uint32_t first, Failure* failure) {
  try {
    if (!fill(chunk, first == 0 ? nullptr : tail, first, failure)) return false;
    keepTail(*chunk, half_, line_, tail);
    submit(chunk);
    return true;
  } catch (const std::bad_alloc&) {
    *failure = {Side::kInput, "out of memory"};
  } catch (const std::exception& e) {
    *failure = {Side::kInput, e.what()};
  }
  return false;
}

// The reader thread: reads the page chunk by chunk while free chunks last,
// decoding ahead of the bands being filtered and the chunks being written.
void BandedPage::readAll() {
  Chunk tail;
  Outcome outcome = Outcome::kDone;
  Failure failure;
  for (std::uint32_t first = 0; first < info_.height;) {
    Chunk* chunk = relay_.TakeFree();
    if (chunk == nullptr) break;
    if (cancelled(io_.cancel)) {
      outcome = Outcome::kCancelled;
      break;
    }
    if (!readAhead(chunk, &tail, first, &failure)) {
      outcome = Outcome::kFailed;
      break;
    }
    first = chunk->last;
    relay_.Pass(chunk);
  }
  relay_.Finish(outcome, failure);
}

// Three chunks are in flight: one read on the reader thread while the bands
// of another are filtered and a third is written on this thread, so that
// decoding, filtering and encoding overlap and the page takes about the time
// of the slowest of them.
Outcome BandedPage::runOverlapped(std::thread* reader, std::uint64_t* corrected, Failure* failure) {
  // On every way out, the reader ends and every queued band has run before
  // the chunks go.
  struct JoinReader {
    BandedPage* page;
    std::thread* reader;
    ~JoinReader() {
      page->relay_.Stop();
      reader->join();
      for (Chunk& chunk : page->chunks_) page->pool_->Wait(chunk.group);
    }
  } joinReader{this, reader};
  for (;;) {
    Outcome read = Outcome::kDone;
    Chunk* chunk = relay_.TakeReady(&read, failure);
    if (chunk == nullptr) return read;
    const Outcome outcome = collect(chunk, corrected, failure);
    if (outcome != Outcome::kDone) return outcome;
    if (!write(*chunk, failure)) return Outcome::kFailed;
    relay_.Release(chunk);
  }
}

// Without a reader thread, two chunks are in flight: while the bands of one
// are filtered, the other is written and refilled with the next lines, then
// queued at once. So the workers wait for the file only when reading or
// writing is the slower side.
Outcome BandedPage::runTwoChunks(std::uint64_t* corrected, Failure* failure) {
  Chunk* chunks = chunks_;
  // Tasks point into the chunks: on every way out, and on an exception, the
  // chunks outlive their tasks.
  struct WaitForTasks {
    WorkPool* pool;
    Chunk* chunks;
    ~WaitForTasks() {
      pool->Wait(chunks[0].group);
      pool->Wait(chunks[1].group);
    }
  } waitForTasks{pool_, chunks};
  Chunk* current = &chunks[0];
  Chunk* next = &chunks[1];
  if (!read(current, nullptr, 0, failure)) return Outcome::kFailed;
  submit(current);
  bool nextQueued = false;
  auto queueAfter = [&](Chunk* target, const Chunk* previous) {
    if (previous->last >= info_.height) return Outcome::kDone;  // nothing left to read
    if (io_.cancel != nullptr && io_.cancel->load(std::memory_order_relaxed)) {
      return Outcome::kCancelled;
    }
    if (!read(target, previous, previous->last, failure)) return Outcome::kFailed;
    submit(target);
    nextQueued = true;
    return Outcome::kDone;
  };
  Outcome outcome = queueAfter(next, current);
  if (outcome != Outcome::kDone) return outcome;
  for (;;) {
    outcome = collect(current, corrected, failure);
    if (outcome != Outcome::kDone) return outcome;
    if (!write(*current, failure)) return Outcome::kFailed;
    if (!nextQueued) return Outcome::kDone;  // that was the last chunk
    nextQueued = false;
    outcome = queueAfter(current, next);  // the written chunk takes the lines after `next`
    if (outcome != Outcome::kDone) return outcome;
    std::swap(current, next);
  }
}

}  // namespace

namespace {

PageStats statsFor(std::uint32_t width, std::uint32_t height, unsigned dpi) {
  PageStats stats;
  stats.window = CImageFringeRemoval::WindowForDPI(dpi);
  stats.pixels = std::uint64_t{width} * height;
  const std::uint32_t mask = stats.window.MaskSize;
  const std::uint32_t half = mask / 2;
  if (width >= mask && height >= mask) {
    stats.pixelsExamined = std::uint64_t{width - 2 * half} * (height - 2 * half);
  }
  return stats;
}

}  // namespace

namespace {

// One band's own memory: its output strip, its mask line and its engine's
// window (MaskSize lines in YIQ doubles, HalfMask lines as bytes), plus the
// input window when it reads from the file.
std::uint64_t bandBytes(std::uint32_t width, std::uint32_t height, const FilterConfig& config,
                        bool reads, bool mask) {
  const WindowSettings window = CImageFringeRemoval::WindowForDPI(config.dpi);
  const std::uint64_t half = window.MaskSize / 2;
  const std::uint64_t line = LineBytes(PixelMode::kRgb, width);
  const std::uint64_t strip =
      std::min<std::uint64_t>(std::max(1u, config.stripLines), std::max(1u, height));
  const std::uint64_t engine =
      std::uint64_t{width} *
          (window.MaskSize * sizeof(CImageFringeRemoval::SYIQTripple) + half * 3) +
      std::uint64_t{window.MaskSize} * window.MaskSize * 32;
  return (reads ? 2 : 1) * (strip + half) * line +
         (mask ? LineBytes(PixelMode::kBilevel, width) : 0) + engine;
}

}  // namespace

std::uint64_t FilterWorkingSet(std::uint32_t width, std::uint32_t height,
                               const FilterConfig& config, unsigned workers, bool mask) {
  if (config.mode == FilterMode::kRealign) {
    return RealignWorkingSet(width, height, config, mask, false, workers);
  }
  if (config.bandLines == 0) return bandBytes(width, height, config, true, mask);
  const WindowSettings window = CImageFringeRemoval::WindowForDPI(config.dpi);
  const std::uint64_t half = window.MaskSize / 2;
  const std::uint64_t line = LineBytes(PixelMode::kRgb, width);
  const std::uint64_t maskLine = mask ? LineBytes(PixelMode::kBilevel, width) : 0;
  const std::uint64_t bandLines = std::max(1u, config.bandLines);
  const std::uint64_t chunkBands = BandedPage::ChunkBands(config.bandsPerChunk);
  const std::uint64_t chunkLines = std::min<std::uint64_t>(height, bandLines * chunkBands);
  const std::uint64_t chunk = (chunkLines + 2 * half) * line + chunkLines * (line + maskLine);
  const std::uint64_t tail = 2 * half * line;  // the lines the reader keeps for the next chunk
  const std::uint64_t pageBands = (std::uint64_t{height} + bandLines - 1) / bandLines;
  const std::uint64_t running =
      std::min<std::uint64_t>({pageBands, BandedPage::kChunks * chunkBands, std::max(1u, workers)});
  return BandedPage::kChunks * chunk + tail +
         running * bandBytes(width, height, config, false, mask);
}

std::uint64_t CopyWorkingSet(const codecs::PageInfo& info, unsigned stripLines, bool mask) {
  const std::uint64_t strip = std::max(1u, stripLines);
  return strip * (LineBytes(info.mode, info.width) +
                  (mask ? LineBytes(PixelMode::kBilevel, info.width) : 0));
}

Outcome FilterRgbPage(const codecs::PageInfo& info, const PageIo& io, const FilterConfig& config,
                      WorkPool* pool, PageStats* stats, Failure* failure) {
  if (config.mode == FilterMode::kRealign) {
    return RealignRgbPage(info, io, config, stats, failure, pool);
  }
  const auto start = std::chrono::steady_clock::now();
  *stats = statsFor(info.width, info.height, config.dpi);
  const std::uint32_t half = stats->window.MaskSize / 2;
  Outcome outcome;
  if (config.bandLines == 0 || pool == nullptr) {
    outcome = filterSequential(info, io, config, half, &stats->pixelsCorrected, failure);
  } else {
    try {
      BandedPage page(info, io, config, pool, half);
      outcome = page.Run(&stats->pixelsCorrected, failure);
    } catch (const std::bad_alloc&) {
      *failure = {Side::kInput, "out of memory"};
      outcome = Outcome::kFailed;
    } catch (const std::exception& e) {
      *failure = {Side::kInput, e.what()};
      outcome = Outcome::kFailed;
    }
  }
  stats->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

Outcome FilterRgbInMemory(const unsigned char* in, unsigned char* out, unsigned char* mask,
                          std::uint32_t width, std::uint32_t height, const FilterConfig& config,
                          WorkPool* pool, PageStats* stats, Failure* failure) {
  if (config.mode == FilterMode::kRealign) {
    return RealignRgbInMemory(in, out, mask, width, height, config, stats, failure, pool);
  }
  const auto start = std::chrono::steady_clock::now();
  *stats = statsFor(width, height, config.dpi);
  const std::uint32_t half = stats->window.MaskSize / 2;
  const std::size_t line = LineBytes(PixelMode::kRgb, width);
  const std::size_t maskLine = LineBytes(PixelMode::kBilevel, width);
  const std::uint32_t bandLines =
      config.bandLines == 0 || pool == nullptr ? std::max(1u, height) : config.bandLines;
  const std::uint32_t bands = height == 0 ? 0 : (height - 1) / bandLines + 1;
  std::vector<Chunk::Result> results;
  try {
    results.resize(bands);
  } catch (const std::bad_alloc&) {
    *failure = {Side::kInput, "out of memory"};
    return Outcome::kFailed;
  }
  auto runOne = [&](std::uint32_t b) {
    const std::uint32_t first = b * bandLines;
    const std::uint32_t last = std::min(height, first + bandLines);
    const Band band = bandFor(config, width, height, half, first, last, mask != nullptr);
    const EmitFn emit = copyInto(out, mask, line, maskLine, band.fed, 0);
    Chunk::Result& r = results[b];
    r.outcome = runBandSafely(band, in + band.fed * line, ReadFn(), emit, nullptr, &r.corrected,
                              &r.failure);
  };
  if (bands == 1 || pool == nullptr) {
    for (std::uint32_t b = 0; b < bands; ++b) runOne(b);
  } else {
    WorkPool::TaskGroup group;
    try {
      for (std::uint32_t b = 0; b < bands; ++b) pool->Run(group, [&runOne, b] { runOne(b); });
    } catch (...) {
      pool->Wait(group);
      *failure = {Side::kInput, "out of memory"};
      return Outcome::kFailed;
    }
    pool->Wait(group);
  }
  Outcome outcome = Outcome::kDone;
  for (const Chunk::Result& r : results) {
    stats->pixelsCorrected += r.corrected;
    if (r.outcome != Outcome::kDone && outcome == Outcome::kDone) {
      outcome = r.outcome;
      *failure = r.failure;
    }
  }
  stats->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

Outcome CopyPage(const codecs::PageInfo& info, const PageIo& io, unsigned stripLines,
                 Failure* failure) {
  try {
    const std::uint64_t bytes = LineBytes(info.mode, info.width);
    const std::uint32_t strip = std::max(1u, stripLines);
    std::vector<unsigned char> lines(bytes * strip);
    std::vector<unsigned char> blank(
        io.mask != nullptr ? LineBytes(PixelMode::kBilevel, info.width) * strip : 0);
    for (std::uint32_t y = 0; y < info.height;) {
      if (io.cancel != nullptr && io.cancel->load(std::memory_order_relaxed))
        return Outcome::kCancelled;
      const std::uint32_t n = std::min(strip, info.height - y);
      if (!readLines(io, lines.data(), n, failure) || !writeLines(io, lines.data(), n, failure) ||
          !writeMaskLines(io, blank.data(), n, failure)) {
        return Outcome::kFailed;
      }
      y += n;
      if (io.progress) io.progress(y);
    }
    return Outcome::kDone;
  } catch (const std::bad_alloc&) {
    *failure = {Side::kInput, "out of memory"};
    return Outcome::kFailed;
  }
}

}  // namespace fr::pipeline
