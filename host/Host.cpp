// Host.cpp: opening the plug-in and the Lua state, and running scripts.
//
// Everything that calls into Lua runs inside lua_cpcall in functions that
// hold only plain values, so a Lua error's longjmp never crosses a frame
// with a live C++ object; the C++ frames here call lua_cpcall from outside.
#include "host/Host.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <lua.hpp>

#include "platform/terminal.h"

#ifndef FR_BIN_TO_LIB
#error "the build gives the path from the program's folder to the library folder in FR_BIN_TO_LIB"
#endif
#ifndef FR_PLUGIN_FILE_NAME
#error "the build names the plug-in module's file in FR_PLUGIN_FILE_NAME"
#endif

namespace fr::host {
namespace {

struct Startup {
  PluginModule::EntryPoint installBitmapType;
  PluginModule::EntryPoint registerInEngine;
  HostState* state;
};

// The plug-in's entries are called as Lua C functions, so that an error they
// raise is caught here and not by the interpreter's panic handler.
int startProtected(lua_State* L) {
  const auto* startup = static_cast<const Startup*>(lua_touserdata(L, 1));
  luaL_openlibs(L);
  lua_pushcfunction(L, startup->installBitmapType);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, startup->registerInEngine);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, InstallScriptFunctions);
  lua_pushlightuserdata(L, startup->state);
  lua_call(L, 1, 0);
  return 0;
}

// The standalone interpreter's message handler: the message and the stack
// of the failed call, via debug.traceback when a script has not removed it.
int traceback(lua_State* L) {
  if (!lua_isstring(L, 1)) return 1;
  lua_getfield(L, LUA_GLOBALSINDEX, "debug");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return 1;
  }
  lua_getfield(L, -1, "traceback");
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 2);
    return 1;
  }
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

struct ScriptRun {
  const char* path;
  const char* const* args;
  int argCount;
};

// Sets `arg`, loads the script and calls it with the traceback handler;
// any failure is raised again for lua_cpcall, with its message.
int runProtected(lua_State* L) {
  const auto* run = static_cast<const ScriptRun*>(lua_touserdata(L, 1));
  lua_createtable(L, run->argCount, 1);
  lua_pushstring(L, run->path);
  lua_rawseti(L, -2, 0);
  for (int i = 0; i < run->argCount; ++i) {
    lua_pushstring(L, run->args[i]);
    lua_rawseti(L, -2, i + 1);
  }
  lua_setfield(L, LUA_GLOBALSINDEX, "arg");
  lua_pushcfunction(L, traceback);
  const int handler = lua_gettop(L);
  if (luaL_loadfile(L, run->path) != 0) return lua_error(L);
  luaL_checkstack(L, run->argCount, "too many script arguments");
  for (int i = 0; i < run->argCount; ++i) lua_pushstring(L, run->args[i]);
  if (lua_pcall(L, run->argCount, 0, handler) != 0) return lua_error(L);
  return 0;
}

// The message on top of the stack, as the standalone interpreter shows it.
const char* errorText(lua_State* L) {
  return lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(error object is not a string)";
}

}  // namespace

Host::~Host() { Close(); }

bool Host::Open(const std::string& pluginPath, std::string* error) {
  if (!module_.Load(pluginPath, error)) return false;
  state_ = luaL_newstate();
  if (state_ == nullptr) {
    *error = "cannot create the Lua state: not enough memory";
    module_.Unload();
    return false;
  }
  hostState_ = HostState();
  hostState_.stderrIsTerminal = FrIsTerminal(2) != 0;
  Startup startup = {module_.InstallBitmapType(), module_.RegisterInEngine(), &hostState_};
  if (lua_cpcall(state_, startProtected, &startup) != 0) {
    const std::string reason = errorText(state_);
    Close();
    *error = "plug-in module '" + pluginPath + "' failed to start: " + reason;
    return false;
  }
  return true;
}

int Host::RunScript(const std::string& scriptPath, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& a : args) argv.push_back(a.c_str());
  const ScriptRun run = {scriptPath.c_str(), argv.data(), static_cast<int>(argv.size())};
  const int status = lua_cpcall(state_, runProtected, const_cast<ScriptRun*>(&run));
  EndProgressLine(&hostState_);
  if (status == 0) return 0;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", kProgramName, errorText(state_));
  std::fflush(stderr);
  lua_pop(state_, 1);
  return 1;
}

void Host::Close() {
  // The state goes first: collecting it runs the module's __gc.
  if (state_ != nullptr) {
    lua_close(state_);
    state_ = nullptr;
  }
  EndProgressLine(&hostState_);
  module_.Unload();
  if (hostState_.cancelEvent != nullptr) {
    CloseHandle(hostState_.cancelEvent);
    hostState_.cancelEvent = nullptr;
  }
}

const char* PluginFileName() { return FR_PLUGIN_FILE_NAME; }

std::string DefaultPluginPath() {
  namespace fs = std::filesystem;
  char exe[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  // Without the executable's own path (or with a cut one) the loader's
  // search is the best left.
  if (length == 0 || length >= MAX_PATH - 1) return PluginFileName();
  const fs::path folder = fs::path(exe).parent_path();
  const fs::path beside = folder / PluginFileName();
  const fs::path library = folder.parent_path() / "lib" / PluginFileName();
  const fs::path installed = (folder / FR_BIN_TO_LIB / PluginFileName()).lexically_normal();
  std::error_code ec;
  // The installed module's private folder comes before ../lib, so that an
  // unversioned module left there by an older install is never loaded.
  if (fs::exists(beside, ec)) return beside.string();
  if (fs::exists(installed, ec)) return installed.string();
  if (fs::exists(library, ec)) return library.string();
  return beside.string();
}

int RunScriptCommand(const RunOptions& options) {
  Host host;
  std::string error;
  const std::string plugin = options.pluginPath.empty() ? DefaultPluginPath() : options.pluginPath;
  if (!host.Open(plugin, &error)) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, error.c_str());
    return 1;
  }
  return host.RunScript(options.scriptPath, options.scriptArgs);
}

}  // namespace fr::host
