// ReportRead.h: reading --report files back, for `report merge`, `report
// status` and --verify-existing: both forms (one JSON document, or JSON
// lines written as the run went), from this version and from older ones.
//
// A report of lines whose summary line is missing is one whose task has
// not finished (it is still running, or it was killed): every complete line
// counts, and a last line cut short by the kill is left out. The files are
// handed over one at a time, so that a reader never holds a whole report.
//
// Thread safety: pure functions, except that they read the file.
#ifndef FR_CLI_REPORTREAD_H
#define FR_CLI_REPORTREAD_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fr::cli {

// What a report says of its run, beside its files.
struct ReportHead {
  std::string path;
  std::string started;  // UTC, "2026-01-31T12:00:00Z"; empty when not told
  std::string shard;    // "K/N", empty for a whole batch
  bool lines = false;   // written as JSON lines
  bool ended = false;   // has its summary: the run finished
  // The files the run was given (a report of lines tells it in its first
  // line; a finished one in its summary); -1 when not known.
  long long given = -1;
  std::uint64_t entries = 0;  // the files it tells of
  double wallSeconds = 0.0;   // of a finished run
  bool cutShort = false;      // a last line that a kill cut off was left out
};

// Reads the report at `path`: its description into `head`, and each file's
// object to `file` when it is set. False with a reason ("is not a defringe
// report", "cannot be read", "line 7 is not JSON") for a file that is none;
// `file` may have been called for some files before a fault further on.
bool ReadReport(const std::string& path, ReportHead* head,
                const std::function<void(const nlohmann::json&)>& file, std::string* error);

// Only the description: for a report of lines its first line (and its
// last, for the summary); a report of one document is read through.
bool ReadReportHead(const std::string& path, ReportHead* head, std::string* error);

// The input's name as its bytes: the exact form where the report has one
// (a name that is not UTF-8), else the name as shown.
std::string ReportInputName(const nlohmann::json& file);

// An output as a report says it was written.
struct WrittenOutput {
  std::uint64_t size = 0;
  std::string checksum;
};

// The outputs that `reports` say were written (or checked) with a size and
// a checksum, by name; where several tell of one, the report started last.
// False with "REPORT: reason" when a report cannot be read.
bool ReadWrittenOutputs(const std::vector<std::string>& reports,
                        std::map<std::string, WrittenOutput>* outputs, std::string* error);

}  // namespace fr::cli

#endif  // FR_CLI_REPORTREAD_H
