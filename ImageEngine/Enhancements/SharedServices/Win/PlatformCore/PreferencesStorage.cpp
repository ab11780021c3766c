// PreferencesStorage.cpp: reading "Debug.ini" into a logger's settings.
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/PreferencesStorage.h"

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/ModulePath.h"

namespace {

// Turns the keys of "Debug.ini" into a logger's mask and switches, through a storage that lives
// for one call. The path is built in a shared static buffer and copied by the storage, so later
// path calls don't affect a read under way.
typedef TPreferencesStorage<char, PreferencesStorageTraits<char>> NarrowStorage;

ModulePathBuffer g_debugIniPath;

// A switch is on when its key is present and not 0.
bool ReadSwitch(const NarrowStorage& storage, const char* key) {
  // ReadInt leaves the value alone when the key is missing, so this 0 is what makes a missing
  // switch read as off.
  DWORD value = 0;
  (void)storage.ReadInt("Format", key, &value);
  return value != 0;
}

}  // namespace

const char* GetDebugIniPath() { return BuildPathBesideExecutable(g_debugIniPath, "Debug.ini"); }

bool ReadDebugIniPreferences(const char* moduleName, DWORD* outputMask, bool* showTime,
                             bool* showModule, bool* showThread) {
  if (outputMask == nullptr || showTime == nullptr || showModule == nullptr ||
      showThread == nullptr) {
    return false;
  }
  try {
    const NarrowStorage storage(GetDebugIniPath());
    *outputMask = 0;
    (void)storage.ReadInt("Modules", moduleName, outputMask);
    *showTime = ReadSwitch(storage, "ShowTime");
    *showModule = ReadSwitch(storage, "ShowModule");
    *showThread = ReadSwitch(storage, "ShowThread");
    // A missing file or key also ends here, with zeros stored.
    return true;
  } catch (...) {
    return false;
  }
}
