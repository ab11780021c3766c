// Report.cpp: FileReport records as JSON, with nlohmann-json.
#include "cli/Report.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "cli/ReportKeys.h"

namespace fr::cli {
namespace {

namespace keys = report_keys;

// The names are the writer's half of a pair: the summary counts files under the same words. A
// value outside the four cases leaves the switch and is written as "?".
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

// An empty whole gives 0.0 instead of a division by zero, whose NaN has no form in JSON. Otherwise
// the sum is done in double: 1 of 8 gives 12.5.
double percent(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

struct Totals {
  std::uint64_t pagesWritten = 0, examined = 0, corrected = 0;
  std::size_t done = 0, skipped = 0, failed = 0, cancelled = 0;
  double seconds = 0.0;
};

// Pixels and seconds are added up from the pages of every file, whatever its status; only the
// count of written pages depends on how the file ended.
Totals totals(const std::vector<FileReport>& files) {
  Totals t;
  for (const FileReport& f : files) {
    for (const PageReport& p : f.pages) {
      // A page that was not filtered adds nothing here, so it cannot dilute the share of corrected
      // pixels.
      t.examined += p.filtered ? p.stats.pixelsExamined : 0;
      t.corrected += p.stats.pixelsCorrected;
      t.seconds += p.stats.seconds;
    }
    // Pages of a skipped, failed or cancelled file are not counted as written, even when the file
    // has page records.
    if (f.status == Outcome::kDone) t.pagesWritten += f.pages.size();
    // Each comparison adds 1 or 0, so a file raises at most one of these four counters.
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
  // Offsets are whole numbers of 1/kPhases pixel. The cast comes before the division, since an
  // integer division would drop the fraction.
  const auto px = [](int v) { return v / static_cast<double>(realign::kPhases); };
  const auto channel = [&](const realign::ChannelOffset& o) {
    return nlohmann::ordered_json{
        {keys::kDx, px(o.dx)}, {keys::kDy, px(o.dy)}, {keys::kEdgeDx, px(o.dxEdge)}};
  };
  // Zones and lines are counts and go in as they are; only the channel offsets are scaled to
  // pixels.
  return {{keys::kRed, channel(s.red)},
          {keys::kBlue, channel(s.blue)},
          {keys::kZones, s.zones},
          {keys::kLines, s.lines}};
}

// The field at nine places of the page: "top", "middle" and "bottom", each
// with "left", "centre" and "right", red and blue as dx and dy in pixels;
// the tiles that gave evidence, and whether --shift gave the field.
nlohmann::ordered_json fieldJson(const realign::FieldSummary& f) {
  const auto px = [](int v) { return v / static_cast<double>(realign::kPhases); };
  static const char* const kRows[3] = {"top", "middle", "bottom"};
  static const char* const kColumns[3] = {"left", "centre", "right"};
  nlohmann::ordered_json j;
  for (int a = 0; a < 3; ++a) {
    // The ordered JSON type keeps keys as they were inserted, so rows read top to bottom and
    // columns left to right instead of alphabetically.
    nlohmann::ordered_json row;
    for (int b = 0; b < 3; ++b) {
      const realign::Knot& k = f.at[a][b];
      row[kColumns[b]] = {{keys::kRed, {{keys::kDx, px(k.redDx)}, {keys::kDy, px(k.redDy)}}},
                          {keys::kBlue, {{keys::kDx, px(k.blueDx)}, {keys::kDy, px(k.blueDy)}}}};
    }
    j[kRows[a]] = row;
  }
  j[keys::kTiles] = f.tiles;
  j[keys::kGiven] = f.given;
  return j;
}

// The fields up to the pixel count are on every page. A filtered page then gets its DPI, mode and
// results, and any other page gets a note in their place.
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
    // A realigned page has no window object; its shifts and field are written further down
    // instead. For a MaskSize of 5 the size reads "5x5".
    if (!page.stats.realigned)
      j[keys::kWindow] = {
          {keys::kWindowSize, std::to_string(w.MaskSize) + "x" + std::to_string(w.MaskSize)},
          {keys::kSampleStep, w.Incr},
          {keys::kMatchesNeeded, w.HitThreshold},
          {keys::kMaskSize, w.MaskSize},
          {keys::kIncr, w.Incr},
          {keys::kHitThreshold, w.HitThreshold}};
    j[keys::kMode] = page.stats.realigned ? keys::kModeRealign : keys::kModeRule;
    if (page.stats.realigned) {
      j[keys::kShifts] = shiftsJson(page.stats.shifts);
      j[keys::kField] = fieldJson(page.stats.field);
    }
    j[keys::kPixelsExamined] = page.stats.pixelsExamined;
    j[keys::kPixelsCorrected] = page.stats.pixelsCorrected;
    j[keys::kPercentCorrected] = percent(page.stats.pixelsCorrected, page.stats.pixelsExamined);
    j[keys::kSeconds] = page.stats.seconds;
  } else {
    j[keys::kNote] = page.note;
  }
  return j;
}

// The length of the UTF-8 sequence at `i` (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF), 0 when none starts there.
std::size_t sequenceAt(const std::string& text, std::size_t i) {
  // Reading past the end gives 0, which is no continuation byte, so a sequence cut off by the end
  // of the text fails in the tail checks without a length test of its own. The index `i` itself
  // must lie inside the text, or that 0 would pass for an ASCII character.
  const auto byte = [&](std::size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
  const unsigned b0 = byte(i);
  const auto tail = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return byte(k) >= lo && byte(k) <= hi;
  };
  if (b0 < 0x80) return 1;
  // The bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII;
  // 0x80 to 0xBF never start a sequence. Both fall through to the final 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) return tail(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // Only the second byte has a narrower range. After 0xE0 it starts at 0xA0, as E0 80 80 would
    // be overlong; after 0xED it stops at 0x9F, as ED A0 80 would be the surrogate U+D800.
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    return tail(i + 1, lo, hi) && tail(i + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would pass
    // U+10FFFF, which is F4 8F BF BF.
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return tail(i + 1, lo, hi) && tail(i + 2) && tail(i + 3) ? 4 : 0;
  }
  return 0;
}

// Sets `key` to `name`, and its exact form under `exactKey` when `name`
// is not UTF-8.
void putName(nlohmann::ordered_json& j, const char* key, const char* exactKey,
             const std::string& name) {
  // The raw bytes are stored even when they are not UTF-8. They become U+FFFD only when the JSON
  // is dumped, so every dump of such an object needs the `replace` error handler.
  j[key] = name;
  if (!IsUtf8(name)) j[exactKey] = ExactName(name);
}

}  // namespace

bool IsUtf8(const std::string& text) {
  // The step `n` is set in the body before the increment uses it, and a 0 returns first, so the
  // loop always moves forward. An empty text counts as UTF-8.
  for (std::size_t i = 0, n; i < text.size(); i += n) {
    n = sequenceAt(text, i);
    if (n == 0) return false;
  }
  return true;
}

std::string ExactName(const std::string& name) {
  std::string exact;
  for (std::size_t i = 0; i < name.size();) {
    // A stray byte is escaped alone and the scan resumes at the very next byte. The bytes C3 41
    // thus become "\xc3A": the lead byte is escaped, the A after it is kept.
    const std::size_t n = sequenceAt(name, i);
    // A backslash is valid UTF-8 but must be doubled, or a name that really contains the
    // characters "\xc3" would read the same as one with the byte C3.
    if (n == 0 || name[i] == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(name[i]));
      exact += name[i] == '\\' ? "\\\\" : hex;
      ++i;
    } else {
      exact.append(name, i, n);
      i += n;
    }
  }
  return exact;
}

// Undoes ExactName in one pass. The output is cleared first and filled on the way, so after a
// false return it holds only the part decoded before the bad escape.
bool NameFromExact(const std::string& exact, std::string* name) {
  name->clear();
  for (std::size_t i = 0; i < exact.size(); ++i) {
    if (exact[i] != '\\') {
      *name += exact[i];
      continue;
    }
    if (i + 1 < exact.size() && exact[i + 1] == '\\') {
      *name += '\\';
      ++i;
      continue;
    }
    // Gives -1 for anything but a lower-case hex digit, and also past the end, where the character
    // is taken as '\0'. A cut-off escape such as "\xe" is therefore refused.
    const auto digit = [&](std::size_t k) {
      const char c = k < exact.size() ? exact[k] : '\0';
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    // What remains must be "\xHH". For "\xe9" the digits are 14 and 9, giving 14 * 16 + 9 = 233,
    // the byte E9.
    if (i + 1 >= exact.size() || exact[i + 1] != 'x' || digit(i + 2) < 0 || digit(i + 3) < 0) {
      return false;
    }
    *name += static_cast<char>(digit(i + 2) * 16 + digit(i + 3));
    // Together with the loop's own increment this passes the four characters of the escape.
    i += 3;
  }
  return true;
}

namespace {

// Builds the object for one file, used alike by the single document and by the report of lines.
// Optional fields are left out when empty, so a reader must test for them.
nlohmann::ordered_json fileJson(const FileReport& f) {
  // Made an array explicitly, because a file without pages must give [] and a default JSON value
  // would give null.
  nlohmann::ordered_json pages = nlohmann::ordered_json::array();
  for (const PageReport& p : f.pages) pages.push_back(pageJson(p));
  // Only an output that exists is listed: one written now, or one that
  // was there already and left alone.
  const bool exists = f.status == Outcome::kDone || f.status == Outcome::kSkipped;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  putName(j, keys::kInput, keys::kInputBytes, f.input);
  if (exists) putName(j, keys::kOutput, keys::kOutputBytes, f.output);
  j[keys::kStatus] = statusName(f.status);
  j[keys::kPages] = pages;
  if (!f.format.empty()) j[keys::kFormat] = f.format;
  if (exists && !f.mask.empty()) putName(j, keys::kMask, keys::kMaskBytes, f.mask);
  if (!f.error.empty()) j[keys::kError] = f.error;
  if (!f.notes.empty()) j[keys::kNotes] = f.notes;
  // An empty checksum means that none was taken; the size is then left out too, as the two are
  // only written together.
  if (exists && !f.outputChecksum.empty()) {
    j[keys::kOutputSize] = f.outputSize;
    j[keys::kOutputChecksum] = f.outputChecksum;
  }
  return j;
}

// The run's description: what the report says before its files.
nlohmann::ordered_json runJson(const std::string& version, const RunInfo& run) {
  nlohmann::ordered_json report = {
      {keys::kProgram, keys::kProgramName},
      {keys::kVersion, version},
      {keys::kStarted, run.started},
      {keys::kWorkers, run.workers},
  };
  // A shard count of 0 stands for the whole batch, which gets no shard field.
  if (run.shard.count != 0) {
    report[keys::kShard] = std::to_string(run.shard.index) + "/" + std::to_string(run.shard.count);
  }
  return report;
}

// The percentage comes from the summed pixels, not from the pages' percentages: 10 of 100 and 0 of
// 900 give 1, not 5. The summed page seconds go out under two keys, and can exceed the wall-clock
// time when several workers run.
nlohmann::ordered_json summaryJson(const std::vector<FileReport>& files, const RunInfo& run) {
  const Totals t = totals(files);
  return {{keys::kFiles, files.size()},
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
}

// One line of a report of lines: the object on one line, with its break.
std::string line(const nlohmann::ordered_json& j) {
  // An indent of -1 puts the whole object on one line. Line breaks inside strings are escaped by
  // JSON, so the one added here is the only one in the record.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string ReportJson(const std::vector<FileReport>& files, const std::string& version,
                       const RunInfo& run) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FileReport& f : files) list.push_back(fileJson(f));
  nlohmann::ordered_json report = runJson(version, run);
  report[keys::kFiles] = list;
  report[keys::kSummary] = summaryJson(files, run);
  // Invalid UTF-8 in a name is shown replaced (the exact form is beside
  // it) rather than thrown about; so is any in an error or a note.
  return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool IsLineReport(const std::string& path) {
  static const std::string kExtension = ".jsonl";
  // The length test comes first so that the subtraction cannot wrap below zero. It is strict, so a
  // name that is just ".jsonl" does not count, and the comparison is case-sensitive.
  return path.size() > kExtension.size() &&
         path.compare(path.size() - kExtension.size(), kExtension.size(), kExtension) == 0;
}

// Closes the file when Finish was not reached; Finish sets fd_ to -1, so the descriptor is not
// closed twice.
ReportLines::~ReportLines() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReportLines::Open(const std::string& path, bool replace, std::string* error) {
  // With O_EXCL the check for an existing file and its creation are one step, so no other process
  // can slip a file in between.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0) {
    *error = errno == EEXIST ? "exists; use --overwrite to replace it, or another name"
                             : std::string("cannot be created: ") + std::strerror(errno);
    return false;
  }
  // Starts the interval that write measures between syncs.
  synced_ = std::chrono::steady_clock::now();
  return true;
}

// The lock is held over the whole text and the sync, so lines from different threads never mix,
// even when one takes several writes. After the first error nothing more is written; the error is
// kept for Finish to report.
void ReportLines::write(const std::string& text, bool sync) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0 || !error_.empty()) return;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is recorded as a full disk; retrying it could
    // loop forever.
    if (n <= 0) {
      error_ = std::strerror(n < 0 ? errno : ENOSPC);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  const auto now = std::chrono::steady_clock::now();
  if (sync || now - synced_ >= std::chrono::seconds(1)) {
    // EINVAL is what a descriptor that cannot be synced returns, such as a pipe, and is not
    // counted as a write error.
    if (::fdatasync(fd_) != 0 && errno != EINVAL) error_ = std::strerror(errno);
    synced_ = now;
  }
}

void ReportLines::Header(const std::string& version, const RunInfo& run, std::size_t files) {
  nlohmann::ordered_json j = runJson(version, run);
  // Here "files" is a number, whereas ReportJson puts the array of files under the same key.
  j[keys::kFiles] = files;
  write(line(j), true);
}

// The JSON is built by the calling thread before write takes the lock, so threads wait for each
// other only during output.
void ReportLines::File(const FileReport& file) { write(line(fileJson(file)), false); }

// Call it after the last File call has returned: it reads and changes fd_ and error_ outside the
// lock.
bool ReportLines::Finish(const std::vector<FileReport>& files, const RunInfo& run,
                         std::string* error) {
  write(line({{keys::kSummary, summaryJson(files, run)}}), true);
  const bool closed = fd_ < 0 || ::close(fd_) == 0;
  // An error from close is kept only when no earlier one was, as the first failure is the one to
  // report.
  if (!closed && error_.empty()) error_ = std::strerror(errno);
  fd_ = -1;
  *error = error_;
  return error_.empty();
}

namespace {

// The summary's two parts: the files by status, and the pages, time and
// corrections.
std::pair<std::string, std::string> summaryParts(const std::vector<FileReport>& files,
                                                 double wallSeconds) {
  const Totals t = totals(files);
  std::string counts = std::to_string(files.size()) + (files.size() == 1 ? " file (" : " files (") +
                       std::to_string(t.done) + " done";
  // Counts of zero are left out, except for "done", which is always said.
  if (t.skipped > 0) counts += ", " + std::to_string(t.skipped) + " skipped";
  if (t.failed > 0) counts += ", " + std::to_string(t.failed) + " failed";
  if (t.cancelled > 0) counts += ", " + std::to_string(t.cancelled) + " cancelled";
  counts += ")";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", wallSeconds);
  std::string work = std::to_string(t.pagesWritten) +
                     (t.pagesWritten == 1 ? " page, " : " pages, ") + seconds + ", " +
                     std::to_string(t.corrected) + " pixels corrected";
  return {counts, work};
}

}  // namespace

std::string SummaryLine(const std::vector<FileReport>& files, double wallSeconds) {
  const auto [counts, work] = summaryParts(files, wallSeconds);
  return counts + ", " + work;
}

std::vector<std::string> SummaryLines(const std::vector<FileReport>& files, double wallSeconds,
                                      std::size_t room) {
  auto [counts, work] = summaryParts(files, wallSeconds);
  // The 2 is for the ", " between the parts. "3 files (2 done, 1 failed)" has 26 characters and "4
  // pages, 1.2 s, 5321 pixels corrected" has 37, so 65 in all fit the default room of 69.
  if (counts.size() + 2 + work.size() <= room) return {counts + ", " + work};
  return {counts + ",", work};
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  char text[32] = "";
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return text;
}

}  // namespace fr::cli
