// Host.h: the reference host core. It loads a plug-in module, owns the Lua
// 5.1 state in which scripts run, installs the plug-in's bitmap type and
// commands and the host's script functions (ScriptFunctions.h), and runs
// script files as the standalone Lua interpreter does.
//
// Typical use:
//   fr::host::Host host;
//   std::string error;
//   if (!host.Open(fr::host::DefaultPluginPath(), &error)) { report error; }
//   int status = host.RunScript("job.lua", {"scan.ppm"});
//
// Ownership: a Host owns its module, its state and the cancellation event.
// Closing (or destroying) it closes the Lua state first, so that objects
// whose __gc is module code are collected while the module is mapped, then
// frees the module, then closes the event.
//
// Errors: Open answers false with a message; RunScript prints a script's
// error with "defringe: " and a traceback on standard error and answers 1.
// Only std::bad_alloc may escape, from the std::string arguments.
// Thread safety: one Host per thread; it must not move while open (its
// script functions keep its address).
#ifndef FR_HOST_HOST_H
#define FR_HOST_HOST_H

#include <string>
#include <vector>

#include "host/PluginModule.h"
#include "host/ScriptFunctions.h"

struct lua_State;

namespace fr::host {

// The program name that prefixes the host's messages on standard error.
constexpr const char* kProgramName = "defringe";

class Host {
 public:
  Host() = default;
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads the module at `pluginPath`, makes a Lua state with the standard
  // libraries, calls the module's install_bitmap_type and then its
  // register_in_engine, and installs the host's script functions. On failure
  // everything is undone and *error says why.
  // REQUIRES: not open.
  bool Open(const std::string& pluginPath, std::string* error);

  // Runs the script file at `scriptPath` under a protected call with a
  // traceback handler. The global `arg` holds arg[0] = scriptPath and
  // arg[1..n] = args; the chunk also gets args as its `...`. Returns 0 when
  // the script ran to its end, 1 when it could not be loaded or raised an
  // error (then "defringe: MESSAGE" and the traceback are on standard error).
  // REQUIRES: open.
  int RunScript(const std::string& scriptPath, const std::vector<std::string>& args);

  // Closes the state, frees the module and closes the event; a no-op when
  // not open.
  void Close();

  // The host's Lua state, null when not open. The Host keeps ownership.
  lua_State* State() const { return state_; }

 private:
  PluginModule module_;
  lua_State* state_ = nullptr;
  HostState hostState_;
};

// What `defringe run` does.
struct RunOptions {
  std::string pluginPath;               // empty: DefaultPluginPath()
  std::string scriptPath;               // the script file
  std::vector<std::string> scriptArgs;  // arg[1..n]
};

// The plug-in module's file name on this platform: "libFringeRemoval.so"
// on Linux, "FringeRemoval.dll" on Windows.
const char* PluginFileName();

// Where the host looks for the plug-in: beside the executable, else in the
// build's library folder ../lib relative to the executable's folder, else in
// the installed library folder (for example ../lib/x86_64-linux-gnu). When
// neither exists the path beside the executable is returned, so that the
// load error names the first place looked at.
std::string DefaultPluginPath();

// Opens a Host and runs one script: the exit status of `defringe run`, 0 on
// success and 1 when the module cannot be loaded or the script fails (the
// reason is on standard error, prefixed "defringe: ").
int RunScriptCommand(const RunOptions& options);

// `defringe run [--plugin PATH] SCRIPT [ARGS...]` with argv[0] = "run":
// parses the options (up to SCRIPT or "--"), then RunScriptCommand. A usage
// error prints the usage on standard error and returns 2; --help prints it
// on standard output and returns 0.
int RunMain(int argc, char** argv);

// The usage text of the run subcommand, for the tool's help.
const char* RunUsage();

}  // namespace fr::host

#endif  // FR_HOST_HOST_H
