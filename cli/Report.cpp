// Report.cpp: FileReport records as JSON, with nlohmann-json.
#include "cli/Report.h"

#include <nlohmann/json.hpp>

#include <ctime>

namespace fr::cli {
namespace {

const char* statusName(FileStatus status) {
  switch (status) {
    case FileStatus::kDone:
      return "done";
    case FileStatus::kSkipped:
      return "skipped";
    case FileStatus::kFailed:
      return "failed";
    case FileStatus::kCancelled:
      return "cancelled";
  }
  return "?";
}

nlohmann::ordered_json pageJson(const PageReport& page) {
  nlohmann::ordered_json j = {
      {"page", page.index},        {"width", page.width},       {"height", page.height},
      {"storedAs", page.storedAs}, {"filtered", page.filtered}, {"pixels", page.stats.pixels},
  };
  if (page.filtered) {
    j["dpi"] = page.dpi;
    j["dpiSource"] = page.dpiSource;
    j["window"] = {{"maskSize", page.stats.window.maskSize},
                   {"incr", page.stats.window.incr},
                   {"hitThreshold", page.stats.window.hitThreshold}};
    j["pixelsExamined"] = page.stats.pixelsExamined;
    j["pixelsCorrected"] = page.stats.pixelsCorrected;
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
  std::uint64_t corrected = 0;
  std::uint64_t pagesWritten = 0;
  std::size_t done = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  std::size_t cancelled = 0;
  double seconds = 0.0;
  for (const FileReport& f : files) {
    nlohmann::ordered_json pages = nlohmann::ordered_json::array();
    for (const PageReport& p : f.pages) {
      pages.push_back(pageJson(p));
      corrected += p.stats.pixelsCorrected;
      seconds += p.stats.seconds;
    }
    nlohmann::ordered_json j = {{"input", f.input},
                                {"output", f.output},
                                {"status", statusName(f.status)},
                                {"pages", pages}};
    if (!f.format.empty()) j["format"] = f.format;
    if (!f.mask.empty()) j["mask"] = f.mask;
    if (!f.error.empty()) j["error"] = f.error;
    if (!f.notes.empty()) j["notes"] = f.notes;
    list.push_back(j);
    if (f.status == FileStatus::kDone) pagesWritten += f.pages.size();
    done += f.status == FileStatus::kDone;
    skipped += f.status == FileStatus::kSkipped;
    failed += f.status == FileStatus::kFailed;
    cancelled += f.status == FileStatus::kCancelled;
  }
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
                       {"done", done},
                       {"skipped", skipped},
                       {"failed", failed},
                       {"cancelled", cancelled},
                       {"pages", pagesWritten},
                       {"pixelsCorrected", corrected},
                       {"seconds", seconds},
                       {"wallSeconds", run.wallSeconds}};
  // Invalid UTF-8 in a file name is replaced rather than thrown about.
  return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  char text[32] = "";
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return text;
}

}  // namespace fr::cli
