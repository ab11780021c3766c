// FileIdentity.h: whether two names are one file, for the plan of a batch
// and its checks: an output that is another job's input, a mask or report
// that is an input or an output.
//
// Thread safety: pure functions over the file system. Errors: a name that
// cannot be looked at is compared by its text.
#ifndef FR_CLI_FILEIDENTITY_H
#define FR_CLI_FILEIDENTITY_H

#include <filesystem>
#include <string>

namespace fr::cli {

// Both exist and are the same file (the same device and inode).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// A name as the file system resolves it: absolute, with the links of the
// part that exists followed, and "." and ".." taken out. Two names of one
// file that does not exist yet agree on this.
std::string ResolvedName(const std::filesystem::path& path);

// One file under two names: the same device and inode when both exist
// (hard links, links, other spellings), else the same resolved name.
bool SameIdentity(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace fr::cli

#endif  // FR_CLI_FILEIDENTITY_H
