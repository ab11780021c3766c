// internal.h: what the pieces of the POSIX Win32 layer share among
// themselves; nothing outside platform/posix includes it.
//
// The handle table holds every open event and file handle of the process.
// Handle values are numbers that are never reused, so a stale or doubly
// closed handle is refused with ERROR_INVALID_HANDLE rather than acting on
// whatever object took its place.
//
// Thread safety: every function here may be called from any thread.
#ifndef FR_PLATFORM_POSIX_INTERNAL_H
#define FR_PLATFORM_POSIX_INTERNAL_H

#include <memory>

#include "platform/win32.h"

namespace frwin32 {

// Maps an errno value to the Win32 error code that Windows reports for the
// same condition; ERROR_GEN_FAILURE for a value without a counterpart.
DWORD Win32ErrorFromErrno(int errnoValue);

// Sets the thread's last error from errno.
void SetLastErrorFromErrno(int errnoValue);

struct EventState;

// One open handle: an event or a file descriptor.
struct HandleEntry {
  enum class Kind { kEvent, kFile };
  Kind kind = Kind::kFile;
  std::shared_ptr<EventState> event;  // kEvent: the event the handle opens
  int fd = -1;                        // kFile: the descriptor, owned by the entry
  DWORD access = 0;                   // kFile: GENERIC_READ / GENERIC_WRITE
};

// Adds an entry and returns its new handle; null when the table cannot grow.
HANDLE InsertHandle(const HandleEntry& entry);

// Copies the entry of a live handle; false for an unknown handle.
bool LookupHandle(HANDLE handle, HandleEntry* out);

// Takes a live handle out of the table and hands its entry to the caller,
// who then releases what it holds; false for an unknown handle.
bool RemoveHandle(HANDLE handle, HandleEntry* out);

// Gives back one handle's hold on an event (from CloseHandle).
void ReleaseEventHandle(const std::shared_ptr<EventState>& event);

}  // namespace frwin32

#endif  // FR_PLATFORM_POSIX_INTERNAL_H
