// Batch.h: the files of one run, from input names to cleaned files.
//
// PlanBatch turns the input names (files and folders) and the output
// options into one job per input file, and refuses what cannot work as a
// whole (usage errors). RunBatch runs the jobs on the pool, files in
// parallel, and returns one report per job in input order. A file that
// cannot be read, written or filtered fails alone: its message goes to the
// console and the batch goes on.
//
// The rules that keep scans safe: an existing file is never replaced
// without `overwrite` (with `skipExisting` it is left alone and the job
// reported as skipped); an input is never replaced without `inPlace`; output
// goes through platform/SafeFile.h, so a failed, cancelled or crashed run leaves no
// partial file under an output's name.
//
// Thread safety: RunBatch uses the pool's threads; each job touches only its
// own files and report, and the console is shared safely.
#ifndef FR_CLI_BATCH_H
#define FR_CLI_BATCH_H

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/FileIdentity.h"
#include "cli/Shard.h"
#include "codecs/ImageFile.h"
#include "pipeline/MemoryBudget.h"
#include "pipeline/Outcome.h"
#include "pipeline/PageFilter.h"
#include "pipeline/WorkPool.h"

namespace fr::cli {

// The pipeline's page types, by the names the tool has always used.
using pipeline::Failure;
using pipeline::FilterConfig;
using pipeline::FilterMode;
using pipeline::MemoryBudget;
using pipeline::MemoryHold;
using pipeline::Outcome;
using pipeline::PageIo;
using pipeline::PageStats;
using pipeline::Side;
using pipeline::WorkPool;

struct FileReport;

struct BatchOptions {
  std::vector<std::string> inputs;  // files and folders, as given
  // Files named by --files-from, after `inputs`; with -d each keeps its
  // folders below the output folder (see FileList.h).
  std::vector<std::string> listed;
  std::string output;      // -o: the one output file
  std::string outputDir;   // -d: the output folder
  bool recursive = false;  // folders: descend, keeping sub-folders
  // Folders: take the links to files and folders met in them too; without
  // it they are skipped (a planted link must not lead a walk out of its
  // tree). A link given by name is always followed.
  bool followLinks = false;
  bool inPlace = false;
  bool overwrite = false;
  bool skipExisting = false;  // an existing output is left alone, the file skipped
  // --verify-existing: skip only the outputs that these reports say they
  // wrote with the size and checksum found (implies skipExisting).
  std::vector<std::string> verifyReports;
  bool dropAttributes = false;  // replace even where owner, ACLs, attributes cannot be kept
  ShardSpec shard;              // count 0: the whole batch, else only this part of it
  // `listed` is already part `shard` of a plan (defringe plan): kept whole.
  bool shardPlanned = false;
  // --sync: each output (and mask) is forced to the disk before it takes its
  // name, and its folder after, so that a name that survives a crash
  // stands for a whole file.
  bool sync = false;
  std::optional<codecs::FileFormat> format;  // output format; default: the input's
  unsigned dpi = 0;     // the filter's window: 0 the file's own (or setDpi), else 300
  unsigned setDpi = 0;  // the resolution written (pixels per inch); 0: the file's own
  bool dryRun = false;  // plan and check only: nothing is written
  unsigned stripLines = 16;
  // --mode; the command line's default is kRealign (Options.cpp), this
  // one the in-process callers'.
  FilterMode mode = FilterMode::kRule;
  bool shiftGiven = false;  // --shift: the shifts instead of the estimate
  realign::Shifts shift;
  // -1: 64 when the batch has fewer files than the pool has workers (the
  // spare workers take bands), else 0 (every file sequential on its worker).
  int bandLines = -1;
  codecs::WriteOptions write;
  std::string maskPath;    // one input only
  std::string reportPath;  // --report: a file, "-" for standard output, or empty
  // The memory that the pages in flight may hold together; null: no limit.
  MemoryBudget* budget = nullptr;
  // The files open at once, at most (the descriptor limit allows so many;
  // see FilesAtOnce); 0: as many as the pool has workers.
  std::size_t filesAtOnce = 0;
  // Called on the worker as each file ends, with its report (the report's
  // line for the file is written there).
  std::function<void(FileReport&)> fileEnded;
  // With skipExisting: whether the existing output of `report` is the one
  // a report wrote (its size and checksum go into `report`); an output
  // that is not is made again. Unset: every existing output is skipped.
  std::function<bool(FileReport& report)> verifyExisting;
};

struct PageReport {
  std::uint32_t index = 0;  // 1-based
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string storedAs;   // "RGB 8-bit", "palette 8-bit", "gray 8-bit", ...
  bool filtered = false;  // false: no colour, copied unchanged
  unsigned dpi = 0;       // used by the filter
  std::string dpiSource;  // "file", "option", "default"
  PageStats stats;
  std::string note;
};

struct FileReport {
  std::string input;
  std::string output;
  std::string mask;
  Outcome status = Outcome::kFailed;
  std::string error;  // the reason, when failed
  std::string format;
  std::vector<PageReport> pages;
  std::uint32_t pageCount = 0;  // pages in the input, once it is open
  std::vector<std::string> notes;
  // The output's size and checksum (Checksum.h), when the report records
  // them; empty checksum: not known.
  std::uint64_t outputSize = 0;
  std::string outputChecksum;
};

struct FileJob {
  std::string input;
  std::filesystem::path output;
  // The output format; unset: the input's own, known once it is open.
  std::optional<codecs::FileFormat> format;
  std::string mask;            // empty: none
  std::string refusal;         // set at planning: the job fails with it
  std::string refusalSubject;  // the file the refusal names
  FileId inputId;              // the input as the plan looked at it (unknown: not looked at)
};

// Expands folders, maps every input to its output and checks the plan
// (CheckPlannedFiles, Options.h); with a shard, keeps only that part of
// the inputs (an empty part is no error).
// REQUIRES: `options` passed CheckBatchOptions (Options.h), as those of
// ParseCommandLine have.
// Returns false with a usage message for a command line that cannot work
// (exit status 2). Per-file problems (a missing input, an output that two
// inputs would share) become refusals of those jobs instead.
bool PlanBatch(const BatchOptions& options, std::vector<FileJob>* jobs, std::string* usage,
               Console& console);

// How many files the batch may have open at once when `descriptorsLeft`
// descriptors can still be opened: each file takes up to
// kDescriptorsPerFile (its input, its output, the input opened again to
// copy it unchanged) and one more for a mask, and a few are kept for the
// run's own files (a log, a folder's listing). At least 1; 0 when the
// limit leaves room for every worker's file (no limit needed).
inline constexpr std::size_t kDescriptorsPerFile = 3;
inline constexpr std::size_t kDescriptorsKept = 4;
std::size_t FilesAtOnce(std::uint64_t descriptorsLeft, bool mask, unsigned workers);

// Inputs and outputs named "-" are standard input and output (Streams.h):
// at most one "-" input, and only with -o; "-o -" needs `format`.
//
// Runs the jobs. `observe`, when set, is called with a job's index and the
// lines done on its current page (tests use it to cancel at a known point).
std::vector<FileReport> RunBatch(
    const BatchOptions& options, const std::vector<FileJob>& jobs, WorkPool& pool, Console& console,
    const std::atomic<bool>& cancel,
    const std::function<void(std::size_t, std::uint32_t)>& observe = {});

}  // namespace fr::cli

#endif  // FR_CLI_BATCH_H
