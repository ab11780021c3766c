// BatchPlan.cpp: from input names and output options to one job per file.
#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "cli/Batch.h"
#include "cli/FileIdentity.h"
#include "cli/FileList.h"
#include "cli/Options.h"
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
  FileId id = {};       // the input, once looked at
};

bool isImageName(const fs::path& path) {
  FileFormat format;
  return FormatFromExtension(path.filename().string(), &format);
}

// How a folder is walked.
struct Walk {
  bool recursive = false;
  bool followLinks = false;
  fs::path skip;                 // the output folder, never walked; empty: none
  std::size_t linksSkipped = 0;  // links not followed, of files and folders it would take
};

bool isHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.empty() || name[0] == '.';
}

// The image files of a folder, sorted by name; hidden files (our own
// temporary files among them) and other files are skipped, and so are
// symbolic links unless the walk follows them: a link planted in a tree
// must not lead an --in-place run to a file outside it. A walk that
// follows links enters each folder once, so that a loop of links ends.
bool listFolder(const fs::path& folder, Walk* walk, std::vector<Found>* found, std::string* error) {
  std::error_code ec;
  std::vector<Found> here;
  auto consider = [&](const fs::directory_entry& entry) {
    if (isHidden(entry.path())) return;
    std::error_code typeError;
    if (!walk->followLinks && entry.is_symlink(typeError)) {
      const bool linkedFolder = walk->recursive && entry.is_directory(typeError);
      if (linkedFolder || (entry.is_regular_file(typeError) && isImageName(entry.path()))) {
        ++walk->linksSkipped;
      }
      return;
    }
    if (!entry.is_regular_file(typeError) || !isImageName(entry.path())) return;
    here.push_back({entry.path().string(), entry.path().lexically_relative(folder).string(), ""});
  };
  if (walk->recursive) {
    std::set<fs::path> entered;
    if (walk->followLinks) entered.insert(fs::canonical(folder, ec));
    const fs::directory_options follow = walk->followLinks
                                             ? fs::directory_options::follow_directory_symlink
                                             : fs::directory_options::none;
    fs::recursive_directory_iterator it(folder, follow, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code typeError;
      if (it->is_directory(typeError) &&
          (isHidden(it->path()) || (!walk->skip.empty() && SameFile(it->path(), walk->skip)) ||
           (walk->followLinks && !entered.insert(fs::canonical(it->path(), typeError)).second))) {
        it.disable_recursion_pending();  // hidden folders, the output folder, folders seen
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

// An output must not be another job's input: it would be replaced while
// that job reads it, or before. Only an output that exists can be one, and
// it is one when it has an input's device and inode (links, hard links and
// other spellings alike); the inputs are looked at only when some output
// exists, and each at most once.
void refuseOutputsThatAreInputs(std::vector<FileJob>* jobs) {
  std::vector<std::pair<FileJob*, FileId>> existing;
  for (FileJob& job : *jobs) {
    if (!job.refusal.empty() || IsStandardStream(job.output)) continue;
    const FileId output = IdentityOf(job.output);
    if (output.exists) existing.emplace_back(&job, output);
  }
  if (existing.empty()) return;
  std::map<std::pair<std::uint64_t, std::uint64_t>, const FileJob*> inputs;
  for (FileJob& job : *jobs) {
    if (IsStandardStream(job.input)) continue;
    if (!job.inputId.known) job.inputId = IdentityOf(job.input);
    if (job.inputId.exists) {
      inputs.emplace(std::make_pair(job.inputId.device, job.inputId.inode), &job);
    }
  }
  for (auto& [job, output] : existing) {
    const auto it = inputs.find({output.device, output.inode});
    if (it != inputs.end() && it->second != job) {
      job->refusal = "is also the input " + it->second->input + "; " + job->input + " skipped";
      job->refusalSubject = job->output.string();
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

// The key of a found input for the split (Shard.h): the path that its
// output mirrors, below the output folder, whatever -d and --format say.
std::string shardKey(const Found& f) {
  if (!f.refusal.empty()) return f.path;
  if (!f.listed) return ShardKey(f.relative);
  fs::path relative;
  std::string unused;
  return MirroredPath(f.path, &relative, &unused) ? ShardKey(relative) : f.path;
}

// Keeps the inputs of part `options.shard` (see Shard.h): each weighs its
// file's size, and inputs that would write one output stay in one part.
void keepShard(ShardSpec shard, std::vector<Found>* found) {
  std::vector<ShardItem> items;
  items.reserve(found->size());
  for (Found& f : *found) {
    f.id = IdentityOf(f.path);
    items.push_back({shardKey(f), f.id.size});
  }
  std::vector<Found> kept;
  for (const std::size_t i : ShardMembers(items, shard)) {
    kept.push_back(std::move((*found)[i]));
  }
  found->swap(kept);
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
    Walk walk;
    walk.recursive = options.recursive;
    walk.followLinks = options.followLinks;
    if (toFolder) walk.skip = options.outputDir;
    if (!listFolder(input, &walk, &found, &error)) {
      found.push_back({input, {}, error});
      continue;
    }
    if (walk.linksSkipped != 0) {
      console.Warning(input + ": " + std::to_string(walk.linksSkipped) +
                      (walk.linksSkipped == 1 ? " symbolic link" : " symbolic links") +
                      " not followed (--follow-links follows them)");
    }
    if (found.size() == before) {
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
  if (options.shard.count != 0 && !options.shardPlanned) keepShard(options.shard, &found);
  for (Found& f : found) {
    if (!f.listed || !f.refusal.empty()) continue;
    if (!f.id.known) f.id = IdentityOf(f.path);
    if (f.id.folder) f.refusal = "is a folder; a list names files";
  }
  return found;
}

// The job of one input: its output name and format as the options say, or
// the input's refusal.
FileJob jobFor(const BatchOptions& options, const Found& f) {
  FileJob job;
  job.input = f.path;
  job.inputId = f.id;
  if (!f.refusal.empty()) {
    job.refusal = f.refusal;
    job.refusalSubject = f.path;
    return job;
  }
  job.mask = options.maskPath;
  job.output = plannedOutput(options, f);
  // Without --format, the output's name tells (for -o, checked to).
  job.format = options.format;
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
  std::map<std::string, std::string> claimed;  // output -> the input that writes it
  for (const Found& f : expandInputs(options, console)) {
    FileJob job = jobFor(options, f);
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
  refuseOutputsThatAreInputs(jobs);
  return CheckPlannedFiles(options, *jobs, usage);
}

}  // namespace fr::cli
