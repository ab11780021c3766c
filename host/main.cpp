// main.cpp: the host-only program defringe, for builds without the
// command-line tool (the Windows suite): `defringe run ...` runs a script
// through the host core, and every other command line is a usage error.
#include <cstdio>
#include <cstring>

#include "host/Host.h"
#include "platform/SafeFile.h"

#ifndef FR_VERSION
#error "the build sets FR_VERSION"
#endif

int main(int argc, char** argv) {
  fr::platform::ReopenClosedStandardStreams();  // see platform/SafeFile.h
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return fr::host::RunMain(argc - 1, argv + 1);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(fr::host::RunUsage(), stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", fr::host::kProgramName, FR_VERSION);
    return 0;
  }
  std::fprintf(stderr, "%s: %s\n%s", fr::host::kProgramName,
               argc < 2 ? "no command given" : "unknown command", fr::host::RunUsage());
  return 2;
}
