// PluginState.cpp: the host-like state, fixtures and accounting of the
// reliability tests.
#include "testing/PluginState.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "bitmap/LBitmapData.h"
#include "platform/test_hooks.h"
#include "platform/win32.h"
#include "plugin/FringeRemovalCommand.h"
#include "testing/CountingNew.h"
#include "testing/Records.h"

namespace reliability {

namespace {

// Runs a Lua interpreter on a metered heap and records the messages its scripts send. The
// constructor does the library and plug-in set-up under lua_cpcall, then installs a CallBack
// closure that leads back to the object through its upvalue. Each message goes from callBack() to
// keep(), which copies it into fixed buffers, updates the counts and then calls the hook.
// Accounting stands apart from the state: tests take one snapshot before and one after a run and
// compare them.
constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();

// lua_cpcall passes a single pointer, so both values travel in one struct. It may live on the
// constructor's stack because the protected call ends before the constructor does.
struct Startup {
  PluginState* self;
  bool hostFunctions;
};

// Everything that may raise runs here, under lua_cpcall.
int startProtected(lua_State* L) {
  const auto* startup = static_cast<const Startup*>(lua_touserdata(L, 1));
  luaL_openlibs(L);
  // Going through lua_call gives the installer a stack frame of its own, and the zero result count
  // discards whatever it returns. An error it raises travels up to the lua_cpcall in the
  // constructor.
  lua_pushcfunction(L, install_bitmap_type);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, register_in_engine);
  lua_call(L, 0, 0);
  if (startup->hostFunctions) {
    lua_pushcfunction(L, fr::host::InstallScriptFunctions);
    lua_pushlightuserdata(L, &startup->self->Host());
    lua_call(L, 1, 0);
  }
  return 0;
}

}  // namespace

void* PluginState::allocate(void* context, void* block, std::size_t oldSize, std::size_t newSize) {
  auto* heap = static_cast<Heap*>(context);
  if (newSize == 0) {
    std::free(block);
    heap->used -= oldSize;
    return nullptr;
  }
  // Shrinking never fails: the interpreter relies on it.
  if (newSize > oldSize && heap->used - oldSize + newSize > heap->cap) return nullptr;
  // Growth past the cap has been turned away by now, with the old block untouched: with 100 bytes
  // used and a cap of 120, growing a block from 10 to 40 would make 130. A null block makes
  // realloc act as malloc, so new blocks take this path too.
  void* moved = std::realloc(block, newSize);
  if (moved == nullptr) return nullptr;
  // Updated only after realloc succeeded, so a failure leaves the count matching the memory still
  // held.
  heap->used = heap->used - oldSize + newSize;
  return moved;
}

int PluginState::callBack(lua_State* L) {
  auto* self = static_cast<PluginState*>(lua_touserdata(L, lua_upvalueindex(1)));
  const char* message = lua_tostring(L, 1);
  // The text belongs to Lua and is sure to last only while the value is on the stack, so keep()
  // has to copy it. Values that are neither strings nor numbers give null and are ignored.
  if (message != nullptr) self->keep(message);
  return 0;
}

PluginState::PluginState(bool hostFunctions) {
  // Must come before lua_newstate: a Heap starts with a cap of 0, which would refuse the very
  // first allocation.
  heap_.cap = kNoCap;
  L_ = lua_newstate(allocate, &heap_);
  if (L_ == nullptr) {
    std::fputs("PluginState: no Lua state\n", stderr);
    std::abort();
  }
  Startup startup = {this, hostFunctions};
  // register_in_engine announces itself on standard output; tests keep it.
  if (lua_cpcall(L_, startProtected, &startup) != 0) {
    std::fprintf(stderr, "PluginState: %s\n", lua_tostring(L_, -1));
    std::abort();
  }
  // Our CallBack replaces the host's, whatever was installed.
  lua_pushlightuserdata(L_, this);
  lua_pushcclosure(L_, callBack, 1);
  lua_setfield(L_, LUA_GLOBALSINDEX, "CallBack");
}

PluginState::~PluginState() {
  // Closing the state runs the remaining finalisers and frees through heap_, so it has to happen
  // while the members still exist.
  lua_close(L_);
  if (host_.cancelEvent != nullptr) CloseHandle(host_.cancelEvent);
}

void PluginState::RemoveHeapCap() { heap_.cap = kNoCap; }

const char* PluginState::Message(int i) const {
  // messageCount_ goes on counting after the buffers are full, so both upper bounds are needed:
  // after 200 messages index 170 is below the count but was not kept, and gives "".
  return i >= 0 && i < messageCount_ && i < kKept ? messages_[i] : "";
}

void PluginState::ClearMessages() {
  messageCount_ = 0;
  progressCount_ = 0;
  last_[0] = '\0';
}

void PluginState::SetMessageHook(MessageHook hook, void* context) {
  hook_ = hook;
  hookContext_ = context;
}

void PluginState::keep(const char* message) {
  if (messageCount_ < kKept) {
    // snprintf cuts a longer text to 95 characters and its terminator. Once the slots are used up,
    // the earliest messages stay and only last_ follows the newer ones.
    std::snprintf(messages_[messageCount_], kMessageBytes, "%s", message);
  }
  std::snprintf(last_, sizeof last_, "%s", message);
  ++messageCount_;
  if (std::strstr(message, ":%") != nullptr) ++progressCount_;
  // Last, so that a hook asking for the counts or the last message already sees this one included.
  if (hook_ != nullptr) hook_(hookContext_, message);
}

void PluginState::SetGlobalBitmap(const char* name, BitmapData* record) {
  BitmapBox* box = newBitmapBox(L_);
  box->record = record;
  lua_setfield(L_, LUA_GLOBALSINDEX, name);
}

BitmapData* PluginState::GlobalRecord(const char* name) const {
  lua_getfield(L_, LUA_GLOBALSINDEX, name);
  auto* box = static_cast<BitmapBox*>(lua_touserdata(L_, -1));
  lua_settop(L_, -2);
  return box != nullptr ? box->record : nullptr;
}

int PluginState::Run(const char* chunk, char* error, std::size_t errorSize) {
  const int top = lua_gettop(L_);
  int status = luaL_loadstring(L_, chunk);
  // A chunk that does not compile and one that fails while running both leave their error text on
  // top of the stack, so one branch reads either.
  if (status == 0) status = lua_pcall(L_, 0, 0, 0);
  if (status != 0 && error != nullptr && errorSize != 0) {
    const char* text = lua_tostring(L_, -1);
    std::snprintf(error, errorSize, "%s", text != nullptr ? text : "(no message)");
  }
  lua_settop(L_, top);
  return status;
}

void PluginState::Collect() {
  lua_gc(L_, LUA_GCCOLLECT, 0);
  lua_gc(L_, LUA_GCCOLLECT, 0);
}

BitmapData* MakeRecord(std::uint32_t width, std::uint32_t height, std::int32_t format,
                       std::int32_t stride, std::uint32_t dpi) {
  return fixtures::MakeRecord(width, height, format, stride, dpi);
}

std::vector<unsigned char> PixelsOf(const BitmapData& record) {
  std::size_t bytes = 0;
  if (record.pixels == nullptr || !record.pixelBytes(&bytes)) return {};
  return std::vector<unsigned char>(record.pixels, record.pixels + bytes);
}

Accounting Accounting::Now() {
  Accounting a;
  a.globalBlocks = FrTestLiveGlobalBlocks();
  a.refusedFrees = FrTestRefusedGlobalFrees();
  a.events = FrTestLiveEvents();
  std::error_code ec;
  // The open iterator holds a descriptor itself, so the count includes it in every snapshot and
  // the comparison is not disturbed. If the folder cannot be opened, the loop ends at once through
  // ec and the count stays 0.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++a.descriptors;
  }
  // Taken last: the directory walk above allocates and frees.
  a.newBlocks = counting_new::LiveBlocks();
  return a;
}

bool Accounting::operator==(const Accounting& other) const {
  return globalBlocks == other.globalBlocks && refusedFrees == other.refusedFrees &&
         newBlocks == other.newBlocks && events == other.events && descriptors == other.descriptors;
}

void PrintTo(const Accounting& a, std::ostream* out) {
  *out << "{global blocks " << a.globalBlocks << ", refused frees " << a.refusedFrees
       << ", new blocks " << a.newBlocks << ", events " << a.events << ", descriptors "
       << a.descriptors << "}";
}

}  // namespace reliability
