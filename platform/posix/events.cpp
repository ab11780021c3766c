// events.cpp: manual- and auto-reset events with a process-wide registry of
// names, and the waits on them.
//
// An event lives while a handle to it is open; its name is free again once
// the last handle is closed. A thread that is waiting keeps the event's
// state alive even when another thread closes the handle meanwhile.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/posix/internal.h"
#include "platform/test_hooks.h"

namespace frwin32 {

struct EventState {
  std::mutex mutex;
  std::condition_variable signalled;
  bool manualReset = false;
  bool isSet = false;
  // Guarded by the registry's mutex, not the event's own.
  long openHandles = 0;
  std::string name;  // empty for an unnamed event
};

}  // namespace frwin32

namespace {

using frwin32::EventState;
using frwin32::HandleEntry;

struct EventRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<EventState>> byName;
  long liveEvents = 0;
};

// Never destroyed: a module's teardown at process exit may close its
// handles after this library's static destructors would have run.
EventRegistry& Registry() {
  static EventRegistry* registry = new EventRegistry;
  return *registry;
}

// Names are limited as the event name buffers of the system are.
bool NameFits(LPCSTR name) { return std::strlen(name) < MAX_PATH; }

// Opens one more handle on an event; the caller holds the registry's mutex.
HANDLE OpenHandleLocked(EventRegistry& registry, const std::shared_ptr<EventState>& event) {
  HandleEntry entry;
  entry.kind = HandleEntry::Kind::kEvent;
  entry.event = event;
  HANDLE handle = frwin32::InsertHandle(entry);
  if (handle == nullptr) return nullptr;
  if (event->openHandles++ == 0) ++registry.liveEvents;
  return handle;
}

// The event behind a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<EventState> EventOf(HANDLE handle) {
  HandleEntry entry;
  if (!frwin32::LookupHandle(handle, &entry) || entry.kind != HandleEntry::Kind::kEvent) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return entry.event;
}

}  // namespace

namespace frwin32 {

void ReleaseEventHandle(const std::shared_ptr<EventState>& event) {
  EventRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (--event->openHandles > 0) return;
  --registry.liveEvents;
  if (!event->name.empty()) registry.byName.erase(event->name);
}

}  // namespace frwin32

extern "C" {

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES /*lpEventAttributes*/, BOOL bManualReset,
                           BOOL bInitialState, LPCSTR lpName) {
  if (lpName != nullptr && !NameFits(lpName)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  try {
    EventRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const bool named = lpName != nullptr && lpName[0] != '\0';
    if (named) {
      const auto it = registry.byName.find(lpName);
      if (it != registry.byName.end()) {
        // An existing event is opened as it is; the requested reset kind and
        // initial state do not apply to it.
        HANDLE handle = OpenHandleLocked(registry, it->second);
        if (handle != nullptr) SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
      }
    }
    auto event = std::make_shared<EventState>();
    event->manualReset = bManualReset != FALSE;
    event->isSet = bInitialState != FALSE;
    if (named) event->name = lpName;
    HANDLE handle = OpenHandleLocked(registry, event);
    if (handle == nullptr) return nullptr;
    if (named) registry.byName.emplace(event->name, event);
    SetLastError(ERROR_SUCCESS);
    return handle;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HANDLE WINAPI OpenEventA(DWORD /*dwDesiredAccess*/, BOOL /*bInheritHandle*/, LPCSTR lpName) {
  if (lpName == nullptr || lpName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!NameFits(lpName)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  try {
    EventRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.byName.find(lpName);
    if (it == registry.byName.end()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    return OpenHandleLocked(registry, it->second);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
  const std::shared_ptr<EventState> event = EventOf(hEvent);
  if (!event) return FALSE;
  {
    std::lock_guard<std::mutex> lock(event->mutex);
    event->isSet = true;
  }
  // An auto-reset event releases one waiter, which resets it.
  if (event->manualReset) {
    event->signalled.notify_all();
  } else {
    event->signalled.notify_one();
  }
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
  const std::shared_ptr<EventState> event = EventOf(hEvent);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> lock(event->mutex);
  event->isSet = false;
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  const std::shared_ptr<EventState> event = EventOf(hHandle);
  if (!event) return WAIT_FAILED;
  std::unique_lock<std::mutex> lock(event->mutex);
  const auto isSet = [&event] { return event->isSet; };
  if (dwMilliseconds == INFINITE) {
    event->signalled.wait(lock, isSet);
  } else if (!event->signalled.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), isSet)) {
    return WAIT_TIMEOUT;
  }
  if (!event->manualReset) event->isSet = false;
  return WAIT_OBJECT_0;
}

long FrTestLiveEvents(void) {
  EventRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.liveEvents;
}

}  // extern "C"
