// FileSystem.h: the system calls behind SafeFile, one set per system
// (platform/posix/safe_file_os.cpp, platform/windows/safe_file_os.cpp).
//
// Errors: the calls answer false or null and leave the reason in errno.
// Thread safety: no shared state.
#ifndef FR_PLATFORM_INTERNAL_FILESYSTEM_H
#define FR_PLATFORM_INTERNAL_FILESYSTEM_H

#include <cstdio>
#include <string>

namespace fr::platform::os {

// A new file without a name in `folder`, open for update and locked while
// it is open; null where the system or the file system has none.
std::FILE* OpenUnnamed(const std::string& folder);

// Gives the unnamed file `file` (from OpenUnnamed) the name `path`; fails
// with EEXIST when the name exists.
bool LinkUnnamed(std::FILE* file, const std::string& path);

// A new file at `path`, created exclusively (never an existing one), open
// for update and locked while it is open.
std::FILE* CreateLocked(const std::string& path);

// Removes the temporary file at `path`, made by process `pid`, when no
// live process holds it; false when it is kept.
bool RemoveIfStale(const std::string& path, unsigned long pid);

// The FIFO at `path`, open for writing once a reader has opened it. The
// wait ends, with EINTR, when a stop signal of InstallStopSignals arrives,
// so that one SIGTERM stops a run whose output nobody reads.
std::FILE* OpenFifoForWriting(const std::string& path);

// Gives the file at `fresh` what the regular file at `old` carries besides
// its bytes: owner and group, extended attributes (ACLs among them) and the
// permission bits, so that replacing `old` by `fresh` changes its contents
// only. Where the system has no such things, the permission bits alone.
// With `strict`, stops at the first that cannot be kept and answers false,
// with errno and `what` naming it ("the owner and group 1000:1000", "the
// extended attribute user.x"); without, keeps what it can and answers true.
bool KeepMetadata(const std::string& old, const std::string& fresh, bool strict, std::string* what);

// This process's id.
unsigned long ProcessId();

// See ReopenClosedStandardStreams, IgnoreWriteSignals and
// InstallStopSignals in SafeFile.h.
void ReopenClosedStandardStreams();
void IgnoreWriteSignals();
void InstallStopSignals(void (*onStop)(int));

}  // namespace fr::platform::os

#endif  // FR_PLATFORM_INTERNAL_FILESYSTEM_H
