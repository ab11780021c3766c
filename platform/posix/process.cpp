// process.cpp: process and thread ids, Sleep, the executable's path and the
// argument probes.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/posix/internal.h"
#include "platform/test_hooks.h"

namespace {

// The executable's path from the kernel; empty with errno set on failure.
std::string ExecutablePath() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", &path[0], path.size());
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

extern "C" {

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(::getpid()); }

// The kernel's thread id: stable for the thread's life and distinct from
// every other live thread's, as a Windows thread id is.
DWORD WINAPI GetCurrentThreadId(void) {
  static thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (dwMilliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

// As Windows does it: a path that does not fit is cut to nSize - 1
// characters and terminated; the result is then nSize, with
// ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (hModule != nullptr || (lpFilename == nullptr && nSize != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path;
  try {
    path = ExecutablePath();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (path.empty()) {
    frwin32::SetLastErrorFromErrno(errno);
    return 0;
  }
  if (nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= nSize) {
    std::memcpy(lpFilename, path.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

// Without structured exceptions there is no safe probe of a pointer, so
// only the one certainly bad value is refused.
BOOL WINAPI IsBadStringPtrA(LPCSTR lpsz, UINT_PTR /*ucchMax*/) { return lpsz == nullptr; }

BOOL WINAPI IsBadWritePtr(LPVOID lp, UINT_PTR /*ucb*/) { return lp == nullptr; }

int FrTestRunningAsSuperuser(void) { return ::geteuid() == 0; }

}  // extern "C"
