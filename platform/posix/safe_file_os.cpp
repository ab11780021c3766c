// safe_file_os.cpp: SafeFile's system calls on POSIX systems: O_TMPFILE and
// linkat where Linux has them, flock for the lock of a temporary file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/internal/FileSystem.h"

namespace fr::platform::os {
namespace {

// Opens a descriptor as a stream for update, or closes it on failure.
std::FILE* streamOf(int fd) {
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    const int code = errno;
    close(fd);
    errno = code;
  }
  return file;
}

// The file's own folder link in /proc, through which linkat names an
// unnamed file without special rights.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::FILE* OpenUnnamed(const std::string& folder) {
#ifdef O_TMPFILE
  // Without /proc the unnamed file could not be named later.
  if (access("/proc/self/fd", X_OK) != 0) return nullptr;
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  flock(fd, LOCK_EX | LOCK_NB);
  return streamOf(fd);
#else
  (void)folder;
  errno = EOPNOTSUPP;
  return nullptr;
#endif
}

bool LinkUnnamed(std::FILE* file, const std::string& path) {
  const int fd = fileno(file);
  return linkat(AT_FDCWD, procPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

std::FILE* CreateLocked(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  flock(fd, LOCK_EX | LOCK_NB);
  return streamOf(fd);
}

bool RemoveIfStale(const std::string& path, unsigned long pid) {
  // A live writer both exists and holds the lock; a file between its
  // creation and its lock belongs to a live process, which is left alone.
  if (pid == 0 || (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  const bool removed = free && unlink(path.c_str()) == 0;
  close(fd);
  return removed;
}

namespace {

void (*stopHandler)(int) = nullptr;
volatile std::sig_atomic_t stopSignalled = 0;

extern "C" void onStopSignal(int signal) {
  std::signal(signal, SIG_DFL);
  stopSignalled = 1;
  if (stopHandler != nullptr) stopHandler(signal);
}

}  // namespace

std::FILE* OpenFifoForWriting(const std::string& path) {
  // A blocking open would wait for a reader through every signal (the
  // handlers restart it), so the open does not block, and is tried again
  // while there is no reader (ENXIO) and no stop was asked for.
  for (;;) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const int flags = fcntl(fd, F_GETFL);
      if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        const int code = errno;
        close(fd);
        errno = code;
        return nullptr;
      }
      std::FILE* file = fdopen(fd, "wb");
      if (file == nullptr) {
        const int code = errno;
        close(fd);
        errno = code;
      }
      return file;
    }
    if (errno != ENXIO) return nullptr;
    if (stopSignalled != 0) {
      errno = EINTR;
      return nullptr;
    }
    const timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

namespace {

// The names of the extended attributes of a file, and whether they could
// be listed (ENOTSUP, a file system without them, counts as an empty list).
struct AttributeNames {
  bool listed = false;
  std::vector<std::string> names;
};

AttributeNames attributeNames(const std::string& path) {
  AttributeNames found;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = listxattr(path.c_str(), nullptr, 0);
    if (size < 0) {
      found.listed = errno == ENOTSUP;
      return found;
    }
    std::vector<char> list(static_cast<std::size_t>(size) + 1);
    const ssize_t got = listxattr(path.c_str(), list.data(), list.size() - 1);
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got < 0) return found;
    // The list is NUL-separated names, and one NUL more stands after it.
    const char* end = list.data() + got;
    for (const char* entry = list.data(); entry < end;) {
      const std::size_t length = std::strlen(entry);
      if (length != 0) found.names.emplace_back(entry, length);
      entry += length + 1;
    }
    found.listed = true;
    return found;
  }
  errno = ERANGE;
  return found;
}

// The value of one attribute; false with errno when it cannot be read.
bool attributeValue(const std::string& path, const std::string& name, std::string* value) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value->assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = getxattr(path.c_str(), name.c_str(), value->data(), value->size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value->resize(static_cast<std::size_t>(got));
    return true;
  }
  errno = ERANGE;
  return false;
}

// Makes the attributes of `fresh` those of `old`: each of old's set where
// it differs (one that is the same already, such as a security label the
// folder gave, is not touched), and those old lacks (an ACL inherited from
// the folder) removed.
bool keepAttributes(const std::string& old, const std::string& fresh, bool strict,
                    std::string* what) {
  const AttributeNames oldNames = attributeNames(old);
  const AttributeNames freshNames = attributeNames(fresh);
  if (!oldNames.listed || !freshNames.listed) {
    *what = "the extended attributes";
    return !strict;
  }
  const std::vector<std::string>& wanted = oldNames.names;
  const std::vector<std::string>& present = freshNames.names;
  bool kept = true;
  for (const std::string& name : wanted) {
    std::string value;
    std::string current;
    if (!attributeValue(old, name, &value)) {
      if (errno == ENODATA) continue;  // removed meanwhile
    } else if (attributeValue(fresh, name, &current) && current == value) {
      continue;
    } else if (setxattr(fresh.c_str(), name.c_str(), value.data(), value.size(), 0) == 0) {
      continue;
    }
    *what = "the extended attribute " + name;
    kept = false;
    if (strict) return false;
  }
  for (const std::string& name : present) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
    if (removexattr(fresh.c_str(), name.c_str()) == 0 || errno == ENODATA) continue;
    *what = "the extended attribute " + name + " (which the file lacked)";
    kept = false;
    if (strict) return false;
  }
  return kept || !strict;
}

}  // namespace

bool KeepMetadata(const std::string& old, const std::string& fresh, bool strict,
                  std::string* what) {
  struct stat was {};
  struct stat now {};
  if (stat(old.c_str(), &was) != 0 || !S_ISREG(was.st_mode)) return true;  // nothing to keep
  if (stat(fresh.c_str(), &now) != 0) {
    *what = "the file's attributes";
    return false;
  }
  // The owner first: a change of owner clears the set-user-ID bits, which
  // the mode below then puts back.
  if ((now.st_uid != was.st_uid || now.st_gid != was.st_gid) &&
      chown(fresh.c_str(), was.st_uid, was.st_gid) != 0) {
    *what = "the owner and group " + std::to_string(was.st_uid) + ":" + std::to_string(was.st_gid);
    if (strict) return false;
    // The group alone, where the process may give it.
    (void)chown(fresh.c_str(), static_cast<uid_t>(-1), was.st_gid);
  }
  if (!keepAttributes(old, fresh, strict, what)) return false;
  if (chmod(fresh.c_str(), was.st_mode & 07777) != 0) {
    *what = "the permissions";
    return !strict;
  }
  return true;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

void ReopenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are open by now, so open takes this one.
    const int opened = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void IgnoreWriteSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void InstallStopSignals(void (*onStop)(int)) {
  stopHandler = onStop;
  IgnoreWriteSignals();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, onStopSignal);
}

}  // namespace fr::platform::os
