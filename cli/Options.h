// Options.h: the command line of defringe: its definition (options,
// subcommands, help), every usage check and every usage message.
//
// ParseCommandLine reads the arguments into an Options value and checks
// all that needs no plan of the batch: the text values (--format,
// --compression, --shard, ...), the --files-from list, the options that
// exclude each other, the outputs and standard streams. The checks that
// need the planned jobs (the side files, the write options that no output
// can use) are CheckPlannedFiles, which PlanBatch calls, and UnusedOption.
// A usage error is exit status 2, said by UsageError in one form.
//
// Thread safety: main thread only (ParseCommandLine may read standard
// input for `--files-from -`). Errors: values, never exceptions.
#ifndef FR_CLI_OPTIONS_H
#define FR_CLI_OPTIONS_H

#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/Commands.h"
#include "cli/Console.h"

namespace fr::cli {

// The exit status of a usage error.
constexpr int kUsageStatus = 2;

// Which job the command line asks for.
enum class Command { kBatch, kInfo, kSample, kReportMerge, kReportStatus, kPlan, kRun };

// A command line that passed every check that needs no plan.
struct Options {
  Command command = Command::kBatch;
  Verbosity verbosity = Verbosity::kNormal;
  unsigned jobs = 0;  // worker threads of the batch and of `sample`; 0: every core allowed

  // kBatch: the batch, with the list read and the text values resolved.
  BatchOptions batch;
  std::string shardText;  // --shard as given
  unsigned memoryMb = 0;  // --memory; 0: the default budget
  // The write options given, which some output of the plan must use
  // (--compression only when it is not "keep").
  bool compressionGiven = false;
  bool qualityGiven = false;
  bool pngLevelGiven = false;
  bool subsamplingGiven = false;

  // kInfo
  std::vector<std::string> infoFiles;
  bool estimate = false;       // info --estimate
  bool infoRecursive = false;  // info -r
  // kSample: -o FILE or --demo FOLDER, never neither.
  SampleOptions sample;
  // kReportMerge, kReportStatus
  MergeOptions merge;
  // kPlan
  PlanOptions plan;
  // kRun: what follows `run` (SCRIPT [ARGS...]).
  std::vector<std::string> scriptArgs;
};

// How reading the command line ended.
struct ParseResult {
  bool proceed = false;  // true: carry out the Options; false: the program ends here
  bool refused = false;  // a usage error, said by `usage`
  int status = 0;        // when not proceeding: kUsageStatus when refused, else that of
                         // --help or --version (0)
  std::string usage;
};

// Reads and checks argv (argv[0] the program name). --help and --version
// print their text on standard output here. A usage error comes back as
// its message, unprinted (see UsageError).
ParseResult ParseCommandLine(int argc, const char* const* argv, Options* options);

// The batch's checks of its outputs, standard streams and mask that need
// no folder listing, in the order they are said; ParseCommandLine makes
// them. False with the usage message when the command line cannot work.
bool CheckBatchOptions(const BatchOptions& options, std::string* usage);

// The checks of a planned batch (PlanBatch makes them): there are jobs (a
// part of a sharded batch may have none), and the files a run writes
// beside its outputs (the mask, the report) are distinct from every input,
// every output and each other, and replace nothing without --overwrite.
// False with the usage message naming the clash.
bool CheckPlannedFiles(const BatchOptions& options, const std::vector<FileJob>& jobs,
                       std::string* usage);

// The write option that no output of the plan can use, as a usage message;
// empty when every given option applies to some output. A part of a
// sharded batch refuses none: whether an option fits is a matter of the
// whole batch.
std::string UnusedOption(const Options& options, const std::vector<FileJob>& plan);

// Says `message` on standard error as a usage error, with the pointer to
// --help; returns kUsageStatus.
int UsageError(const std::string& message);

}  // namespace fr::cli

#endif  // FR_CLI_OPTIONS_H
