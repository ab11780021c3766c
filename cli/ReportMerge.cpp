// ReportMerge.cpp: `defringe report merge` and `defringe report status`,
// the reports of many runs (the tasks of a job array, their reruns) added
// up into one account, checked against the lists the runs were given.
//
// A file's final status: a later run's status supersedes an earlier
// failure (a rerun did it); a skip after a done leaves it done; a later run
// that was interrupted before the file (cancelled) changes nothing; and a
// failure after the file was done or skipped is a conflict, two final
// statuses, that the account names. The reports are read one file's entry
// at a time, latest report first, so that the first entry met for a file
// is the one that tells its story and counts its pages. What is held is one small slot per file
// (two hashes of its name and its status, never the name itself), the stories of the files left
// unfinished, and the reports' descriptions: not the entries.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/Checksum.h"
#include "cli/Commands.h"
#include "cli/FileList.h"
#include "cli/Report.h"
#include "cli/ReportKeys.h"
#include "cli/ReportRead.h"
#include "cli/Shard.h"

namespace fr::cli {
namespace {

using Json = nlohmann::json;
namespace keys = report_keys;

// Status ranks: a file's account takes its best status over all runs. A file
// done by one run and skipped by a rerun (its output existed) is done; one
// that failed and then was done is done.
enum Rank : std::uint8_t { kNone = 0, kCancelled = 1, kFailed = 2, kSkipped = 3, kDone = 4 };

Rank rankOf(const std::string& status) {
  if (status == keys::kStatusDone) return kDone;
  if (status == keys::kStatusSkipped) return kSkipped;
  if (status == keys::kStatusFailed) return kFailed;
  if (status == keys::kStatusCancelled) return kCancelled;
  return kNone;
}

const char* statusOf(Rank rank) {
  switch (rank) {
    case kDone:
      return keys::kStatusDone;
    case kSkipped:
      return keys::kStatusSkipped;
    case kCancelled:
      return keys::kStatusCancelled;
    default:
      return keys::kStatusFailed;
  }
}

bool finished(Rank rank) { return rank == kDone || rank == kSkipped; }

// What a file is known by: its name as a run mirrors it below -d (the name
// made lexically normal, a leading root dropped; FileList.h), so that a
// list's "./v1/p1.tif" and a report's "v1/p1.tif" are one file; a name that
// mirrors to nothing is taken as it is.
std::string fileKey(const std::string& name) {
  std::filesystem::path relative;
  std::string ignored;
  return MirroredPath(name, &relative, &ignored) ? relative.generic_string() : name;
}

// Two independent hashes of the key, 96 bits together: ten million files
// collide with odds of about 1 in 10^15.
struct Hash {
  std::uint32_t a = 0, b = 0, c = 0;
  bool operator==(const Hash& o) const { return a == o.a && b == o.b && c == o.c; }
  bool operator<(const Hash& o) const { return a != o.a ? a < o.a : b != o.b ? b < o.b : c < o.c; }
};

Hash hashOf(const std::string& key) {
  Checksum sum;
  sum.Add(key.data(), key.size());
  const std::uint64_t x = sum.Value();
  std::uint64_t fnv = 0xcbf29ce484222325ull;  // FNV-1a
  for (const char ch : key) fnv = (fnv ^ static_cast<unsigned char>(ch)) * 0x100000001b3ull;
  return {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(x >> 32),
          static_cast<std::uint32_t>(fnv ^ (fnv >> 32))};
}

// One file's account, in 20 bytes.
struct Slot {
  Hash hash;
  std::uint32_t report = 0;  // the report of the latest status that is not a cancel
  Rank latest = kNone;       // that status (kNone before one is met)
  Rank best = kNone;         // the best status of all
  std::uint8_t writes = 0;   // runs that wrote its output (at most 255 counted)
  bool used : 1;
  bool reported : 1;  // some report tells of it
  bool decided : 1;   // `latest` is set
  bool listed : 1;    // a list names it
  bool conflict : 1;  // failed after it was done or skipped
  Slot() : used(false), reported(false), decided(false), listed(false), conflict(false) {}
  Rank Final() const {
    if (!decided) return kCancelled;
    return finished(latest) ? best : latest;
  }
};

// Open addressing, grown at three quarters full.
class Slots {
 public:
  Slots() : slots_(1 << 10) {}
  Slot& At(const Hash& h) {
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    Slot& s = find(slots_, h);
    if (!s.used) {
      s.used = true;
      s.hash = h;
      ++used_;
    }
    return s;
  }
  const Slot* Find(const Hash& h) const {
    const Slot& s = find(const_cast<std::vector<Slot>&>(slots_), h);
    return s.used ? &s : nullptr;
  }
  template <typename F>
  void ForEach(F f) const {
    for (const Slot& s : slots_) {
      if (s.used) f(s);
    }
  }

 private:
  static Slot& find(std::vector<Slot>& slots, const Hash& h) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = h.a & mask;; i = (i + 1) & mask) {
      if (!slots[i].used || slots[i].hash == h) return slots[i];
    }
  }
  void grow() {
    std::vector<Slot> bigger(slots_.size() * 2);
    for (const Slot& s : slots_) {
      if (s.used) find(bigger, s.hash) = s;
    }
    slots_.swap(bigger);
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// What is told of a file left unfinished, or of one with two statuses.
struct Story {
  std::string input;  // as the report names it
  Rank rank = kNone;
  std::string error;
  std::size_t report = 0;
  // A conflict: the other status, and its report.
  Rank otherRank = kNone;
  std::size_t otherReport = 0;
};

struct Totals {
  std::size_t files = 0;
  std::size_t byRank[5] = {0, 0, 0, 0, 0};
  std::size_t rewritten = 0;
  std::uint64_t pages = 0;
  std::uint64_t examined = 0;
  std::uint64_t corrected = 0;
  double pageSeconds = 0.0;
  double runSeconds = 0.0;
  std::size_t listed = 0;    // files the lists name
  std::size_t listedOk = 0;  // of those, done or skipped
  std::size_t unlisted = 0;  // files of the reports that no list names
  std::size_t missing = 0;   // listed files that no report tells of
};

// The whole account.
struct Account {
  std::vector<ReportHead> reports;  // oldest first
  Slots slots;
  std::map<std::string, Story> unfinished;  // by key
  std::map<std::string, Story> conflicts;   // by key
  std::vector<std::string> missingShards;
  Totals totals;
  bool unreadable = false;
  std::vector<std::string> stdinNames;  // a list read from standard input
};

std::uint64_t number(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return 0;
  const Json& v = j.at(key);
  return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
}

double seconds(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return 0.0;
  const Json& v = j.at(key);
  return v.is_number() ? v.get<double>() : 0.0;
}

std::string text(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return "";
  const Json& v = j.at(key);
  return v.is_string() ? v.get<std::string>() : "";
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

std::string reasonOf(Rank rank, const Json& file) {
  return rank == kCancelled ? "interrupted before it was done" : text(file, keys::kError);
}

// One entry of report `report`, met after those of every later report.
void addEntry(std::size_t report, const Json& file, Account* account) {
  const std::string input = ReportInputName(file);
  const std::string key = fileKey(input);
  Slot& slot = account->slots.At(hashOf(key));
  const Rank rank = rankOf(text(file, keys::kStatus));
  Totals& t = account->totals;
  const auto story = [&] { return Story{input, rank, reasonOf(rank, file), report}; };
  if (!slot.reported) {
    slot.reported = true;
    ++t.files;
  }
  slot.best = std::max(slot.best, rank);
  if (rank == kCancelled) {
    // Interrupted before its turn: it tells only of a file that no other
    // run has looked at (the latest such story).
    if (!slot.decided && account->unfinished.count(key) == 0) account->unfinished[key] = story();
    return;
  }
  if (!slot.decided) {
    slot.decided = true;
    slot.latest = rank;
    slot.report = static_cast<std::uint32_t>(report);
    if (finished(rank)) {
      account->unfinished.erase(key);
    } else {
      account->unfinished[key] = story();
    }
  } else if (!finished(slot.latest) && finished(rank) && !slot.conflict) {
    // Done or skipped, and failed by a later run.
    slot.conflict = true;
    const auto it = account->unfinished.find(key);
    Story s = it != account->unfinished.end() ? it->second : Story{input, slot.latest, "", 0};
    s.otherRank = rank;
    s.otherReport = report;
    account->conflicts[key] = s;
    if (it != account->unfinished.end()) account->unfinished.erase(it);
  }
  if (rank != kDone) return;
  if (slot.writes < 255) ++slot.writes;
  // The latest run that wrote it counts its pages, when it ends done.
  if (slot.writes > 1 || !finished(slot.latest)) return;
  if (!file.contains(keys::kPages) || !file[keys::kPages].is_array()) return;
  for (const Json& page : file[keys::kPages]) {
    ++t.pages;
    t.examined += number(page, keys::kPixelsExamined);
    t.corrected += number(page, keys::kPixelsCorrected);
    t.pageSeconds += seconds(page, keys::kSeconds);
  }
}

// Parts of "K/N" that no report covers, when the sharded reports name the
// same N (the reports of whole batches, as a rerun of the failed files,
// take no part and leave the check on).
std::vector<std::string> missingShards(const std::vector<ReportHead>& reports) {
  std::set<unsigned> seen;
  unsigned count = 0;
  for (const ReportHead& r : reports) {
    if (r.shard.empty()) continue;
    ShardSpec spec;
    std::string ignored;
    if (!ParseShard(r.shard, &spec, &ignored)) return {};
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

// Calls `f` with each name of the lists, in their order, as ReadFileList
// reads them, one at a time (a list of ten million names is not held;
// standard input, which can be read once, is kept in `stdinNames`).
template <typename F>
bool forEachListed(const MergeOptions& options, std::vector<std::string>* stdinNames,
                   Console& console, F f) {
  bool ok = true;
  for (const std::string& list : options.lists) {
    std::string error;
    if (list == "-") {
      if (stdinNames->empty() && !ReadFileList(list, options.nul, stdinNames, &error)) {
        console.Error(error);
        ok = false;
      }
      for (const std::string& name : *stdinNames) f(name);
      continue;
    }
    std::ifstream in(list, std::ios::binary);
    if (!in) {
      console.Error(list + ": " + std::strerror(errno));
      ok = false;
      continue;
    }
    for (std::string name; std::getline(in, name, options.nul ? '\0' : '\n');) {
      if (!options.nul && !name.empty() && name.back() == '\r') name.pop_back();
      if (!name.empty()) f(name);
    }
    if (in.bad()) {
      console.Error(list + ": read error");
      ok = false;
    }
  }
  return ok;
}

void build(const MergeOptions& options, Console& console, Account* account) {
  for (const std::string& path : options.reports) {
    ReportHead head;
    std::string error;
    if (ReadReportHead(path, &head, &error)) {
      account->reports.push_back(head);
    } else {
      console.Error(path + ": " + error);
      account->unreadable = true;
    }
  }
  // Oldest first; reports that started at the same second keep their
  // order on the command line.
  std::stable_sort(account->reports.begin(), account->reports.end(),
                   [](const ReportHead& a, const ReportHead& b) { return a.started < b.started; });
  Totals& t = account->totals;
  if (!forEachListed(options, &account->stdinNames, console, [&](const std::string& name) {
        Slot& s = account->slots.At(hashOf(fileKey(name)));
        if (!s.listed) ++t.listed;
        s.listed = true;
      })) {
    account->unreadable = true;
  }
  for (std::size_t i = account->reports.size(); i-- > 0;) {
    ReportHead& head = account->reports[i];
    std::string error;
    const auto add = [&](const Json& file) { addEntry(i, file, account); };
    if (!ReadReport(head.path, &head, add, &error)) {
      console.Error(head.path + ": " + error);
      account->unreadable = true;
    }
  }
  account->slots.ForEach([&](const Slot& s) {
    if (s.reported) ++t.byRank[s.Final()];
    if (s.writes > 1) ++t.rewritten;
    if (s.listed && !s.reported) ++t.missing;
    if (s.listed && s.reported && finished(s.Final())) ++t.listedOk;
    if (!s.listed && s.reported) ++t.unlisted;
  });
  for (const ReportHead& r : account->reports) t.runSeconds += r.wallSeconds;
  account->missingShards = missingShards(account->reports);
}

// The reports whose run has not finished (no summary line), and those of
// them that nothing else makes up for: no list was given to check their
// files against, and no finished report covers their part.
std::vector<const ReportHead*> unended(const Account& account, bool lists, bool* uncovered) {
  std::set<std::string> endedShards;
  for (const ReportHead& r : account.reports) {
    if (r.ended && !r.shard.empty()) endedShards.insert(r.shard);
  }
  std::vector<const ReportHead*> result;
  *uncovered = false;
  for (const ReportHead& r : account.reports) {
    if (r.ended) continue;
    result.push_back(&r);
    if (!lists && (r.shard.empty() || endedShards.count(r.shard) == 0)) *uncovered = true;
  }
  return result;
}

double percentOf(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

std::string where(const Account& account, std::size_t report) {
  const ReportHead& r = account.reports[report];
  return (r.shard.empty() ? "" : "shard " + r.shard + ", ") + r.path;
}

std::string mergedJson(const MergeOptions& options, const Account& account,
                       const std::vector<const ReportHead*>& open,
                       const std::vector<std::string>& missingFiles) {
  const Totals& t = account.totals;
  nlohmann::ordered_json paths = nlohmann::ordered_json::array();
  for (const ReportHead& r : account.reports) paths.push_back(r.path);
  const auto named = [](nlohmann::ordered_json& f, const std::string& input) {
    f[keys::kInput] = input;
    if (!IsUtf8(input)) f[keys::kInputBytes] = ExactName(input);
  };
  nlohmann::ordered_json failures = nlohmann::ordered_json::array();
  for (const auto& [key, s] : account.unfinished) {
    const ReportHead& r = account.reports[s.report];
    nlohmann::ordered_json f = nlohmann::ordered_json::object();
    named(f, s.input);
    f[keys::kStatus] = s.rank == kCancelled ? keys::kStatusCancelled : keys::kStatusFailed;
    f[keys::kError] = s.error;
    f[keys::kReport] = r.path;
    if (!r.shard.empty()) f[keys::kShard] = r.shard;
    failures.push_back(f);
  }
  nlohmann::ordered_json summary = {{keys::kFiles, t.files},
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
                                    {keys::kWallSeconds, t.runSeconds}};
  if (!options.lists.empty()) {
    summary[keys::kListed] = t.listed;
    summary[keys::kMissing] = t.missing;
    summary[keys::kUnlisted] = t.unlisted;
  }
  nlohmann::ordered_json j = {
      {keys::kProgram, keys::kProgramName},
      {keys::kReports, paths},
      {keys::kSummary, summary},
      {keys::kMissingShards, account.missingShards},
      {keys::kFailures, failures},
  };
  nlohmann::ordered_json unendedPaths = nlohmann::ordered_json::array();
  for (const ReportHead* r : open) unendedPaths.push_back(r->path);
  j[keys::kUnended] = unendedPaths;
  nlohmann::ordered_json conflicts = nlohmann::ordered_json::array();
  for (const auto& [key, s] : account.conflicts) {
    nlohmann::ordered_json f = nlohmann::ordered_json::object();
    named(f, s.input);
    f[keys::kStatuses] = {statusOf(s.otherRank), statusOf(s.rank)};
    f[keys::kReports] = {account.reports[s.otherReport].path, account.reports[s.report].path};
    conflicts.push_back(f);
  }
  j[keys::kConflicts] = conflicts;
  if (!options.lists.empty()) {
    nlohmann::ordered_json missing = nlohmann::ordered_json::array();
    for (const std::string& name : missingFiles) {
      nlohmann::ordered_json f = nlohmann::ordered_json::object();
      named(f, name);
      missing.push_back(f);
    }
    j[keys::kMissing] = missing;
  }
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The account's first lines, which `report status` prints too.
void printCounts(const Account& account) {
  const Totals& t = account.totals;
  std::printf("reports    %zu\n", account.reports.size());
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
}

void printText(const MergeOptions& options, const Account& account,
               const std::vector<const ReportHead*>& open,
               const std::vector<std::string>& missingFiles) {
  const Totals& t = account.totals;
  printCounts(account);
  if (!options.lists.empty()) {
    std::printf("listed     %zu: %zu done or skipped, %zu with no report", t.listed, t.listedOk,
                t.missing);
    if (t.unlisted != 0) std::printf("; %zu files of the reports are in no list", t.unlisted);
    std::printf("\n");
  }
  for (const std::string& shard : account.missingShards)
    std::printf("missing    shard %s has no report\n", shard.c_str());
  for (const ReportHead* r : open) {
    std::printf("unended    %s has no summary: its run did not finish (%" PRIu64
                " files in it counted)\n",
                r->path.c_str(), r->entries);
  }
  if (!account.unfinished.empty()) std::printf("unfinished:\n");
  for (const auto& [key, s] : account.unfinished) {
    // Most reasons start with the file they name; the input is said once.
    const std::string shown = displayName(s.input);
    const bool named = s.error.compare(0, shown.size() + 2, shown + ": ") == 0;
    const std::string reason = named ? s.error.substr(shown.size() + 2) : s.error;
    std::printf("  %s: %s (%s)\n", shownName(s.input).c_str(), reason.c_str(),
                where(account, s.report).c_str());
  }
  if (!account.conflicts.empty()) std::printf("conflicting:\n");
  for (const auto& [key, s] : account.conflicts) {
    std::printf("  %s: %s (%s), then %s (%s)\n", shownName(s.input).c_str(), statusOf(s.otherRank),
                where(account, s.otherReport).c_str(), statusOf(s.rank),
                where(account, s.report).c_str());
  }
  if (!missingFiles.empty()) std::printf("missing:\n");
  for (const std::string& name : missingFiles) std::printf("  %s\n", shownName(name).c_str());
}

// The listed files that no report tells of, in the lists' order, each once.
std::vector<std::string> missingFiles(const MergeOptions& options, Account& account,
                                      Console& console) {
  std::vector<std::string> missing;
  if (account.totals.missing == 0) return missing;
  std::set<Hash> said;
  forEachListed(options, &account.stdinNames, console, [&](const std::string& name) {
    const Hash h = hashOf(fileKey(name));
    const Slot* s = account.slots.Find(h);
    if (s != nullptr && !s->reported && said.insert(h).second) missing.push_back(name);
  });
  return missing;
}

// "2026-01-31T12:00:00Z" as seconds since 1970; -1 when it is none.
long long epochOf(const std::string& started) {
  std::tm tm = {};
  if (std::sscanf(started.c_str(), "%d-%d-%dT%d:%d:%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
    return -1;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<long long>(timegm(&tm));
}

std::string duration(double s) {
  char text[64];
  if (s < 90) {
    std::snprintf(text, sizeof text, "%.0f s", s);
  } else if (s < 90 * 60) {
    std::snprintf(text, sizeof text, "%.0f min", s / 60);
  } else {
    std::snprintf(text, sizeof text, "%.1f h", s / 3600);
  }
  return text;
}

}  // namespace

int ReportMergeCommand(const MergeOptions& options, Console& console) {
  Account account;
  build(options, console, &account);
  bool uncovered = false;
  const std::vector<const ReportHead*> open = unended(account, !options.lists.empty(), &uncovered);
  const std::vector<std::string> missing = missingFiles(options, account, console);
  if (options.listFailed) {
    for (const auto& [key, s] : account.unfinished) {
      std::printf("%s%c", s.input.c_str(), options.nul ? '\0' : '\n');
    }
    for (const std::string& name : missing) {
      std::printf("%s%c", name.c_str(), options.nul ? '\0' : '\n');
    }
  } else if (options.json) {
    std::fputs(mergedJson(options, account, open, missing).c_str(), stdout);
  } else {
    printText(options, account, open, missing);
  }
  std::fflush(stdout);
  const bool clean = !account.unreadable && account.unfinished.empty() &&
                     account.missingShards.empty() && account.conflicts.empty() &&
                     account.totals.missing == 0 && !uncovered;
  return clean ? 0 : 1;
}

int ReportStatusCommand(const MergeOptions& options, Console& console) {
  Account account;
  build(options, console, &account);
  const Totals& t = account.totals;
  printCounts(account);
  // The total: the lists' files, else those the runs were given, the latest
  // run of each part (a rerun of a part is given its files again).
  std::uint64_t total = t.listed;
  bool known = !options.lists.empty();
  if (!known) {
    std::map<std::string, long long> given;
    for (const ReportHead& r : account.reports) {
      given[r.shard.empty() ? "\n" + r.path : r.shard] = r.given;
    }
    known = true;
    for (const auto& [part, n] : given) {
      if (n < 0) known = false;
      total += n < 0 ? 0 : static_cast<std::uint64_t>(n);
    }
  }
  const bool lists = !options.lists.empty();
  const std::size_t ok = lists ? t.listedOk : t.byRank[kDone] + t.byRank[kSkipped];
  // The files no run has yet told of are those still to do.
  const std::size_t told = lists ? t.listed - t.missing : t.files;
  // The rate: the files that the runs still being written have finished,
  // over the time each has run.
  const long long now = static_cast<long long>(std::time(nullptr));
  double rate = 0.0;
  std::size_t running = 0;
  for (const ReportHead& r : account.reports) {
    const long long start = epochOf(r.started);
    if (r.ended || start < 0 || now <= start) continue;
    ++running;
    rate += static_cast<double>(r.entries) / static_cast<double>(now - start);
  }
  std::printf("progress   %zu of %s files done or skipped", ok,
              known ? std::to_string(total).c_str() : "?");
  if (known && total != 0) {
    std::printf(" (%.1f %%)", percentOf(ok, total));
  }
  std::printf(", %zu failed\n", t.byRank[kFailed] + t.byRank[kNone] + t.byRank[kCancelled]);
  if (running == 0) {
    std::printf("rate       no run is being written\n");
  } else {
    std::printf("rate       %.2f files a second in %zu %s being written", rate, running,
                running == 1 ? "run" : "runs");
    if (known && rate > 0 && total > told) {
      std::printf(", about %s left", duration(static_cast<double>(total - told) / rate).c_str());
    }
    std::printf("\n");
  }
  std::fflush(stdout);
  return account.unreadable ? 1 : 0;
}

}  // namespace fr::cli
