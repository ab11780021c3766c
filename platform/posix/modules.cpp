// modules.cpp: LoadLibraryA / GetProcAddress / FreeLibrary over dlopen.
//
// Modules are loaded with every symbol bound at once (a missing one fails
// the load, as on Windows) and with their symbols kept to themselves, as a
// DLL's are. A name without a slash is searched for as the dynamic loader
// does, not in the executable's folder first as Windows does: hosts pass a
// path.
#include <dlfcn.h>

#include <cstring>

#include "platform/module_error.h"
#include "platform/win32.h"

namespace {

thread_local char t_loadError[1024] = "";

// Keeps the loader's text for FrLastLoadError, cut to the buffer.
void KeepLoaderError(const char* fallback) {
  const char* text = ::dlerror();
  if (text == nullptr) text = fallback;
  std::strncpy(t_loadError, text, sizeof t_loadError - 1);
  t_loadError[sizeof t_loadError - 1] = '\0';
}

}  // namespace

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  if (lpLibFileName == nullptr || lpLibFileName[0] == '\0') {
    std::strcpy(t_loadError, "no module name");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ::dlerror();
  void* module = ::dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    KeepLoaderError("the module could not be loaded");
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  t_loadError[0] = '\0';
  return static_cast<HMODULE>(module);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (hModule == nullptr || lpProcName == nullptr) {
    std::strcpy(t_loadError, "no module or no entry name");
    SetLastError(hModule == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ::dlerror();
  void* entry = ::dlsym(hModule, lpProcName);
  if (entry == nullptr) {
    KeepLoaderError("the entry was not found");
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  t_loadError[0] = '\0';
  // POSIX guarantees that a data pointer from dlsym converts to a function.
  FARPROC proc;
  static_assert(sizeof proc == sizeof entry, "function and data pointers differ in size");
  std::memcpy(&proc, &entry, sizeof proc);
  return proc;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  if (hLibModule == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ::dlerror();
  if (::dlclose(hLibModule) != 0) {
    KeepLoaderError("the module could not be unloaded");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

const char* FrLastLoadError(void) { return t_loadError; }

}  // extern "C"
