// RecordingLogger.cpp: see RecordingLogger.h.
#include "tests/engine/RecordingLogger.h"

#include <cstdarg>
#include <cstdio>

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/AbstractLogger.h"

namespace {

// Only the narrow Print keeps its text. The other overrides store a fixed marker, so an unexpected
// call still adds a line and fails an exact comparison.
class RecordingLogger : public AbstractLogger {
 public:
  void Print(const wchar_t*, ...) override { lines.emplace_back("<wide Print>"); }
  FR_PRINTF_FORMAT(2, 3) void Print(const char* format, ...) override {
    // vsnprintf cuts longer output, so a recorded line holds at most 1023 characters.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines.emplace_back(text);
  }
  void PrintRaw(const wchar_t*, ...) override { lines.emplace_back("<wide PrintRaw>"); }
  FR_PRINTF_FORMAT(2, 3) void PrintRaw(const char*, ...) override {
    lines.emplace_back("<PrintRaw>");
  }

  std::vector<std::string> lines;
};

// Built on first use, so logging during static initialisation also works.
RecordingLogger& imageProcessing() {
  static RecordingLogger logger;
  return logger;
}

}  // namespace

AbstractLogger* GetImageProcessingLogger() { return &imageProcessing(); }

AbstractLogger* GetOdsLogger() {
  // A separate instance: its lines never show up in traceLines().
  static RecordingLogger logger;
  return &logger;
}

const std::vector<std::string>& traceLines() { return imageProcessing().lines; }
void clearTraceLines() { imageProcessing().lines.clear(); }
