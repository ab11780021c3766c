// safe_file_os.cpp: SafeFile's system calls on Windows, which has no unnamed
// files: temporary files are named, and a file that its writer still has
// open cannot be deleted by another process, which is the lock.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/internal/FileSystem.h"

namespace fr::platform::os {

std::FILE* OpenUnnamed(const std::string&) {
  errno = ENOSYS;
  return nullptr;
}

bool LinkUnnamed(std::FILE*, const std::string&) {
  errno = ENOSYS;
  return false;
}

std::FILE* CreateLocked(const std::string& path) {
  const int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "w+b");
  if (file == nullptr) _close(fd);
  return file;
}

bool RemoveIfStale(const std::string& path, unsigned long pid) {
  if (pid == 0 || pid == GetCurrentProcessId()) return false;
  // A writer that still runs keeps its file; one that has ended left it.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process != nullptr) {
    const DWORD state = WaitForSingleObject(process, 0);
    CloseHandle(process);
    if (state == WAIT_TIMEOUT) return false;
  }
  return DeleteFileA(path.c_str()) != 0;
}

std::FILE* OpenFifoForWriting(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

bool KeepMetadata(const std::string& old, const std::string& fresh, bool, std::string*) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(old, ec);
  if (!ec && std::filesystem::is_regular_file(status)) {
    std::filesystem::permissions(fresh, status.permissions(), ec);
  }
  return true;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

namespace {

void (*stopHandler)(int) = nullptr;

extern "C" void onStopSignal(int signal) {
  std::signal(signal, SIG_DFL);
  if (stopHandler != nullptr) stopHandler(signal);
}

}  // namespace

// A Windows process without a standard handle gets no other file in its
// place, so there is nothing to fill.
void ReopenClosedStandardStreams() {}

void IgnoreWriteSignals() {}

void InstallStopSignals(void (*onStop)(int)) {
  stopHandler = onStop;
  for (int signal : {SIGINT, SIGTERM}) std::signal(signal, onStopSignal);
}

}  // namespace fr::platform::os
