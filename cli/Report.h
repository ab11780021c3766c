// Report.h: the run's JSON report (--report FILE, or - for standard output).
//
// One object per input file, in input order, with its status and, per page,
// the size, the DPI used and where it came from, the window settings
// (maskSize, incr, hitThreshold), the pixels examined by the pixel rule,
// the pixels corrected (output pixels with any byte different from the
// input) and the seconds taken; then a summary: files done, skipped (the
// output existed), failed and cancelled, pages written, pixels corrected,
// the seconds of all pages and the run's wall-clock seconds. Unfiltered
// pages carry "filtered": false and no window. The run itself is described
// first: when it started, with how many workers, and which part of a
// sharded batch it took. `defringe report merge` adds such reports up.
// The window is told twice: in words a reader knows ("size" "5x5",
// "sampleStep", "matchesNeeded") and under the engine's own names
// (maskSize, incr, hitThreshold). A file whose output does not exist lists
// none. The summary also has the share of examined pixels that were
// corrected, and the pages' summed seconds as "pageSeconds" beside
// "wallSeconds".
//
// Thread safety: pure functions.
#ifndef FR_CLI_REPORT_H
#define FR_CLI_REPORT_H

#include <cstddef>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/Shard.h"

namespace fr::cli {

// What the report says of the run as a whole.
struct RunInfo {
  std::string started;  // UTC, "2026-01-31T12:00:00Z"
  double wallSeconds = 0.0;
  unsigned workers = 0;
  ShardSpec shard;  // count 0: the whole batch
};

// The report as JSON text, indented, ending in a line break.
std::string ReportJson(const std::vector<FileReport>& files, const std::string& version,
                       const RunInfo& run);

// File names in the report. JSON holds UTF-8 text only, and file names
// are bytes: a name that is not UTF-8 is written in its display form (each
// stray byte as U+FFFD, which two names can share) and, beside it, in an
// exact form: its UTF-8 sequences as they are, a backslash as "\\" and
// every other byte as "\xHH" (lower-case hex). `report merge` tells files
// apart by the exact form.
bool IsUtf8(const std::string& text);
std::string ExactName(const std::string& name);
// The bytes of an exact form; false for text that no ExactName gives.
bool NameFromExact(const std::string& exact, std::string* name);

// The current time in the form of RunInfo::started. Main thread only (it
// uses the C library's one static time buffer).
std::string UtcNow();

// The run's closing line: "3 files (2 done, 1 failed), 4 pages, 1.2 s,
// 5321 pixels corrected".
std::string SummaryLine(const std::vector<FileReport>& files, double wallSeconds);
// The same in lines of at most `room` characters where it fits in two: the
// whole line when it fits, else the files ("..., 3 cancelled),") and then
// the rest. The console's lines take "defringe: " before them; 69 keeps
// them within 79 columns.
std::vector<std::string> SummaryLines(const std::vector<FileReport>& files, double wallSeconds,
                                      std::size_t room = 69);

}  // namespace fr::cli

#endif  // FR_CLI_REPORT_H
