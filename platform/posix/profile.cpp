// profile.cpp: GetPrivateProfileIntA, our own reader of INI files.
//
// The file is streamed line by line through a fixed buffer, so memory stays
// bounded whatever its size; a line longer than the buffer cannot be a
// setting of ours and is skipped whole. Only regular files are read: a pipe
// or a device in place of the file would never end.
//
// Syntax, as Windows reads it: "[Section]" lines open a section; "key=value"
// lines inside it set a key; names compare without case; blanks around
// names and values are ignored; lines starting with ';' and all other lines
// are ignored. When a key appears more than once, its first appearance in a
// matching section counts.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/win32.h"

namespace {

constexpr std::size_t kLineBytes = 4096;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Trims blanks on both ends of [begin, end) in place.
void Trim(const char** begin, const char** end) {
  while (*begin < *end && IsBlank(**begin)) ++*begin;
  while (*end > *begin && IsBlank((*end)[-1])) --*end;
}

bool EqualsIgnoringCase(const char* begin, const char* end, const char* name) {
  const std::size_t length = static_cast<std::size_t>(end - begin);
  return std::strlen(name) == length && ::strncasecmp(begin, name, length) == 0;
}

// Reads an optional sign and the decimal digits that follow, as Windows
// converts a value: anything that is no number gives 0, and the value wraps
// around modulo 2^32 like Windows' unsigned conversion.
UINT LeadingNumber(const char* text, const char* end) {
  bool negative = false;
  if (text < end && (*text == '+' || *text == '-')) {
    negative = *text == '-';
    ++text;
  }
  std::uint32_t value = 0;
  for (; text < end && *text >= '0' && *text <= '9'; ++text) {
    value = value * 10u + static_cast<std::uint32_t>(*text - '0');
  }
  return negative ? 0u - value : value;
}

// Reads one line into buffer; false at the end of the file. A line that does
// not fit is consumed to its end and returned as too long.
bool ReadLine(std::FILE* file, char* buffer, bool* tooLong) {
  if (std::fgets(buffer, kLineBytes, file) == nullptr) return false;
  const std::size_t length = std::strlen(buffer);
  *tooLong = length == kLineBytes - 1 && buffer[length - 1] != '\n';
  if (*tooLong) {
    int c;
    do {
      c = std::fgetc(file);
    } while (c != EOF && c != '\n');
  }
  return true;
}

// Finds the key's value in the file; false when the section or key is absent.
bool FindValue(std::FILE* file, const char* section, const char* key, UINT* value) {
  char line[kLineBytes];
  bool inSection = false;
  bool firstLine = true;
  bool tooLong = false;
  while (ReadLine(file, line, &tooLong)) {
    const char* begin = line;
    // A UTF-8 byte-order mark before the first line is no part of it.
    if (firstLine && std::strncmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;
    firstLine = false;
    if (tooLong) continue;
    const char* end = begin + std::strlen(begin);
    Trim(&begin, &end);
    if (begin == end || *begin == ';') continue;
    if (*begin == '[') {
      const char* close =
          static_cast<const char*>(std::memchr(begin, ']', static_cast<std::size_t>(end - begin)));
      if (close == nullptr) continue;
      const char* nameBegin = begin + 1;
      const char* nameEnd = close;
      Trim(&nameBegin, &nameEnd);
      inSection = EqualsIgnoringCase(nameBegin, nameEnd, section);
      continue;
    }
    if (!inSection) continue;
    const char* equals =
        static_cast<const char*>(std::memchr(begin, '=', static_cast<std::size_t>(end - begin)));
    if (equals == nullptr) continue;
    const char* keyEnd = equals;
    const char* keyBegin = begin;
    Trim(&keyBegin, &keyEnd);
    if (!EqualsIgnoringCase(keyBegin, keyEnd, key)) continue;
    const char* valueBegin = equals + 1;
    const char* valueEnd = end;
    Trim(&valueBegin, &valueEnd);
    *value = LeadingNumber(valueBegin, valueEnd);
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                                  LPCSTR lpFileName) {
  const UINT fallback = static_cast<UINT>(nDefault);
  if (lpAppName == nullptr || lpKeyName == nullptr || lpFileName == nullptr) return fallback;
  // Non-blocking, so that opening a pipe does not wait for a writer.
  const int fd = ::open(lpFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fallback;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fallback;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return fallback;
  }
  UINT value = fallback;
  if (!FindValue(file, lpAppName, lpKeyName, &value)) value = fallback;
  std::fclose(file);
  return value;
}

}  // extern "C"
