// ScriptFunctions.cpp: installing the host's script functions as globals.
#include "host/ScriptFunctions.h"

#include "host/ScriptSupport.h"

namespace fr::host {

int InstallScriptFunctions(lua_State* L) {
  auto* state = static_cast<HostState*>(lua_touserdata(L, 1));
  script::InstallMessageFunctions(L, state);
  script::InstallBitmapFunctions(L, state);
  script::InstallFileFunctions(L, state);
  return 0;
}

}  // namespace fr::host
