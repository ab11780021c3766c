// Commands.h: the subcommands beside the main job, for CliMain.cpp.
//
// Thread safety: run on the main thread. Errors: messages on the console,
// the exit status as the result.
#ifndef FR_CLI_COMMANDS_H
#define FR_CLI_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/WorkPool.h"

namespace fr::cli {

// `defringe info FILE...`: size, mode, pages, resolution with its unit and
// the TIFF compression of every page, on standard output. 1 when any file
// cannot be read.
int InfoCommand(const std::vector<std::string>& files, Console& console);

struct SampleOptions {
  std::string output;      // -o: the sample scan
  std::string demoFolder;  // --demo: sample, cleaned, mask and before/after
  unsigned dpi = 300;
  unsigned width = 0;  // 0: A4 at the resolution
  unsigned height = 0;
  std::uint64_t seed = 1;
  bool overwrite = false;
};

// `defringe sample`: the project's synthetic scan (dark text with
// misregistered red and blue, a coloured stamp, a thin coloured rule).
int SampleCommand(const SampleOptions& options, WorkPool& pool, Console& console);

}  // namespace fr::cli

#endif  // FR_CLI_COMMANDS_H
