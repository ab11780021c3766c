// RealignPage.cpp: the look-ahead band, the estimate and the streamed
// realigning filter between a strip reader and the writers.
#include "pipeline/RealignPage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pipeline/ChunkRelay.h"
#include "realign/Estimate.h"
#include "realign/Filter.h"
#include "realign/InMemory.h"

namespace fr::pipeline {
namespace {

// The pixels of an output line whose bytes differ from its source line
// (`pixel` bytes each), marked in `mask` (set bit = changed) unless it is
// null.
// Runs of unchanged bytes are skipped 8 at a time; at a byte that
// differs, its pixel is counted and the search goes on at the next pixel.
std::uint64_t MarkChanged(const unsigned char* line, const unsigned char* source,
                          std::uint32_t width, std::size_t pixel, unsigned char* mask) {
  if (mask != nullptr) std::memset(mask, 0, (std::size_t{width} + 7) / 8);
  const std::size_t bytes = pixel * width;
  std::uint64_t changed = 0;
  for (std::size_t k = 0; k < bytes;) {
    if (k + 8 <= bytes) {
      std::uint64_t a = 0, b = 0;
      std::memcpy(&a, line + k, 8);
      std::memcpy(&b, source + k, 8);
      if (a == b) {
        k += 8;
        continue;
      }
    }
    if (line[k] == source[k]) {
      ++k;
      continue;
    }
    const std::size_t x = k / pixel;
    ++changed;
    if (mask != nullptr) mask[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
    k = (x + 1) * pixel;
  }
  return changed;
}

// Output lines, mask lines and the corrected count, written in strips.
class Sink {
 public:
  // `pixel`: bytes of a pixel, 3 or 6.
  Sink(const PageIo& io, std::uint32_t width, std::uint32_t height, unsigned strip,
       std::size_t pixel)
      : io_(io),
        width_(width),
        height_(height),
        strip_(strip),
        pixel_(pixel),
        line_(std::size_t{width} * pixel),
        maskLine_((std::size_t{width} + 7) / 8),
        out_(strip * line_),
        mask_(io.mask != nullptr ? strip * maskLine_ : 0) {}

  bool Take(std::uint32_t y, const unsigned char* line, const unsigned char* source,
            std::uint64_t* corrected, Failure* failure) {
    std::memcpy(out_.data() + held_ * line_, line, line_);
    unsigned char* m = io_.mask != nullptr ? mask_.data() + held_ * maskLine_ : nullptr;
    *corrected += MarkChanged(line, source, width_, pixel_, m);
    return flush(y, failure);
  }

  // Output line y with its mask line already made (null without a mask).
  bool Put(std::uint32_t y, const unsigned char* line, const unsigned char* mask,
           Failure* failure) {
    std::memcpy(out_.data() + held_ * line_, line, line_);
    if (io_.mask != nullptr) std::memcpy(mask_.data() + held_ * maskLine_, mask, maskLine_);
    return flush(y, failure);
  }

 private:
  // Writes the strip held once it is full or the page's last line is in.
  bool flush(std::uint32_t y, Failure* failure) {
    if (++held_ < strip_ && y + 1 < height_) return true;
    if (!io_.writer->WriteLines(out_.data(), held_, &failure->reason)) {
      failure->side = Side::kOutput;
      return false;
    }
    if (io_.mask != nullptr && !io_.mask->WriteLines(mask_.data(), held_, &failure->reason)) {
      failure->side = Side::kMask;
      return false;
    }
    held_ = 0;
    if (io_.progress) io_.progress(y + 1);
    return true;
  }

  const PageIo& io_;
  std::uint32_t width_, height_, strip_;
  std::size_t pixel_, line_, maskLine_;
  std::vector<unsigned char> out_, mask_;
  std::uint32_t held_ = 0;
};

bool Cancelled(const PageIo& io) {
  return io.cancel != nullptr && io.cancel->load(std::memory_order_relaxed);
}

// The paper's chroma from the page's first `lines` lines (8-bit samples),
// a piece of lines a task on `tasks` when given.
realign::Shifts PaperOf(const unsigned char* head, std::uint32_t width, std::uint32_t lines,
                        const realign::Tasks& tasks) {
  return realign::MeasurePaper(head, std::size_t{width} * 3, width, lines, tasks);
}

// A 16-bit line rounded to 8 bits (v * 255 / 65535), for the estimate and
// the paper: their thresholds are in 8-bit levels.
void ToBytes(const unsigned char* wide, std::size_t samples, unsigned char* bytes) {
  for (std::size_t k = 0; k < samples; ++k) {
    std::uint16_t v = 0;
    std::memcpy(&v, wide + 2 * k, 2);
    bytes[k] = static_cast<unsigned char>((v * 255u + 32767u) / 65535u);
  }
}

// The page's strips decoded ahead on a thread of their own, at most
// `depth` strips ahead of the lines taken, so that decoding overlaps the
// estimate's intake of the lines before. The strips are those one reader
// would read in turn (the same calls), so the lines are the same.
class StripsAhead {
 public:
  StripsAhead(const PageIo& io, std::uint32_t height, std::size_t line, unsigned strip,
              unsigned depth)
      : io_(io), height_(height), line_(line), strip_(strip) {
    for (unsigned k = 0; k < depth; ++k) spare_.emplace_back(strip * line);
  }
  ~StripsAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  StripsAhead(const StripsAhead&) = delete;
  StripsAhead& operator=(const StripsAhead&) = delete;

  // False when the system refused the thread: then nothing was read.
  bool Start() {
    try {
      thread_ = std::thread([this] { decode(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // The next strip's lines into `to` (`count` lines, as the strips come);
  // false on a failure (in *failure) or when the decoding stopped on
  // cancellation (*outcome says which).
  bool Take(unsigned char* to, std::uint32_t count, Outcome* outcome, Failure* failure) {
    std::vector<unsigned char> buffer;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !ready_.empty() || done_; });
      if (ready_.empty()) {
        *outcome = failed_ ? Outcome::kFailed : Outcome::kCancelled;
        if (failed_) *failure = {Side::kInput, reason_};
        return false;
      }
      buffer = std::move(ready_.front());
      ready_.pop_front();
    }
    std::memcpy(to, buffer.data(), std::size_t{count} * line_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      spare_.push_back(std::move(buffer));
    }
    changed_.notify_all();
    return true;
  }

 private:
  void decode() {
    std::string reason;
    bool failed = false;
    for (std::uint32_t read = 0; read < height_;) {
      const std::uint32_t n = std::min<std::uint32_t>(strip_, height_ - read);
      std::vector<unsigned char> buffer;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || !spare_.empty(); });
        if (stop_) break;
        buffer = std::move(spare_.back());
        spare_.pop_back();
      }
      if (Cancelled(io_)) break;
      if (!io_.reader->ReadLines(buffer.data(), n, &reason)) {
        failed = true;
        break;
      }
      read += n;
      std::lock_guard<std::mutex> lock(mutex_);
      ready_.push_back(std::move(buffer));
      changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    failed_ = failed;
    reason_ = reason;
    changed_.notify_all();
  }

  const PageIo& io_;
  const std::uint32_t height_;
  const std::size_t line_;
  const unsigned strip_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<unsigned char>> ready_;   // decoded strips, in order
  std::vector<std::vector<unsigned char>> spare_;  // buffers free for the next
  bool stop_ = false, done_ = false, failed_ = false;
  std::string reason_;
  std::thread thread_;  // last: it starts once the rest is made
};

// The strips that a page's decoding thread reads ahead, at most: enough
// for about kAheadLines lines, and two.
constexpr std::uint32_t kAheadLines = 128;
unsigned StripsAheadDepth(unsigned strip) {
  return std::max(2u, (kAheadLines + strip - 1) / std::max(1u, strip));
}

// The page's lines as they are read, in a ring that keeps the look-ahead
// band at first and then Ahead() lines past the line the filter reads;
// every line goes to the estimator (as bytes) when it comes. With
// DecodeAhead, the strips are decoded on a thread of their own.
class LineSource {
 public:
  LineSource(const PageIo& io, std::uint32_t width, std::uint32_t height, std::size_t pixel,
             unsigned strip, std::uint32_t keep, realign::FieldEstimator* estimator)
      : io_(io),
        height_(height),
        line_(std::size_t{width} * pixel),
        samples_(std::size_t{width} * 3),
        strip_(strip),
        capacity_(keep + strip),
        ring_(capacity_ * line_),
        stripBuffer_(strip * line_),
        bytes_(pixel == 6 ? samples_ : 0),
        estimator_(estimator) {}

  // Decodes the page's strips on a thread of its own from now on, unless
  // the system refuses the thread. REQUIRES: nothing read yet.
  void DecodeAhead() {
    ahead_ = std::make_unique<StripsAhead>(io_, height_, line_, strip_, StripsAheadDepth(strip_));
    if (!ahead_->Start()) ahead_.reset();
  }

  // Reads until `lines` lines (at most the page) have come; false on a
  // failure or cancellation (*outcome says which).
  bool ReadTo(std::uint64_t lines, Outcome* outcome, Failure* failure) {
    lines = std::min<std::uint64_t>(lines, height_);
    while (read_ < lines) {
      const std::uint32_t n = std::min<std::uint32_t>(strip_, height_ - read_);
      if (Cancelled(io_)) {
        *outcome = Outcome::kCancelled;
        return false;
      }
      if (ahead_ != nullptr) {
        if (!ahead_->Take(stripBuffer_.data(), n, outcome, failure)) return false;
      } else if (!io_.reader->ReadLines(stripBuffer_.data(), n, &failure->reason)) {
        failure->side = Side::kInput;
        *outcome = Outcome::kFailed;
        return false;
      }
      for (std::uint32_t k = 0; k < n; ++k, ++read_) {
        unsigned char* to = ring_.data() + (read_ % capacity_) * line_;
        std::memcpy(to, stripBuffer_.data() + k * line_, line_);
        if (estimator_ == nullptr) continue;
        if (bytes_.empty()) {
          estimator_->AddLine(to);
        } else {
          ToBytes(to, samples_, bytes_.data());
          estimator_->AddLine(bytes_.data());
        }
      }
    }
    return true;
  }

  // Lines read so far.
  std::uint32_t Read() const { return read_; }

  // Line y. REQUIRES: read and still kept.
  const unsigned char* Line(std::uint32_t y) const {
    return ring_.data() + (y % capacity_) * line_;
  }

 private:
  const PageIo& io_;
  std::uint32_t height_;
  std::size_t line_, samples_;
  std::uint32_t strip_;
  std::size_t capacity_;
  std::vector<unsigned char> ring_, stripBuffer_, bytes_;
  realign::FieldEstimator* estimator_;
  std::uint32_t read_ = 0;
  std::unique_ptr<StripsAhead> ahead_;  // the decoding thread, when it runs
};

// The page's shifts and field into its stats: the given shifts (--shift),
// or the field the estimate made with the centre's shifts and the paper.
void RecordField(const FilterConfig& config, const realign::Shifts& given,
                 const realign::FieldEstimator& estimator, const realign::Shifts& paper,
                 std::uint32_t width, std::uint32_t height, PageStats* stats) {
  if (config.shiftGiven) {
    stats->shifts = given;
    stats->field = realign::Summarize(realign::ShiftField::FromShifts(given, width, height), 0);
    stats->field.given = true;
    return;
  }
  stats->field = realign::Summarize(estimator.Field(), estimator.TilesWithEvidence());
  stats->shifts = realign::CentreShifts(stats->field);
  stats->shifts.lines = height;
  stats->shifts.paperI = paper.paperI;
  stats->shifts.paperQ = paper.paperQ;
}

// The chunks of a banded page in flight at once when a reader thread reads
// ahead, and the bands of each: two thirds of bandsPerChunk, so that the
// three hold about what two whole ones would (as the rule's banded page).
constexpr unsigned kRealignChunks = 3;
std::uint32_t ChunkBands(unsigned bandsPerChunk) {
  return (2 * std::max(1u, bandsPerChunk) + 2) / 3;
}

// One chunk of a banded page: output lines [first, last) in bands of the
// filter, fed from a copy of the input lines [inFirst, inLast) (the halo
// more on each side, inside the page) and the field as it stood when the
// chunk was queued, which holds every knot row its lines need.
struct Chunk {
  std::uint32_t first = 0, last = 0, inFirst = 0, inLast = 0;
  std::vector<unsigned char> in, out, mask;
  std::shared_ptr<const realign::ShiftField> field;
  WorkPool::TaskGroup group;
  struct Result {
    bool done = false;
    std::uint64_t corrected = 0;
    std::string error;  // why a band failed (it ran out of memory)
  };
  std::vector<Result> results;
};

// The paper's measure on the pool while a banded page is read on.
struct PaperAhead {
  WorkPool::TaskGroup group;
  std::exception_ptr error;  // what the measure threw
};

// The realigning page's settings, shared by the sequential and the banded
// run: the look-ahead band read, the paper measured and the given shifts.
struct PageSetup {
  std::uint32_t width = 0, height = 0;
  std::size_t pixel = 3, line = 0, maskLine = 0;
  unsigned strip = 1;
  std::uint32_t look = 0, ahead = 0;
  realign::Shifts paper, given;
  bool subsampledChroma = false;  // the page's chroma was coded at half resolution
};

// The page's bands on the pool. With a reader thread, three chunks are in
// flight: the reader thread reads the page on (and estimates it) as far as
// a chunk needs, copies its lines and queues its bands, while the bands of
// the chunks before are filtered and this thread writes the oldest, so that
// decoding and the estimate, filtering and encoding overlap. Without one
// (the system refused it), two chunks take turns: while the bands of one
// are filtered, the page is read on as far as the next needs, that chunk is
// queued, then the first is written. Each band runs its own filter over its
// lines and their halo, which reads exactly the lines and the field that
// one filter over the page reads for them, so the bytes are the same.
template <typename Filter>
class BandedRun {
 public:
  BandedRun(const PageSetup& page, const PageIo& io, const FilterConfig& config, WorkPool* pool,
            LineSource* source, const realign::FieldEstimator& estimator, std::uint32_t halo,
            PaperAhead* paper)
      : page_(page),
        io_(io),
        config_(config),
        pool_(pool),
        source_(source),
        estimator_(estimator),
        halo_(halo),
        paper_(paper),
        bandLines_(std::max(1u, config.bandLines)),
        chunkLines_(bandLines_ * ChunkBands(config.bandsPerChunk)) {}

  // Overlapped when the reader thread starts, else the two-chunk loop.
  Outcome Run(Sink* sink, std::uint64_t* corrected, Failure* failure) {
    std::thread reader;
    try {
      for (Chunk& chunk : chunks_) relay_.Release(&chunk);
      reader = std::thread([this] { readAll(); });
    } catch (const std::system_error&) {
      relay_.Clear();
      return runTwoChunks(sink, corrected, failure);
    }
    return runOverlapped(&reader, sink, corrected, failure);
  }

 private:
  // Three chunks in flight when overlapped: one being read while another
  // is filtered and a third written.
  static constexpr unsigned kChunks = kRealignChunks;

  Outcome runOverlapped(std::thread* reader, Sink* sink, std::uint64_t* corrected,
                        Failure* failure) {
    // On every way out, the reader ends and every queued band has run
    // before the chunks go.
    struct JoinReader {
      BandedRun* run;
      std::thread* reader;
      ~JoinReader() {
        run->relay_.Stop();
        reader->join();
        for (Chunk& chunk : run->chunks_) run->pool_->Wait(chunk.group);
      }
    } joinReader{this, reader};
    for (;;) {
      Outcome read = Outcome::kDone;
      Chunk* chunk = relay_.TakeReady(&read, failure);
      if (chunk == nullptr) return read;
      if (!collect(chunk, corrected, failure)) return Outcome::kFailed;
      if (!write(*chunk, sink, failure)) return Outcome::kFailed;
      relay_.Release(chunk);
    }
  }

  // The reader thread: reads and estimates the page chunk by chunk while
  // free chunks last, and queues each chunk's bands. It alone uses the
  // line source and the estimator until it ends.
  void readAll() {
    Outcome outcome = Outcome::kDone;
    Failure failure;
    for (std::uint32_t first = 0; first < page_.height;) {
      Chunk* chunk = relay_.TakeFree();
      if (chunk == nullptr) break;
      bool queued = false;
      try {
        queued = queue(chunk, first, &outcome, &failure);
      } catch (const std::bad_alloc&) {
        failure = {Side::kInput, "out of memory"};
        outcome = Outcome::kFailed;
      } catch (const std::exception& e) {
        failure = {Side::kInput, e.what()};
        outcome = Outcome::kFailed;
      }
      if (!queued) break;
      first = chunk->last;
      relay_.Pass(chunk);
    }
    relay_.Finish(outcome, failure);
  }

  Outcome runTwoChunks(Sink* sink, std::uint64_t* corrected, Failure* failure) {
    Chunk* chunks = chunks_;
    // Tasks point into the chunks: on every way out the chunks outlive them.
    struct WaitForTasks {
      WorkPool* pool;
      Chunk* chunks;
      ~WaitForTasks() {
        pool->Wait(chunks[0].group);
        pool->Wait(chunks[1].group);
      }
    } waitForTasks{pool_, chunks};
    Outcome outcome = Outcome::kFailed;
    Chunk* current = &chunks[0];
    Chunk* next = &chunks[1];
    if (!queue(current, 0, &outcome, failure)) return outcome;
    bool nextQueued = current->last < page_.height;
    if (nextQueued && !queue(next, current->last, &outcome, failure)) return outcome;
    for (;;) {
      if (!collect(current, corrected, failure)) return Outcome::kFailed;
      if (!write(*current, sink, failure)) return Outcome::kFailed;
      if (!nextQueued) return Outcome::kDone;
      nextQueued = next->last < page_.height;
      if (nextQueued && !queue(current, next->last, &outcome, failure)) return outcome;
      std::swap(current, next);
    }
  }

  // Reads the page until the field holds every knot row that the output
  // lines from `first` to the chunk's end need (as far as one filter over
  // the page has read by then), copies the chunk's lines and queues its
  // bands.
  bool queue(Chunk* chunk, std::uint32_t first, Outcome* outcome, Failure* failure) {
    const std::uint32_t height = page_.height;
    chunk->first = first;
    chunk->last = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(height, std::uint64_t{first} + chunkLines_));
    chunk->inFirst = first > halo_ ? first - halo_ : 0;
    chunk->inLast = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(height, std::uint64_t{chunk->last} + halo_));
    if (!readFor(*chunk, outcome, failure)) return false;
    if (first == 0) {
      // The bands need the paper; the ring still holds the band it is
      // measured on (only the second chunk reads past it).
      pool_->Wait(paper_->group);
      if (paper_->error) std::rethrow_exception(paper_->error);
    }
    const std::size_t line = page_.line;
    chunk->in.resize((chunk->inLast - chunk->inFirst) * line);
    for (std::uint32_t y = chunk->inFirst; y < chunk->inLast; ++y) {
      std::memcpy(chunk->in.data() + (y - chunk->inFirst) * line, source_->Line(y), line);
    }
    chunk->out.resize((chunk->last - chunk->first) * line);
    if (io_.mask != nullptr) chunk->mask.resize((chunk->last - chunk->first) * page_.maskLine);
    if (!config_.shiftGiven) {
      chunk->field = std::make_shared<const realign::ShiftField>(estimator_.Field());
    }
    const std::uint32_t bands = (chunk->last - chunk->first + bandLines_ - 1) / bandLines_;
    chunk->results.assign(bands, Chunk::Result());
    for (std::uint32_t b = 0; b < bands; ++b) {
      pool_->Run(chunk->group, [this, chunk, b] { runBand(chunk, b); });
    }
    return true;
  }

  // Reads the chunk's input lines and on, a strip at a time, until the
  // field holds the knot rows around its last line: often well before the
  // estimate's Ahead() lines past it, which always suffice (the knot rows
  // are final once made, so the field is the one it would be then).
  bool readFor(const Chunk& chunk, Outcome* outcome, Failure* failure) {
    if (!source_->ReadTo(chunk.inLast, outcome, failure)) return false;
    if (config_.shiftGiven || chunk.last == chunk.first) return true;
    const std::uint64_t enough = std::uint64_t{chunk.inLast} + page_.ahead;
    while (!estimator_.Field().Holds(chunk.last - 1) && source_->Read() < enough) {
      if (!source_->ReadTo(std::min<std::uint64_t>(enough, std::uint64_t{source_->Read()} + 1),
                           outcome, failure)) {
        return false;
      }
    }
    return true;
  }

  void runBand(Chunk* chunk, std::uint32_t b) {
    Chunk::Result& r = chunk->results[b];
    try {
      const std::uint32_t first = chunk->first + b * bandLines_;
      const std::uint32_t last = std::min(chunk->last, first + bandLines_);
      Filter filter = config_.shiftGiven
                          ? Filter(page_.given, config_.dpi, page_.width, page_.height)
                          : Filter(*chunk->field, page_.paper, config_.dpi);
      filter.SetSubsampledChroma(page_.subsampledChroma);
      const std::size_t line = page_.line, maskLine = page_.maskLine;
      const auto read = [&](std::uint32_t y) -> const unsigned char* {
        return chunk->in.data() + (y - chunk->inFirst) * line;
      };
      const auto write = [&](std::uint32_t y, const unsigned char* out, const unsigned char* src) {
        const std::size_t k = y - chunk->first;
        std::memcpy(chunk->out.data() + k * line, out, line);
        unsigned char* m = io_.mask != nullptr ? chunk->mask.data() + k * maskLine : nullptr;
        r.corrected += MarkChanged(out, src, page_.width, page_.pixel, m);
        return true;
      };
      r.done = filter.Run(first, last, read, write);
    } catch (const std::bad_alloc&) {
      r.error = "out of memory";
    } catch (const std::exception& e) {
      r.error = e.what();
    }
  }

  bool collect(Chunk* chunk, std::uint64_t* corrected, Failure* failure) {
    pool_->Wait(chunk->group);
    for (const Chunk::Result& r : chunk->results) {
      if (!r.done) {
        *failure = {Side::kInput, r.error.empty() ? "out of memory" : r.error};
        return false;
      }
      *corrected += r.corrected;
    }
    return true;
  }

  bool write(const Chunk& chunk, Sink* sink, Failure* failure) {
    for (std::uint32_t y = chunk.first; y < chunk.last; ++y) {
      const std::size_t k = y - chunk.first;
      const unsigned char* m =
          io_.mask != nullptr ? chunk.mask.data() + k * page_.maskLine : nullptr;
      if (!sink->Put(y, chunk.out.data() + k * page_.line, m, failure)) return false;
    }
    return true;
  }

  const PageSetup& page_;
  const PageIo& io_;
  const FilterConfig& config_;
  WorkPool* pool_;
  LineSource* source_;
  const realign::FieldEstimator& estimator_;
  const std::uint32_t halo_;
  PaperAhead* paper_;
  const std::uint32_t bandLines_, chunkLines_;

  // The overlapped run: the chunks go round between the reader thread and
  // this thread (ChunkRelay.h).
  Chunk chunks_[kChunks];
  ChunkRelay<Chunk> relay_;
};

// Whether the page is cut into bands on the pool.
bool Banded(const FilterConfig& config, const WorkPool* pool) {
  return pool != nullptr && config.bandLines != 0;
}

// The estimator's tiles shared between the calling thread and helpers on
// the pool: each takes the next tile until none is left. The caller never
// runs another task meanwhile (a band queued before would hold up the
// estimate that every later band waits for), and returns once the tiles
// that helpers took are done; a helper that starts later finds none left
// and touches nothing but this state. What a tile throws is caught and
// thrown again to the caller, so that no exception leaves a worker.
struct TileShare {
  std::atomic<std::uint32_t> next{0};
  std::uint32_t count = 0;
  const std::function<void(std::uint32_t)>* body = nullptr;  // while tiles are left
  std::function<void(std::uint32_t)> owned;                  // the body, when started on its own
  std::mutex mutex;
  std::condition_variable idle;
  std::uint32_t active = 0;  // helpers taking tiles; guarded by mutex
  std::vector<std::exception_ptr> errors;
  // The helpers' group, never waited for: a helper holds this state until
  // the pool has counted it done.
  WorkPool::TaskGroup group;

  void TakeTiles() {
    for (std::uint32_t k; (k = next.fetch_add(1)) < count;) {
      try {
        (*body)(k);
      } catch (...) {
        errors[k] = std::current_exception();
      }
    }
  }
};

// A helper's turn at a share of tiles: counted active while it takes them,
// so that the caller returns only once every tile it took is done.
void HelpWith(const std::shared_ptr<TileShare>& share) {
  {
    std::lock_guard<std::mutex> lock(share->mutex);
    ++share->active;
  }
  share->TakeTiles();
  std::lock_guard<std::mutex> lock(share->mutex);
  if (--share->active == 0) share->idle.notify_all();
}

// The estimator's tile rows shared between the calling thread and helpers
// queued on the pool ahead of its bands (RunFirst): every later band waits
// for the estimate, so its tiles must not wait behind the bands queued.
realign::FieldEstimator::Tasks TasksOn(WorkPool* pool) {
  return [pool](std::uint32_t count, const std::function<void(std::uint32_t)>& body) {
    const auto share = std::make_shared<TileShare>();
    share->count = count;
    share->body = &body;
    share->errors.resize(count);
    const std::uint32_t helpers = std::min<std::uint32_t>(count, pool->Workers()) - 1;
    pool->RunFirst(share->group, helpers, [share] { HelpWith(share); });
    share->TakeTiles();
    {
      std::unique_lock<std::mutex> lock(share->mutex);
      share->idle.wait(lock, [&] { return share->active == 0; });
    }
    for (const std::exception_ptr& e : share->errors) {
      if (e) std::rethrow_exception(e);
    }
  };
}

// The estimator's tile rows started on helpers queued on the pool ahead
// of its bands, while the thread that started them reads on; the wait it
// is given takes the tiles no helper has taken yet, then waits for those
// they took. The share holds its own copy of the body, so a helper that
// starts after the wait finds no tile left and touches nothing else.
realign::FieldEstimator::StartTasks StartOn(WorkPool* pool) {
  return [pool](std::uint32_t count,
                const std::function<void(std::uint32_t)>& body) -> std::function<void()> {
    const auto share = std::make_shared<TileShare>();
    share->count = count;
    share->owned = body;
    share->body = &share->owned;
    share->errors.resize(count);
    const std::uint32_t helpers = std::min<std::uint32_t>(count, pool->Workers());
    pool->RunFirst(share->group, helpers, [share] { HelpWith(share); });
    return [share] {
      share->TakeTiles();
      {
        std::unique_lock<std::mutex> lock(share->mutex);
        share->idle.wait(lock, [&] { return share->active == 0; });
      }
      for (const std::exception_ptr& e : share->errors) {
        if (e) std::rethrow_exception(e);
      }
    };
  };
}

// The lines of the page that a banded run keeps beyond the sequential
// run's: a chunk's input lines and their halo, read ahead for the field.
std::uint64_t ChunkSpan(const FilterConfig& config, std::uint32_t height, std::uint32_t halo) {
  const std::uint64_t chunk =
      std::uint64_t{std::max(1u, config.bandLines)} * ChunkBands(config.bandsPerChunk);
  return std::min<std::uint64_t>(height, chunk) + 2 * std::uint64_t{halo};
}

template <typename Filter>
Outcome Stream(const codecs::PageInfo& info, const PageIo& io, const FilterConfig& config,
               WorkPool* pool, PageStats* stats, Failure* failure) {
  const std::uint32_t width = info.width, height = info.height;
  const bool wide = info.mode == codecs::PixelMode::kRgb16;
  PageSetup page;
  page.width = width;
  page.height = height;
  page.pixel = wide ? 6 : 3;
  page.line = std::size_t{width} * page.pixel;
  page.maskLine = (std::size_t{width} + 7) / 8;
  page.strip = std::max(1u, config.stripLines);
  page.look = realign::LookAheadLines(config.dpi, height);
  page.subsampledChroma = config.subsampledChroma || info.subsampledChroma;
  const std::size_t pixel = page.pixel;
  const unsigned strip = page.strip;
  const std::uint32_t look = page.look;
  const bool banded = Banded(config, pool) && height > 0;
  realign::FieldEstimator estimator(config.dpi, width, height);
  const std::uint32_t ahead = config.shiftGiven ? 0 : estimator.Ahead();
  page.ahead = ahead;
  if (banded) {
    estimator.UseTasks(TasksOn(pool));
    estimator.UseStartTasks(StartOn(pool));
  }
  // The halo does not depend on the paper, so a probe tells it before the
  // page is read.
  const std::uint32_t halo = !banded ? 0
                             : config.shiftGiven
                                 ? Filter(config.shift, config.dpi, width, height).Halo()
                                 : Filter(estimator.Field(), realign::Shifts(), config.dpi).Halo();
  const std::uint64_t extra = banded ? ChunkSpan(config, height, halo) : 0;
  LineSource source(io, width, height, pixel, strip,
                    static_cast<std::uint32_t>(std::max<std::uint64_t>(look, ahead + 1 + extra)),
                    config.shiftGiven ? nullptr : &estimator);
  Outcome outcome = Outcome::kFailed;
  if (banded) source.DecodeAhead();
  if (!source.ReadTo(look, &outcome, failure)) return outcome;
  // The paper's chroma over the look-ahead band, and the given shifts with it.
  const realign::Tasks paperTasks = banded ? TasksOn(pool) : realign::Tasks();
  const auto measurePaper = [&] {
    realign::Shifts paper;
    if (wide) {
      std::vector<unsigned char> head(std::size_t{width} * 3 * look);
      for (std::uint32_t y = 0; y < look; ++y)
        ToBytes(source.Line(y), std::size_t{width} * 3, head.data() + std::size_t{y} * width * 3);
      paper = PaperOf(head.data(), width, look, paperTasks);
    } else if (look > 0) {
      paper = PaperOf(source.Line(0), width, look, paperTasks);
    }
    page.paper = paper;
    page.given = config.shift;
    page.given.paperI = paper.paperI;
    page.given.paperQ = paper.paperQ;
  };
  // With bands the paper is measured on the pool while the page is read on
  // for the first chunk: the ring keeps the band until then (it holds the
  // first chunk's lines and the estimate's lines ahead past the band).
  PaperAhead paperAhead;
  struct WaitForPaper {
    WorkPool* pool;
    PaperAhead* paper;
    ~WaitForPaper() {
      if (pool != nullptr) pool->Wait(paper->group);
    }
  } waitForPaper{banded ? pool : nullptr, &paperAhead};
  if (banded) {
    pool->RunFirst(paperAhead.group, [&measurePaper, &paperAhead] {
      try {
        measurePaper();
      } catch (...) {
        paperAhead.error = std::current_exception();
      }
    });
  } else {
    measurePaper();
  }
  Sink sink(io, width, height, strip, pixel);
  if (banded) {
    BandedRun<Filter> run(page, io, config, pool, &source, estimator, halo, &paperAhead);
    const Outcome result = run.Run(&sink, &stats->pixelsCorrected, failure);
    if (result != Outcome::kDone) return result;
    RecordField(config, page.given, estimator, page.paper, width, height, stats);
    return Outcome::kDone;
  }
  // Given shifts replace the estimate, not its measure of the paper.
  Filter filter = config.shiftGiven ? Filter(page.given, config.dpi, width, height)
                                    : Filter(estimator.Field(), page.paper, config.dpi);
  filter.SetSubsampledChroma(page.subsampledChroma);
  const auto read = [&](std::uint32_t y) -> const unsigned char* {
    if (!source.ReadTo(std::uint64_t{y} + ahead + 1, &outcome, failure)) return nullptr;
    return source.Line(y);
  };
  const auto write = [&](std::uint32_t y, const unsigned char* out, const unsigned char* src) {
    return sink.Take(y, out, src, &stats->pixelsCorrected, failure);
  };
  if (!filter.Run(0, height, read, write)) return outcome;
  RecordField(config, page.given, estimator, page.paper, width, height, stats);
  return Outcome::kDone;
}

void StartStats(std::uint32_t width, std::uint32_t height, PageStats* stats) {
  *stats = PageStats();
  stats->realigned = true;
  stats->pixels = std::uint64_t{width} * height;
  stats->pixelsExamined = stats->pixels;
}

template <typename Run>
Outcome Safely(Run run, Failure* failure) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    *failure = {Side::kInput, "out of memory"};
  } catch (const std::exception& e) {
    *failure = {Side::kInput, e.what()};
  }
  return Outcome::kFailed;
}

bool ParseChannel(const std::string& part, realign::Shifts* shifts) {
  char name = 0;
  double dx = 0.0, dy = 0.0;
  char extra = 0;
  if (std::sscanf(part.c_str(), " %c:%lf,%lf %c", &name, &dx, &dy, &extra) != 3) return false;
  if (!(std::fabs(dx) <= 4.0 && std::fabs(dy) <= 4.0)) return false;
  realign::ChannelOffset o;
  o.dx = static_cast<int>(std::lround(dx * realign::kPhases));
  o.dy = static_cast<int>(std::lround(dy * realign::kPhases));
  if (name == 'R' || name == 'r') {
    shifts->red = o;
  } else if (name == 'B' || name == 'b') {
    shifts->blue = o;
  } else {
    return false;
  }
  return true;
}

std::string Px(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%+.2f", v / static_cast<double>(realign::kPhases));
  return text;
}

}  // namespace

Outcome RealignRgbPage(const codecs::PageInfo& info, const PageIo& io, const FilterConfig& config,
                       PageStats* stats, Failure* failure, WorkPool* pool) {
  const auto start = std::chrono::steady_clock::now();
  StartStats(info.width, info.height, stats);
  const Outcome outcome = Safely(
      [&] {
        return info.mode == codecs::PixelMode::kRgb16
                   ? Stream<realign::Filter16>(info, io, config, pool, stats, failure)
                   : Stream<realign::Filter>(info, io, config, pool, stats, failure);
      },
      failure);
  stats->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

Outcome RealignRgbInMemory(const unsigned char* in, unsigned char* out, unsigned char* mask,
                           std::uint32_t width, std::uint32_t height, const FilterConfig& config,
                           PageStats* stats, Failure* failure, WorkPool* pool) {
  const auto start = std::chrono::steady_clock::now();
  StartStats(width, height, stats);
  const std::size_t line = std::size_t{width} * 3, maskLine = (std::size_t{width} + 7) / 8;
  const Outcome outcome = Safely(
      [&] {
        realign::PageInMemory page(in, line, width, height, config.dpi);
        if (Banded(config, pool)) page.Estimator().UseTasks(TasksOn(pool));
        page.Prepare(config.shiftGiven ? &config.shift : nullptr);
        RecordField(config, page.Given(), page.Estimator(), page.Paper(), width, height, stats);
        // One band over the page, or bands of bandLines on the pool, each
        // with its own filter: the same bytes either way.
        const std::uint32_t bandLines =
            Banded(config, pool) ? config.bandLines : std::max(1u, height);
        const std::uint32_t bands = height == 0 ? 0 : (height - 1) / bandLines + 1;
        std::vector<Chunk::Result> results(bands);
        const auto runOne = [&](std::uint32_t b) {
          Chunk::Result& r = results[b];
          try {
            realign::Filter band = page.NewFilter();
            band.SetSubsampledChroma(config.subsampledChroma);
            const auto write = [&](std::uint32_t y, const unsigned char* o,
                                   const unsigned char* s) {
              std::memcpy(out + y * line, o, line);
              unsigned char* m = mask != nullptr ? mask + y * maskLine : nullptr;
              r.corrected += MarkChanged(o, s, width, 3, m);
              return true;
            };
            const std::uint32_t first = b * bandLines;
            r.done = page.Run(band, first, std::min(height, first + bandLines), write);
          } catch (const std::bad_alloc&) {
            r.error = "out of memory";
          } catch (const std::exception& e) {
            r.error = e.what();
          }
        };
        if (bands <= 1 || !Banded(config, pool)) {
          for (std::uint32_t b = 0; b < bands; ++b) runOne(b);
        } else {
          WorkPool::TaskGroup group;
          struct WaitForTasks {
            WorkPool* pool;
            WorkPool::TaskGroup* group;
            ~WaitForTasks() { pool->Wait(*group); }
          } waitForTasks{pool, &group};
          for (std::uint32_t b = 0; b < bands; ++b) pool->Run(group, [&runOne, b] { runOne(b); });
        }
        for (const Chunk::Result& r : results) {
          if (!r.done) {
            *failure = {Side::kInput, r.error.empty() ? "out of memory" : r.error};
            return Outcome::kFailed;
          }
          stats->pixelsCorrected += r.corrected;
        }
        return Outcome::kDone;
      },
      failure);
  stats->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

std::uint64_t RealignWorkingSet(std::uint32_t width, std::uint32_t height,
                                const FilterConfig& config, bool mask, bool wide,
                                unsigned workers) {
  const std::uint64_t line = std::uint64_t{width} * (wide ? 6 : 3);
  const std::uint64_t look = realign::LookAheadLines(config.dpi, height);
  const std::uint64_t strip = std::max(1u, config.stripLines);
  // The ring keeps the look-ahead band, or the estimate's lines ahead of
  // the filter when they are more, and a strip. The estimate: its rings of
  // lines (as bytes, and as three channel planes of 2 bytes a sample) over
  // the tile rows it measures at once and their margins, its tiles and knots (about 100 bytes a
  // tile), its own copy of the band until the page model is made; a 16-bit page's band is also
  // rounded to bytes for the paper.
  const realign::FieldEstimator probe(config.dpi, 0, 0);
  const std::uint64_t ring = realign::FieldEstimator::RingBytes(config.dpi, width);
  const std::uint64_t kept = std::max<std::uint64_t>(look, probe.Ahead() + 1);
  const std::uint64_t stepY = realign::FieldStepY(config.dpi);
  const std::uint64_t tiles = (std::uint64_t{height} / stepY + 1) *
                              (std::uint64_t{width} / realign::FieldStepX(config.dpi) + 1);
  const std::uint64_t estimate =
      ring + 100 * tiles + 3 * look * width + (wide ? 3 * look * width : 0);
  // The filter: its ring of at most 2 * 10 + 2 lines (offsets of at most
  // 4 px, growing by 4 more toward the edges) and about 100 bytes a column.
  const std::uint64_t filter = 22 * line + 100 * std::uint64_t{width};
  const std::uint64_t maskLine = mask ? (std::uint64_t{width} + 7) / 8 : 0;
  const std::uint64_t sequential = kept * line + estimate + filter + strip * (3 * line + maskLine);
  if (config.bandLines == 0) return sequential;
  // Bands: the ring keeps a chunk's lines and their halo more, three
  // chunks of those lines in and their output (and mask) out, the field's
  // copy of each chunk, a filter for every band that can run at once, and
  // the strips that the decoding thread reads ahead.
  const std::uint64_t span = ChunkSpan(config, height, 10);
  const std::uint64_t chunkOut = span * (line + maskLine);
  const std::uint64_t bandLines = std::max(1u, config.bandLines);
  const std::uint64_t pageBands = (std::uint64_t{height} + bandLines - 1) / bandLines;
  const std::uint64_t running = std::min<std::uint64_t>(
      {pageBands, std::uint64_t{kRealignChunks} * ChunkBands(config.bandsPerChunk),
       std::max(1u, workers)});
  // The strips decoded ahead, in buffers of a strip each.
  const std::uint64_t decoded =
      std::uint64_t{StripsAheadDepth(static_cast<unsigned>(strip))} * strip * line;
  return sequential + span * line + kRealignChunks * (span * line + chunkOut + 16 * tiles) +
         running * filter + decoded;
}

bool ParseShift(const std::string& text, realign::Shifts* shifts, std::string* error) {
  *shifts = realign::Shifts();
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t end = std::min(text.find(';', from), text.size());
    if (!ParseChannel(text.substr(from, end - from), shifts)) {
      *error = "--shift takes R:dx,dy;B:dx,dy in pixels, each within 4 (for example R:0,1;B:0,-1)";
      return false;
    }
    from = end + 1;
  }
  shifts->zones = 0;
  return true;
}

std::string DescribeField(const realign::FieldSummary& f) {
  if (f.tiles == 0 && !f.given) return "none (no edges to measure)";
  static const char* const kRows[3] = {"top   ", "middle", "bottom"};
  const auto at = [](const realign::Knot& k) {
    return "R " + Px(k.redDx) + "," + Px(k.redDy) + " B " + Px(k.blueDx) + "," + Px(k.blueDy);
  };
  std::string text = f.given ? "given" : std::to_string(f.tiles) + " tiles";
  text += "; dx,dy in px at the left, centre and right";
  for (int a = 0; a < 3; ++a) {
    text += std::string("\n") + kRows[a] + "  " + at(f.at[a][0]) + "  |  " + at(f.at[a][1]) +
            "  |  " + at(f.at[a][2]);
  }
  return text;
}

std::string DescribeShifts(const realign::Shifts& s) {
  if (s.Zero()) return s.zones == 0 && s.lines > 0 ? "none (no edges to measure)" : "none";
  std::string text =
      "R " + Px(s.red.dx) + "," + Px(s.red.dy) + " B " + Px(s.blue.dx) + "," + Px(s.blue.dy);
  if (s.red.dxEdge != 0 || s.blue.dxEdge != 0) {
    text += " (edges R " + Px(s.red.dxEdge) + " B " + Px(s.blue.dxEdge) + ")";
  }
  return text;
}

}  // namespace fr::pipeline
