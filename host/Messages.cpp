// Messages.cpp: reading the plug-in's messages and drawing progress.
#include "host/Messages.h"

#include <cstdio>
#include <cstring>

namespace fr::host {
namespace {

constexpr int kBarWidth = 30;
constexpr std::size_t kMaxNameShown = 40;

// The length test comes first because a tail longer than the text would make the compared address
// start before the text.
bool endsWith(const char* text, std::size_t length, const char* tail) {
  const std::size_t tailLength = std::strlen(tail);
  return length >= tailLength && std::memcmp(text + length - tailLength, tail, tailLength) == 0;
}

// Reads "-?digits" spanning the whole text; large values are clamped.
bool parsePercent(const char* text, int* percent) {
  bool negative = false;
  if (*text == '-') {
    negative = true;
    ++text;
  }
  // Refuses both an empty text and a lone "-", so a message ending in ":%" is not progress.
  if (*text == '\0') return false;
  long value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    // The bound is tested before multiplying, so 999999 can still grow to 9999999 and no further.
    // Later digits are checked but dropped, and the value fits a 32-bit long.
    if (value < 1000000) value = value * 10 + (*text - '0');
  }
  *percent = static_cast<int>(negative ? -value : value);
  return true;
}

}  // namespace

MessageKind ClassifyMessage(const char* message, int* percent, std::size_t* nameLength) noexcept {
  const std::size_t length = std::strlen(message);
  // Outcomes are tested before progress, so "A:%50:FAIL" is an outcome. 18 is the prefix's length
  // with its final space.
  if (std::strncmp(message, "Error in function ", 18) == 0 || endsWith(message, length, ":OK") ||
      std::strstr(message, ":FAIL") != nullptr || std::strstr(message, ":FALSE") != nullptr) {
    return MessageKind::kOutcome;
  }
  const char* mark = nullptr;
  // Keeps the last ":%", so "A:%B:%42" gives 42 and the name length 4.
  for (const char* p = std::strstr(message, ":%"); p != nullptr; p = std::strstr(p + 1, ":%")) {
    mark = p;
  }
  int value = 0;
  if (mark == nullptr || !parsePercent(mark + 2, &value)) return MessageKind::kOther;
  if (percent != nullptr) *percent = value;
  if (nameLength != nullptr) *nameLength = static_cast<std::size_t>(mark - message);
  return MessageKind::kProgress;
}

void FormatProgressBar(const char* name, std::size_t nameLength, int percent, char* buffer,
                       std::size_t size) noexcept {
  if (buffer == nullptr || size == 0) return;
  const int shown = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  char bar[kBarWidth + 1];
  // Division rounds down: 42 fills 12 of 30 cells, 99 fills 29, and only 100 fills the bar.
  const int filled = shown * kBarWidth / 100;
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  // The precision ends the name before ":%", since CallBack passes the whole message as the name.
  const int nameShown = static_cast<int>(nameLength < kMaxNameShown ? nameLength : kMaxNameShown);
  std::snprintf(buffer, size, "\r%.*s [%s] %3d%%", nameShown, name, bar, shown);
}

}  // namespace fr::host
