// main.cpp: the program defringe. `defringe run ...` runs a script through
// the reference host; every other command line belongs to the tool.
#include <cstring>

#include "cli/CliMain.h"
#include "host/Host.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return fr::host::RunMain(argc - 1, argv + 1);
  return fr::cli::Main(argc, argv);
}
