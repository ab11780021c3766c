// text.cpp: debugger output, time text, system messages and the string
// helpers of the Win32 surface.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/win32.h"

namespace {

struct SystemMessage {
  DWORD code;
  const char* text;
};

// The English texts Windows gives for the codes that this layer sets.
constexpr SystemMessage kSystemMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY,
     "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_WRITE_PROTECT, "The media is write protected.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {ERROR_HANDLE_DISK_FULL, "The disk is full.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
    {ERROR_NEGATIVE_SEEK,
     "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long.\r\n"},
    {ERROR_DIRECTORY, "The directory name is invalid.\r\n"},
};

const char* SystemMessageText(DWORD code) {
  for (const SystemMessage& message : kSystemMessages) {
    if (message.code == code) return message.text;
  }
  return nullptr;
}

}  // namespace

extern "C" {

// One write call, so that a line from one thread is not split by another's.
void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  if (lpOutputString == nullptr) return;
  const std::size_t length = std::strlen(lpOutputString);
  ssize_t n;
  do {
    n = ::write(STDERR_FILENO, lpOutputString, length);
  } while (n < 0 && errno == EINTR);
}

// Only the default picture is known: "HH:MM:SS" in 24 hours, or "HH:MM" with
// TIME_NOSECONDS, whatever the locale. An explicit picture is refused with
// ERROR_INVALID_PARAMETER; the system never passes one.
int WINAPI GetTimeFormatA(LCID /*Locale*/, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat,
                          LPSTR lpTimeStr, int cchTime) {
  if (lpFormat != nullptr || cchTime < 0 || (cchTime > 0 && lpTimeStr == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int hour, minute, second;
  if (lpTime != nullptr) {
    if (lpTime->wHour > 23 || lpTime->wMinute > 59 || lpTime->wSecond > 59) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    hour = lpTime->wHour;
    minute = lpTime->wMinute;
    second = lpTime->wSecond;
  } else {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    hour = local.tm_hour;
    minute = local.tm_min;
    // A leap second still reads as a valid clock time.
    second = local.tm_sec > 59 ? 59 : local.tm_sec;
  }
  char text[16];
  const int length = (dwFlags & TIME_NOSECONDS)
                         ? std::snprintf(text, sizeof text, "%02d:%02d", hour, minute)
                         : std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  const int needed = length + 1;
  if (cchTime == 0) return needed;
  if (cchTime < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpTimeStr, text, static_cast<std::size_t>(needed));
  return needed;
}

// Only system messages exist here; they have no inserts. Returns the length
// without the terminating zero; 0 with ERROR_MR_MID_NOT_FOUND for a code
// without text, 0 with ERROR_INSUFFICIENT_BUFFER when the text does not fit.
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID /*lpSource*/, DWORD dwMessageId,
                            DWORD /*dwLanguageId*/, LPSTR lpBuffer, DWORD nSize,
                            va_list* /*Arguments*/) {
  if ((dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || lpBuffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = SystemMessageText(dwMessageId);
  if (text == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const std::size_t length = std::strlen(text);
  if (length + 1 > nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpBuffer, text, length + 1);
  return static_cast<DWORD>(length);
}

int WINAPI lstrlenA(LPCSTR lpString) {
  return lpString == nullptr ? 0 : static_cast<int>(std::strlen(lpString));
}

// As on Windows, a null argument gives null instead of a fault.
LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return nullptr;
  return std::strcpy(lpString1, lpString2);
}

}  // extern "C"
