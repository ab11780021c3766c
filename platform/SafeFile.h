// SafeFile.h: a file that appears under its name only when it is complete,
// for every file that the host and the tool write.
//
// What stands under the target name decides the road:
//   nothing, or a regular file (with `replace`)
//       The data goes where no name exists: on Linux an unnamed file in the
//       target's folder (O_TMPFILE), elsewhere, or where the file system
//       has none, a new hidden file with a short name in that folder
//       (".defringe-<process id>-<8 hex digits>.tmp", at most 33 bytes, so
//       it fits wherever the target's name fits). Commit flushes it and
//       only then gives it the target's name: without `replace` by a hard
//       link, which fails when the name exists, so nothing is overwritten
//       even by a race; with `replace` by a rename over the old file, whose
//       owner and group, extended attributes (ACLs among them) and
//       permission bits it takes first. Where one of them cannot be given
//       (a process that may not give the file its owner), Commit fails and
//       the old file stays ("cannot keep the owner and group 1000:1000 of
//       the file: Operation not permitted; it was left as it was"), unless
//       SetKeepMetadata(false). The old file stays exactly as it was until
//       then, and is never rewritten in place.
//   a symbolic link
//       Followed: the file it points to is written as above, in that
//       file's folder, and the link stays a link. A link to nothing is
//       refused by Open ("is a link to X, which does not exist"): nothing
//       is created through it.
//   a FIFO or a character device (with `replace`)
//       Written straight into, as `cp` does; nothing is created or removed.
//       Open waits for a FIFO's reader, and a stop signal of
//       InstallStopSignals ends the wait ("cannot open: Interrupted system
//       call").
//   a directory, a socket or a block device
//       Refused by Open.
// An existing name without `replace` is refused by Open ("exists; use
// --overwrite to replace it") and again by Commit if it appeared meanwhile.
//
// A run that fails, is cancelled or crashes before Commit leaves no partial
// file under the target's name; Discard (and the destructor) removes what
// was made. Named temporary files are locked while their writer lives, and
// the first Open in a folder removes those of ours that no live process
// holds any more (left by a killed run).
//
// Limits: the data is not forced to disk (no fsync), so a power cut right
// after Commit may still lose the new file on some file systems, but never
// the old one under the same name.
//
// Errors: false and a reason without the target's name ("cannot create a
// file in out: Permission denied", "write error: No space left on device").
// Thread safety: one object per thread; Open's clean-up of stale files is
// safe from several threads.
#ifndef FR_PLATFORM_SAFEFILE_H
#define FR_PLATFORM_SAFEFILE_H

#include <cstdio>
#include <string>

namespace fr::platform {

class SafeFile {
 public:
  SafeFile() = default;
  ~SafeFile() { Discard(); }
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  // Prepares the new contents of `target` (see above). On success Stream()
  // is open for update ("w+b"), or for writing only when the target is a
  // FIFO or a device.
  bool Open(const std::string& target, bool replace, std::string* error);
  // The open file; null before Open and after Commit or Discard.
  std::FILE* Stream() const { return file_; }
  // Whether Stream() can seek and read back (false for a FIFO or a device).
  bool Seekable() const { return !direct_; }
  // Completes the file and puts it in place (see above).
  bool Commit(std::string* error);
  // Closes and removes what Open made; a no-op when there is nothing.
  void Discard();

  // Whether replacing a file must keep its owner and group, its extended
  // attributes (ACLs among them) and its permission bits, and fail before
  // replacing it where one of them cannot be kept (the default); with false
  // a file is replaced anyway, keeping what can be kept. Set before Commit.
  void SetKeepMetadata(bool keep) { keepMetadata_ = keep; }

  // The name of the named temporary file; empty for an unnamed file, a
  // FIFO or a device. For tests.
  const std::string& TemporaryPath() const { return temp_; }

 private:
  bool openRegular(std::string* error);
  bool commitUnnamed(std::string* error);
  bool commitNamed(std::string* error);
  bool putInPlace(const std::string& from, std::string* error);

  std::string target_;  // the file's own name: links followed
  bool replace_ = false;
  bool keepMetadata_ = true;
  bool direct_ = false;   // a FIFO or a device, written into
  bool unnamed_ = false;  // an O_TMPFILE file
  std::string temp_;
  std::FILE* file_ = nullptr;
};

// Whether a file name is one of SafeFile's temporary files (or of the
// longer pattern ".NAME.defringe-XXXXXXXX.tmp" of earlier versions), which
// a walk over a folder skips.
bool IsTemporaryName(const std::string& fileName);

// Gives each of the standard descriptors 0, 1 and 2 that is closed one
// that refuses its use: /dev/null opened for writing only as standard
// input, for reading only as standard output and error. Until then the
// next file opened would take the closed number, and an image meant for
// standard output or a warning meant for standard error would land in it
// (a log, a report, the spooled copy of the input). A read from or a write
// to such a stream now fails (EBADF), so that "-" as a closed input or
// output is a failure and not an empty file or a lost image. A no-op where
// the system has no such descriptors. Call first thing in main, before any
// file is opened or any thread starts.
void ReopenClosedStandardStreams();

// Ignores SIGPIPE and SIGXFSZ, so that a closed pipe or a file-size limit
// fails the write (EPIPE, EFBIG) and the caller cleans up and reports it,
// instead of the process dying. A no-op where the system has no such
// signals. Call from the main thread before any other thread starts.
void IgnoreWriteSignals();

// The tool's signal set-up: IgnoreWriteSignals, and SIGINT, SIGTERM and
// SIGHUP call `onStop` (which must be async-signal-safe) and take back
// their default action, so that a second signal ends the process at once.
// Call once, from the main thread.
void InstallStopSignals(void (*onStop)(int));

}  // namespace fr::platform

#endif  // FR_PLATFORM_SAFEFILE_H
