// SafeFile.cpp: the choice of road by what stands under the name, the
// temporary names and the commit; the system calls are in
// platform/internal/FileSystem.h.
#include "platform/SafeFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

#include "platform/internal/FileSystem.h"

namespace fr::platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMarker = ".defringe-";
constexpr const char* kSuffix = ".tmp";
constexpr const char* kExists = "exists; use --overwrite to replace it";

std::string systemReason(int code) {
  return code != 0 ? std::strerror(code) : "input/output error";
}

std::string randomTag() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string tag(8, '0');
  std::uint64_t v = engine();
  for (char& c : tag) {
    c = digits[v & 15];
    v >>= 4;
  }
  return tag;
}

std::string folderOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// ".defringe-<pid>-<tag>.tmp" in `folder`.
std::string temporaryName(const std::string& folder) {
  return (fs::path(folder) /
          (std::string(kMarker) + std::to_string(os::ProcessId()) + "-" + randomTag() + kSuffix))
      .string();
}

// The process id in one of our short temporary names; 0 when the name is
// not one.
unsigned long temporaryOwner(const std::string& name) {
  const std::size_t marker = std::strlen(kMarker);
  const std::size_t tail = 1 + 8 + 4;  // "-", the tag, ".tmp"
  if (name.size() <= marker + tail || name.compare(0, marker, kMarker) != 0 ||
      name.compare(name.size() - 4, 4, kSuffix) != 0 || name[name.size() - tail] != '-') {
    return 0;
  }
  for (std::size_t i = name.size() - tail + 1; i < name.size() - 4; ++i) {
    if (std::strchr("0123456789abcdef", name[i]) == nullptr) return 0;
  }
  unsigned long pid = 0;
  for (std::size_t i = marker; i < name.size() - tail; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 0xFFFFFFFFul) return 0;
    pid = pid * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  return pid;
}

// Removes, once per folder and process, our temporary files that their
// writers left behind.
void removeStaleTemporaries(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> done;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!done.insert(folder).second) return;
  }
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const unsigned long pid = temporaryOwner(name);
    if (pid != 0 && pid != os::ProcessId()) os::RemoveIfStale(it->path().string(), pid);
  }
}

// What stands under the name, links not followed.
fs::file_type typeOf(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type();
}

const char* refusal(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "is a folder";
    case fs::file_type::socket:
      return "is a socket; only a regular file, a FIFO or a character device can be written";
    case fs::file_type::block:
      return "is a block device; only a regular file, a FIFO or a character device can be "
             "written";
    default:
      return "is not a regular file";
  }
}

}  // namespace

bool IsTemporaryName(const std::string& fileName) {
  return fileName.size() > 4 && fileName[0] == '.' && fileName.find(kMarker) != std::string::npos &&
         fileName.compare(fileName.size() - 4, 4, kSuffix) == 0;
}

bool SafeFile::Open(const std::string& target, bool replace, std::string* error) {
  Discard();
  replace_ = replace;
  direct_ = false;
  target_ = target;
  if (typeOf(target) == fs::file_type::symlink) {
    // The link stays; the file it points to gets the new contents.
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) {
      *error = "cannot follow the link: " + ec.message();
      return false;
    }
    target_ = resolved.string();
    if (typeOf(target_) == fs::file_type::symlink) {
      // Still a link: the one given points at nothing. Nothing is created
      // through it, as cp refuses to write through a dangling link.
      *error = "is a link to " + fs::read_symlink(target, ec).string() + ", which does not exist";
      return false;
    }
  }
  const fs::file_type type = typeOf(target_);
  if (type != fs::file_type::not_found && !replace) {
    *error = kExists;
    return false;
  }
  if (type == fs::file_type::fifo || type == fs::file_type::character) {
    errno = 0;
    file_ = type == fs::file_type::fifo ? os::OpenFifoForWriting(target_)
                                        : std::fopen(target_.c_str(), "wb");
    if (file_ == nullptr) {
      *error = "cannot open: " + systemReason(errno);
      return false;
    }
    direct_ = true;
    return true;
  }
  if (type != fs::file_type::not_found && type != fs::file_type::regular) {
    *error = refusal(type);
    return false;
  }
  return openRegular(error);
}

bool SafeFile::openRegular(std::string* error) {
  const std::string folder = folderOf(target_);
  removeStaleTemporaries(folder);
  file_ = os::OpenUnnamed(folder);
  if (file_ != nullptr) {
    unnamed_ = true;
    return true;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp_ = temporaryName(folder);
    errno = 0;
    file_ = os::CreateLocked(temp_);
    if (file_ != nullptr) return true;
    if (errno != EEXIST) break;
  }
  *error = "cannot create a file in " + folder + ": " + systemReason(errno);
  temp_.clear();
  return false;
}

bool SafeFile::Commit(std::string* error) {
  if (file_ == nullptr) {
    *error = "nothing to commit";
    return false;
  }
  errno = 0;
  const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  if (!flushed) {
    *error = "write error: " + systemReason(errno);
    Discard();
    return false;
  }
  if (direct_) {
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) *error = "write error: " + systemReason(errno);
    return closed;
  }
  return unnamed_ ? commitUnnamed(error) : commitNamed(error);
}

bool SafeFile::commitUnnamed(std::string* error) {
  if (!replace_) {
    errno = 0;
    if (!os::LinkUnnamed(file_, target_)) {
      const int code = errno;
      *error = code == EEXIST ? kExists : "cannot create the file: " + systemReason(code);
      Discard();
      return false;
    }
    Discard();  // the file has its name now; the stream only is closed
    return true;
  }
  // A name is needed to rename over the old file: a short one beside it,
  // given only now that the contents are complete.
  const std::string folder = folderOf(target_);
  for (int attempt = 0; attempt < 16 && temp_.empty(); ++attempt) {
    const std::string name = temporaryName(folder);
    errno = 0;
    if (os::LinkUnnamed(file_, name)) {
      temp_ = name;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (temp_.empty()) {
    *error = "cannot create a file in " + folder + ": " + systemReason(errno);
    Discard();
    return false;
  }
  return putInPlace(temp_, error);
}

bool SafeFile::commitNamed(std::string* error) {
  if (replace_) return putInPlace(temp_, error);
  std::error_code ec;
  fs::create_hard_link(temp_, target_, ec);
  if (ec == std::errc::file_exists) {
    *error = kExists;
    Discard();
    return false;
  }
  if (ec) {
    // A file system without hard links: check, then rename.
    std::error_code existsError;
    if (fs::exists(fs::symlink_status(target_, existsError))) {
      *error = kExists;
      Discard();
      return false;
    }
    return putInPlace(temp_, error);
  }
  Discard();  // the target is the other name of the same data now
  return true;
}

bool SafeFile::putInPlace(const std::string& from, std::string* error) {
  // Closed first: Windows renames no open file. Until the rename the file
  // carries this process's id, so no other run takes it for stale.
  errno = 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) {
    *error = "write error: " + systemReason(errno);
    Discard();
    return false;
  }
  std::string what;
  errno = 0;
  if (!os::KeepMetadata(target_, from, keepMetadata_, &what)) {
    *error =
        "cannot keep " + what + " of the file: " + systemReason(errno) + "; it was left as it was";
    Discard();
    return false;
  }
  std::error_code ec;
  fs::rename(from, target_, ec);
  if (ec) {
    *error = (replace_ ? "cannot replace the file: " : "cannot create the file: ") + ec.message();
    Discard();
    return false;
  }
  temp_.clear();
  unnamed_ = false;
  return true;
}

void SafeFile::Discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    std::error_code ec;
    fs::remove(temp_, ec);
    temp_.clear();
  }
  unnamed_ = false;
}

void ReopenClosedStandardStreams() { os::ReopenClosedStandardStreams(); }

void IgnoreWriteSignals() { os::IgnoreWriteSignals(); }

void InstallStopSignals(void (*onStop)(int)) { os::InstallStopSignals(onStop); }

}  // namespace fr::platform
