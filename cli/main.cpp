// main.cpp: the program defringe. `defringe run ...` runs a script through
// the reference host; `defringe help [COMMAND]` shows a command's help;
// every other command line belongs to the tool.
#include <cstring>

#include "cli/CliMain.h"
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
    char* args[] = {argv[0], argv[2], help, nullptr};
    return fr::cli::Main(3, args);
  }
  return fr::cli::Main(argc, argv);
}
