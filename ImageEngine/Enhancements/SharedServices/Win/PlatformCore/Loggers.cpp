// Loggers.cpp: the accessors of the two process-wide loggers.
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/Loggers.h"

#include <atomic>
#include <new>

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/PreferencesStorage.h"

namespace {

// A logger that drops everything, for the time after a logger is destroyed.
class NullLogger final : public AbstractLogger {
 public:
  void Print(const wchar_t*, ...) override {}
  FR_PRINTF_FORMAT(2, 3) void Print(const char*, ...) override {}
  void PrintRaw(const wchar_t*, ...) override {}
  FR_PRINTF_FORMAT(2, 3) void PrintRaw(const char*, ...) override {}
};

// Never destroyed, so it stays usable through the whole of process exit;
// it owns nothing.
AbstractLogger* TheNullLogger() {
  alignas(NullLogger) static unsigned char storage[sizeof(NullLogger)];
  static NullLogger* const logger = new (storage) NullLogger;
  return logger;
}

// Whether a logger's destruction has begun. Constant-initialised and
// trivially destructible, so it can be read at any time of process exit,
// also after the logger itself is gone.
std::atomic<bool> g_imageProcessingGone{false};
std::atomic<bool> g_odsGone{false};

// A logger as a function-local static; its destruction first marks the
// logger gone, so that the accessor no longer hands it out.
template <class L>
class OwnedLogger {
 public:
  OwnedLogger(const char* moduleName, PreferencesFunction preferences, std::atomic<bool>* gone)
      : logger_(moduleName, preferences), gone_(gone) {}
  ~OwnedLogger() { gone_->store(true); }
  L* Get() { return &logger_; }

 private:
  L logger_;
  std::atomic<bool>* gone_;
};

}  // namespace

bool FixedOdsPreferences(const char* /*moduleName*/, DWORD* outputMask, bool* showTime,
                         bool* showModule, bool* showThread) {
  // The console is on so that failure reports are seen.
  if (outputMask != nullptr) *outputMask = 1;
  if (showTime != nullptr) *showTime = false;
  if (showModule != nullptr) *showModule = true;
  if (showThread != nullptr) *showThread = true;
  return true;
}

AbstractLogger* GetImageProcessingLogger() {
  if (g_imageProcessingGone.load()) return TheNullLogger();
  try {
    static OwnedLogger<ImageProcessingLogger> logger("ImageProcessing", ReadDebugIniPreferences,
                                                     &g_imageProcessingGone);
    return logger.Get();
  } catch (...) {
    // Construction is tried anew on the next call.
    return TheNullLogger();
  }
}

AbstractLogger* GetOdsLogger() {
  if (g_odsGone.load()) return TheNullLogger();
  try {
    static OwnedLogger<OdsLogger> logger("ODS", FixedOdsPreferences, &g_odsGone);
    return logger.Get();
  } catch (...) {
    return TheNullLogger();
  }
}
