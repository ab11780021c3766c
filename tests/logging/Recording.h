// Recording.h: a printing policy that keeps what it receives, and a
// preferences function whose settings a test chooses, so that Logger<>
// can be tested without the system's outputs.
#ifndef FR_TESTS_LOGGING_RECORDING_H
#define FR_TESTS_LOGGING_RECORDING_H

#include <string>
#include <vector>

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/Logger.h"

class RecordingPolicy {
 public:
  void SetMask(DWORD mask) { active_ = (mask & 1u) != 0; }
  bool IsActive() const { return active_; }
  bool Print(const char* text) {
    texts.push_back(text);
    return true;
  }
  const char* LineEnd() const { return "\r\n"; }

  std::vector<std::string> texts;

 private:
  bool active_ = true;
};

// The settings that ChosenPreferences stores; a test sets them before it
// builds a logger.
struct ChosenSettings {
  DWORD mask = 1;
  bool showTime = false;
  bool showModule = false;
  bool showThread = false;
};

inline ChosenSettings& NextSettings() {
  static ChosenSettings settings;
  return settings;
}

inline bool ChosenPreferences(const char*, DWORD* mask, bool* showTime, bool* showModule,
                              bool* showThread) {
  *mask = NextSettings().mask;
  *showTime = NextSettings().showTime;
  *showModule = NextSettings().showModule;
  *showThread = NextSettings().showThread;
  return true;
}

typedef Logger<RecordingPolicy> RecordingLogger;

// A logger with the given switches and the console bit on.
inline RecordingLogger MakeRecordingLogger(const char* name, bool showTime, bool showModule,
                                           bool showThread) {
  NextSettings() = ChosenSettings{1, showTime, showModule, showThread};
  return RecordingLogger(name, ChosenPreferences);
}

#endif  // FR_TESTS_LOGGING_RECORDING_H
