// CallBack.cpp: the CallBack script and the bounded texts it is built from.
#include "bitmap/CallBack.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kMessageBytes = 2000;

void noteIfCut(std::size_t wanted) noexcept {
  if (wanted >= kMessageBytes) std::fputs("String too long\n", stderr);
}

}  // namespace

std::size_t boundedCopy(char* destination, const char* source, std::size_t size) noexcept {
  const std::size_t length = std::strlen(source);
  if (size != 0) {
    const std::size_t kept = length < size ? length : size - 1;
    std::memcpy(destination, source, kept);
    destination[kept] = '\0';
  }
  return length;
}

std::size_t boundedAppend(char* destination, const char* source, std::size_t size) noexcept {
  const void* end = std::memchr(destination, '\0', size);
  const std::size_t used =
      end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - destination) : size;
  if (used == size) return size + std::strlen(source);  // not terminated within size
  return used + boundedCopy(destination + used, source, size - used);
}

void executeCallBack(lua_State* L, const char* message) noexcept {
  const int top = lua_gettop(L);
  char script[kMessageBytes] = "CallBack('";
  noteIfCut(boundedAppend(script, message, sizeof script));
  noteIfCut(boundedAppend(script, "')", sizeof script));
  // Both calls run protected: a compile error, a missing CallBack or an
  // error inside it comes back as a status, never as a longjmp.
  if (luaL_loadstring(L, script) == 0) lua_pcall(L, 0, LUA_MULTRET, 0);
  lua_settop(L, top);
}

void reportFunctionError(lua_State* L, const char* name, const char* reason) noexcept {
  char message[kMessageBytes] = "Error in function ";
  boundedAppend(message, name, sizeof message);
  boundedAppend(message, " - ", sizeof message);
  boundedAppend(message, reason, sizeof message);
  executeCallBack(L, message);
}
