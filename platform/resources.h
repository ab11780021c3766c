// resources.h: how much of the machine this process may use, as a batch
// scheduler or a container has limited it, for callers that size their
// worker pool and their memory budget.
//
// A job scheduler hands a task a few cores of a large node by CPU affinity
// (a cpuset) and caps its memory with a control group; a container may cap
// CPU time by a quota instead. The machine's own core count and memory are
// then the wrong answer: a pool of all cores oversubscribes the task's
// share, and a budget of a quarter of the node's memory can exceed its cap.
//
// Control groups are read as the kernel exposes them: /proc/self/mountinfo
// finds the cgroup file systems (v2 "cgroup2", v1 "cgroup" by controller),
// /proc/self/cgroup the process's group in each, and the lowest limit on
// the way from that group up to the mount counts, since every ancestor's
// limit applies too. Anything missing or unreadable means "no limit".
//
// Units: bytes and cores. Thread safety: every function may be called from
// any thread; each call reads the system afresh (limits can change).
// POSIX only: the tool that calls them is built on POSIX systems.
#ifndef FR_PLATFORM_RESOURCES_H
#define FR_PLATFORM_RESOURCES_H

#include <cstdint>

#include "platform/win32.h"

#if !defined(_WIN32)

// The cores this process may run on: the CPU affinity mask, lowered to a
// control group's CPU quota rounded up (v2 cpu.max, v1 cpu.cfs_quota_us
// over cpu.cfs_period_us). At least 1.
extern "C" FRWIN32_API unsigned FrAvailableCores(void);

// The memory limit of the process's control group in bytes (v2
// memory.max, v1 memory.limit_in_bytes), or 0 when there is none.
extern "C" FRWIN32_API std::uint64_t FrMemoryLimit(void);

// The machine's physical memory in bytes, or 0 when it cannot be told.
extern "C" FRWIN32_API std::uint64_t FrPhysicalMemory(void);

// The file descriptors this process may still open: its soft limit
// (RLIMIT_NOFILE) less those open now; UINT32_MAX when there is no limit
// or it cannot be told. For callers that size how many files they keep
// open at once.
extern "C" FRWIN32_API std::uint32_t FrDescriptorsLeft(void);

// The same control group readings under another root folder, for tests: a
// folder holding proc/self/mountinfo, proc/self/cgroup and the cgroup
// mounts they name (mount points are taken below `root`). Null or "" reads
// the real system. The quota is in cores (1.5: one and a half), 0 for none.
extern "C" FRWIN32_API double FrCgroupCpuQuotaAt(const char* root);
extern "C" FRWIN32_API std::uint64_t FrCgroupMemoryLimitAt(const char* root);

#endif

#endif  // FR_PLATFORM_RESOURCES_H
