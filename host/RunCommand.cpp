// RunCommand.cpp: the command line of `defringe run`.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "host/Host.h"

namespace fr::host {
namespace {

// The two texts are printed with nothing between them, so a reason that takes a detail ends in its
// own space. Returns the exit status for usage errors.
int usageError(const char* reason, const char* detail) {
  std::fprintf(stderr, "%s run: %s%s\n%s", kProgramName, reason, detail, RunUsage());
  return 2;
}

// Parsing starts at 1 because argv[0] is the command word. Options are recognised only before the
// script's name.
int runMain(int argc, char** argv) {
  RunOptions options;
  int i = 1;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(RunUsage(), stdout);
      return 0;
    }
    if (std::strcmp(a, "--plugin") == 0 || std::strncmp(a, "--plugin=", 9) == 0) {
      // "--plugin" has 8 characters, so a[8] is either '=' or the terminator. The separate form
      // takes the next argument and moves i past it; a missing or empty path ends up as "" and is
      // refused.
      const char* path = a[8] == '=' ? a + 9 : i + 1 < argc ? argv[++i] : "";
      if (*path == '\0') return usageError("--plugin needs a path", "");
      options.pluginPath = path;
    } else if (std::strcmp(a, "--") == 0) {
      // Steps over the "--" itself, so that a script whose name starts with a dash can follow it.
      ++i;
      break;
    } else if (a[0] == '-' && a[1] != '\0') {
      return usageError("unknown option ", a);
    } else {
      break;
    }
  }
  // Also reached when "--" was the last argument.
  if (i >= argc) return usageError("no script given", "");
  options.scriptPath = argv[i];
  // Everything after the script belongs to it, even words that look like options: in "run a.lua
  // --help" the script receives "--help".
  for (++i; i < argc; ++i) options.scriptArgs.emplace_back(argv[i]);
  return RunScriptCommand(options);
}

}  // namespace

const char* RunUsage() {
  return "usage: defringe run [--plugin PATH] SCRIPT [ARGS...]\n"
         "  Runs the Lua script SCRIPT with the plug-in module loaded; the script\n"
         "  sees arg[0] = SCRIPT and arg[1..] = ARGS.\n"
         "  --plugin PATH  the plug-in module to load (default: the one beside\n"
         "                 defringe, else in ../lib/defringe, else in ../lib)\n"
         "  Exit status: 0 when the script ran to its end, 1 when the plug-in\n"
         "  could not be loaded or the script failed, 2 for a usage error.\n";
}

int RunMain(int argc, char** argv) {
  try {
    return runMain(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, e.what());
    return 1;
  }
}

}  // namespace fr::host
