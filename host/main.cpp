// main.cpp: the program defringe. `defringe run ...` runs a script through
// the host core; every other command line belongs to the command-line tool
// when it is built in (FR_HAVE_CLI), and is a usage error otherwise.
#include <cstdio>
#include <cstring>

#include "host/Host.h"

#if defined(FR_HAVE_CLI)
#include "host/cli/CliMain.h"
#endif

#ifndef FR_VERSION
#error "the build sets FR_VERSION"
#endif

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return fr::host::RunMain(argc - 1, argv + 1);
#if defined(FR_HAVE_CLI)
  return fr::cli::Main(argc, argv);
#else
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
#endif
}
