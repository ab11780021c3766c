// FileList.h: input names read from a list (--files-from), and the paths
// below an output folder that mirror them.
//
// An archive's inputs are too many for a command line: a list names them,
// one a line or NUL-separated (for names that hold line breaks), as `find
// -print0` writes them. With -d, each listed file keeps its folders below
// the output folder, so that pages of different volumes with the same name
// stay apart.
//
// Thread safety: pure functions, except that ReadFileList reads the file.
#ifndef FR_CLI_FILELIST_H
#define FR_CLI_FILELIST_H

#include <filesystem>
#include <istream>
#include <string>
#include <vector>

#include "cli/Shard.h"

namespace fr::cli {

// Reads the names of `path` ("-": standard input) into `names`: one a line,
// or separated by NUL characters when `nul`. Empty names are skipped; with
// lines, a carriage return before the line break is dropped (lists written
// on Windows). False with a reason when the list cannot be read.
bool ReadFileList(const std::string& path, bool nul, std::vector<std::string>* names,
                  std::string* error);
void ReadFileList(std::istream& in, bool nul, std::vector<std::string>* names);

// The path below an output folder that mirrors the listed name `input`:
// the name made lexically normal, with a leading root taken away (as
// archivers store absolute names), so that the output stays inside the
// folder. False with a reason for a name that climbs out with ".." or names
// no file (".", a trailing "/").
bool MirroredPath(const std::string& input, std::filesystem::path* relative, std::string* reason);

// The names of part `spec.index` of the plan in `folder` (defringe plan,
// Commands.h), in the form its plan.json says. False with a reason when the
// folder holds no complete plan, when the plan has another number of parts
// than `spec.count` (a task of another array), or when the part cannot be
// read. REQUIRES: 1 <= spec.index <= spec.count.
bool ReadPlanPart(const std::string& folder, ShardSpec spec, std::vector<std::string>* names,
                  std::string* error);

// The name of part `index` in a plan's folder: "part-K".
std::string PlanPartName(unsigned index);

// The name of a plan's manifest in its folder; written last, so that a
// folder with it holds every part.
inline constexpr const char* kPlanManifest = "plan.json";

}  // namespace fr::cli

#endif  // FR_CLI_FILELIST_H
