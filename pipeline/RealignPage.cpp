// RealignPage.cpp: the look-ahead band, the estimate and the streamed
// realigning filter between a strip reader and the writers.
#include "pipeline/RealignPage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "realign/Estimate.h"
#include "realign/Filter.h"

namespace fr::pipeline {
namespace {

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
    if (m != nullptr) std::memset(m, 0, maskLine_);
    for (std::uint32_t x = 0; x < width_; ++x) {
      if (std::memcmp(line + pixel_ * x, source + pixel_ * x, pixel_) == 0) continue;
      ++*corrected;
      if (m != nullptr) m[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
    }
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

 private:
  const PageIo& io_;
  std::uint32_t width_, height_, strip_;
  std::size_t pixel_, line_, maskLine_;
  std::vector<unsigned char> out_, mask_;
  std::uint32_t held_ = 0;
};

bool Cancelled(const PageIo& io) {
  return io.cancel != nullptr && io.cancel->load(std::memory_order_relaxed);
}

// The paper's chroma from the page's first `lines` lines (8-bit samples).
realign::Shifts PaperOf(const unsigned char* head, std::uint32_t width, std::uint32_t lines) {
  return realign::MeasurePaper(head, std::size_t{width} * 3, width, lines);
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

// The page's lines as they are read, in a ring that keeps the look-ahead
// band at first and then Ahead() lines past the line the filter reads;
// every line goes to the estimator (as bytes) when it comes.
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
      if (!io_.reader->ReadLines(stripBuffer_.data(), n, &failure->reason)) {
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

template <typename Filter>
Outcome Stream(const codecs::PageInfo& info, const PageIo& io, const FilterConfig& config,
               PageStats* stats, Failure* failure) {
  const std::uint32_t width = info.width, height = info.height;
  const bool wide = info.mode == codecs::PixelMode::kRgb16;
  const std::size_t pixel = wide ? 6 : 3;
  const unsigned strip = std::max(1u, config.stripLines);
  const std::uint32_t look = realign::LookAheadLines(config.dpi, height);
  realign::FieldEstimator estimator(config.dpi, width, height);
  const std::uint32_t ahead = config.shiftGiven ? 0 : estimator.Ahead();
  LineSource source(io, width, height, pixel, strip, std::max(look, ahead + 1),
                    config.shiftGiven ? nullptr : &estimator);
  Outcome outcome = Outcome::kFailed;
  if (!source.ReadTo(look, &outcome, failure)) return outcome;
  realign::Shifts paper;
  if (wide) {
    std::vector<unsigned char> head(std::size_t{width} * 3 * look);
    for (std::uint32_t y = 0; y < look; ++y)
      ToBytes(source.Line(y), std::size_t{width} * 3, head.data() + std::size_t{y} * width * 3);
    paper = PaperOf(head.data(), width, look);
  } else if (look > 0) {
    paper = PaperOf(source.Line(0), width, look);
  }
  realign::Shifts given = config.shift;
  given.paperI = paper.paperI;
  given.paperQ = paper.paperQ;
  // Given shifts replace the estimate, not its measure of the paper.
  Filter filter = config.shiftGiven ? Filter(given, config.dpi, width, height)
                                    : Filter(estimator.Field(), paper, config.dpi);
  filter.SetSubsampledChroma(config.subsampledChroma || info.subsampledChroma);
  Sink sink(io, width, height, strip, pixel);
  const auto read = [&](std::uint32_t y) -> const unsigned char* {
    if (!source.ReadTo(std::uint64_t{y} + ahead + 1, &outcome, failure)) return nullptr;
    return source.Line(y);
  };
  const auto write = [&](std::uint32_t y, const unsigned char* out, const unsigned char* src) {
    return sink.Take(y, out, src, &stats->pixelsCorrected, failure);
  };
  if (!filter.Run(0, height, read, write)) return outcome;
  RecordField(config, given, estimator, paper, width, height, stats);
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
                       PageStats* stats, Failure* failure) {
  const auto start = std::chrono::steady_clock::now();
  StartStats(info.width, info.height, stats);
  const Outcome outcome = Safely(
      [&] {
        return info.mode == codecs::PixelMode::kRgb16
                   ? Stream<realign::Filter16>(info, io, config, stats, failure)
                   : Stream<realign::Filter>(info, io, config, stats, failure);
      },
      failure);
  stats->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

Outcome RealignRgbInMemory(const unsigned char* in, unsigned char* out, unsigned char* mask,
                           std::uint32_t width, std::uint32_t height, const FilterConfig& config,
                           PageStats* stats, Failure* failure) {
  const auto start = std::chrono::steady_clock::now();
  StartStats(width, height, stats);
  const std::size_t line = std::size_t{width} * 3, maskLine = (std::size_t{width} + 7) / 8;
  const Outcome outcome = Safely(
      [&] {
        const std::uint32_t look = realign::LookAheadLines(config.dpi, height);
        realign::Shifts paper = PaperOf(in, width, look);
        realign::FieldEstimator estimator(config.dpi, width, height);
        if (!config.shiftGiven) {
          for (std::uint32_t y = 0; y < height; ++y) estimator.AddLine(in + y * line);
        }
        realign::Shifts given = config.shift;
        given.paperI = paper.paperI;
        given.paperQ = paper.paperQ;
        realign::Filter filter = config.shiftGiven
                                     ? realign::Filter(given, config.dpi, width, height)
                                     : realign::Filter(estimator.Field(), paper, config.dpi);
        filter.SetSubsampledChroma(config.subsampledChroma);
        RecordField(config, given, estimator, paper, width, height, stats);
        const auto read = [&](std::uint32_t y) { return in + y * line; };
        const auto write = [&](std::uint32_t y, const unsigned char* o, const unsigned char* s) {
          std::memcpy(out + y * line, o, line);
          unsigned char* m = mask != nullptr ? mask + y * maskLine : nullptr;
          if (m != nullptr) std::memset(m, 0, maskLine);
          for (std::uint32_t x = 0; x < width; ++x) {
            if (std::memcmp(o + 3 * std::size_t{x}, s + 3 * std::size_t{x}, 3) == 0) continue;
            ++stats->pixelsCorrected;
            if (m != nullptr) m[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
          }
          return true;
        };
        return filter.Run(0, height, read, write) ? Outcome::kDone : Outcome::kFailed;
      },
      failure);
  stats->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

std::uint64_t RealignWorkingSet(std::uint32_t width, std::uint32_t height,
                                const FilterConfig& config, bool mask, bool wide) {
  const std::uint64_t line = std::uint64_t{width} * (wide ? 6 : 3);
  const std::uint64_t look = realign::LookAheadLines(config.dpi, height);
  const std::uint64_t strip = std::max(1u, config.stripLines);
  // The ring keeps the look-ahead band, or the estimate's lines ahead of
  // the filter when they are more, and a strip. The estimate: its ring of
  // three channel planes of 2 bytes a sample over a tile row and its
  // margins, its tiles and knots (about 100 bytes a tile), its own copy of
  // the band until the page model is made; a 16-bit page's band is also
  // rounded to bytes for the paper.
  const realign::FieldEstimator probe(config.dpi, 0, 0);
  const std::uint64_t kept = std::max<std::uint64_t>(look, probe.Ahead() + 1);
  const std::uint64_t stepY = realign::FieldStepY(config.dpi);
  const std::uint64_t tiles = (std::uint64_t{height} / stepY + 1) *
                              (std::uint64_t{width} / realign::FieldStepX(config.dpi) + 1);
  const std::uint64_t estimate =
      6 * (stepY + 18) * width + 100 * tiles + 3 * look * width + (wide ? 3 * look * width : 0);
  // The filter: its ring of at most 2 * 10 + 2 lines (offsets of at most
  // 4 px, growing by 4 more toward the edges) and about 100 bytes a column.
  const std::uint64_t filter = 22 * line + 100 * std::uint64_t{width};
  const std::uint64_t maskLine = mask ? (std::uint64_t{width} + 7) / 8 : 0;
  return kept * line + estimate + filter + strip * (3 * line + maskLine);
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
