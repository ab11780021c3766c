// ReportKeys.h: the names of the --report file's JSON fields and of its
// statuses, for the report's writer (Report.cpp) and for `defringe report
// merge` (ReportMerge.cpp), which reads what the writer wrote. A name
// changed here changes both sides at once.
//
// Thread safety: constants only.
#ifndef FR_CLI_REPORTKEYS_H
#define FR_CLI_REPORTKEYS_H

namespace fr::cli::report_keys {

// The value of kProgram that marks a file as a report of this tool.
inline constexpr char kProgramName[] = "defringe";

// The run: its description, its files and the summary.
inline constexpr char kProgram[] = "program";
inline constexpr char kVersion[] = "version";
inline constexpr char kStarted[] = "started";  // UTC, "2026-01-31T12:00:00Z"
inline constexpr char kWorkers[] = "workers";
inline constexpr char kShard[] = "shard";  // "K/N", only for a part of a sharded batch
inline constexpr char kFiles[] = "files";  // the array of files; in the summary, their count
inline constexpr char kSummary[] = "summary";

// One file.
inline constexpr char kInput[] = "input";
inline constexpr char kOutput[] = "output";
inline constexpr char kStatus[] = "status";
inline constexpr char kPages[] = "pages";  // the array of pages; in the summary, their count
inline constexpr char kFormat[] = "format";
inline constexpr char kMask[] = "mask";
inline constexpr char kError[] = "error";
inline constexpr char kNotes[] = "notes";
// A written output's size in bytes and its checksum (Checksum.h), and the
// same of an output left alone because a report's checksum matched it.
inline constexpr char kOutputSize[] = "outputSize";
inline constexpr char kOutputChecksum[] = "outputChecksum";
// A name that is not UTF-8 is shown in kInput, kOutput or kMask with each
// stray byte replaced by U+FFFD, and told exactly beside it, escaped
// (ExactName, Report.h); a UTF-8 name has no such field.
inline constexpr char kInputBytes[] = "inputBytes";
inline constexpr char kOutputBytes[] = "outputBytes";
inline constexpr char kMaskBytes[] = "maskBytes";

// One page.
inline constexpr char kPage[] = "page";
inline constexpr char kWidth[] = "width";
inline constexpr char kHeight[] = "height";
inline constexpr char kStoredAs[] = "storedAs";
inline constexpr char kFiltered[] = "filtered";
inline constexpr char kPixels[] = "pixels";
inline constexpr char kDpi[] = "dpi";
inline constexpr char kDpiSource[] = "dpiSource";
inline constexpr char kWindow[] = "window";
inline constexpr char kMode[] = "mode";
inline constexpr char kShifts[] = "shifts";
// The realigning mode's field of offsets: at the top, middle and bottom,
// each at the left, centre and right, red and blue as dx and dy.
inline constexpr char kField[] = "field";
inline constexpr char kTiles[] = "tiles";
inline constexpr char kGiven[] = "given";
inline constexpr char kNote[] = "note";

// The window of the pixel rule: in words a reader knows, then under the
// engine's own names.
inline constexpr char kWindowSize[] = "size";
inline constexpr char kSampleStep[] = "sampleStep";
inline constexpr char kMatchesNeeded[] = "matchesNeeded";
inline constexpr char kMaskSize[] = "maskSize";
inline constexpr char kIncr[] = "incr";
inline constexpr char kHitThreshold[] = "hitThreshold";

// The shifts of the realigning mode.
inline constexpr char kRed[] = "red";
inline constexpr char kBlue[] = "blue";
inline constexpr char kDx[] = "dx";
inline constexpr char kDy[] = "dy";
inline constexpr char kEdgeDx[] = "edgeDx";
inline constexpr char kZones[] = "zones";
inline constexpr char kLines[] = "lines";

// Counts and times, of a page and of the summary.
inline constexpr char kDone[] = "done";
inline constexpr char kSkipped[] = "skipped";
inline constexpr char kFailed[] = "failed";
inline constexpr char kCancelled[] = "cancelled";
inline constexpr char kPixelsExamined[] = "pixelsExamined";
inline constexpr char kPixelsCorrected[] = "pixelsCorrected";
inline constexpr char kPercentCorrected[] = "percentCorrected";
inline constexpr char kSeconds[] = "seconds";
inline constexpr char kPageSeconds[] = "pageSeconds";
inline constexpr char kWallSeconds[] = "wallSeconds";

// The values of kStatus; the summary counts the files of each under the
// same name.
inline constexpr const char* kStatusDone = kDone;
inline constexpr const char* kStatusSkipped = kSkipped;
inline constexpr const char* kStatusFailed = kFailed;
inline constexpr const char* kStatusCancelled = kCancelled;

// What `report merge --json` adds of its own: the reports it read, the
// files written by more than one run, the parts without a report and the
// unfinished files, each with the report that tells its story.
inline constexpr char kReports[] = "reports";
inline constexpr char kRewritten[] = "rewritten";
inline constexpr char kMissingShards[] = "missingShards";
inline constexpr char kFailures[] = "failures";
inline constexpr char kReport[] = "report";
// With lists (--files-from): the files they name, those of them that no
// report tells of (and their names), and the files of the reports that no
// list names; then the reports without a summary (their runs did not
// finish) and the files with two final statuses (failed after done).
inline constexpr char kListed[] = "listed";
inline constexpr char kMissing[] = "missing";
inline constexpr char kUnlisted[] = "unlisted";
inline constexpr char kUnended[] = "unended";
inline constexpr char kConflicts[] = "conflicts";
inline constexpr char kStatuses[] = "statuses";

// The values of kMode.
inline constexpr char kModeRule[] = "rule";
inline constexpr char kModeRealign[] = "realign";

}  // namespace fr::cli::report_keys

#endif  // FR_CLI_REPORTKEYS_H
