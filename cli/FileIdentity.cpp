// FileIdentity.cpp: names compared as the file system sees them.
#include "cli/FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fr::cli {
namespace fs = std::filesystem;

FileId IdentityOf(const fs::path& path) {
  FileId id;
  id.known = true;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return id;
  id.exists = true;
  id.folder = S_ISDIR(info.st_mode);
  id.device = static_cast<std::uint64_t>(info.st_dev);
  id.inode = static_cast<std::uint64_t>(info.st_ino);
  id.size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  return id;
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

std::string ResolvedName(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  return (ec ? absolute : resolved).lexically_normal().string();
}

bool SameIdentity(const fs::path& a, const fs::path& b) {
  return SameFile(a, b) || ResolvedName(a) == ResolvedName(b);
}

namespace {

// The last part of a name made lexically normal; empty when the name ends
// in a folder ("a/", "a/..") and so says nothing without resolving it.
fs::path lastPart(const fs::path& path) {
  const fs::path name = path.lexically_normal().filename();
  return name == "." || name == ".." ? fs::path() : name;
}

}  // namespace

KnownName::KnownName(const fs::path& path) : id_(IdentityOf(path)), resolved_(ResolvedName(path)) {
  // A name through a missing folder and ".." ("gone/../a.png") cannot be
  // opened, yet resolves to the file it would name: that file is its
  // identity.
  if (!id_.exists) {
    const FileId resolved = IdentityOf(resolved_);
    if (resolved.exists) id_ = resolved;
  }
  fileName_ = lastPart(resolved_);
}

bool KnownName::Names(const fs::path& other, const FileId& id) const {
  // An existing file is its device and inode, however it is named.
  const FileId otherId = id.known ? id : (id_.exists ? IdentityOf(other) : FileId{});
  if (id_.exists && otherId.exists) return SameFile(id_, otherId);
  // An existing file never resolves to the missing name.
  if (otherId.exists) return false;
  // A name that stat finds no file for keeps its last part when resolved
  // (links are followed only in the part that exists): only a name that
  // ends like this one's resolved name can resolve to it.
  if (!fileName_.empty()) {
    const fs::path otherName = lastPart(other);
    if (!otherName.empty() && otherName != fileName_) return false;
  }
  return ResolvedName(other) == resolved_;
}

bool SyncFile(std::FILE* file, std::string* error) {
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
    *error = std::string("cannot force the file to the disk: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool SyncFolder(const fs::path& folder, std::string* error) {
  const fs::path name = folder.empty() ? fs::path(".") : folder;
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    *error = "cannot force the folder " + name.string() + " to the disk: " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace fr::cli
