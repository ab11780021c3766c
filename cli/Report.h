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
// none. An output that exists also has its size ("outputSize") and its
// checksum ("outputChecksum", Checksum.h) when they were taken: for every
// output written, and for one left alone after --verify-existing checked
// it. The summary also has the share of examined pixels that were
// corrected, and the pages' summed seconds as "pageSeconds" beside
// "wallSeconds".
//
// Thread safety: pure functions.
#ifndef FR_CLI_REPORT_H
#define FR_CLI_REPORT_H

#include <chrono>
#include <cstddef>
#include <mutex>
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

// Whether a --report name asks for JSON lines: a name ending in ".jsonl".
// Such a report is written as the run goes, so that a task killed outright
// (SIGKILL: out of memory, a lost node) leaves a report of every file it
// finished: a first line that describes the run (as the document does, with
// "files": the number of files the run was given), one line per file as it
// ends (in the order they end, each the object that the document lists),
// and last a line {"summary": {...}}, the document's summary. A report
// without that line is one whose run did not finish. Any other name gets
// the one document, written whole at the end.
bool IsLineReport(const std::string& path);

// The writer of a report of lines. Each line goes to the file with one
// write as its file ends, and the file is synced to the disk at most about
// once a second (and at the end), so that a crash of the machine loses at
// most the last second's lines.
// Thread safety: File may be called from any thread; the rest from one.
class ReportLines {
 public:
  ReportLines() = default;
  ReportLines(const ReportLines&) = delete;
  ReportLines& operator=(const ReportLines&) = delete;
  ~ReportLines();

  // Makes the file under its name, refused when it exists unless `replace`.
  bool Open(const std::string& path, bool replace, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  void Header(const std::string& version, const RunInfo& run, std::size_t files);
  void File(const FileReport& file);
  // The summary line, then the file closed; false with the first write
  // error met on the way.
  bool Finish(const std::vector<FileReport>& files, const RunInfo& run, std::string* error);

 private:
  void write(const std::string& text, bool sync);

  int fd_ = -1;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point synced_{};
  std::string error_;  // the first write error
};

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
