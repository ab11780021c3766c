// CliMain.h: the command-line tool defringe.
//
//   defringe INPUT... (-o FILE | -d FOLDER | --in-place) [options]
//   defringe info FILE...
//   defringe sample (-o FILE | --demo FOLDER) [--dpi N] [--size WxH] [--seed N]
//   defringe run SCRIPT [ARGS...]   (the host's script runner)
//
// Exit status: 0 when every file was done, 1 when any file failed (each
// failure is one "defringe: FILE: reason" line on standard error, and the
// batch goes on), 2 for a usage error, 130 when interrupted (Ctrl-C).
//
// Thread safety: call once per process, from the main thread; it installs
// the SIGINT and SIGTERM handlers and starts the worker threads itself.
#ifndef FR_CLI_CLIMAIN_H
#define FR_CLI_CLIMAIN_H

namespace fr::cli {

// The whole program but `defringe run`, with argv[0] the program name.
// Catches every exception; returns the exit status.
int Main(int argc, char** argv);

}  // namespace fr::cli

#endif  // FR_CLI_CLIMAIN_H
