// Commands.h: the subcommands beside the main job, for CliMain.cpp.
//
// Thread safety: run on the main thread. Errors: messages on the console,
// the exit status as the result.
#ifndef FR_CLI_COMMANDS_H
#define FR_CLI_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "pipeline/WorkPool.h"

namespace fr::cli {

using pipeline::WorkPool;

// `defringe info FILE...`: size, mode, pages, resolution with its unit and
// the TIFF compression of every page, on standard output. 1 when any file
// cannot be read. "-" is standard input (read once, spooled); a folder
// stands for its image files, and with `recursive` for those of its
// sub-folders too (hidden ones left out).
// With `estimate`, every RGB page also gets the realigning mode's estimate
// of its channels' misregistration (at the file's DPI, else 300), without
// filtering.
int InfoCommand(const std::vector<std::string>& files, bool estimate, bool recursive,
                Console& console);

struct SampleOptions {
  std::string output;      // -o: the sample scan
  std::string demoFolder;  // --demo: sample, cleaned, mask and before/after
  unsigned dpi = 300;
  unsigned width = 0;  // 0: A4 at the resolution
  unsigned height = 0;
  std::uint64_t seed = 1;
  bool overwrite = false;
  bool realign = false;  // --mode realign; the command line's default is true
};

// `defringe sample -o FILE`: the project's synthetic scan (dark text with
// misregistered red and blue, a coloured stamp, a thin coloured rule).
int SampleCommand(const SampleOptions& options, Console& console);

// `defringe sample --demo FOLDER`: the synthetic scan, the scan cleaned
// on the pool, the mask of corrected pixels and a before/after picture,
// with what was corrected. 1 when the filter fails or a file cannot be
// written (the others are written still).
int DemoCommand(const SampleOptions& options, WorkPool& pool, Console& console);

struct MergeOptions {
  std::vector<std::string> reports;  // the --report files of the runs
  // --files-from: the lists the runs were given (a plan's parts), against
  // which every file must have one final status.
  std::vector<std::string> lists;
  bool json = false;        // the merged account as JSON
  bool listFailed = false;  // only the unfinished inputs, for --files-from
  bool nul = false;         // NUL after each name of the lists and of listFailed
};

// `defringe report merge REPORT...`: adds up the reports of many runs (the
// tasks of a job array and their reruns) into one account on standard
// output: files done, skipped, failed and cancelled, files written by more
// than one run, pages, pixels corrected, time, shards without a report,
// and the files left unfinished with their reasons. Each input counts once,
// by its best status over the runs (done, then skipped, failed, cancelled),
// the runs in the order of their start times: a later status supersedes an
// earlier failure, and a failure after the file was done or skipped is a
// conflict (two final statuses), named as such. With lists, every listed
// file must have a final status: those with none are named as missing. A
// report without its summary (a run still going, or killed) counts for
// what it holds and is named; without lists it leaves the account open
// unless a finished report covers its part. 0 only when the account is
// clean; 1 when a report cannot be read, a file is unfinished, conflicting
// or missing, or a shard has no report.
int ReportMergeCommand(const MergeOptions& options, Console& console);

struct PlanOptions {
  std::string list;    // --files-from: the whole list ("-": standard input)
  bool nul = false;    // -0: its names end in NUL; the parts are written alike
  unsigned parts = 0;  // --shards N
  std::string folder;  // -o: the plan's folder
  bool overwrite = false;
};

// `defringe plan --files-from LIST --shards N -o FOLDER`: splits the list
// once into FOLDER/part-1 to part-N, the parts of --shard K/N over the same
// list (each file looked at once, for its size; the names keep the list's
// order within a part), and writes FOLDER/plan.json last: the number of
// parts, the files and bytes in all and in each part, and what the split
// keys on. A task then reads only its part (`--files-from FOLDER --shard
// K/N`, see ReadPlanPart in FileList.h), so that its memory and look-ups do
// not grow with the whole list. An existing plan is replaced only with
// `overwrite`. 0 when the plan is written, 1 when it cannot be, 2 for a list
// that cannot be read.
int PlanCommand(const PlanOptions& options, Console& console);

// `defringe report status REPORT...`: the same counts over reports that
// may still be being written, then the files done or skipped of the total
// (the lists' files, else the files the runs were given), the failures,
// the rate of the runs being written and the time left at that rate. 1
// only when a report cannot be read.
int ReportStatusCommand(const MergeOptions& options, Console& console);

}  // namespace fr::cli

#endif  // FR_CLI_COMMANDS_H
