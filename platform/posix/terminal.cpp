// terminal.cpp: FrIsTerminal on POSIX systems.
#include "platform/terminal.h"

#include <unistd.h>

extern "C" FRWIN32_API int FrIsTerminal(int fd) { return isatty(fd) == 1 ? 1 : 0; }
