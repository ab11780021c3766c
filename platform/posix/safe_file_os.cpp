// safe_file_os.cpp: SafeFile's system calls on POSIX systems: O_TMPFILE and
// linkat where Linux has them, flock for the lock of a temporary file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>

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
