// files.cpp: CreateFileA, SetFilePointer and WriteFile over POSIX descriptors.
//
// Sharing modes have no POSIX counterpart and are not enforced: every file
// is opened shared for reading and writing. A directory never opens as a
// file (ERROR_ACCESS_DENIED, as Windows answers without backup semantics).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/posix/internal.h"

namespace {

using frwin32::HandleEntry;

// Append-only access (FILE_APPEND_DATA without GENERIC_WRITE) is O_APPEND:
// the kernel puts each write at the end of the file as one step, so lines
// of concurrent writers never overwrite each other.
int OpenFlagsForAccess(DWORD access) {
  const bool reads = (access & GENERIC_READ) != 0;
  const bool writes = (access & GENERIC_WRITE) != 0;
  const bool appends = !writes && (access & FILE_APPEND_DATA) != 0;
  const int append = appends ? O_APPEND : 0;
  if (reads && (writes || appends)) return O_RDWR | append;
  return writes || appends ? O_WRONLY | append : O_RDONLY;
}

// Windows tells a missing file from a missing folder on the way to it.
DWORD MissingFileError(const char* path) {
  std::string parent(path);
  const std::string::size_type slash = parent.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  parent.resize(slash == 0 ? 1 : slash);
  struct stat info {};
  if (::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

void SetOpenError(int errnoValue, const char* path) {
  if (errnoValue == ENOENT) {
    SetLastError(MissingFileError(path));
  } else {
    frwin32::SetLastErrorFromErrno(errnoValue);
  }
}

int OpenRetryingInterrupts(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens for a disposition; *existed tells whether the file was there before.
// Creating dispositions first try to create exclusively, so that "existed"
// is exact even when another process creates the file at the same moment.
int OpenForDisposition(const char* path, int accessFlags, DWORD disposition, bool* existed) {
  *existed = false;
  switch (disposition) {
    case CREATE_NEW:
      return OpenRetryingInterrupts(path, accessFlags | O_CREAT | O_EXCL);
    case OPEN_EXISTING:
      *existed = true;
      return OpenRetryingInterrupts(path, accessFlags);
    case TRUNCATE_EXISTING:
      *existed = true;
      return OpenRetryingInterrupts(path, accessFlags | O_TRUNC);
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
      const int truncate = disposition == CREATE_ALWAYS ? O_TRUNC : 0;
      // Bounded: each turn needs another process to create and delete the
      // file between our two calls.
      for (int attempt = 0; attempt < 8; ++attempt) {
        const int created = OpenRetryingInterrupts(path, accessFlags | O_CREAT | O_EXCL);
        if (created >= 0 || errno != EEXIST) return created;
        const int opened = OpenRetryingInterrupts(path, accessFlags | truncate);
        if (opened >= 0 || errno != ENOENT) {
          *existed = true;
          return opened;
        }
      }
      errno = EACCES;
      return -1;
    }
    default:
      errno = EINVAL;
      return -1;
  }
}

bool IsDirectory(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                          LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/,
                          DWORD dwCreationDisposition, DWORD /*dwFlagsAndAttributes*/,
                          HANDLE /*hTemplateFile*/) {
  if (lpFileName == nullptr || lpFileName[0] == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Truncation needs write access, as on Windows.
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING ||
      (dwCreationDisposition == TRUNCATE_EXISTING && (dwDesiredAccess & GENERIC_WRITE) == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  bool existed = false;
  const int fd = OpenForDisposition(lpFileName, OpenFlagsForAccess(dwDesiredAccess),
                                    dwCreationDisposition, &existed);
  if (fd < 0) {
    SetOpenError(errno, lpFileName);
    return INVALID_HANDLE_VALUE;
  }
  if (IsDirectory(fd)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HandleEntry entry;
  entry.kind = HandleEntry::Kind::kFile;
  entry.fd = fd;
  entry.access = dwDesiredAccess;
  HANDLE handle = frwin32::InsertHandle(entry);
  if (handle == nullptr) {
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  // As on Windows, the two "always" dispositions tell that the file existed.
  const bool always =
      dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
  SetLastError(always && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
  HandleEntry entry;
  if (!frwin32::LookupHandle(hFile, &entry) || entry.kind != HandleEntry::Kind::kFile) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  int whence;
  switch (dwMoveMethod) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the distance is a signed 32-bit value; with one,
  // the two halves form a signed 64-bit distance.
  std::int64_t distance = lDistanceToMove;
  if (lpDistanceToMoveHigh != nullptr) {
    const std::uint64_t high = static_cast<std::uint32_t>(*lpDistanceToMoveHigh);
    const std::uint64_t low = static_cast<std::uint32_t>(lDistanceToMove);
    distance = static_cast<std::int64_t>((high << 32) | low);
  }
  const off_t current = ::lseek(entry.fd, 0, SEEK_CUR);
  const off_t base = whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? current
                                          : ::lseek(entry.fd, 0, SEEK_END);
  if (current < 0 || base < 0) {
    frwin32::SetLastErrorFromErrno(errno);
    if (base >= 0) ::lseek(entry.fd, current, SEEK_SET);
    return INVALID_SET_FILE_POINTER;
  }
  if (distance < 0 && base < -distance) {
    ::lseek(entry.fd, current, SEEK_SET);
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  const std::int64_t target = static_cast<std::int64_t>(base) + distance;
  // A position that a 32-bit result cannot carry needs the high part.
  if (lpDistanceToMoveHigh == nullptr && target > 0xFFFFFFFELL) {
    ::lseek(entry.fd, current, SEEK_SET);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (::lseek(entry.fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    frwin32::SetLastErrorFromErrno(errno);
    ::lseek(entry.fd, current, SEEK_SET);
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh != nullptr) {
    *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  }
  // A low half of 0xFFFFFFFF is then told from a failure by this.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<std::uint64_t>(target) & 0xFFFFFFFFu);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  HandleEntry entry;
  if (!frwin32::LookupHandle(hFile, &entry) || entry.kind != HandleEntry::Kind::kFile) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((entry.access & (GENERIC_WRITE | FILE_APPEND_DATA)) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const char* bytes = static_cast<const char*>(lpBuffer);
  DWORD written = 0;
  while (written < nNumberOfBytesToWrite) {
    const ssize_t n = ::write(entry.fd, bytes + written, nNumberOfBytesToWrite - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that makes no progress has run out of room.
      if (n == 0 || errno == ENOSPC || errno == EDQUOT) {
        SetLastError(ERROR_DISK_FULL);
      } else {
        frwin32::SetLastErrorFromErrno(errno);
      }
      if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = written;
      return FALSE;
    }
    written += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = written;
  return TRUE;
}

}  // extern "C"
