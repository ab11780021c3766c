// CountingNew.h: the reliability tests' replacement of the global operator
// new, which counts live blocks and fails on demand.
//
// Every form of operator new and delete of the test program goes through
// it, including those called from the plug-in's static parts and from our
// Win32 layer, so the engine's array new, the logger's storage and the
// layer's own tables can all be failed. The blocks come from malloc, so the
// sanitizers still see every allocation.
//
// Failure injection counts calls from the moment it is armed: call nth
// fails (throws std::bad_alloc, or answers null for the nothrow forms), and
// with `persistent` every call after it fails too.
//
// Thread safety: counters are atomic; arm and disarm from one thread while
// no other thread allocates.
#ifndef FR_TESTING_COUNTINGNEW_H
#define FR_TESTING_COUNTINGNEW_H

namespace counting_new {

// Arms the failure of call nth from now (1-based); 0 disarms.
void ArmFailure(unsigned long nth, bool persistent);

// Calls of operator new since the last ArmFailure, failed ones included.
unsigned long CallsSinceArming();

// Blocks handed out by operator new and not yet deleted.
long LiveBlocks();

}  // namespace counting_new

#endif  // FR_TESTING_COUNTINGNEW_H
