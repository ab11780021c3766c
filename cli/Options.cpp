// Options.cpp: the command line of defringe (CLI11), and every check of it.
#include "cli/Options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/FileIdentity.h"
#include "cli/FileList.h"
#include "cli/Shard.h"
#include "cli/Streams.h"
#include "codecs/Formats.h"
#include "codecs/ImageFile.h"
#include "pipeline/RealignPage.h"

#ifndef FR_VERSION
#error "the build sets FR_VERSION"
#endif

namespace fr::cli {
namespace {

namespace fs = std::filesystem;
using codecs::FileFormat;

// The raw string reaches the terminal as typed, so the columns are aligned by hand and the text
// may hold no closing parenthesis directly followed by a double quote, which would end the
// literal. It repeats in prose what the options and checks below do, so a change to their
// behaviour needs a change here too.
const char* kFooter = R"(Examples:
  defringe scan.tif -o clean.tif            one page; DPI from the file
  defringe scan.tif -o clean.tif --mode rule
                                            the plug-in's rule instead of realigning
  defringe scans/ -d cleaned/ --jobs 0      a folder, all cores
  defringe a.png b.png -d out/ --format tiff
  defringe scan.tif --in-place              replace the scan (safely)
  defringe info scan.tif scans/            size, mode, pages, DPI, ICC; refusals and why
  cat a.png | defringe - -o - --format png  a pipe: standard input to standard output
  defringe -n scans/ -d cleaned/            what would be written; writes nothing
  defringe sample --demo demo/              the synthetic scan, cleaned, with mask
  defringe run pipeline.lua [ARGS...]       a Lua script with the plug-in loaded
  defringe --files-from list.txt -d out/ --shard 3/8 --skip-existing --report r3.jsonl
                                            part 3 of 8 of an archive, folders mirrored
  defringe plan --files-from list.txt --shards 350 -o plan/
                                            split once; each task then reads its part:
  defringe --files-from plan/ --shard 7/350 -d out/ --skip-existing --sync
  defringe report status r*.jsonl           how far the parts have come
  defringe report merge r*.jsonl            the parts' reports added up

Only colour is filtered: 24-bit (palettes are expanded to it, gray ones
read as gray) and, in the default realigning mode, 48-bit; pages that
cannot carry a colour fringe (gray or black-and-white of any depth, with or
without alpha) are copied unchanged. Files are never overwritten without
--overwrite, inputs never without --in-place, and a failed or interrupted
run leaves no partial file behind. What the scan carries (ICC
profile, EXIF, XMP, IPTC, comments, PNG text chunks, the TIFF tags) is kept
where the output format holds it. A file in which no pixel changed (also on
standard input) is copied byte for byte into its own format, unless
--set-dpi, --compression, --quality, --subsampling or --png-level asks for
new bytes; --in-place leaves such a file as it was. --dpi changes only the
filter's window; --set-dpi writes a resolution.
DEFRINGE_LOG_DIR names the folder of Debug.ini and SFTest.log (trace lines).

Exit status: 0 all done, 1 some file failed, 2 usage error, 130 interrupted.)";

// A range check that the help does not spell out in CLI11's type names
// ("UINT in [1 - 100000]"): the option's own text says it in words.
template <typename T>
CLI::Validator within(T min, T max) {
  // Both bounds are allowed values. Only the text shown in the help is emptied; the check and its
  // error message stay. The two arguments must have one type, since T is deduced from both:
  // within(1u, 100) would not compile.
  return CLI::Range(min, max).description("");
}

// A check that a value is one of `names`, with the list left out of the help as in within(). The
// comparison is exact, because no case-folding filter is passed: "rule" is taken and "Rule" is
// refused. The later tests against "realign" rely on that.
CLI::Validator oneOf(std::vector<std::string> names) {
  return CLI::IsMember(std::move(names)).description("");
}

std::string lower(std::string s) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values other
  // than EOF, and a plain char above 127 is negative where char is signed. The string is a copy,
  // so the caller's stays as it was.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Looks the name up in the codecs' own table, so that a format added there is accepted here
// without a change. On false `*format` is left untouched, and resolveWriteOptions then lists the
// names that work.
bool parseFormat(const std::string& name, codecs::FileFormat* format) {
  const codecs::FormatDescriptor* row = codecs::FindFormatByName(name);
  if (row == nullptr) return false;
  *format = row->format;
  return true;
}

// Turns a --compression name into the TIFF tag's code. "keep" gives 0, which is no request for a
// scheme, and "zip" is a second name for deflate. On false `*code` is unchanged.
bool parseCompression(const std::string& name, std::uint16_t* code) {
  static const std::map<std::string, std::uint16_t> names = {
      {"keep", 0},
      {"none", codecs::kTiffNone},
      {"lzw", codecs::kTiffLzw},
      {"deflate", codecs::kTiffDeflate},
      {"zip", codecs::kTiffDeflate},
      {"packbits", codecs::kTiffPackBits},
      {"jpeg", codecs::kTiffJpeg},
      {"g3", codecs::kTiffCcittG3},
      {"g4", codecs::kTiffCcittG4},
  };
  // The table's keys are lower case, so the name is folded first: "LZW" and "lzw" both find the
  // same row. The --mode names get no such folding.
  const auto it = names.find(lower(name));
  if (it == names.end()) return false;
  *code = it->second;
  return true;
}

// The option that no output of the plan can use, as a usage message; empty
// when every given option applies to some output.
std::string unusedOption(const std::vector<FileJob>& plan, bool compression, bool quality,
                         bool pngLevel, bool jpegInTiff, bool subsampling) {
  // A union over the whole plan: an option is refused only when not one output can use it. With a
  // plan of a TIFF and a PNG, both --compression and --png-level pass, each for its own file.
  unsigned taken = 0;  // the codecs::WriteOption bits of some output
  for (const FileJob& job : plan) {
    // An output whose format is known only from its input could be any.
    const codecs::FormatDescriptor* row = job.format ? codecs::FindFormat(*job.format) : nullptr;
    // All bits set makes each takes() below true, so one output of unknown format is enough to
    // keep any option from being refused.
    taken |= row != nullptr ? row->writeOptions : ~0u;
  }
  // For an empty plan `taken` is still 0 here, and each option that was given would be reported as
  // unused.
  const auto takes = [taken](codecs::WriteOption option) { return (taken & option) != 0; };
  if (compression && !takes(codecs::kOptionCompression)) {
    return "--compression applies to TIFF output only";
  }
  if (pngLevel && !takes(codecs::kOptionPngLevel)) return "--png-level applies to PNG output only";
  // Quality has two ways to be of use: a format that takes it directly, or one that takes it only
  // with JPEG compression, and then only when that compression was asked for. A TIFF plan with
  // --quality 80 is refused, and the same plan with --compression jpeg as well is not.
  if (quality && !takes(codecs::kOptionQuality) &&
      !(jpegInTiff && takes(codecs::kOptionQualityWithJpegCompression))) {
    return "--quality applies to JPEG output (and to TIFF with --compression jpeg) only";
  }
  if (subsampling && !takes(codecs::kOptionSubsampling)) {
    return "--subsampling applies to JPEG output only";
  }
  // The tests run in a fixed order and the first misfit is returned, so a command line with
  // several unused options hears of one at a time.
  return {};
}

// --subsampling's name into the JPEG writer's luma sampling factors; false
// for another name.
bool parseSubsampling(const std::string& name, codecs::WriteOptions* write) {
  // The factors say how many luma samples go across and down for one chroma sample: 4:2:2 gives 2
  // x 1, so chroma has half the width and full height; 4:2:0 gives 2 x 2, one chroma sample for
  // four of luma. The match is exact, and an unknown name leaves `write` as it was.
  if (name == "4:4:4") {
    write->jpegLumaH = 1, write->jpegLumaV = 1;
  } else if (name == "4:2:2") {
    write->jpegLumaH = 2, write->jpegLumaV = 1;
  } else if (name == "4:2:0") {
    write->jpegLumaH = 2, write->jpegLumaV = 2;
  } else {
    return false;
  }
  return true;
}

// What the command line sets: the batch's options and those of the
// commands beside it. CLI11 writes into it while parsing.
struct CommandLine {
  // CLI11 keeps references to these fields from defineCommandLine until parse() has run, so the
  // object must stay alive and in place for that time. The defaults set here also matter to the
  // options whose help text prints them.
  BatchOptions batch;
  std::string format;
  // The default is a name that parseCompression knows, so resolveWriteOptions can parse the field
  // whether or not the option was given.
  std::string compression = "keep";
  std::string subsampling;  // --subsampling
  // One field serves two options of the same name, and takeCommandLine copies it before it looks
  // at which command was given.
  unsigned jobs = 0;        // shared by the batch and `sample`
  bool quiet = false;
  bool verbose = false;
  unsigned memoryMb = 0;  // --memory; 0: the default budget
  // The initial value has to be one of the names that the option's check accepts, as a default is
  // not run through the check; resolveMode takes anything but "realign" as the rule.
  std::string mode = "realign";
  std::string shift;
  std::string listFile;  // --files-from
  bool nulList = false;  // -0
  // Kept as text beside the parsed form, because takeBatch hands both on: ParseShard's result in
  // the batch and the text itself in Options.
  std::string shardText;
  std::vector<std::string> infoFiles;
  bool estimate = false;       // info --estimate
  bool infoRecursive = false;  // info -r
  SampleOptions sample;
  std::string sampleSize;
  std::string sampleMode = "realign";
  // Filled by `report merge` and `report status` alike. Exactly one of the two can be given, so
  // their values never mix.
  MergeOptions merge;
  PlanOptions plan;
};

// The subcommands, to tell after parsing which one was given, and the
// write options, to tell whether they were given.
struct CommandLineParts {
  // The pointers belong to the CLI::App that made them and are valid only as long as it lives.
  // defineCommandLine sets each one, and parsed() or count() on them means something only after
  // parse().
  CLI::App* info = nullptr;
  CLI::App* sample = nullptr;
  CLI::App* merge = nullptr;
  CLI::App* plan = nullptr;
  CLI::App* status = nullptr;
  CLI::App* run = nullptr;
  CLI::Option* compression = nullptr;
  CLI::Option* quality = nullptr;
  CLI::Option* pngLevel = nullptr;
  CLI::Option* subsampling = nullptr;
};

// Where the batch's inputs and outputs are, in the order --help lists them.
void addInputOutputOptions(CLI::App& app, CommandLine* line) {
  BatchOptions& options = line->batch;
  // These are positional, so whatever is not an option or its value lands here. That is why
  // list-like options below must not take more than one value at a time.
  app.add_option("inputs", options.inputs,
                 "Scan files and folders to clean; - reads standard input")
      ->type_name("FILE");
  auto* output = app.add_option("-o,--output", options.output,
                                "Output file (one input only); - writes standard output")
                     ->type_name("FILE");
  auto* dir = app.add_option("-d,--output-dir", options.outputDir,
                             "Output folder; file names are kept (created when missing)")
                  ->type_name("FOLDER");
  auto* inPlace = app.add_flag("--in-place", options.inPlace,
                               "Replace each input with its cleaned version; one with nothing to "
                               "change is left as it was");
  // CLI11 makes an exclusion work in both directions, so these three pairs cover each combination
  // of two among -o, -d and --in-place. checkOutputTarget relies on this and tests only that one
  // of them is there.
  output->excludes(dir)->excludes(inPlace);
  dir->excludes(inPlace);
  app.add_flag("-r,--recursive", options.recursive, "Descend into sub-folders of input folders");
  app.add_flag("--follow-links", options.followLinks,
               "Follow symbolic links met in input folders (a link given by name always is)");
  auto* overwrite = app.add_flag("--overwrite", options.overwrite, "Replace existing output files");
  app.add_flag("--drop-attributes", options.dropAttributes,
               "Replace a file even where its owner, group, ACLs or extended attributes "
               "cannot be kept (by default such a file is left as it was and fails)");
  app.add_flag("--skip-existing", options.skipExisting,
               "Leave existing outputs alone and count their files as skipped (reruns)")
      ->excludes(overwrite)
      ->excludes(inPlace);
  // The field is a vector, and CLI11 would otherwise let one use of the option swallow all the
  // names that follow. With allow_extra_args(false), in "--verify-existing r1.jsonl scan.tif" the
  // report is r1.jsonl and scan.tif remains an input; a second report needs the option again.
  app.add_option("--verify-existing", options.verifyReports,
                 "As --skip-existing, but leave an output alone only when REPORT (give one "
                 "or more, each with the option) wrote it with the size and checksum it has; "
                 "make the others again")
      ->type_name("REPORT")
      ->allow_extra_args(false)
      ->excludes(overwrite)
      ->excludes(inPlace);
  // Stored as a name only; resolveInputs reads the list after parsing, since how to read it
  // depends on -0 and --shard, which may come later on the command line.
  app.add_option("--files-from", line->listFile,
                 "Also process the files named in LIST, one a line (- for standard input); "
                 "with -d each keeps its folders below the output folder")
      ->type_name("LIST");
  app.add_flag("-0,--null", line->nulList,
               "Names in the --files-from list end in NUL (find -print0)");
  // Taken as text and parsed by ParseShard in resolveInputs, so that a malformed K/N gets that
  // function's message.
  app.add_option("--shard", line->shardText,
                 "Process only part K of N of the inputs: disjoint parts of about equal size, "
                 "the same whatever the order of the list (with a plan folder as the "
                 "--files-from list, its part K)")
      ->type_name("K/N");
  app.add_flag("--sync", options.sync,
               "Force each output to the disk before it takes its name, and its folder after "
               "(outputs that survive a crash whole)");
}

// How the batch filters and writes, and what it says.
void addFilterAndOutputOptions(CLI::App& app, CommandLine* line, CommandLineParts* parts) {
  BatchOptions& options = line->batch;
  app.add_option(
         "-f,--format", line->format,
         "Output format: " + codecs::ListFormats(false, ", ", ", ") + " (default: the input's)")
      ->type_name("FORMAT");
  app.add_option("--dpi", options.dpi,
                 "Resolution in pixels per inch, 1 to 100000, that chooses the filter's window "
                 "(default: the file's, else 300); changes only the window, never the "
                 "resolution written")
      ->type_name("N")
      ->check(within(1u, 100000u));
  app.add_option("--set-dpi", options.setDpi,
                 "Write N pixels per inch, 1 to 100000, as the output's resolution (the window "
                 "follows it unless --dpi says otherwise)")
      ->type_name("N")
      ->check(within(1u, 100000u));
  app.add_flag("-n,--dry-run", options.dryRun,
               "Print what would be written, and check the inputs; write nothing");
  app.add_option("-j,--jobs", line->jobs,
                 "Worker threads, up to 1024; 0 (default) = all cores this process may use")
      ->type_name("N")
      ->check(within(0u, 1024u));
  // The Option pointer is kept so that takeBatch can ask count(): the value alone cannot tell a
  // default from the same value typed by the user, and UnusedOption must complain only of what was
  // typed.
  parts->compression =
      app.add_option("--compression", line->compression,
                     "TIFF compression: keep (default), none, lzw, deflate, packbits, jpeg, g3, "
                     "g4")
          ->type_name("NAME");
  parts->quality =
      app.add_option("--quality", options.write.jpegQuality,
                     "JPEG quality, 1 to 100 (default: a JPEG input's or JPEG-compressed TIFF "
                     "page's own, estimated from its tables; else 90)")
          ->type_name("N")
          ->check(within(1, 100));
  parts->subsampling = app.add_option("--subsampling", line->subsampling,
                                      "JPEG chroma subsampling: 4:4:4, 4:2:2 or 4:2:0 (default: a "
                                      "JPEG input's own, else 4:2:0)")
                           ->type_name("J:A:B");
  parts->pngLevel = app.add_option("--png-level", options.write.pngLevel,
                                   "PNG compression, 0 (fast, large) to 9 (slow, small); default 6")
                        ->type_name("N")
                        ->check(within(0, 9));
  app.add_option("--report", options.reportPath,
                 "Write a JSON report to FILE (- for standard output)")
      ->type_name("FILE");
  // The lower bound of 1 leaves 0 free to mean that the option was not given.
  app.add_option("--memory", line->memoryMb,
                 "Memory in MB that the pages in flight may hold together (default: a quarter "
                 "of the machine's memory, or the control group's limit when lower)")
      ->type_name("MB")
      ->check(within(1u, 1u << 30));
  app.add_option("--mask", options.maskPath,
                 "Write a 1-bit image of the corrected pixels (one input only)")
      ->type_name("FILE");
  auto* q = app.add_flag("-q,--quiet", line->quiet, "Only errors on standard error");
  auto* v =
      app.add_flag("-v,--verbose", line->verbose, "Notes of every file and details of every page");
  // As the two exclude each other, the order in which takeCommandLine tests them makes no
  // difference.
  q->excludes(v);
  app.add_option("--mode", line->mode,
                 "realign (default): realign red and blue at the page's estimated shift; "
                 "rule: the plug-in's rule, byte for byte")
      ->type_name("MODE")
      ->check(oneOf({"rule", "realign"}));
  // Parsed later by resolveMode, because whether a shift is allowed at all depends on --mode,
  // which may follow it on the command line.
  app.add_option("--shift", line->shift,
                 "R:dx,dy;B:dx,dy in pixels instead of the realigning mode's estimate (not with "
                 "--mode rule)")
      ->type_name("SHIFTS");
}

// The options that change how the work is cut up, under a heading of their own in the help. The
// default shown for --strip-lines is read from `options` at this moment, so this has to run before
// parse() writes into it.
void addTuningOptions(CLI::App& app, BatchOptions* options) {
  app.add_option(
         "--strip-lines", options->stripLines,
         "Lines per filter call, 1 to 65536 (default: " + std::to_string(options->stripLines) + ")")
      ->type_name("N")
      ->check(within(1u, 65536u))
      ->group("Tuning");
  // Here 0 is a request of its own (no bands) and not the mark of an option left out. The limit 1
  // << 24 is the 16777216 of the help text; the two must be changed together.
  app.add_option(
         "--band-lines", options->bandLines,
         "Lines per parallel band of a page (the realigning mode's once its field is known); "
         "0 = one filter per page, at most 16777216 (default: 64 while workers are spare)")
      ->type_name("N")
      ->check(within(0, 1 << 24))
      ->group("Tuning");
}

// Defines `sample` and returns it, so that takeCommandLine can ask whether it was given.
// Resolution and seed defaults are printed from SampleOptions as it stands before parsing. That
// one of -o and --demo is present, and that --size makes sense, is left to takeSample.
CLI::App* addSampleCommand(CLI::App& app, CommandLine* line) {
  CLI::App* sample =
      app.add_subcommand("sample", "Write the project's synthetic scan with colour fringes");
  SampleOptions& options = line->sample;
  auto* sampleOut =
      sample->add_option("-o,--output", options.output, "The sample scan file")->type_name("FILE");
  auto* demo = sample
                   ->add_option("--demo", options.demoFolder,
                                "Folder for sample.png, cleaned.png, mask.png and before-after.png")
                   ->type_name("FOLDER");
  // At most one of the two can be given; takeSample refuses neither, so past both checks exactly
  // one is set.
  sampleOut->excludes(demo);
  sample
      ->add_option("--dpi", options.dpi,
                   "Resolution of the sample, 50 to 2400 pixels per inch (default: " +
                       std::to_string(options.dpi) + ")")
      ->type_name("N")
      ->check(within(50u, 2400u));
  sample
      ->add_option("--size", line->sampleSize,
                   "WIDTHxHEIGHT in pixels (default: A4 at the resolution)")
      ->type_name("WxH");
  sample
      ->add_option("--seed", options.seed,
                   "Chooses the sample's text (default: " + std::to_string(options.seed) + ")")
      ->type_name("N");
  sample->add_flag("--overwrite", options.overwrite, "Replace existing files");
  // Writes the same field as the batch's --jobs, so the rest of the program reads one number
  // whatever the command.
  sample
      ->add_option("-j,--jobs", line->jobs,
                   "Worker threads; 0 (default) = all cores this process may use")
      ->type_name("N");
  sample->add_option("--mode", line->sampleMode, "The filter of --demo: realign (default) or rule")
      ->type_name("MODE")
      ->check(oneOf({"rule", "realign"}));
  sample->footer(
      "Examples:\n"
      "  defringe sample -o sample.png             the synthetic scan alone\n"
      "  defringe sample --demo demo/              the scan, cleaned, its mask and both side by "
      "side");
  return sample;
}

// `report merge` and `report status`; returns them.
std::pair<CLI::App*, CLI::App*> addReportCommand(CLI::App& app, MergeOptions* options) {
  CLI::App* reportCommand = app.add_subcommand("report", "Work with --report files");
  // Exactly one subcommand must follow: a bare "defringe report" fails in parse(). takeCommandLine
  // can therefore look at merge and status alone and never has to handle `report` by itself.
  reportCommand->require_subcommand(1);
  CLI::App* merge = reportCommand->add_subcommand(
      "merge", "Add up the reports of many runs (the parts of a job array, reruns) into one");
  // Not marked as required here; takeCommandLine refuses an empty list with a message that says
  // what the reports are for.
  merge->add_option("reports", options->reports, "The runs' --report files")->type_name("FILE");
  // One value for each use of the option, or "--files-from list.txt r1.jsonl" would take the
  // report as a second list and leave no reports.
  merge
      ->add_option("--files-from", options->lists,
                   "The list the runs were given (or a plan's part lists, the option once "
                   "each): every file in it must be done or skipped, once")
      ->type_name("LIST")
      ->allow_extra_args(false);
  auto* mergeJson = merge->add_flag("--json", options->json, "The account as JSON");
  merge
      ->add_flag("--list-failed", options->listFailed,
                 "Only the unfinished inputs (and the listed ones with no report), one a line, "
                 "for --files-from")
      ->excludes(mergeJson);
  merge->add_flag("-0,--null", options->nul,
                  "Names in the lists, and those of --list-failed, end in NUL");
  merge->footer(
      "Each input counts once, by its best status over the runs: done, skipped, failed,\n"
      "cancelled. The runs go in the order of their start times: a later status\n"
      "supersedes an earlier failure, and a failure after the file was done or skipped\n"
      "is a conflict. A report of lines (.jsonl) without its summary line is a run that\n"
      "did not finish: what it holds counts. Exit status: 0 when nothing is open, 1 when\n"
      "a file is unfinished or conflicting, a listed file has no report, a part of K/N\n"
      "has no report, a run did not finish and no list or finished part covers it, or a\n"
      "report cannot be read.\n\n"
      "Examples:\n"
      "  defringe report merge r*.jsonl            the parts' reports added up\n"
      "  defringe report merge --files-from list.txt r*.jsonl\n"
      "                                            ... and every listed file checked");
  CLI::App* status = reportCommand->add_subcommand(
      "status",
      "Progress over the reports of runs still going: files done of the total, rate, "
      "time left");
  // Bound to the same vector as merge's reports, which is harmless because only one of the two
  // commands can be parsed in a run.
  status->add_option("reports", options->reports, "The runs' --report files")->type_name("FILE");
  status
      ->add_option("--files-from", options->lists,
                   "The list the runs were given (the total); else the runs' own counts")
      ->type_name("LIST")
      ->allow_extra_args(false);
  status->add_flag("-0,--null", options->nul, "Names in the lists end in NUL");
  status->footer(
      "Example:\n"
      "  defringe report status reports/*.jsonl    how far the array has come");
  return {merge, status};
}

// `plan`; returns its command.
CLI::App* addPlanCommand(CLI::App& app, PlanOptions* options) {
  // The list, the number of parts and the folder are all required(), so CLI11 itself refuses a
  // command line without them, and takeCommandLine can copy PlanOptions with no checks of its own.
  CLI::App* plan = app.add_subcommand(
      "plan", "Split a --files-from list once into N part lists, one for each task of an array");
  plan->add_option("--files-from", options->list, "The list of input files (- for standard input)")
      ->type_name("LIST")
      ->required();
  plan->add_flag("-0,--null", options->nul, "Names in the list end in NUL (find -print0)");
  plan->add_option("--shards", options->parts, "The number of parts, 1 to 1000000")
      ->type_name("N")
      ->required()
      ->check(within(1u, 1000000u));
  plan->add_option("-o,--output-dir", options->folder,
                   "The plan's folder: part-1 to part-N and plan.json (created when missing)")
      ->type_name("FOLDER")
      ->required();
  plan->add_flag("--overwrite", options->overwrite, "Replace an existing plan");
  plan->footer(
      "Each file is looked at once, for its size; the parts are those of --shard K/N over\n"
      "the same list. Each task then reads only its own part:\n"
      "  defringe --files-from FOLDER --shard K/N -d OUT ...\n\n"
      "Example:\n"
      "  defringe plan --files-from scans.txt --shards 350 -o plan/");
  return plan;
}

// The whole command line of the tool: options, then the subcommands.
CommandLineParts defineCommandLine(CLI::App& app, CommandLine* line) {
  // CLI11 answers this flag by throwing CallForVersion out of parse(), so none of the checks on
  // inputs run for it.
  app.set_version_flag("-V,--version", std::string("defringe ") + FR_VERSION);
  // None or one: with no subcommand the command line is a batch, which is the last case in
  // takeCommandLine.
  app.require_subcommand(0, 1);
  CommandLineParts commands;
  addInputOutputOptions(app, line);
  addFilterAndOutputOptions(app, line, &commands);
  addTuningOptions(app, &line->batch);
  commands.info = app.add_subcommand("info", "Show size, mode, pages and resolution of scan files");
  commands.info
      ->add_option("files", line->infoFiles,
                   "Files and folders to describe; - reads standard input")
      ->type_name("FILE");
  commands.info->add_flag("-r,--recursive", line->infoRecursive,
                          "Descend into sub-folders of the folders");
  commands.info->add_flag(
      "--estimate", line->estimate,
      "Also estimate each colour page's channel misregistration, as the realigning mode "
      "(the default) does");
  commands.info->footer(
      "Example:\n"
      "  defringe info scan.tif scans/             size, mode, pages, DPI, ICC; refusals and why");
  commands.sample = addSampleCommand(app, line);
  // The order in the pair is merge, then status, as addReportCommand returns them. Both have the
  // same type, so a swap would compile and exchange the two commands.
  std::tie(commands.merge, commands.status) = addReportCommand(app, &line->merge);
  commands.plan = addPlanCommand(app, &line->plan);
  commands.run = app.add_subcommand(
      "run", "Run a Lua script with the FringeRemoval plug-in: run SCRIPT [ARGS...]");
  // From the first argument that it does not know, CLI11 stops parsing and keeps the rest as it
  // is. A script's own arguments, even ones that look like options, thus reach it through
  // remaining() and are not refused as unknown.
  commands.run->prefix_command();
  // After the subcommands, which would take it as theirs: the examples are
  // the main command's.
  app.footer(kFooter);
  return commands;
}

// --size WIDTHxHEIGHT into the sample's options; false when it does not
// parse or is too large. The sample is made in memory: at most 2 GiB of
// pixels.
bool parseSampleSize(const std::string& size, SampleOptions* options) {
  unsigned w = 0;
  unsigned h = 0;
  char x = 0;
  char extra = 0;
  // Exactly three conversions must succeed: "640x480" fills w, x and h; "640x480px" also fills
  // `extra` and gives 4; "640" gives 1. The product is taken in 64 bits since it can reach 3e10.
  // At 3 bytes a pixel, 100000x7158 is 2147400000 bytes and passes the limit of 2147483648, while
  // 100000x7159 is 2147700000 and does not.
  if (std::sscanf(size.c_str(), "%u%c%u%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') ||
      w == 0 || h == 0 || w > 100000 || h > 100000 || std::uint64_t{w} * h * 3 > (1ull << 31)) {
    return false;
  }
  // Written only after each test has passed, so a refused size leaves the options as they were.
  options->width = w;
  options->height = h;
  return true;
}

// A check's refusal: its usage message into `usage`, and false.
bool refuse(std::string* usage, std::string message) {
  *usage = std::move(message);
  // The constant result lets a check end with "return refuse(...)", setting the message and
  // failing in one statement.
  return false;
}

// `sample`'s options with their checks: it writes -o FILE or --demo FOLDER,
// and --size parses.
bool takeSample(const CommandLine& line, SampleOptions* sample, std::string* usage) {
  *sample = line.sample;
  // Needed because the exclusion between the two options only rules out both, not neither.
  if (sample->output.empty() && sample->demoFolder.empty()) {
    return refuse(usage, "sample needs -o FILE or --demo FOLDER");
  }
  // An absent --size skips the parser and leaves width and height at their defaults, which stand
  // for A4 at the chosen resolution.
  if (!line.sampleSize.empty() && !parseSampleSize(line.sampleSize, sample)) {
    return refuse(usage,
                  "--size takes WIDTHxHEIGHT, each from 1 to 100000 pixels, at most 2 GiB in all");
  }
  sample->realign = line.sampleMode == "realign";
  return true;
}

// --format, --subsampling and --compression into the batch's values.
bool resolveWriteOptions(const CommandLine& line, BatchOptions* options, std::string* usage) {
  // An empty string means that the option was not given; the batch's format then stays unset,
  // which later checks read as "the input's format or the output name's".
  if (!line.format.empty()) {
    codecs::FileFormat f;
    if (!parseFormat(line.format, &f)) {
      return refuse(usage, "--format takes " + codecs::ListFormats(false, ", ", " or "));
    }
    options->format = f;
  }
  if (!line.subsampling.empty() && !parseSubsampling(line.subsampling, &options->write)) {
    return refuse(usage, "--subsampling takes 4:4:4, 4:2:2 or 4:2:0");
  }
  // Runs even when --compression was not given, as the default "keep" parses to 0.
  if (!parseCompression(line.compression, &options->write.tiffCompression)) {
    return refuse(usage, "--compression takes keep, none, lzw, deflate, packbits, jpeg, g3 or g4");
  }
  return true;
}

// A part of a plan may be empty without being an error, so `shardPlanned` counts as having inputs.
// The check is run by resolveInputs and again by CheckBatchOptions, which can be called with
// options that did not come through the command line.
bool checkHasInputs(const BatchOptions& options, std::string* usage) {
  if (options.inputs.empty() && options.listed.empty() && !options.shardPlanned) {
    return refuse(usage, "no input files");
  }
  return true;
}

// --shard and the --files-from list into the batch's values, and that the
// batch has inputs at all.
bool resolveInputs(const CommandLine& line, BatchOptions* options, std::string* usage) {
  // Must come before the list is looked at: the plan branch below needs the shard's index and
  // count, and takes a count of 0 as "no --shard given".
  if (!line.shardText.empty()) {
    std::string error;
    if (!ParseShard(line.shardText, &options->shard, &error)) return refuse(usage, error);
  }
  if (!line.listFile.empty()) {
    // Standard input can be read only once, so the list and an image cannot both come from it.
    if (line.listFile == "-" &&
        std::find(options->inputs.begin(), options->inputs.end(), "-") != options->inputs.end()) {
      return refuse(usage, "standard input cannot be both the list and an input");
    }
    std::string error;
    std::error_code ec;
    // The error_code form does not throw. A name that does not exist is simply no folder here, and
    // falls through to ReadFileList, which reports why it cannot be read.
    if (line.listFile != "-" && fs::is_directory(line.listFile, ec)) {
      // A plan's folder: only this task's part is read.
      if (options->shard.count == 0) {
        return refuse(usage,
                      line.listFile + " is a plan's folder: give --shard K/N for its part K");
      }
      // The plan was split over its list alone, so a further input belongs to no part, and each
      // task of the array given it would work on the same file.
      if (!options->inputs.empty()) {
        return refuse(usage, "a plan's part takes no other inputs: plan them with the list");
      }
      // ReadPlanPart needs 1 <= index <= count, which is why it is reached only after ParseShard
      // has accepted the text and the count is known not to be 0.
      if (!ReadPlanPart(line.listFile, options->shard, &options->listed, &error)) {
        return refuse(usage, error);
      }
      options->shardPlanned = true;  // an empty part is no error, as with --shard
      return true;
    }
    if (!ReadFileList(line.listFile, line.nulList, &options->listed, &error)) {
      return refuse(usage, error);
    }
    // An empty list is refused only when nothing else was named; together with positional inputs
    // it adds nothing and the run goes on.
    if (options->listed.empty() && options->inputs.empty()) {
      return refuse(usage, line.listFile + ": the list names no files");
    }
  } else if (line.nulList) {
    return refuse(usage, "-0 describes the --files-from list; give one");
  }
  return checkHasInputs(*options, usage);
}

// --mode and --shift into the batch's values.
bool resolveMode(const CommandLine& line, BatchOptions* options, std::string* usage) {
  // The option's check has let only "rule" and "realign" through, so the other branch means "rule"
  // and not an unknown name.
  options->mode = line.mode == "realign" ? FilterMode::kRealign : FilterMode::kRule;
  if (!line.shift.empty()) {
    if (options->mode != FilterMode::kRealign) return refuse(usage, "--shift needs --mode realign");
    std::string why;
    if (!pipeline::ParseShift(line.shift, &options->shift, &why)) return refuse(usage, why);
    // A flag of its own, because a shift of zero is a valid request and must differ from no
    // --shift, where the page's shift is estimated.
    options->shiftGiven = true;
  }
  return true;
}

// The report's name and -o's against the rest of the command line.
bool checkOutputNames(const BatchOptions& options, std::string* usage) {
  // With an error_code, a look-up that fails counts as "does not exist" and throws nothing; the
  // report's name is then not refused here.
  std::error_code ec;
  const std::string& report = options.reportPath;
  if (!report.empty() && report != "-" && !options.overwrite &&
      std::filesystem::exists(report, ec)) {
    // Said before the work, not after it: a rerun names its own report.
    return refuse(usage, report + ": exists; use --overwrite to replace it, or another name");
  }
  // Only a name that tells a format can contradict --format: out.png with --format tiff is
  // refused, while a name with an unknown extension is accepted, since --format then settles it
  // alone.
  if (!options.output.empty() && options.format) {
    codecs::FileFormat named;
    if (codecs::FormatFromExtension(options.output, &named) && named != *options.format) {
      return refuse(usage, "'" + options.output + "' is named as " + codecs::FormatName(named) +
                               " but --format asks for " + codecs::FormatName(*options.format) +
                               "; make the name and the format agree");
    }
  }
  if (report == "-" && IsStandardStream(options.output)) {
    return refuse(usage, "-o - and --report - would both write standard output");
  }
  return true;
}

// The batch's options that the command line gives as text (--format,
// --compression, --shard, the --files-from list, --mode, --shift) into
// their values, and the checks between options that need no folder
// listing; false with the first usage message.
bool resolveBatchOptions(const CommandLine& line, BatchOptions* options, std::string* usage) {
  *options = line.batch;
  // The order matters. The checks at the end read the format, the listed names and the shard that
  // the earlier steps fill in, and && stops at the first failure, so `usage` holds that step's
  // message.
  return resolveWriteOptions(line, options, usage) && resolveInputs(line, options, usage) &&
         resolveMode(line, options, usage) && checkOutputNames(*options, usage) &&
         CheckBatchOptions(*options, usage);
}

// The batch's options with all their checks, and which write options were
// given.
bool takeBatch(const CommandLine& line, const CommandLineParts& parts, Options* options,
               std::string* usage) {
  options->shardText = line.shardText;
  options->memoryMb = line.memoryMb;
  // An explicit "--compression keep" counts as not given: it asks for nothing, so it should
  // neither be refused for a batch without TIFF output nor count as a request for new bytes.
  options->compressionGiven = parts.compression->count() > 0 && line.compression != "keep";
  // count() tells what was typed, even where the value equals the default.
  options->qualityGiven = parts.quality->count() > 0;
  options->pngLevelGiven = parts.pngLevel->count() > 0;
  options->subsamplingGiven = parts.subsampling->count() > 0;
  if (!resolveBatchOptions(line, &options->batch, usage)) return false;
  // Verifying is a narrower way of skipping, so the general flag is switched on with it. The user
  // need not give both options.
  if (!options->batch.verifyReports.empty()) options->batch.skipExisting = true;
  return true;
}

// The parsed command line into `options`, with the checks of the command
// that it gives.
bool takeCommandLine(const CommandLine& line, const CommandLineParts& parts, Options* options,
                     std::string* usage) {
  // Set before the branches, so that jobs and verbosity are there for each command, including
  // those that return at once.
  options->jobs = line.jobs;
  options->verbosity = line.quiet     ? Verbosity::kQuiet
                       : line.verbose ? Verbosity::kVerbose
                                      : Verbosity::kNormal;
  // Everything after `run` belongs to the script, so there is nothing to check: the arguments are
  // passed on as CLI11 left them.
  if (parts.run->parsed()) {
    options->command = Command::kRun;
    options->scriptArgs = parts.run->remaining();
    return true;
  }
  if (parts.info->parsed()) {
    options->command = Command::kInfo;
    if (line.infoFiles.empty()) return refuse(usage, "info needs the files or folders to describe");
    // A second look at standard input would find it already drained by the first.
    if (std::count_if(line.infoFiles.begin(), line.infoFiles.end(),
                      [](const std::string& f) { return IsStandardStream(f); }) > 1) {
      return refuse(usage, "standard input (-) can be read only once");
    }
    options->infoFiles = line.infoFiles;
    options->estimate = line.estimate;
    options->infoRecursive = line.infoRecursive;
    return true;
  }
  if (parts.merge->parsed()) {
    options->command = Command::kReportMerge;
    if (line.merge.reports.empty()) {
      return refuse(usage, "report merge needs the --report files of the runs to add up");
    }
    options->merge = line.merge;
    return true;
  }
  // Only a copy: what is required and the range of the parts were enforced while parsing.
  if (parts.plan->parsed()) {
    options->command = Command::kPlan;
    options->plan = line.plan;
    return true;
  }
  // Reads line.merge like the merge branch; options->command is what tells the two apart later.
  if (parts.status->parsed()) {
    options->command = Command::kReportStatus;
    if (line.merge.reports.empty()) {
      return refuse(usage, "report status needs the --report files of the runs");
    }
    options->merge = line.merge;
    return true;
  }
  if (parts.sample->parsed()) {
    options->command = Command::kSample;
    return takeSample(line, &options->sample, usage);
  }
  // No subcommand was parsed, so the main options describe a batch. Its checks come last and are
  // the only ones that need `parts` for more than parsed().
  options->command = Command::kBatch;
  return takeBatch(line, parts, options, usage);
}

// Where the outputs go, and that --in-place keeps each format. (-o, -d and
// --in-place exclude each other, and --skip-existing excludes --overwrite
// and --in-place, in the command line's definition.)
bool checkOutputTarget(const BatchOptions& options, std::string* usage) {
  // One --format for the batch could not agree with files of several formats, and a replaced file
  // keeps its name, whose extension would then no longer fit.
  if (options.inPlace && options.format) {
    return refuse(usage, "--in-place keeps each file's format; it takes no --format");
  }
  if (!options.inPlace && options.output.empty() && options.outputDir.empty()) {
    return refuse(usage, "no output given: use -o FILE, -d FOLDER or --in-place");
  }
  return true;
}

// Whether the inputs are one file (or standard input), not several or a
// folder.
bool isSingleFile(const BatchOptions& options) {
  std::error_code ec;
  // Keeps the next line from reading listed[0] of an empty list, as with an empty part of a plan.
  if (options.inputs.empty() && options.listed.empty()) return false;
  const std::string& only = options.inputs.empty() ? options.listed[0] : options.inputs[0];
  // The count is tested first, so for several inputs no look at the file system is made. A name
  // that does not exist is no folder and passes as a single file here; that it cannot be opened
  // comes out later.
  return options.inputs.size() + options.listed.size() == 1 &&
         (IsStandardStream(only) || !fs::is_directory(only, ec));
}

// Standard input is read once, into -o; standard output takes the format
// of its one input unless --format names another, and never takes the
// mask.
bool checkStandardStreams(const BatchOptions& options, std::string* usage) {
  const bool toFile = !options.output.empty();
  // Only names given on the command line are counted, not those of a --files-from list.
  const auto stdinCount = std::count_if(options.inputs.begin(), options.inputs.end(),
                                        [](const std::string& i) { return IsStandardStream(i); });
  if (stdinCount > 1) return refuse(usage, "standard input (-) can be read only once");
  // Standard input has no name to keep in an output folder and no file to replace, so -o is the
  // one target that fits it.
  if (stdinCount == 1 && !toFile) {
    return refuse(usage, "standard input (-) needs -o FILE, or -o - for standard output");
  }
  // Standard output has no extension to tell a format. With a single input file its format can be
  // used; with a folder or several inputs there is no one format to take.
  if (toFile && IsStandardStream(options.output) && !options.format && !isSingleFile(options)) {
    return refuse(usage, "-o - writes standard output: name its format with --format");
  }
  if (IsStandardStream(options.maskPath)) {
    return refuse(usage, "--mask takes a file name, not standard output");
  }
  return true;
}

// The mask is a bilevel page: its name's format must hold one bit for bit
// (not JPEG), and a name that tells the kind of page (PNM's .ppm colour,
// .pgm gray) must tell bilevel. Refused with the names that work.
bool checkMaskName(const std::string& path, FileFormat format, std::string* usage) {
  const codecs::FormatDescriptor* row = codecs::FindFormat(format);
  // A format without a row has no known limits to test, so it is not refused here.
  if (row == nullptr) return true;
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto& kinds = row->kindExtensions;
  std::string why;
  // Two reasons to refuse, each with its own wording in `why`. The second fires only when the
  // extension is the format's colour or gray one: mask.ppm is told that it holds colour pages,
  // while mask.pbm passes, as does an extension tied to no kind.
  if (!row->holds.bilevel) {
    why = std::string(row->name) + " cannot hold it without loss";
  } else if (kinds.bilevel != nullptr && ext != kinds.bilevel &&
             (ext == kinds.colour || ext == kinds.gray)) {
    why = "a " + ext + " file holds " + (ext == kinds.colour ? "colour" : "gray") + " pages";
  } else {
    return true;
  }
  // The suggestions come from the format table: each format that holds bilevel pages gives its
  // bilevel extension, if it has one, and then its default one.
  std::vector<std::string> names;
  for (const codecs::FormatDescriptor& r : codecs::Formats()) {
    if (!r.holds.bilevel) continue;
    if (r.kindExtensions.bilevel != nullptr) names.push_back(r.kindExtensions.bilevel);
    names.push_back(r.DefaultExtension());
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Joins the names as prose: before the last comes " or ", before the others a comma, so three
    // names read "a, b or c" and two read "a or b".
    list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  }
  return refuse(
      usage, "--mask '" + path + "': the mask is a bilevel page, and " + why + "; name it " + list);
}

// -o and --mask take exactly one input file, and the mask's name tells its
// format.
bool checkSingleInput(const BatchOptions& options, std::string* usage) {
  // Looked up once for both options, as isSingleFile may have to ask the file system.
  const bool singleFile = isSingleFile(options);
  if (!options.output.empty() && !singleFile) {
    return refuse(usage,
                  "-o takes exactly one input file; use -d FOLDER for several files or a folder");
  }
  if (!options.maskPath.empty()) {
    FileFormat maskFormat;
    if (!singleFile) return refuse(usage, "--mask takes exactly one input file");
    // Only that the name tells some format is settled here. Whether that format suits a mask is
    // checked in CheckPlannedFiles, after the clashes with other files.
    if (!FormatFromExtension(options.maskPath, &maskFormat)) {
      return refuse(usage, "cannot tell the mask's format from its name '" + options.maskPath +
                               "' (.tif, .png, .pbm ...)");
    }
  }
  return true;
}

// -o's file: its format comes from --format or its name, and it is no
// folder.
bool checkOutputFile(const BatchOptions& options, std::string* usage) {
  if (options.output.empty()) return true;
  FileFormat named;
  // The name has to tell the format only when nothing else does: --format overrides the need, and
  // for standard output checkStandardStreams has already dealt with it.
  if (!options.format && !IsStandardStream(options.output) &&
      !FormatFromExtension(options.output, &named)) {
    return refuse(usage, "cannot tell the output format from the name '" + options.output +
                             "'; add --format");
  }
  std::error_code ec;
  if (!IsStandardStream(options.output) && fs::is_directory(options.output, ec)) {
    return refuse(usage, "'" + options.output + "' is a folder; use -d to write into a folder");
  }
  return true;
}

// The files a run writes besides the outputs (the mask, the report), each
// distinct from every input, every output and each other. Returns false
// with a usage message naming the clash.
bool checkSideFiles(const BatchOptions& options, const std::vector<FileJob>& jobs,
                    std::string* usage) {
  struct Side {
    const char* option;
    std::string path;
  };
  std::vector<Side> sides;
  if (!options.maskPath.empty()) sides.push_back({"--mask", options.maskPath});
  // A report on standard output is no file, so it can neither clash with one nor replace one.
  if (!options.reportPath.empty() && options.reportPath != "-") {
    sides.push_back({"--report", options.reportPath});
  }
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const Side& side = sides[i];
    // Starting at i + 1 compares each pair once and never a file with itself.
    for (std::size_t j = i + 1; j < sides.size(); ++j) {
      if (SameIdentity(side.path, sides[j].path)) {
        *usage = std::string(side.option) + " and " + sides[j].option + " name the same file '" +
                 side.path + "'";
        return false;
      }
    }
    // Looked at once, then compared with every job without a look of its own.
    const KnownName known(side.path);
    // The inputs' identities were looked up when the plan was made, and passing inputId saves a
    // second stat for each job. That counts in a batch of millions.
    for (const FileJob& job : jobs) {
      if (!IsStandardStream(job.input) && known.Names(job.input, job.inputId)) {
        *usage =
            std::string(side.option) + " '" + side.path + "' is an input; it would be replaced";
        return false;
      }
      // Jobs with no output name or with standard output have no file to compare. Outputs carry no
      // stored identity, so KnownName works from the name.
      if (!job.output.empty() && !IsStandardStream(job.output) && known.Names(job.output)) {
        *usage =
            std::string(side.option) + " '" + side.path + "' is also the output of " + job.input;
        return false;
      }
    }
    std::error_code ec;
    // symlink_status looks at the name itself, so a link that leads nowhere also counts as
    // existing. The test follows the clash tests on purpose in its effect: a mask named like an
    // input exists too, and would otherwise be answered with the advice to use --overwrite.
    if (!options.overwrite && fs::exists(fs::symlink_status(side.path, ec))) {
      *usage = "'" + side.path + "' (" + side.option + ") exists; use --overwrite to replace it";
      return false;
    }
  }
  return true;
}

// The result for help and version, where app.exit() has already printed the text: the run does not
// go on, it is no usage error, and the status is CLI11's.
ParseResult ended(int status) { return {false, false, status, {}}; }

// The result for a command line that cannot be used. Nothing is printed here; the message travels
// in the result with the usage status.
ParseResult refused(std::string usage) { return {false, true, kUsageStatus, std::move(usage)}; }

}  // namespace

// Defines the options, lets CLI11 parse into a CommandLine, then has takeCommandLine turn its
// texts into values and check them. CLI11's own refusals and those of the checks come back in the
// same form. When the result is a refusal, `options` may be partly filled and should not be used.
ParseResult ParseCommandLine(int argc, const char* const* argv, Options* options) {
  CLI::App app("defringe " FR_VERSION ": removes colour fringes from scanned documents (" +
                   codecs::ListFormats(true, ", ", ", ") + ").",
               "defringe");
  CommandLine line;
  // Binds the options to `line`, so it must follow its declaration and precede parse(). The
  // returned pointers lead into `app`, which lives to the end of this function.
  const CommandLineParts parts = defineCommandLine(app, &line);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // The help and version exceptions derive from ParseError, so their handlers must stand before
    // its own, or a request for help would come back as a usage error. exit() prints the text and
    // returns the status.
    return ended(app.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    return ended(app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    return ended(app.exit(e));
  } catch (const CLI::ParseError& e) {
    // Uses the message alone and does not call app.exit(), which would print CLI11's own form of
    // the error.
    return refused(e.what());
  }
  std::string usage;
  // Reached only when the syntax and the single-option ranges hold; what is left are the rules
  // between options.
  if (!takeCommandLine(line, parts, options, &usage)) return refused(usage);
  return {true, false, 0, {}};
}

// The checks that need the options and a look at single names, but no listing of folders. They run
// from the general to the particular: inputs, then a target, then streams, single-input options
// and the output's name, and the first refusal is the one reported.
bool CheckBatchOptions(const BatchOptions& options, std::string* usage) {
  return checkHasInputs(options, usage) && checkOutputTarget(options, usage) &&
         checkStandardStreams(options, usage) && checkSingleInput(options, usage) &&
         checkOutputFile(options, usage);
}

bool CheckPlannedFiles(const BatchOptions& options, const std::vector<FileJob>& jobs,
                       std::string* usage) {
  // An unsharded batch with no jobs means that the folders held no images. In a sharded one a part
  // may well be empty, and that task should end without an error.
  if (jobs.empty() && options.shard.count == 0) return refuse(usage, "no image files to process");
  // A mask that would clash with another file is refused for that first.
  FileFormat maskFormat;
  // checkMaskName runs only when there is a mask whose name tells a format, since only then is
  // maskFormat set.
  return checkSideFiles(options, jobs, usage) &&
         (options.maskPath.empty() || !FormatFromExtension(options.maskPath, &maskFormat) ||
          checkMaskName(options.maskPath, maskFormat, usage));
}

std::string UnusedOption(const Options& options, const std::vector<FileJob>& plan) {
  // Whether an option fits the outputs is a matter of the whole batch: a
  // part of a sharded batch (perhaps empty) does not refuse what the other
  // tasks of its array accept.
  if (options.batch.shard.count != 0) return {};
  // The "given" flags come from takeBatch, so defaults are never reported. JPEG in TIFF is
  // recognised by the parsed compression code, not by the name typed.
  return unusedOption(plan, options.compressionGiven, options.qualityGiven, options.pngLevelGiven,
                      options.batch.write.tiffCompression == codecs::kTiffJpeg,
                      options.subsamplingGiven);
}

// Prints to standard error, so that an image or report on standard output is not mixed with it,
// and returns the status so that a caller can print and leave in one statement.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "defringe: %s\nRun 'defringe --help' for the options.\n", message.c_str());
  return kUsageStatus;
}

}  // namespace fr::cli
