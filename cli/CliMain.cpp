// CliMain.cpp: the program defringe: its checked command line (Options.h)
// carried out, and the run of a batch.
#include "cli/CliMain.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/Cancel.h"
#include "cli/Checksum.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/ReportRead.h"
#include "cli/Streams.h"
#include "engine/CImageFringeRemoval.h"
#include "host/Host.h"
#include "pipeline/MemoryBudget.h"
#include "pipeline/WorkPool.h"
#include "platform/SafeFile.h"
#include "platform/resources.h"
#include "platform/terminal.h"

#ifndef FR_VERSION
#error "the build sets FR_VERSION"
#endif

namespace fr::cli {
namespace {

constexpr int kInterrupted = 130;

// Writes the report into `out`, opened for `path` before the run under the
// same overwrite rule as the scans ("-": standard output).
bool writeReport(const std::string& text, const std::string& path, platform::SafeFile* out,
                 Console& console) {
  // For "-" runBatch opened no file, so `out` must not be used on this path.
  if (path == "-") {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return true;
  }
  std::string error;
  // Commit runs only after the whole text was accepted; a short write skips it, and the report is
  // not committed under its name.
  if (std::fwrite(text.data(), 1, text.size(), out->Stream()) == text.size() &&
      out->Commit(&error)) {
    return true;
  }
  // Only Commit fills in a reason. A short fwrite leaves the text empty, and the message needs
  // something after the path.
  if (error.empty()) error = "write error";
  console.Error(path + ": " + error);
  return false;
}

// For --dry-run, on standard output: what each job would write.
void printDryRun(const std::vector<FileReport>& reports) {
  for (const FileReport& r : reports) {
    const std::string in = IsStandardStream(r.input) ? kStandardInputName : r.input;
    if (r.status == Outcome::kSkipped) {
      std::printf("%s: skipped, %s exists\n", in.c_str(), r.output.c_str());
      continue;
    }
    // Failed and cancelled jobs have no line on standard output; finishBatch still turns a failure
    // into status 1.
    if (r.status != Outcome::kDone) continue;
    const std::string out = IsStandardStream(r.output) ? "standard output" : r.output;
    std::printf("%s -> %s (%s, %u page%s)\n", in.c_str(), out.c_str(), r.format.c_str(),
                r.pageCount, r.pageCount == 1 ? "" : "s");
    if (!r.mask.empty()) std::printf("%s -> %s (mask)\n", in.c_str(), r.mask.c_str());
  }
  std::fflush(stdout);
}

// 0: the cores that this process may use (its CPU affinity and control
// group quota, as a scheduler or container set them), not the machine's.
unsigned resolveJobs(unsigned jobs) { return jobs != 0 ? jobs : FrAvailableCores(); }

// Says so when the system let fewer worker threads start than asked (a
// process or address-space limit): the run goes on with those that did.
void warnOfMissingWorkers(const WorkPool& pool, Console& console) {
  if (pool.StartFailure().empty()) return;
  const unsigned started = pool.Started();
  console.Warning("warning: " + std::to_string(pool.Requested()) +
                  " worker threads asked for, but the system started only " +
                  std::to_string(started) + " (" + pool.StartFailure() + "); " +
                  (started == 0 ? std::string("running on the main thread")
                                : "running with " + std::to_string(started)));
}

// The engine's logger is built by the first Create and that first use is
// not thread-safe: make it here, before any worker exists.
void buildEngineLogger() {
  // The object is needed only for the side effect of Create and is dropped when the function
  // returns. Both runSample and runJobs call this before they construct their WorkPool, and that
  // order must stay.
  CImageFringeRemoval engine;
  engine.Create(300, 1);
}

// `defringe run SCRIPT [ARGS...]`: the host's own main, as "run" with the rest.
int runScript(std::vector<std::string> rest) {
  std::vector<char*> args;
  std::string name = "run";
  args.push_back(name.data());
  for (std::string& a : rest) args.push_back(a.data());
  args.push_back(nullptr);
  return fr::host::RunMain(static_cast<int>(args.size() - 1), args.data());
}

int runSample(const Options& options, Console& console) {
  buildEngineLogger();
  WorkPool pool(resolveJobs(options.jobs));
  warnOfMissingWorkers(pool, console);
  return options.sample.demoFolder.empty() ? SampleCommand(options.sample, console)
                                           : DemoCommand(options.sample, pool, console);
}

// With a report: each output written is measured and its checksum taken
// for it, and a report of lines gets the file's line.
void recordFile(FileReport& report, ReportLines* lines) {
  try {
    if (report.status == Outcome::kDone && !IsStandardStream(report.output) &&
        report.outputChecksum.empty()) {
      std::string error;
      if (!HashFile(report.output, &report.outputSize, &report.outputChecksum, &error)) {
        report.outputChecksum.clear();
      }
    }
    if (lines->IsOpen()) lines->File(report);
  } catch (const std::exception&) {
    // Out of memory for a line: the file keeps its status in the summary.
  }
}

// --verify-existing: an existing output is skipped only when one of the
// reports wrote it with the size and checksum it has now.
bool setVerification(BatchOptions* batch, std::map<std::string, WrittenOutput>* written,
                     Console& console) {
  if (batch->verifyReports.empty()) return true;
  std::string error;
  if (!ReadWrittenOutputs(batch->verifyReports, written, &error)) {
    console.Error(error);
    return false;
  }
  batch->verifyExisting = [written](FileReport& report) {
    const auto it = written->find(report.output);
    std::uint64_t size = 0;
    std::string checksum, reason;
    if (it == written->end() || !HashFile(report.output, &size, &checksum, &reason) ||
        size != it->second.size || checksum != it->second.checksum) {
      return false;
    }
    report.outputSize = size;
    report.outputChecksum = checksum;
    return true;
  };
  return true;
}

// Runs the planned jobs on the pool, with the run's facts for the report.
std::vector<FileReport> runJobs(const Options& options, const std::vector<FileJob>& plan,
                                Console& console, RunInfo* runInfo, ReportLines* lines) {
  InstallInterruptHandlers();
  buildEngineLogger();
  std::vector<FileReport> reports;
  runInfo->started = UtcNow();
  const auto start = std::chrono::steady_clock::now();
  {
    WorkPool pool(resolveJobs(options.jobs));
    warnOfMissingWorkers(pool, console);
    runInfo->workers = static_cast<unsigned>(pool.Workers());
    if (lines->IsOpen()) lines->Header(FR_VERSION, *runInfo, plan.size());
    BatchOptions batch = options.batch;
    if (!batch.reportPath.empty() && !batch.dryRun) {
      batch.fileEnded = [lines](FileReport& report) { recordFile(report, lines); };
    }
    batch.filesAtOnce = FilesAtOnce(FrDescriptorsLeft(), !batch.maskPath.empty(), pool.Workers());
    if (batch.filesAtOnce != 0 && batch.filesAtOnce < plan.size()) {
      console.Detail("at most " + std::to_string(batch.filesAtOnce) +
                     (batch.filesAtOnce == 1 ? " file" : " files") +
                     " open at once: the limit of open files (ulimit -n) leaves no room for more");
    }
    reports = RunBatch(batch, plan, pool, console, CancelFlag());
  }
  runInfo->wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return reports;
}

// The exit status of a batch run, after its closing notes and its report.
int finishBatch(const BatchOptions& options, const std::vector<FileReport>& reports,
                const RunInfo& runInfo, platform::SafeFile* reportOut, ReportLines* lines,
                Console& console) {
  int status = 0;
  std::size_t skipped = 0;
  for (const FileReport& r : reports) {
    if (r.status == Outcome::kFailed) status = 1;
    skipped += r.status == Outcome::kSkipped;
  }
  if (skipped != 0) {
    console.Warning(std::to_string(skipped) + (skipped == 1 ? " file" : " files") +
                    " skipped: the output exists");
  }
  if (options.dryRun) {
    printDryRun(reports);
    return status;
  }
  for (const std::string& line : SummaryLines(reports, runInfo.wallSeconds)) console.Summary(line);
  if (lines->IsOpen()) {
    std::string error;
    if (!lines->Finish(reports, runInfo, &error)) {
      console.Error(options.reportPath + ": " + error);
      status = 1;
    }
  } else if (!options.reportPath.empty() && !writeReport(ReportJson(reports, FR_VERSION, runInfo),
                                                         options.reportPath, reportOut, console)) {
    status = 1;
  }
  if (CancelFlag().load()) {
    console.Error("interrupted; unfinished files were removed");
    status = kInterrupted;
  }
  return status;
}

int runBatch(Options& options, Console& console) {
  // An image on a terminal is only noise, and it can leave the terminal in
  // a strange state; a plan (--dry-run) writes no image.
  if (IsStandardStream(options.batch.output) && !options.batch.dryRun && FrIsTerminal(1) != 0) {
    return UsageError(
        "-o - would write an image to a terminal; redirect standard output to a file or a pipe");
  }
  std::vector<FileJob> plan;
  std::string usage;
  if (!PlanBatch(options.batch, &plan, &usage, console)) return UsageError(usage);
  const std::string unused = UnusedOption(options, plan);
  if (!unused.empty()) return UsageError(unused);
  if (plan.empty()) console.Detail("shard " + options.shardText + " has no files");

  MemoryBudget budget(options.memoryMb != 0
                          ? std::uint64_t{options.memoryMb} << 20
                          : pipeline::DefaultMemoryBudget(FrPhysicalMemory(), FrMemoryLimit()));
  options.batch.budget = &budget;
  std::map<std::string, WrittenOutput> written;
  if (!setVerification(&options.batch, &written, console)) return 1;
  // The report's file is made before any page is read, so that a report
  // that cannot be written refuses the run before it writes anything. A
  // report of lines is made under its own name, to be read while the run
  // goes and to outlive a kill; the document takes its name at the end.
  platform::SafeFile reportOut;
  ReportLines lines;
  const std::string& report = options.batch.reportPath;
  if (!report.empty() && report != "-" && !options.batch.dryRun) {
    std::string error;
    const bool opened = IsLineReport(report)
                            ? lines.Open(report, options.batch.overwrite, &error)
                            : reportOut.Open(report, options.batch.overwrite, &error);
    if (!opened) {
      console.Error(report + ": " + error);
      return 1;
    }
  }
  RunInfo runInfo;
  runInfo.shard = options.batch.shard;
  const std::vector<FileReport> reports = runJobs(options, plan, console, &runInfo, &lines);
  return finishBatch(options.batch, reports, runInfo, &reportOut, &lines, console);
}

int runMain(int argc, char** argv) {
  Options options;
  const ParseResult parsed = ParseCommandLine(argc, argv, &options);
  if (!parsed.proceed) return parsed.refused ? UsageError(parsed.usage) : parsed.status;
  if (options.command == Command::kRun) return runScript(options.scriptArgs);

  Console console(options.verbosity, FrIsTerminal(2) != 0);
  if (options.command == Command::kInfo) {
    return InfoCommand(options.infoFiles, options.estimate, options.infoRecursive, console);
  }
  if (options.command == Command::kReportMerge) return ReportMergeCommand(options.merge, console);
  if (options.command == Command::kPlan) return PlanCommand(options.plan, console);
  if (options.command == Command::kReportStatus) {
    return ReportStatusCommand(options.merge, console);
  }
  if (options.command == Command::kSample) return runSample(options, console);
  return runBatch(options, console);
}

}  // namespace

// The outermost barrier: a standard exception from any command ends as a message and status 1
// instead of terminating the process. bad_alloc is caught first because it derives from
// std::exception, and its fixed text is written with fputs, which needs no formatting.
int Main(int argc, char** argv) {
  try {
    return runMain(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("defringe: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "defringe: %s\n", e.what());
  }
  return 1;
}

}  // namespace fr::cli
