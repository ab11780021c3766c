// ReportRead.cpp: both forms of the report read back, one file at a time.
#include "cli/ReportRead.h"

#include <algorithm>
#include <fstream>

#include "cli/Report.h"
#include "cli/ReportKeys.h"

namespace fr::cli {
namespace {

using Json = nlohmann::json;
namespace keys = report_keys;

// The pointer looks into `j` itself, so it is good only while `j` lives; null stands for a missing
// key and for a `j` that is no object.
const Json* member(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return nullptr;
  return &j.at(key);
}

std::string text(const Json& j, const char* key) {
  const Json* v = member(j, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

// -1 marks a count that is missing or unusable, so that 0 stays a real count: 12 gives 12, while
// "12", -3 and 1.5 give -1.
long long count(const Json& j, const char* key) {
  const Json* v = member(j, key);
  return v != nullptr && v->is_number_unsigned() ? v->get<long long>() : -1;
}

double seconds(const Json& j, const char* key) {
  const Json* v = member(j, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

// The run's description, from a report's first object (its header line, or
// the whole document).
void describe(const Json& j, ReportHead* head) {
  head->started = text(j, keys::kStarted);
  head->shard = text(j, keys::kShard);
  const long long given = count(j, keys::kFiles);
  if (given >= 0) head->given = given;
}

// Meeting a summary is what marks the run as ended. A count from the header stands, and the
// summary's fills in only when `given` is still negative.
void summarise(const Json& summary, ReportHead* head) {
  head->ended = true;
  head->wallSeconds = seconds(summary, keys::kWallSeconds);
  if (head->given < 0) head->given = count(summary, keys::kFiles);
}

// A report's first line, when it is the header of a report of lines: one
// whole object of this tool without the document's array of files.
bool isHeader(const Json& j) {
  // A document written on one line also parses whole here; its "files" array is what tells it from
  // a header, whose "files" is a number.
  return j.is_object() && text(j, keys::kProgram) == keys::kProgramName &&
         !(j.contains(keys::kFiles) && j[keys::kFiles].is_array());
}

bool readLines(std::istream& in, ReportHead* head, const std::function<void(const Json&)>& file,
               std::string* error) {
  std::string line;
  // Numbering starts at 2 because read() has already taken the header line; blank lines are
  // skipped but still counted, so an error names the true line.
  for (std::size_t number = 2; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    const Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      // A line without its line break is the last, cut short where a kill
      // stopped the write: the file it told of was not yet recorded.
      if (in.eof()) {
        head->cutShort = true;
        return true;
      }
      *error = "line " + std::to_string(number) + " is not JSON";
      return false;
    }
    if (const Json* summary = member(j, keys::kSummary)) {
      summarise(*summary, head);
    } else if (j.contains(keys::kInput)) {
      // Counted before the callback and even without one. A line with neither a summary nor an
      // input is passed over.
      ++head->entries;
      if (file) file(j);
    }
  }
  if (in.bad()) {
    *error = "cannot be read";
    return false;
  }
  return true;
}

bool readDocument(std::istream& in, ReportHead* head, const std::function<void(const Json&)>& file,
                  std::string* error) {
  // Each file's object is handed over as soon as it is parsed and then
  // dropped, so that a large report is never held whole.
  std::string topKey;
  bool hasFiles = false;
  // Entries reach `file` during the parse, before the checks below, so a caller may have been
  // given some of them when this returns false.
  const Json j = Json::parse(
      in,
      [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1) {
          topKey = parsed.get<std::string>();
        } else if (event == Json::parse_event_t::array_start && depth == 1 &&
                   topKey == keys::kFiles) {
          // Noted here because the entries are dropped from the array: a report of no files still
          // passes, a document without the array does not.
          hasFiles = true;
        } else if (event == Json::parse_event_t::object_end && depth == 2 &&
                   topKey == keys::kFiles) {
          if (parsed.is_object()) {
            ++head->entries;
            if (file) file(parsed);
          }
          return false;
        }
        return true;
      },
      false);
  if (j.is_discarded() || !j.is_object() || text(j, keys::kProgram) != keys::kProgramName ||
      !hasFiles) {
    *error = "is not a defringe report";
    return false;
  }
  describe(j, head);
  head->given = -1;  // the document's "files" is its array; the summary counts them
  // Comes after the reset, since summarise() fills `given` only when it is negative; without a
  // summary it stays -1.
  if (const Json* summary = member(j, keys::kSummary)) summarise(*summary, head);
  return true;
}

// `path` is a copy because a caller may pass `head->path` itself, as the merge's second reading
// does, and the reset below would empty it. The reset also starts `entries` from 0 again, so a
// report read twice is not counted double.
bool read(std::string path, ReportHead* head, const std::function<void(const Json&)>& file,
          bool headOnly, std::string* error) {
  *head = ReportHead();
  head->path = path;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot be read";
    return false;
  }
  std::string first;
  std::getline(in, first);
  const Json j = Json::parse(first, nullptr, false);
  if (!j.is_discarded() && isHeader(j)) {
    head->lines = true;
    describe(j, head);
    // With `headOnly` a report of lines stops at its header, so its summary, entries and cut end
    // are not yet known.
    return headOnly || readLines(in, head, file, error);
  }
  // A file without a line break leaves the stream at its end, and an empty one leaves it failed,
  // which would make the seek fail. A document is parsed whole even for its head alone.
  in.clear();
  in.seekg(0);
  return readDocument(in, head, file, error);
}

}  // namespace

bool ReadReport(const std::string& path, ReportHead* head,
                const std::function<void(const Json&)>& file, std::string* error) {
  return read(path, head, file, false, error);
}

bool ReadReportHead(const std::string& path, ReportHead* head, std::string* error) {
  return read(path, head, nullptr, true, error);
}

// The exact form wins, as the plain one may have had bytes replaced; the plain name serves when
// the exact one is absent or does not decode.
std::string ReportInputName(const Json& file) {
  std::string name;
  const Json* exact = member(file, keys::kInputBytes);
  if (exact != nullptr && exact->is_string() && NameFromExact(exact->get<std::string>(), &name)) {
    return name;
  }
  return text(file, keys::kInput);
}

bool ReadWrittenOutputs(const std::vector<std::string>& reports,
                        std::map<std::string, WrittenOutput>* outputs, std::string* error) {
  std::vector<ReportHead> heads;
  for (const std::string& path : reports) {
    ReportHead head;
    std::string reason;
    if (!ReadReportHead(path, &head, &reason)) {
      *error = path + ": " + reason;
      return false;
    }
    heads.push_back(head);
  }
  // Oldest first, so that the latest run's record overwrites earlier ones: of runs started at
  // 10:00 and 12:00 that both name an output, the 12:00 checksum stays. For equal starts the
  // report given later wins.
  std::stable_sort(heads.begin(), heads.end(),
                   [](const ReportHead& a, const ReportHead& b) { return a.started < b.started; });
  for (const ReportHead& h : heads) {
    ReportHead head;
    std::string reason;
    const auto take = [&](const Json& f) {
      const std::string status = text(f, keys::kStatus);
      const std::string checksum = text(f, keys::kOutputChecksum);
      const long long size = count(f, keys::kOutputSize);
      // Only a finished entry with both a checksum and a size is taken; size 0 is valid, -1 means
      // none. A later failure therefore leaves an earlier record in place.
      if ((status != keys::kStatusDone && status != keys::kStatusSkipped) || checksum.empty() ||
          size < 0) {
        return;
      }
      std::string name;
      const Json* exact = member(f, keys::kOutputBytes);
      if (exact == nullptr || !exact->is_string() ||
          !NameFromExact(exact->get<std::string>(), &name)) {
        name = text(f, keys::kOutput);
      }
      (*outputs)[name] = {static_cast<std::uint64_t>(size), checksum};
    };
    // A failure here leaves in `outputs` what was taken before it, whereas one in the first pass
    // leaves the map untouched.
    if (!ReadReport(h.path, &head, take, &reason)) {
      *error = h.path + ": " + reason;
      return false;
    }
  }
  return true;
}

}  // namespace fr::cli
