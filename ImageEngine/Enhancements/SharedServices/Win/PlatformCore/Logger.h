// Logger.h: Logger<Policy>, the logger behind AbstractLogger.
//
// A logger formats a message like printf, decorates it with the local time,
// its module name and the calling thread's id as its settings say, and hands
// the finished line to its printing policy, held by value. The settings are
// fixed once, at construction, by a preferences function.
//
// Line layout: "[" time "]", module name, "{" thread id in hexadecimal "}",
// each present when its switch is on and separated by one blank, then ": "
// when any is present, the message and the policy's line end. A message is at
// most 1023 characters and is cut further so that the whole line with its
// line end fits 1023 characters.
//
// A Policy provides: construction without arguments; SetMask(DWORD);
// IsActive() -> bool, true when Print would deliver anywhere;
// Print(const char*) -> bool; LineEnd() -> const char*.
//
// Errors: none reach the caller. An output call never throws; with the
// policy inactive it returns before formatting and never reads its
// arguments. No heap memory per line.
//
// Thread safety: after construction the logger is only read, so several
// threads may print at once; the policy delivers each line in one call.
#ifndef FR_PLATFORMCORE_LOGGER_H
#define FR_PLATFORMCORE_LOGGER_H

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/AbstractLogger.h"
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/LoggingLimits.h"
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/TextBuffer.h"
#include "platform/win32.h"

// Fills in a logger's settings: module name, output mask (bit 0 debugger
// console, bit 1 log file) and the show-time, show-module and show-thread
// switches. Returns whether it succeeded; the logger keeps whatever was
// stored either way.
typedef bool (*PreferencesFunction)(const char* moduleName, DWORD* outputMask, bool* showTime,
                                    bool* showModule, bool* showThread);

template <class Policy>
class Logger : public AbstractLogger {
 public:
  // Builds the policy first (the file policy opens its file here, whatever
  // the mask turns out to be), then asks the preferences function.
  // moduleName is cut to 127 characters; null counts as "".
  Logger(const char* moduleName, PreferencesFunction preferences);
  ~Logger() override {}

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Print(const wchar_t* format, ...) override;
  FR_PRINTF_FORMAT(2, 3) void Print(const char* format, ...) override;
  void PrintRaw(const wchar_t* format, ...) override;
  FR_PRINTF_FORMAT(2, 3) void PrintRaw(const char* format, ...) override;

  const char* ModuleName() const { return moduleName_; }
  DWORD OutputMask() const { return outputMask_; }
  Policy& GetPolicy() { return policy_; }

 private:
  using TextBuffer = char[logging_limits::kTextBytes];

  // Formats into message (cleared to zeros), at most 1023 characters.
  FR_PRINTF_FORMAT(2, 0)
  static void formatNarrow(TextBuffer& message, const char* format, va_list args);
  // Formats wide text and converts it to narrow text in the current locale;
  // the conversion stops at the first character that cannot be converted
  // or would no longer fit.
  static void formatWide(TextBuffer& message, const wchar_t* format, va_list args);
  void emitLine(const char* message);
  void emitRaw(const char* text);
  // Hands a formatted message on decorated (raw false) or as it stands;
  // whatever fails there stays inside the logger.
  void deliver(const char* message, bool raw) noexcept;

  char moduleName_[logging_limits::kModuleNameBytes];
  DWORD outputMask_;
  bool showTime_;
  bool showModule_;
  bool showThread_;
  Policy policy_;
};

template <class Policy>
Logger<Policy>::Logger(const char* moduleName, PreferencesFunction preferences)
    : moduleName_(),
      outputMask_(0),
      showTime_(false),
      showModule_(false),
      showThread_(false),
      policy_() {
  text_buffer::Copy(moduleName_, sizeof moduleName_, moduleName != nullptr ? moduleName : "");
  if (preferences != nullptr) {
    try {
      (void)preferences(moduleName, &outputMask_, &showTime_, &showModule_, &showThread_);
    } catch (...) {
      // A failing preferences function leaves what it stored.
    }
  }
  policy_.SetMask(outputMask_);
}

template <class Policy>
void Logger<Policy>::formatNarrow(TextBuffer& message, const char* format, va_list args) {
  std::memset(message, 0, sizeof message);
  if (format == nullptr) return;
  // A longer result is cut; vsnprintf always terminates.
  if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
}

template <class Policy>
void Logger<Policy>::formatWide(TextBuffer& message, const wchar_t* format, va_list args) {
  std::memset(message, 0, sizeof message);
  if (format == nullptr) return;
  wchar_t wide[logging_limits::kTextBytes];
  std::wmemset(wide, L'\0', logging_limits::kTextBytes);
  // A result that does not fit is reported as an error; what was written
  // before the limit is kept, and the buffer is terminated either way.
  (void)std::vswprintf(wide, logging_limits::kTextBytes, format, args);
  wide[logging_limits::kTextBytes - 1] = L'\0';
  std::mbstate_t state{};
  std::size_t used = 0;
  for (const wchar_t* w = wide; *w != L'\0'; ++w) {
    char bytes[MB_LEN_MAX];
    const std::size_t n = std::wcrtomb(bytes, *w, &state);
    if (n == static_cast<std::size_t>(-1) || used + n > sizeof message - 1) break;
    std::memcpy(message + used, bytes, n);
    used += n;
  }
  message[used] = '\0';
}

template <class Policy>
void Logger<Policy>::emitLine(const char* message) {
  using logging_limits::kTextBytes;
  char line[kTextBytes] = "";
  bool decorated = false;
  if (showTime_) {
    char timeText[logging_limits::kTimeBytes] = "";
    if (GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT, nullptr, nullptr, timeText,
                       static_cast<int>(sizeof timeText)) == 0) {
      timeText[0] = '\0';
    }
    text_buffer::Append(line, kTextBytes, "[");
    text_buffer::Append(line, kTextBytes, timeText);
    text_buffer::Append(line, kTextBytes, "]");
    decorated = true;
  }
  if (showModule_) {
    if (decorated) text_buffer::Append(line, kTextBytes, " ");
    text_buffer::Append(line, kTextBytes, moduleName_);
    decorated = true;
  }
  if (showThread_) {
    if (decorated) text_buffer::Append(line, kTextBytes, " ");
    char threadText[logging_limits::kThreadIdBytes];
    std::snprintf(threadText, sizeof threadText, "%lX",
                  static_cast<unsigned long>(GetCurrentThreadId()));
    text_buffer::Append(line, kTextBytes, "{");
    text_buffer::Append(line, kTextBytes, threadText);
    text_buffer::Append(line, kTextBytes, "}");
    decorated = true;
  }
  if (decorated) text_buffer::Append(line, kTextBytes, ": ");
  // Room is kept for the whole line end and the terminating zero.
  const char* lineEnd = policy_.LineEnd();
  const std::size_t reserved = std::strlen(line) + std::strlen(lineEnd) + 1;
  if (reserved <= kTextBytes)
    text_buffer::AppendLimited(line, kTextBytes, message, kTextBytes - reserved);
  text_buffer::Append(line, kTextBytes, lineEnd);
  (void)policy_.Print(line);
}

template <class Policy>
void Logger<Policy>::emitRaw(const char* text) {
  const char* lineEnd = policy_.LineEnd();
  if (text[0] == '\0' || std::strcmp(lineEnd, "\n") == 0) {
    (void)policy_.Print(text);
    return;
  }
  // Each "\n" becomes the whole line end; text that would no longer fit the
  // buffer is cut, never in the middle of a line end.
  char converted[logging_limits::kTextBytes];
  const std::size_t endLength = std::strlen(lineEnd);
  const std::size_t limit = sizeof converted - 1;
  std::size_t used = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    const bool newline = *c == '\n';
    const std::size_t n = newline ? endLength : 1;
    if (used + n > limit) break;
    std::memcpy(converted + used, newline ? lineEnd : c, n);
    used += n;
  }
  converted[used] = '\0';
  (void)policy_.Print(converted);
}

template <class Policy>
void Logger<Policy>::deliver(const char* message, bool raw) noexcept {
  try {
    if (raw) {
      emitRaw(message);
    } else {
      emitLine(message);
    }
  } catch (...) {
    // Logging never reaches its caller with a failure.
  }
}

template <class Policy>
void Logger<Policy>::Print(const char* format, ...) {
  if (!policy_.IsActive()) return;
  TextBuffer message;
  va_list args;
  va_start(args, format);
  formatNarrow(message, format, args);
  va_end(args);
  deliver(message, false);
}

template <class Policy>
void Logger<Policy>::Print(const wchar_t* format, ...) {
  if (!policy_.IsActive()) return;
  TextBuffer message;
  va_list args;
  va_start(args, format);
  formatWide(message, format, args);
  va_end(args);
  deliver(message, false);
}

template <class Policy>
void Logger<Policy>::PrintRaw(const char* format, ...) {
  if (!policy_.IsActive()) return;
  TextBuffer message;
  va_list args;
  va_start(args, format);
  formatNarrow(message, format, args);
  va_end(args);
  deliver(message, true);
}

template <class Policy>
void Logger<Policy>::PrintRaw(const wchar_t* format, ...) {
  if (!policy_.IsActive()) return;
  TextBuffer message;
  va_list args;
  va_start(args, format);
  formatWide(message, format, args);
  va_end(args);
  deliver(message, true);
}

#endif  // FR_PLATFORMCORE_LOGGER_H
