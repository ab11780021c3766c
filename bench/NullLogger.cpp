// NullLogger.cpp: stands in for the logging library when it is not part of
// the build, so that the benchmark links; the engine's trace lines go nowhere.
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/AbstractLogger.h"

namespace {

class NullLogger : public AbstractLogger {
 public:
  void Print(const wchar_t*, ...) override {}
  void Print(const char*, ...) override {}
  void PrintRaw(const wchar_t*, ...) override {}
  void PrintRaw(const char*, ...) override {}
};

}  // namespace

AbstractLogger* GetImageProcessingLogger() {
  static NullLogger logger;
  return &logger;
}

AbstractLogger* GetOdsLogger() {
  static NullLogger logger;
  return &logger;
}
