// PreferencesStorage.h: the logging preferences in "Debug.ini".
//
// "Debug.ini" beside the host executable says, per module, which outputs a
// logger uses (section "Modules", key the module name: bit 0 debugger
// console, bit 1 "SFTest.log") and, for all modules, how lines are
// decorated (section "Format", keys "ShowTime", "ShowModule", "ShowThread",
// non-zero for on). Without the file everything is off.
//
// TPreferencesStorage reads integer keys of one INI file. It owns a copy of
// the path (array new, length + 1). Values read as GetPrivateProfileIntA
// reads them: a decimal number, text that is no number counts as 0.
//
// Errors: a missing file, section or key, or a bad argument, makes ReadInt
// return false with the destination untouched; nothing is reported. Only
// the copy of the path can throw (std::bad_alloc).
// Thread safety: a storage is used by one thread; GetDebugIniPath() writes
// a static buffer shared by all calls.
#ifndef FR_PLATFORMCORE_PREFERENCESSTORAGE_H
#define FR_PLATFORMCORE_PREFERENCESSTORAGE_H

#include <cstddef>

#include "platform/win32.h"

template <class CharT>
struct PreferencesStorageTraits;

// The narrow-character system calls of the storage.
template <>
struct PreferencesStorageTraits<char> {
  static int Length(const char* text) { return lstrlenA(text); }
  static char* Copy(char* destination, const char* source) { return lstrcpyA(destination, source); }
  static bool IsBadString(const char* text, UINT_PTR maxChars) {
    return IsBadStringPtrA(text, maxChars) != FALSE;
  }
  static UINT ReadProfileInt(const char* section, const char* key, INT defaultValue,
                             const char* file) {
    return GetPrivateProfileIntA(section, key, defaultValue, file);
  }
};

template <class CharT, class Traits>
class TPreferencesStorage {
 public:
  // Copies path; a null path leaves the storage without a file.
  explicit TPreferencesStorage(const CharT* path) : fileName_(nullptr) {
    if (path == nullptr) return;
    fileName_ = new CharT[static_cast<std::size_t>(Traits::Length(path)) + 1];
    Traits::Copy(fileName_, path);
  }
  virtual ~TPreferencesStorage() { delete[] fileName_; }

  TPreferencesStorage(const TPreferencesStorage&) = delete;
  TPreferencesStorage& operator=(const TPreferencesStorage&) = delete;

  // True with *destination set when the key is present; false, leaving
  // *destination alone, when it is missing (or the file is) or an argument
  // is bad. A present key with the marker value 6844 still reads as 6844.
  bool ReadInt(const CharT* section, const CharT* key, DWORD* destination) const {
    if (fileName_ == nullptr || fileName_[0] == CharT(0)) return false;
    if (Traits::IsBadString(section, kNameProbeChars) ||
        Traits::IsBadString(key, kNameProbeChars)) {
      return false;
    }
    if (IsBadWritePtr(destination, sizeof *destination)) return false;
    const UINT value = Traits::ReadProfileInt(section, key, kMissingMarker, fileName_);
    if (value == static_cast<UINT>(kMissingMarker) &&
        Traits::ReadProfileInt(section, key, 0, fileName_) == 0) {
      return false;
    }
    *destination = value;
    return true;
  }

 private:
  // A key can hold any value, so a missing key is told by two reads with
  // different defaults.
  static constexpr INT kMissingMarker = 6844;
  // Section and key names are probed within their first 260 characters.
  static constexpr UINT_PTR kNameProbeChars = 260;

  CharT* fileName_;
};

// A PreferencesFunction (Logger.h) that reads "Debug.ini": the output mask
// from section "Modules" under moduleName, the three switches from
// "Format". Missing keys leave 0 / false. Returns false only when something
// failed on the way (an exception), keeping what was stored before.
bool ReadDebugIniPreferences(const char* moduleName, DWORD* outputMask, bool* showTime,
                             bool* showModule, bool* showThread);

// The path of "Debug.ini" in the logging folder (beside the host
// executable, unless DEFRINGE_LOG_DIR names another), in a static buffer
// of 260 characters; the bare name when the folder's path is unknown or
// too long (see ModulePath.h).
const char* GetDebugIniPath();

#endif  // FR_PLATFORMCORE_PREFERENCESSTORAGE_H
