// PluginModule.cpp: loading the plug-in module and finding its entries.
#include "host/PluginModule.h"

#include "platform/module_error.h"
#include "platform/win32.h"

namespace fr::host {
namespace {

// The loader's own account of the last failure, without the line end.
std::string loaderReason() {
  std::string reason = FrLastLoadError();
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "error " + std::to_string(GetLastError());
  return reason;
}

PluginModule::EntryPoint findEntry(HMODULE module, const char* name) {
  // FARPROC is the loader's generic function type (its form differs between
  // systems); the entry's own type is fixed by the plug-in's interface. The
  // way through void (*)(void) is the one that compilers accept as intended.
  using Generic = void (*)(void);
  return reinterpret_cast<PluginModule::EntryPoint>(
      reinterpret_cast<Generic>(GetProcAddress(module, name)));
}

}  // namespace

PluginModule::~PluginModule() { Unload(); }

bool PluginModule::Load(const std::string& path, std::string* error) {
  module_ = LoadLibraryA(path.c_str());
  if (module_ == nullptr) {
    const std::string reason = loaderReason();
    *error = "cannot load plug-in module '" + path + "': " + reason;
    return false;
  }
  installBitmapType_ = findEntry(module_, "install_bitmap_type");
  registerInEngine_ = findEntry(module_, "register_in_engine");
  const char* missing = installBitmapType_ == nullptr  ? "install_bitmap_type"
                        : registerInEngine_ == nullptr ? "register_in_engine"
                                                       : nullptr;
  if (missing != nullptr) {
    *error = "plug-in module '" + path + "' does not export " + missing;
    Unload();
    return false;
  }
  return true;
}

void PluginModule::Unload() {
  if (module_ != nullptr) FreeLibrary(module_);
  module_ = nullptr;
  installBitmapType_ = nullptr;
  registerInEngine_ = nullptr;
}

}  // namespace fr::host
