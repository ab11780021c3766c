// BatchPlan.cpp: from input names and output options to one job per file.
#include <algorithm>
#include <map>
#include <system_error>

#include "cli/Batch.h"
#include "cli/FileList.h"
#include "cli/Streams.h"

namespace fr::cli {
namespace fs = std::filesystem;
using codecs::FileFormat;

namespace {

// An input found in a folder or a list, with the path that its output
// takes below -d; a refusal instead when it cannot be planned.
struct Found {
  std::string path;
  std::string relative;  // a string: a path's parsed parts cost more than its text
  std::string refusal;
  bool listed = false;  // from --files-from: not yet looked at on disk
};

bool isImageName(const fs::path& path) {
  FileFormat format;
  return FormatFromExtension(path.filename().string(), &format);
}

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// The image files of a folder, sorted by name; hidden files (our own
// temporary files among them) and other files are skipped.
bool listFolder(const fs::path& folder, bool recursive, const fs::path& skip,
                std::vector<Found>* found, std::string* error) {
  std::error_code ec;
  std::vector<Found> here;
  auto consider = [&](const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') return;
    std::error_code typeError;
    if (!entry.is_regular_file(typeError) || !isImageName(entry.path())) return;
    here.push_back({entry.path().string(), entry.path().lexically_relative(folder).string(), ""});
  };
  if (recursive) {
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code typeError;
      if (it->is_directory(typeError) &&
          ((!name.empty() && name[0] == '.') || (!skip.empty() && sameFile(it->path(), skip)))) {
        it.disable_recursion_pending();  // hidden folders and the output folder
        continue;
      }
      consider(*it);
    }
  } else {
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) consider(*it);
  }
  if (ec) {
    *error = "cannot list the folder: " + ec.message();
    return false;
  }
  std::sort(here.begin(), here.end(),
            [](const Found& a, const Found& b) { return a.path < b.path; });
  found->insert(found->end(), here.begin(), here.end());
  return true;
}

// A name as the file system resolves it: absolute, with the links of the
// part that exists followed, and "." and ".." taken out. Two names of one
// file that does not exist yet agree on this.
std::string resolvedName(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  return (ec ? absolute : resolved).lexically_normal().string();
}

// One file under two names: the same device and inode when both exist
// (hard links, links, other spellings), else the same resolved name.
bool sameIdentity(const fs::path& a, const fs::path& b) {
  return sameFile(a, b) || resolvedName(a) == resolvedName(b);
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
  if (!options.reportPath.empty() && options.reportPath != "-") {
    sides.push_back({"--report", options.reportPath});
  }
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const Side& side = sides[i];
    for (std::size_t j = i + 1; j < sides.size(); ++j) {
      if (sameIdentity(side.path, sides[j].path)) {
        *usage = std::string(side.option) + " and " + sides[j].option + " name the same file '" +
                 side.path + "'";
        return false;
      }
    }
    for (const FileJob& job : jobs) {
      if (!IsStandardStream(job.input) && sameIdentity(side.path, job.input)) {
        *usage =
            std::string(side.option) + " '" + side.path + "' is an input; it would be replaced";
        return false;
      }
      if (!job.output.empty() && !IsStandardStream(job.output) &&
          sameIdentity(side.path, job.output)) {
        *usage =
            std::string(side.option) + " '" + side.path + "' is also the output of " + job.input;
        return false;
      }
    }
    std::error_code ec;
    if (!options.overwrite && fs::exists(fs::symlink_status(side.path, ec))) {
      *usage = "'" + side.path + "' (" + side.option + ") exists; use --overwrite to replace it";
      return false;
    }
  }
  return true;
}

// An output must not be another job's input: it would be replaced while
// that job reads it, or before. Only an output that exists can be one.
void refuseOutputsThatAreInputs(std::vector<FileJob>* jobs) {
  std::map<std::string, const FileJob*> inputs;
  for (const FileJob& job : *jobs) {
    if (!IsStandardStream(job.input)) inputs.emplace(resolvedName(job.input), &job);
  }
  for (FileJob& job : *jobs) {
    std::error_code ec;
    if (!job.refusal.empty() || IsStandardStream(job.output) || !fs::exists(job.output, ec)) {
      continue;
    }
    const FileJob* other = nullptr;
    const auto it = inputs.find(resolvedName(job.output));
    if (it != inputs.end()) other = it->second;
    if (other == nullptr && fs::hard_link_count(job.output, ec) > 1) {
      for (const FileJob& candidate : *jobs) {
        if (!IsStandardStream(candidate.input) && sameFile(candidate.input, job.output)) {
          other = &candidate;
        }
      }
    }
    if (other != nullptr && other != &job) {
      job.refusal = "is also the input " + other->input + "; " + job.input + " skipped";
      job.refusalSubject = job.output.string();
    }
  }
}

fs::path withExtension(fs::path path, FileFormat format) {
  FileFormat current;
  if (FormatFromExtension(path.filename().string(), &current) && current == format) return path;
  path.replace_extension(codecs::DefaultExtension(format));
  return path;
}

// Where a found input's output goes (refusals aside).
fs::path plannedOutput(const BatchOptions& options, const Found& f) {
  if (options.inPlace) return f.path;
  if (!options.output.empty()) return options.output;
  fs::path output = fs::path(options.outputDir) / f.relative;
  return options.format ? withExtension(output, *options.format) : output;
}

// Keeps the inputs of part `options.shard` (see Shard.h): each weighs its
// file's size, and inputs that would write one output stay in one part.
void keepShard(const BatchOptions& options, std::vector<Found>* found) {
  std::vector<ShardItem> items;
  items.reserve(found->size());
  for (const Found& f : *found) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(f.path, ec);
    const fs::path key = f.refusal.empty() ? plannedOutput(options, f) : fs::path(f.path);
    items.push_back({key.lexically_normal().string(), ec ? 0 : size});
  }
  std::vector<Found> kept;
  for (const std::size_t i : ShardMembers(items, options.shard)) {
    kept.push_back(std::move((*found)[i]));
  }
  found->swap(kept);
}

// The checks of the output options and of standard input that need no
// folder listing: false with the usage message when the command line
// cannot work. Sets *fileFormat to
// the format of -o's file (from --format or its name).
bool checkOutputOptions(const BatchOptions& options, std::optional<FileFormat>* fileFormat,
                        std::string* usage) {
  const bool toFile = !options.output.empty();
  const bool toFolder = !options.outputDir.empty();
  if (toFile && toFolder) {
    *usage = "-o and -d exclude each other";
    return false;
  }
  if (options.inPlace && (toFile || toFolder)) {
    *usage = "--in-place writes over the inputs; it takes no -o or -d";
    return false;
  }
  if (options.inPlace && options.format) {
    *usage = "--in-place keeps each file's format; it takes no --format";
    return false;
  }
  if (options.skipExisting && (options.overwrite || options.inPlace)) {
    *usage = options.inPlace ? "--in-place always finds its output; it takes no --skip-existing"
                             : "--skip-existing and --overwrite exclude each other";
    return false;
  }
  if (!options.inPlace && !toFile && !toFolder) {
    *usage = "no output given: use -o FILE, -d FOLDER or --in-place";
    return false;
  }
  const auto stdinCount = std::count_if(options.inputs.begin(), options.inputs.end(),
                                        [](const std::string& i) { return IsStandardStream(i); });
  if (stdinCount > 1) {
    *usage = "standard input (-) can be read only once";
    return false;
  }
  if (stdinCount == 1 && !toFile) {
    *usage = "standard input (-) needs -o FILE, or -o - for standard output";
    return false;
  }
  const bool toStdout = toFile && IsStandardStream(options.output);
  if (toStdout && !options.format) {
    *usage = "-o - writes standard output: name its format with --format";
    return false;
  }
  if (IsStandardStream(options.maskPath)) {
    *usage = "--mask takes a file name, not standard output";
    return false;
  }
  std::error_code ec;
  const std::string& only = options.inputs.empty() ? options.listed[0] : options.inputs[0];
  const bool singleFile = options.inputs.size() + options.listed.size() == 1 &&
                          (IsStandardStream(only) || !fs::is_directory(only, ec));
  if (toFile && !singleFile) {
    *usage = "-o takes exactly one input file; use -d FOLDER for several files or a folder";
    return false;
  }
  if (!options.maskPath.empty()) {
    FileFormat maskFormat;
    if (!singleFile) {
      *usage = "--mask takes exactly one input file";
      return false;
    }
    if (!FormatFromExtension(options.maskPath, &maskFormat)) {
      *usage = "cannot tell the mask's format from its name '" + options.maskPath +
               "' (.tif, .png, .pbm ...)";
      return false;
    }
  }
  *fileFormat = options.format;
  if (toFile && !*fileFormat) {
    FileFormat f;
    if (!FormatFromExtension(options.output, &f)) {
      *usage = "cannot tell the output format from the name '" + options.output + "'; add --format";
      return false;
    }
    *fileFormat = f;
  }
  if (toFile && !toStdout && fs::is_directory(options.output, ec)) {
    *usage = "'" + options.output + "' is a folder; use -d to write into a folder";
    return false;
  }
  return true;
}

// The input files: the names given, folders expanded, then the listed
// names, and of a sharded batch only its part. A folder that cannot be
// listed, or a listed name that cannot be taken, comes back with its
// refusal; an empty folder is a warning.
std::vector<Found> expandInputs(const BatchOptions& options, Console& console) {
  const bool toFolder = !options.outputDir.empty();
  std::error_code ec;
  std::vector<Found> found;
  for (const std::string& input : options.inputs) {
    if (IsStandardStream(input) || !fs::is_directory(input, ec)) {
      found.push_back({input, fs::path(input).filename().string(), ""});
      continue;
    }
    std::string error;
    const std::size_t before = found.size();
    if (!listFolder(input, options.recursive, toFolder ? fs::path(options.outputDir) : fs::path(),
                    &found, &error)) {
      found.push_back({input, {}, error});
    } else if (found.size() == before) {
      console.Warning(input + ": no image files in this folder" +
                      (options.recursive ? "" : " (use -r for its sub-folders)"));
    }
  }
  found.reserve(found.size() + options.listed.size());
  for (const std::string& name : options.listed) {
    Found f{name, fs::path(name).filename().string(), "", true};
    fs::path relative;
    if (toFolder && MirroredPath(name, &relative, &f.refusal)) f.relative = relative.string();
    found.push_back(std::move(f));
  }
  // A part of a sharded batch is chosen before any job is made, so that a
  // task of a large array holds and looks at only its own files.
  if (options.shard.count != 0) keepShard(options, &found);
  for (Found& f : found) {
    if (f.listed && f.refusal.empty() && fs::is_directory(f.path, ec)) {
      f.refusal = "is a folder; a list names files";
    }
  }
  return found;
}

// The job of one input: its output name and format as the options say, or
// the input's refusal.
FileJob jobFor(const BatchOptions& options, const Found& f,
               const std::optional<FileFormat>& fileFormat) {
  FileJob job;
  job.input = f.path;
  if (!f.refusal.empty()) {
    job.refusal = f.refusal;
    job.refusalSubject = f.path;
    return job;
  }
  job.mask = options.maskPath;
  job.output = plannedOutput(options, f);
  job.format = !options.output.empty() ? fileFormat : options.format;
  if (!job.format) {
    FileFormat byName;
    if (FormatFromExtension(job.output.filename().string(), &byName)) job.format = byName;
  }
  return job;
}

}  // namespace

bool PlanBatch(const BatchOptions& options, std::vector<FileJob>* jobs, std::string* usage,
               Console& console) {
  jobs->clear();
  if (options.inputs.empty() && options.listed.empty()) {
    *usage = "no input files";
    return false;
  }
  std::optional<FileFormat> fileFormat;
  if (!checkOutputOptions(options, &fileFormat, usage)) return false;

  std::map<std::string, std::string> claimed;  // output -> the input that writes it
  for (const Found& f : expandInputs(options, console)) {
    FileJob job = jobFor(options, f, fileFormat);
    if (job.refusal.empty()) {
      const std::string key = job.output.lexically_normal().string();
      const auto [it, fresh] = claimed.emplace(key, f.path);
      if (!fresh) {
        job.refusal = "is also the output of " + it->second + "; " + f.path + " skipped";
        job.refusalSubject = job.output.string();
      }
    }
    jobs->push_back(job);
  }
  if (jobs->empty() && options.shard.count == 0) {
    *usage = "no image files to process";
    return false;
  }
  refuseOutputsThatAreInputs(jobs);
  return checkSideFiles(options, *jobs, usage);
}

}  // namespace fr::cli
