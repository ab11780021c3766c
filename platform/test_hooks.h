// test_hooks.h: fault injection and accounting in our Win32 layer, for tests.
//
// Only test programs include this header. It exists on the POSIX build only.
// Thread safety: the counters are atomic; arm a failure from one thread.
#ifndef FR_PLATFORM_TEST_HOOKS_H
#define FR_PLATFORM_TEST_HOOKS_H

#include "platform/win32.h"

#if !defined(_WIN32)
extern "C" {

// Makes GlobalAlloc fail, counting calls from this moment: call number nth
// (1-based) fails, and with persistent != 0 every call after it fails too.
// nth = 0 disarms. A failed call returns null with ERROR_NOT_ENOUGH_MEMORY.
FRWIN32_API void FrTestFailGlobalAlloc(unsigned long nth, int persistent);

// GlobalAlloc calls made since the process started, failed ones included.
FRWIN32_API unsigned long FrTestGlobalAllocCalls(void);

// Blocks handed out by GlobalAlloc and not yet given back with GlobalFree.
FRWIN32_API long FrTestLiveGlobalBlocks(void);

// GlobalFree calls refused since the process started: blocks that were
// never handed out or were already given back (a second release).
FRWIN32_API unsigned long FrTestRefusedGlobalFrees(void);

// Events in the process-wide registry (a leak check for handles).
FRWIN32_API long FrTestLiveEvents(void);

// Non-zero when the process runs with the superuser's rights, which ignore
// file permissions: tests that rely on a permission denial skip then.
FRWIN32_API int FrTestRunningAsSuperuser(void);

}  // extern "C"
#endif

#endif  // FR_PLATFORM_TEST_HOOKS_H
