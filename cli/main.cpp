// main.cpp: the program defringe. `defringe run ...` runs a script through
// the reference host; `defringe help [COMMAND]` shows a command's help;
// every other command line belongs to the tool.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "cli/CliMain.h"
#include "cli/Options.h"
#include "host/Host.h"
#include "platform/SafeFile.h"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard stream must not lend its
  // number to a log, a report or an output.
  fr::platform::ReopenClosedStandardStreams();
  // A script's SaveBitmap under a file-size limit or into a closed pipe
  // fails with a message, as the tool's outputs do; Ctrl-C stays the
  // interpreter's default.
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) {
    fr::platform::IgnoreWriteSignals();
    return fr::host::RunMain(argc - 1, argv + 1);
  }
  // `defringe help [COMMAND]` is `defringe [COMMAND] --help`.
  if (argc >= 2 && std::strcmp(argv[1], "help") == 0) {
    char help[] = "--help";
    if (argc == 2) {
      char* args[] = {argv[0], help, nullptr};
      return fr::cli::Main(2, args);
    }
    if (std::strcmp(argv[2], "run") == 0) {
      char* args[] = {argv[2], help, nullptr};
      return fr::host::RunMain(2, args);
    }
    // A topic must be a command: another word would be taken for an input.
    const char* const topics[] = {"info", "sample", "report", "plan"};
    if (std::none_of(std::begin(topics), std::end(topics),
                     [&](const char* t) { return std::strcmp(argv[2], t) == 0; })) {
      return fr::cli::UsageError(std::string("no help on '") + argv[2] +
                                 "': the commands are info, sample, report, plan and run");
    }
    // `help report merge` is `report merge --help`.
    const bool merge =
        argc >= 4 && std::strcmp(argv[2], "report") == 0 && std::strcmp(argv[3], "merge") == 0;
    char* args[] = {argv[0], argv[2], merge ? argv[3] : help, merge ? help : nullptr, nullptr};
    return fr::cli::Main(merge ? 4 : 3, args);
  }
  return fr::cli::Main(argc, argv);
}
