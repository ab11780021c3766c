// FileIdentity.h: whether two names are one file, for the plan of a batch
// and its checks: an output that is another job's input, a mask or report
// that is an input or an output; and outputs made durable on request.
//
// A batch of millions of files compares names many times: a name is looked
// at once (FileId: one stat) and compared by device and inode after that,
// so that the checks cost no look-ups per job beyond the one that each
// input and output needs anyway.
//
// Thread safety: pure functions over the file system. Errors: a name that
// cannot be looked at is compared by its text.
#ifndef FR_CLI_FILEIDENTITY_H
#define FR_CLI_FILEIDENTITY_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fr::cli {

// What a name leads to, from one look with links followed.
struct FileId {
  bool known = false;   // looked at (else the rest says nothing)
  bool exists = false;  // the name leads to a file
  bool folder = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;  // in bytes, of a regular file
};

// One stat of `path` (links followed).
FileId IdentityOf(const std::filesystem::path& path);

// Both were looked at, exist and are the same file (device and inode).
inline bool SameFile(const FileId& a, const FileId& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// Both exist and are the same file (the same device and inode).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// A name as the file system resolves it: absolute, with the links of the
// part that exists followed, and "." and ".." taken out. Two names of one
// file that does not exist yet agree on this.
std::string ResolvedName(const std::filesystem::path& path);

// One file under two names: the same device and inode when both exist
// (hard links, links, other spellings), else the same resolved name.
bool SameIdentity(const std::filesystem::path& a, const std::filesystem::path& b);

// A name that many others are compared with (a report or mask against
// every input and output of a batch): looked at once. Names(other) says
// what SameIdentity(name, other) says, at the cost of one stat of `other`
// when the name exists, and of none when it does not and `other` ends in
// another file name (the only names that can then resolve to it).
class KnownName {
 public:
  explicit KnownName(const std::filesystem::path& path);
  // `id`, when known, is `other`'s identity, looked at before.
  bool Names(const std::filesystem::path& other, const FileId& id = {}) const;

 private:
  FileId id_;
  std::string resolved_;
  std::filesystem::path fileName_;  // the resolved name's last part
};

// Forces `file`'s data and size to the disk (fflush, then fsync); false with
// errno's reason otherwise.
bool SyncFile(std::FILE* file, std::string* error);

// Forces `folder`'s entries to the disk (an fsync of the folder), so that a
// name just given to a file survives a crash; false with the reason.
bool SyncFolder(const std::filesystem::path& folder, std::string* error);

}  // namespace fr::cli

#endif  // FR_CLI_FILEIDENTITY_H
