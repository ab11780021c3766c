// module_error.h: the reason why the last LoadLibraryA or GetProcAddress of
// this thread failed, as text for a host's error message.
//
// Elsewhere than on Windows the loader's own text (for example "no such file"
// or an unresolved symbol) says far more than the Win32 code alone, so our
// Win32 layer keeps it. On Windows the text is the system's message for
// GetLastError().
//
// The text belongs to the calling thread and stays valid until its next
// module call; it is "" when nothing has failed. Never null.
#ifndef FR_PLATFORM_MODULE_ERROR_H
#define FR_PLATFORM_MODULE_ERROR_H

#include "platform/win32.h"

#if defined(_WIN32)
inline const char* FrLastLoadError() {
  static thread_local char text[1024];
  const DWORD code = GetLastError();
  text[0] = '\0';
  if (code != 0 &&
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr) == 0) {
    text[0] = '\0';
  }
  return text;
}
#else
extern "C" FRWIN32_API const char* FrLastLoadError(void);
#endif

#endif  // FR_PLATFORM_MODULE_ERROR_H
