// PrintingPolicyFile.h: the printing policy that appends each line to the
// log file "SFTest.log" beside the host executable.
//
// Ownership: the policy opens the file once, when the mask turns the file
// output on (or at the first line, when no mask was set), keeps the handle
// for the rest of its life and closes it at destruction. With the output
// off the file is neither opened nor created: no empty log is left where
// nobody asked for one. A file that failed to open stays unopened; there
// is no retry. The file is
// shared for reading and writing and never truncated: each line is written
// at the file's current end, one seek and one write per line.
//
// Errors: while the file output is on, every failed check (open, seek,
// write, short write, a use without a valid file) becomes one failure
// report through the "ODS" logger; the line is then lost and Print returns
// false. A file that cannot be opened is reported when the mask turns the
// output on, not before: a log that nobody asked for is no failure, so an
// installed program in a folder its user cannot write stays silent.
// Nothing throws.
//
// Its switch is bit 1 (value 2) of the output mask; it starts on.
// Thread safety: no locks; lines of concurrent writers may interleave
// between one line's seek and its write.
#ifndef FR_PLATFORMCORE_PRINTINGPOLICYFILE_H
#define FR_PLATFORMCORE_PRINTINGPOLICYFILE_H

#include "platform/win32.h"

class PrintingPolicyFile {
 public:
  PrintingPolicyFile();
  ~PrintingPolicyFile();

  PrintingPolicyFile(const PrintingPolicyFile&) = delete;
  PrintingPolicyFile& operator=(const PrintingPolicyFile&) = delete;

  // Sets the switch; turning it on for a file that failed to open reports
  // that failure (once: the logger sets the mask once).
  void SetMask(DWORD mask);
  bool IsValid() const { return file_ != nullptr && file_ != INVALID_HANDLE_VALUE; }
  bool IsActive() const { return IsValid() && enabled_; }
  // Appends the text without its terminating zero; true when all of it was
  // written.
  bool Print(const char* text);
  const char* LineEnd() const { return "\r\n"; }

 private:
  // Opens the file, the first time only.
  void open();

  HANDLE file_;
  bool enabled_;
  bool opened_;      // whether the open was tried
  DWORD openError_;  // GetLastError() after a failed open
};

// The path of "SFTest.log" in the logging folder (the host executable's,
// unless DEFRINGE_LOG_DIR names another, see ModulePath.h), in a static
// buffer of 260 characters shared by all calls (not thread safe). When the
// folder's path is unknown or too long, the empty path, which no file has:
// never "SFTest.log" in the current folder.
const char* GetLogFilePath();

#endif  // FR_PLATFORMCORE_PRINTINGPOLICYFILE_H
