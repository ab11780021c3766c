// Report.cpp: FileReport records as JSON, with nlohmann-json.
#include "cli/Report.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

#include "cli/ReportKeys.h"

namespace fr::cli {
namespace {

namespace keys = report_keys;

const char* statusName(Outcome status) {
  switch (status) {
    case Outcome::kDone:
      return keys::kStatusDone;
    case Outcome::kSkipped:
      return keys::kStatusSkipped;
    case Outcome::kFailed:
      return keys::kStatusFailed;
    case Outcome::kCancelled:
      return keys::kStatusCancelled;
  }
  return "?";
}

double percent(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

struct Totals {
  std::uint64_t pagesWritten = 0, examined = 0, corrected = 0;
  std::size_t done = 0, skipped = 0, failed = 0, cancelled = 0;
  double seconds = 0.0;
};

Totals totals(const std::vector<FileReport>& files) {
  Totals t;
  for (const FileReport& f : files) {
    for (const PageReport& p : f.pages) {
      t.examined += p.filtered ? p.stats.pixelsExamined : 0;
      t.corrected += p.stats.pixelsCorrected;
      t.seconds += p.stats.seconds;
    }
    if (f.status == Outcome::kDone) t.pagesWritten += f.pages.size();
    t.done += f.status == Outcome::kDone;
    t.skipped += f.status == Outcome::kSkipped;
    t.failed += f.status == Outcome::kFailed;
    t.cancelled += f.status == Outcome::kCancelled;
  }
  return t;
}

// The shifts in pixels: red and blue as dx, dy and the extra dx at the
// right edge; zones and lines of the estimate (0 when given by --shift).
nlohmann::ordered_json shiftsJson(const realign::Shifts& s) {
  const auto px = [](int v) { return v / static_cast<double>(realign::kPhases); };
  const auto channel = [&](const realign::ChannelOffset& o) {
    return nlohmann::ordered_json{
        {keys::kDx, px(o.dx)}, {keys::kDy, px(o.dy)}, {keys::kEdgeDx, px(o.dxEdge)}};
  };
  return {{keys::kRed, channel(s.red)},
          {keys::kBlue, channel(s.blue)},
          {keys::kZones, s.zones},
          {keys::kLines, s.lines}};
}

nlohmann::ordered_json pageJson(const PageReport& page) {
  nlohmann::ordered_json j = {
      {keys::kPage, page.index},        {keys::kWidth, page.width},
      {keys::kHeight, page.height},     {keys::kStoredAs, page.storedAs},
      {keys::kFiltered, page.filtered}, {keys::kPixels, page.stats.pixels},
  };
  if (page.filtered) {
    j[keys::kDpi] = page.dpi;
    j[keys::kDpiSource] = page.dpiSource;
    const pipeline::WindowSettings& w = page.stats.window;
    if (!page.stats.realigned)
      j[keys::kWindow] = {
          {keys::kWindowSize, std::to_string(w.MaskSize) + "x" + std::to_string(w.MaskSize)},
          {keys::kSampleStep, w.Incr},
          {keys::kMatchesNeeded, w.HitThreshold},
          {keys::kMaskSize, w.MaskSize},
          {keys::kIncr, w.Incr},
          {keys::kHitThreshold, w.HitThreshold}};
    j[keys::kMode] = page.stats.realigned ? keys::kModeRealign : keys::kModeRule;
    if (page.stats.realigned) j[keys::kShifts] = shiftsJson(page.stats.shifts);
    j[keys::kPixelsExamined] = page.stats.pixelsExamined;
    j[keys::kPixelsCorrected] = page.stats.pixelsCorrected;
    j[keys::kPercentCorrected] = percent(page.stats.pixelsCorrected, page.stats.pixelsExamined);
    j[keys::kSeconds] = page.stats.seconds;
  } else {
    j[keys::kNote] = page.note;
  }
  return j;
}

}  // namespace

std::string ReportJson(const std::vector<FileReport>& files, const std::string& version,
                       const RunInfo& run) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FileReport& f : files) {
    nlohmann::ordered_json pages = nlohmann::ordered_json::array();
    for (const PageReport& p : f.pages) pages.push_back(pageJson(p));
    // Only an output that exists is listed: one written now, or one that
    // was there already and left alone.
    const bool exists = f.status == Outcome::kDone || f.status == Outcome::kSkipped;
    nlohmann::ordered_json j = {{keys::kInput, f.input}};
    if (exists) j[keys::kOutput] = f.output;
    j[keys::kStatus] = statusName(f.status);
    j[keys::kPages] = pages;
    if (!f.format.empty()) j[keys::kFormat] = f.format;
    if (exists && !f.mask.empty()) j[keys::kMask] = f.mask;
    if (!f.error.empty()) j[keys::kError] = f.error;
    if (!f.notes.empty()) j[keys::kNotes] = f.notes;
    list.push_back(j);
  }
  const Totals t = totals(files);
  nlohmann::ordered_json report = {
      {keys::kProgram, keys::kProgramName},
      {keys::kVersion, version},
      {keys::kStarted, run.started},
      {keys::kWorkers, run.workers},
  };
  if (run.shard.count != 0) {
    report[keys::kShard] = std::to_string(run.shard.index) + "/" + std::to_string(run.shard.count);
  }
  report[keys::kFiles] = list;
  report[keys::kSummary] = {{keys::kFiles, files.size()},
                            {keys::kDone, t.done},
                            {keys::kSkipped, t.skipped},
                            {keys::kFailed, t.failed},
                            {keys::kCancelled, t.cancelled},
                            {keys::kPages, t.pagesWritten},
                            {keys::kPixelsExamined, t.examined},
                            {keys::kPixelsCorrected, t.corrected},
                            {keys::kPercentCorrected, percent(t.corrected, t.examined)},
                            {keys::kSeconds, t.seconds},
                            {keys::kPageSeconds, t.seconds},
                            {keys::kWallSeconds, run.wallSeconds}};
  // Invalid UTF-8 in a file name is replaced rather than thrown about.
  return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string SummaryLine(const std::vector<FileReport>& files, double wallSeconds) {
  const Totals t = totals(files);
  std::string text = std::to_string(files.size()) + (files.size() == 1 ? " file (" : " files (") +
                     std::to_string(t.done) + " done";
  if (t.skipped > 0) text += ", " + std::to_string(t.skipped) + " skipped";
  if (t.failed > 0) text += ", " + std::to_string(t.failed) + " failed";
  if (t.cancelled > 0) text += ", " + std::to_string(t.cancelled) + " cancelled";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", wallSeconds);
  text += "), " + std::to_string(t.pagesWritten) + (t.pagesWritten == 1 ? " page, " : " pages, ") +
          seconds + ", " + std::to_string(t.corrected) + " pixels corrected";
  return text;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  char text[32] = "";
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return text;
}

}  // namespace fr::cli
