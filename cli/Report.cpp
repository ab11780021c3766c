// Report.cpp: FileReport records as JSON, with nlohmann-json.
#include "cli/Report.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

namespace fr::cli {
namespace {

const char* statusName(Outcome status) {
  switch (status) {
    case Outcome::kDone:
      return "done";
    case Outcome::kSkipped:
      return "skipped";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kCancelled:
      return "cancelled";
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
    return nlohmann::ordered_json{{"dx", px(o.dx)}, {"dy", px(o.dy)}, {"edgeDx", px(o.dxEdge)}};
  };
  return {
      {"red", channel(s.red)}, {"blue", channel(s.blue)}, {"zones", s.zones}, {"lines", s.lines}};
}

nlohmann::ordered_json pageJson(const PageReport& page) {
  nlohmann::ordered_json j = {
      {"page", page.index},        {"width", page.width},       {"height", page.height},
      {"storedAs", page.storedAs}, {"filtered", page.filtered}, {"pixels", page.stats.pixels},
  };
  if (page.filtered) {
    j["dpi"] = page.dpi;
    j["dpiSource"] = page.dpiSource;
    const pipeline::WindowSettings& w = page.stats.window;
    if (!page.stats.realigned)
      j["window"] = {{"size", std::to_string(w.MaskSize) + "x" + std::to_string(w.MaskSize)},
                     {"sampleStep", w.Incr},
                     {"matchesNeeded", w.HitThreshold},
                     {"maskSize", w.MaskSize},
                     {"incr", w.Incr},
                     {"hitThreshold", w.HitThreshold}};
    j["mode"] = page.stats.realigned ? "realign" : "rule";
    if (page.stats.realigned) j["shifts"] = shiftsJson(page.stats.shifts);
    j["pixelsExamined"] = page.stats.pixelsExamined;
    j["pixelsCorrected"] = page.stats.pixelsCorrected;
    j["percentCorrected"] = percent(page.stats.pixelsCorrected, page.stats.pixelsExamined);
    j["seconds"] = page.stats.seconds;
  } else {
    j["note"] = page.note;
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
    nlohmann::ordered_json j = {{"input", f.input}};
    if (exists) j["output"] = f.output;
    j["status"] = statusName(f.status);
    j["pages"] = pages;
    if (!f.format.empty()) j["format"] = f.format;
    if (exists && !f.mask.empty()) j["mask"] = f.mask;
    if (!f.error.empty()) j["error"] = f.error;
    if (!f.notes.empty()) j["notes"] = f.notes;
    list.push_back(j);
  }
  const Totals t = totals(files);
  nlohmann::ordered_json report = {
      {"program", "defringe"},
      {"version", version},
      {"started", run.started},
      {"workers", run.workers},
  };
  if (run.shard.count != 0) {
    report["shard"] = std::to_string(run.shard.index) + "/" + std::to_string(run.shard.count);
  }
  report["files"] = list;
  report["summary"] = {{"files", files.size()},
                       {"done", t.done},
                       {"skipped", t.skipped},
                       {"failed", t.failed},
                       {"cancelled", t.cancelled},
                       {"pages", t.pagesWritten},
                       {"pixelsExamined", t.examined},
                       {"pixelsCorrected", t.corrected},
                       {"percentCorrected", percent(t.corrected, t.examined)},
                       {"seconds", t.seconds},
                       {"pageSeconds", t.seconds},
                       {"wallSeconds", run.wallSeconds}};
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
