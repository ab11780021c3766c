// ReportMerge.cpp: `defringe report merge`, the reports of many runs (the
// tasks of a job array, their reruns) added up into one account.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Report.h"
#include "cli/ReportKeys.h"
#include "cli/Shard.h"

namespace fr::cli {
namespace {

using Json = nlohmann::json;
namespace keys = report_keys;

// Status ranks: a file's account takes its best status over all runs. A file
// done by one run and skipped by a rerun (its output existed) is done; one
// that failed and then was done is done.
enum Rank { kNone = 0, kCancelled = 1, kFailed = 2, kSkipped = 3, kDone = 4 };

Rank rankOf(const std::string& status) {
  if (status == keys::kStatusDone) return kDone;
  if (status == keys::kStatusSkipped) return kSkipped;
  if (status == keys::kStatusFailed) return kFailed;
  if (status == keys::kStatusCancelled) return kCancelled;
  return kNone;
}

// One input's account over all reports.
struct Account {
  Rank rank = kNone;
  unsigned writes = 0;  // runs that wrote its output
  std::uint64_t pages = 0;
  std::uint64_t examined = 0;
  std::uint64_t corrected = 0;
  double seconds = 0.0;
  std::string error;
  std::size_t report = 0;  // the report that tells its story (an index)
};

// What merging needs of a report beside its files, which are read only
// while they are added up: the reports of an archive's millions of files
// are never held all at once.
struct Report {
  std::string path;
  std::string started;
  std::string shard;
  double wallSeconds = 0.0;
};

// The member `key` of an object, or null (lookups that never throw).
const Json* member(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return nullptr;
  return &j.at(key);
}

std::uint64_t number(const Json& j, const char* key) {
  const Json* v = member(j, key);
  return v != nullptr && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0;
}

double seconds(const Json& j, const char* key) {
  const Json* v = member(j, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

std::string text(const Json& j, const char* key) {
  const Json* v = member(j, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

// Reads the report at `path`; its files go to `files` when it is not null.
bool readReport(const std::string& path, Report* report, Json* files, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot be read";
    return false;
  }
  const Json j = Json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object() || text(j, keys::kProgram) != keys::kProgramName ||
      !j.contains(keys::kFiles) || !j[keys::kFiles].is_array()) {
    *error = "is not a defringe report";
    return false;
  }
  report->path = path;
  report->started = text(j, keys::kStarted);
  report->shard = text(j, keys::kShard);
  report->wallSeconds =
      j.contains(keys::kSummary) ? seconds(j[keys::kSummary], keys::kWallSeconds) : 0.0;
  if (files != nullptr) *files = j[keys::kFiles];
  return true;
}

// The input's name as its bytes: the exact form where the report has one
// (a name that is not UTF-8), else the name as shown (every name of a
// report written before the exact form existed).
std::string inputName(const Json& file) {
  std::string name;
  const Json* exact = member(file, keys::kInputBytes);
  if (exact != nullptr && exact->is_string() && NameFromExact(exact->get<std::string>(), &name)) {
    return name;
  }
  return text(file, keys::kInput);
}

// How a name is shown: as it is when it is UTF-8, else in its exact form,
// which tells apart names that their display forms would merge.
std::string shownName(const std::string& name) { return IsUtf8(name) ? name : ExactName(name); }

// The name as the report's other texts (an error) show it: each stray
// byte replaced, as the report's writer does.
std::string displayName(const std::string& name) {
  return Json::parse(Json(name).dump(-1, ' ', false, Json::error_handler_t::replace))
      .get<std::string>();
}

void addFile(std::size_t report, const Json& file, Account* account) {
  const Rank rank = rankOf(text(file, keys::kStatus));
  if (rank == kDone) {
    ++account->writes;
    account->pages = 0;
    account->examined = 0;
    account->corrected = 0;
    account->seconds = 0.0;
    if (file.contains(keys::kPages) && file[keys::kPages].is_array()) {
      for (const Json& page : file[keys::kPages]) {
        ++account->pages;
        account->examined += number(page, keys::kPixelsExamined);
        account->corrected += number(page, keys::kPixelsCorrected);
        account->seconds += seconds(page, keys::kSeconds);
      }
    }
  }
  // The latest run of the best rank tells the story (reports go in order).
  if (rank >= account->rank) {
    account->rank = rank;
    account->error =
        rank == kCancelled ? "interrupted before it was done" : text(file, keys::kError);
    account->report = report;
  }
}

// Shards of "K/N" that no report covers, when every report names the same N.
std::vector<std::string> missingShards(const std::vector<Report>& reports) {
  std::set<unsigned> seen;
  unsigned count = 0;
  for (const Report& r : reports) {
    ShardSpec spec;
    std::string ignored;
    if (r.shard.empty() || !ParseShard(r.shard, &spec, &ignored)) return {};
    if (count != 0 && spec.count != count) return {};
    count = spec.count;
    seen.insert(spec.index);
  }
  std::vector<std::string> missing;
  for (unsigned k = 1; k <= count; ++k) {
    if (seen.count(k) == 0) missing.push_back(std::to_string(k) + "/" + std::to_string(count));
  }
  return missing;
}

struct Totals {
  std::size_t files = 0;
  std::size_t byRank[5] = {0, 0, 0, 0, 0};
  std::size_t rewritten = 0;
  std::uint64_t pages = 0;
  std::uint64_t examined = 0;
  std::uint64_t corrected = 0;
  double pageSeconds = 0.0;
  double runSeconds = 0.0;
};

Totals addUp(const std::vector<Report>& reports, const std::map<std::string, Account>& accounts) {
  Totals t;
  t.files = accounts.size();
  for (const auto& [input, a] : accounts) {
    ++t.byRank[a.rank];
    if (a.writes > 1) ++t.rewritten;
    if (a.rank == kDone) {
      t.pages += a.pages;
      t.examined += a.examined;
      t.corrected += a.corrected;
      t.pageSeconds += a.seconds;
    }
  }
  for (const Report& r : reports) t.runSeconds += r.wallSeconds;
  return t;
}

double percentOf(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

bool unfinished(const Account& a) { return a.rank != kDone && a.rank != kSkipped; }

std::string mergedJson(const std::vector<Report>& reports,
                       const std::map<std::string, Account>& accounts, const Totals& t,
                       const std::vector<std::string>& missing) {
  nlohmann::ordered_json paths = nlohmann::ordered_json::array();
  for (const Report& r : reports) paths.push_back(r.path);
  nlohmann::ordered_json failures = nlohmann::ordered_json::array();
  for (const auto& [input, a] : accounts) {
    if (!unfinished(a)) continue;
    const Report& r = reports[a.report];
    nlohmann::ordered_json f = {{keys::kInput, input}};
    if (!IsUtf8(input)) f[keys::kInputBytes] = ExactName(input);
    f[keys::kStatus] = a.rank == kCancelled ? keys::kStatusCancelled : keys::kStatusFailed;
    f[keys::kError] = a.error;
    f[keys::kReport] = r.path;
    if (!r.shard.empty()) f[keys::kShard] = r.shard;
    failures.push_back(f);
  }
  const nlohmann::ordered_json j = {
      {keys::kProgram, keys::kProgramName},
      {keys::kReports, paths},
      {keys::kSummary,
       {{keys::kFiles, t.files},
        {keys::kDone, t.byRank[kDone]},
        {keys::kSkipped, t.byRank[kSkipped]},
        {keys::kFailed, t.byRank[kFailed] + t.byRank[kNone]},
        {keys::kCancelled, t.byRank[kCancelled]},
        {keys::kRewritten, t.rewritten},
        {keys::kPages, t.pages},
        {keys::kPixelsExamined, t.examined},
        {keys::kPixelsCorrected, t.corrected},
        {keys::kPercentCorrected, percentOf(t.corrected, t.examined)},
        {keys::kSeconds, t.pageSeconds},
        {keys::kWallSeconds, t.runSeconds}}},
      {keys::kMissingShards, missing},
      {keys::kFailures, failures},
  };
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void printText(const std::vector<Report>& reports, const std::map<std::string, Account>& accounts,
               const Totals& t, const std::vector<std::string>& missing) {
  std::printf("reports    %zu\n", reports.size());
  std::printf(
      "files      %zu: %zu done, %zu skipped (their outputs existed), %zu failed, %zu "
      "cancelled\n",
      t.files, t.byRank[kDone], t.byRank[kSkipped], t.byRank[kFailed] + t.byRank[kNone],
      t.byRank[kCancelled]);
  if (t.rewritten != 0)
    std::printf("rewritten  %zu files were written by more than one run\n", t.rewritten);
  std::printf("pages      %" PRIu64 "\n", t.pages);
  std::printf("corrected  %" PRIu64 " pixels, %.3f %% of those examined\n", t.corrected,
              percentOf(t.corrected, t.examined));
  std::printf("time       %.1f s in the runs, %.1f s filtering pages\n", t.runSeconds,
              t.pageSeconds);
  for (const std::string& shard : missing)
    std::printf("missing    shard %s has no report\n", shard.c_str());
  bool header = false;
  for (const auto& [input, a] : accounts) {
    if (!unfinished(a)) continue;
    if (!header) std::printf("unfinished:\n");
    header = true;
    const Report& r = reports[a.report];
    const std::string where = (r.shard.empty() ? "" : "shard " + r.shard + ", ") + r.path;
    // Most reasons start with the file they name; the input is said once.
    const std::string shown = displayName(input);
    const bool named = a.error.compare(0, shown.size() + 2, shown + ": ") == 0;
    const std::string reason = named ? a.error.substr(shown.size() + 2) : a.error;
    std::printf("  %s: %s (%s)\n", shownName(input).c_str(), reason.c_str(), where.c_str());
  }
}

}  // namespace

int ReportMergeCommand(const MergeOptions& options, Console& console) {
  int status = 0;
  std::vector<Report> reports;
  for (const std::string& path : options.reports) {
    Report report;
    std::string error;
    if (readReport(path, &report, nullptr, &error)) {
      reports.push_back(std::move(report));
    } else {
      console.Error(path + ": " + error);
      status = 1;
    }
  }
  // Oldest first, so that the latest run of a file tells its story.
  std::stable_sort(reports.begin(), reports.end(),
                   [](const Report& a, const Report& b) { return a.started < b.started; });
  std::map<std::string, Account> accounts;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    Json files;
    Report again;
    std::string error;
    if (!readReport(reports[i].path, &again, &files, &error)) {
      console.Error(reports[i].path + ": " + error);
      status = 1;
      continue;
    }
    for (const Json& file : files) {
      if (file.is_object()) addFile(i, file, &accounts[inputName(file)]);
    }
  }
  const Totals totals = addUp(reports, accounts);
  const std::vector<std::string> missing = missingShards(reports);
  if (options.listFailed) {
    for (const auto& [input, a] : accounts) {
      if (unfinished(a)) std::printf("%s%c", input.c_str(), options.nul ? '\0' : '\n');
    }
  } else if (options.json) {
    std::fputs(mergedJson(reports, accounts, totals, missing).c_str(), stdout);
  } else {
    printText(reports, accounts, totals, missing);
  }
  std::fflush(stdout);
  const std::size_t failures =
      totals.byRank[kFailed] + totals.byRank[kNone] + totals.byRank[kCancelled];
  if (failures != 0 || !missing.empty()) status = 1;
  return status;
}

}  // namespace fr::cli
