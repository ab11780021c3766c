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

realign::Shifts ShiftsFor(const FilterConfig& config, const unsigned char* head,
                          std::uint32_t width, std::uint32_t lines) {
  const realign::Shifts estimate =
      realign::EstimateShifts(head, std::size_t{width} * 3, width, lines, config.dpi);
  if (!config.shiftGiven) return estimate;
  // Given shifts replace the estimate's, not its measure of the paper.
  realign::Shifts given = config.shift;
  given.paperI = estimate.paperI;
  given.paperQ = estimate.paperQ;
  return given;
}

// The estimate of a 16-bit page is made on its samples rounded to 8 bits
// (v * 255 / 65535): its thresholds are in 8-bit levels.
realign::Shifts ShiftsFor16(const FilterConfig& config, const unsigned char* head,
                            std::uint32_t width, std::uint32_t lines) {
  std::vector<unsigned char> bytes(std::size_t{width} * 3 * lines);
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    std::uint16_t v = 0;
    std::memcpy(&v, head + 2 * k, 2);
    bytes[k] = static_cast<unsigned char>((v * 255u + 32767u) / 65535u);
  }
  return ShiftsFor(config, bytes.data(), width, lines);
}

template <typename Filter>
Outcome Stream(const codecs::PageInfo& info, const PageIo& io, const FilterConfig& config,
               PageStats* stats, Failure* failure) {
  const std::uint32_t width = info.width, height = info.height;
  const bool wide = info.mode == codecs::PixelMode::kRgb16;
  const std::size_t pixel = wide ? 6 : 3;
  const std::size_t line = std::size_t{width} * pixel;
  const unsigned strip = std::max(1u, config.stripLines);
  const std::uint32_t look = realign::LookAheadLines(config.dpi, height);
  std::vector<unsigned char> head(look * line), lines(strip * line);
  for (std::uint32_t y = 0; y < look; y += strip) {
    if (Cancelled(io)) return Outcome::kCancelled;
    if (!io.reader->ReadLines(head.data() + y * line, std::min(strip, look - y),
                              &failure->reason)) {
      failure->side = Side::kInput;
      return Outcome::kFailed;
    }
  }
  stats->shifts = wide ? ShiftsFor16(config, head.data(), width, look)
                       : ShiftsFor(config, head.data(), width, look);
  Filter filter(stats->shifts, config.dpi, width, height);
  Sink sink(io, width, height, strip, pixel);
  std::uint32_t stripStart = look, stripLines = 0;
  Outcome outcome = Outcome::kFailed;
  const auto read = [&](std::uint32_t y) -> const unsigned char* {
    if (y < look) return head.data() + y * line;
    if (y >= stripStart + stripLines) {
      stripStart += stripLines;
      stripLines = std::min(strip, height - stripStart);
      if (Cancelled(io)) {
        outcome = Outcome::kCancelled;
        return nullptr;
      }
      if (!io.reader->ReadLines(lines.data(), stripLines, &failure->reason)) {
        failure->side = Side::kInput;
        return nullptr;
      }
    }
    return lines.data() + (y - stripStart) * line;
  };
  const auto write = [&](std::uint32_t y, const unsigned char* out, const unsigned char* source) {
    return sink.Take(y, out, source, &stats->pixelsCorrected, failure);
  };
  return filter.Run(0, height, read, write) ? Outcome::kDone : outcome;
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
        stats->shifts = ShiftsFor(config, in, width, realign::LookAheadLines(config.dpi, height));
        realign::Filter filter(stats->shifts, config.dpi, width, height);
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
  // The estimate: three channel planes of 2 bytes a sample, a realigned
  // plane of 4 and the edge lists (at most 4 bytes a sample).
  // A 16-bit page's band is also rounded to bytes for it.
  const std::uint64_t estimate = (wide ? 17 : 14) * look * width;
  // The filter: its ring of at most 2 * 10 + 2 lines (offsets of at most
  // 4 px, growing by 4 more toward the edges) and about 100 bytes a column.
  const std::uint64_t filter = 22 * line + 100 * std::uint64_t{width};
  const std::uint64_t maskLine = mask ? (std::uint64_t{width} + 7) / 8 : 0;
  return look * line + estimate + filter + strip * (2 * line + maskLine);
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
