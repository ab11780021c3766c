// terminal.h: whether one of the standard streams is an interactive
// terminal, for callers that draw progress only where someone watches.
//
// fd: 0 standard input, 1 standard output, 2 standard error. FrIsTerminal
// answers nonzero for a terminal (a console on Windows), 0 for a file, a
// pipe, a closed stream or any failure. FrTerminalColumns answers the
// terminal's width in characters, 0 when it is no terminal or the width is
// unknown. Thread safety: may be called from any thread.
#ifndef FR_PLATFORM_TERMINAL_H
#define FR_PLATFORM_TERMINAL_H

#include "platform/win32.h"

#if defined(_WIN32)
// A console handle answers GetConsoleMode; a redirected one does not.
inline int FrIsTerminal(int fd) {
  const DWORD which = fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0 ? 1 : 0;
}
inline int FrTerminalColumns(int fd) {
  const DWORD which = fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(which), &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}
#else
extern "C" FRWIN32_API int FrIsTerminal(int fd);
extern "C" FRWIN32_API int FrTerminalColumns(int fd);
#endif

#endif  // FR_PLATFORM_TERMINAL_H
