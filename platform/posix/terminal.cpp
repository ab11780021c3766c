// terminal.cpp: FrIsTerminal and FrTerminalColumns on POSIX systems.
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

extern "C" FRWIN32_API int FrIsTerminal(int fd) { return isatty(fd) == 1 ? 1 : 0; }

extern "C" FRWIN32_API int FrTerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
