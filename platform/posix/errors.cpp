// errors.cpp: the thread's last error and the errno-to-Win32 mapping.
#include <cerrno>

#include "platform/posix/internal.h"

namespace {

// Each thread has its own last error, as on Windows.
thread_local DWORD t_lastError = ERROR_SUCCESS;

}  // namespace

namespace frwin32 {

DWORD Win32ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return ERROR_SUCCESS;
    // ENOENT alone cannot tell a missing file from a missing folder, so CreateFileA checks the
    // parent folder itself before it falls back on this mapping.
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    // Opening a directory for writing fails with EISDIR; this gives the same code that CreateFileA
    // sets when a read-only open reaches a directory.
    case EISDIR:
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EFBIG:
      return ERROR_HANDLE_DISK_FULL;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EINVAL:
    case ESPIPE:
    case EOVERFLOW:
      return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Takes the value as an argument, so later calls that change errno cannot alter what is reported.
void SetLastErrorFromErrno(int errnoValue) { SetLastError(Win32ErrorFromErrno(errnoValue)); }

}  // namespace frwin32

extern "C" {

DWORD WINAPI GetLastError(void) { return t_lastError; }

// The value stays until the next store, so calls whose success has two meanings, such as
// CreateEventA, must store ERROR_SUCCESS explicitly.
void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

}  // extern "C"
