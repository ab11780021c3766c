// PluginModule.h: a plug-in module loaded by path, known only through its two
// exported entry points, as the scanning application's engine knows it.
//
//   install_bitmap_type(L)  stores the "LBitmapData" metatable in the registry
//   register_in_engine(L)   installs the plug-in's script commands
//
// Ownership: the object owns the module handle and frees the module when it
// is unloaded or destroyed. Whoever made Lua objects whose metatable lives in
// the module must close that Lua state first, since their __gc is module code.
// Thread safety: use from one thread. Errors: Load answers false with a
// message; nothing throws except std::bad_alloc from the message text.
#ifndef FR_HOST_PLUGINMODULE_H
#define FR_HOST_PLUGINMODULE_H

#include <string>

#include "platform/win32.h"

struct lua_State;

namespace fr::host {

class PluginModule {
 public:
  // Both entries take the host's state and return 0; called as Lua C functions.
  using EntryPoint = int (*)(lua_State*);

  PluginModule() = default;
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  // Loads the module at `path` and finds both entries. On failure nothing
  // stays loaded and *error reads, for example,
  // "cannot load plug-in module 'x.so': x.so: cannot open shared object file: ..."
  // REQUIRES: no module loaded yet.
  bool Load(const std::string& path, std::string* error);

  // Frees the module; a no-op when none is loaded.
  void Unload();

  EntryPoint InstallBitmapType() const { return installBitmapType_; }
  EntryPoint RegisterInEngine() const { return registerInEngine_; }

 private:
  HMODULE module_ = nullptr;
  EntryPoint installBitmapType_ = nullptr;
  EntryPoint registerInEngine_ = nullptr;
};

}  // namespace fr::host

#endif  // FR_HOST_PLUGINMODULE_H
