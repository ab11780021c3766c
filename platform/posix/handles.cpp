// handles.cpp: the process's table of open event and file handles, and
// CloseHandle, which releases either kind.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/posix/internal.h"

namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, frwin32::HandleEntry> entries;
  // Multiples of 4 like Windows handles, from a value that no pointer-sized
  // sentinel (null, INVALID_HANDLE_VALUE) takes; never reused.
  std::uintptr_t next = 0x1000;
};

// Never destroyed: loggers of unloading modules close their files late in
// process exit, possibly after this library's static destructors.
HandleTable& Table() {
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

namespace frwin32 {

HANDLE InsertHandle(const HandleEntry& entry) {
  try {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    const std::uintptr_t value = table.next;
    table.entries.emplace(value, entry);
    table.next += 4;
    return reinterpret_cast<HANDLE>(value);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

bool LookupHandle(HANDLE handle, HandleEntry* out) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto it = table.entries.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.entries.end()) return false;
  *out = it->second;
  return true;
}

bool RemoveHandle(HANDLE handle, HandleEntry* out) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto it = table.entries.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.entries.end()) return false;
  *out = std::move(it->second);
  table.entries.erase(it);
  return true;
}

}  // namespace frwin32

extern "C" {

BOOL WINAPI CloseHandle(HANDLE hObject) {
  frwin32::HandleEntry entry;
  if (!frwin32::RemoveHandle(hObject, &entry)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (entry.kind == frwin32::HandleEntry::Kind::kEvent) {
    frwin32::ReleaseEventHandle(entry.event);
    return TRUE;
  }
  // The descriptor is released even when close reports a deferred write
  // error; the error is still passed on.
  if (::close(entry.fd) != 0 && errno != EINTR) {
    frwin32::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
