// PluginState.h: a Lua state set up the way the host sets it up, for the
// reliability tests, and the accounting they check after every run.
//
// The state has the standard libraries, the LBitmapData type, the
// FringeRemoval command (the plug-in's static parts, linked in) and a
// CallBack that keeps the messages in fixed buffers, so that delivering a
// message allocates nothing that a fault sweep could fail. With
// `hostFunctions` it also has the reference host's script functions
// (CreateBitmap, WriteBytes, ..., RequestCancel).
//
// Lua's memory comes from a counting allocator with an adjustable cap, so a
// test can make the interpreter run out of memory at any point.
//
// Ownership: the object owns its state and closes it in the destructor,
// then the cancellation event that RequestCancel may have made. A record
// handed to SetGlobalBitmap belongs to the object made for it.
// Thread safety: one object per thread.
#ifndef FR_TESTING_PLUGINSTATE_H
#define FR_TESTING_PLUGINSTATE_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include <lua.hpp>

#include "bitmap/BitmapData.h"
#include "host/ScriptFunctions.h"
#include "testing/FringeFixture.h"

namespace reliability {

class PluginState {
 public:
  // Called with each message after it has been kept; must not raise.
  using MessageHook = void (*)(void* context, const char* message);

  explicit PluginState(bool hostFunctions = false);
  ~PluginState();
  PluginState(const PluginState&) = delete;
  PluginState& operator=(const PluginState&) = delete;

  lua_State* L() const { return L_; }

  // Lua's heap: bytes in use, and the cap above which allocations fail.
  std::size_t HeapUsed() const { return heap_.used; }
  void SetHeapCap(std::size_t bytes) { heap_.cap = bytes; }
  void RemoveHeapCap();

  // Messages that reached CallBack since the last ClearMessages.
  int MessageCount() const { return messageCount_; }
  const char* Message(int i) const;  // "" beyond the kept ones
  const char* LastMessage() const { return last_; }
  int ProgressCount() const { return progressCount_; }
  void ClearMessages();
  void SetMessageHook(MessageHook hook, void* context);

  // Stores a new LBitmapData object owning `record` as global `name`.
  void SetGlobalBitmap(const char* name, BitmapData* record);
  // The record held by global object `name` (null when emptied).
  BitmapData* GlobalRecord(const char* name) const;

  // Runs a chunk in protected mode; the status, and the error text (cut)
  // in `error` when it failed. Leaves the stack as it found it.
  int Run(const char* chunk, char* error = nullptr, std::size_t errorSize = 0);

  // Two full collections, so that objects finalised in the first are gone.
  void Collect();

  fr::host::HostState& Host() { return host_; }

  // The counting allocator (a lua_Alloc whose context is a Heap), for
  // tests that make states of their own.
  struct Heap {
    std::size_t used = 0;
    std::size_t cap = 0;  // allocations that would pass it fail
  };
  static void* allocate(void* context, void* block, std::size_t oldSize, std::size_t newSize);

 private:
  static int callBack(lua_State* L);
  void keep(const char* message);

  static constexpr int kKept = 160;
  static constexpr std::size_t kMessageBytes = 96;

  Heap heap_;
  lua_State* L_ = nullptr;
  fr::host::HostState host_;
  char messages_[kKept][kMessageBytes] = {};
  char last_[kMessageBytes] = {};
  int messageCount_ = 0;
  int progressCount_ = 0;
  MessageHook hook_ = nullptr;
  void* hookContext_ = nullptr;
};

// A 24-bit page with colour fringes beside dark strokes (the plug-in tests'
// fixture): width pixels, lines raised to a multiple of four bytes.
inline BitmapData* MakeFringePage(std::uint32_t width, std::uint32_t height, std::uint32_t dpi) {
  return fringe::makePage(width, height, dpi);
}

// A record of any format with zero-filled pixels (GlobalAlloc'd).
BitmapData* MakeRecord(std::uint32_t width, std::uint32_t height, std::int32_t format,
                       std::int32_t stride, std::uint32_t dpi);

// A copy of the record's pixel memory.
std::vector<unsigned char> PixelsOf(const BitmapData& record);

// What the tests count after a run: live global blocks, refused global
// frees, live operator-new blocks (when the program links CountingNew),
// live named events and open file descriptors.
struct Accounting {
  long globalBlocks = 0;
  unsigned long refusedFrees = 0;
  long newBlocks = 0;
  long events = 0;
  long descriptors = 0;

  static Accounting Now();
  bool operator==(const Accounting& other) const;
};

// For the test framework's messages.
void PrintTo(const Accounting& a, std::ostream* out);

}  // namespace reliability

#endif  // FR_TESTING_PLUGINSTATE_H
