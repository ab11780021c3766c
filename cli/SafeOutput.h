// SafeOutput.h: a file that appears under its name only when it is complete.
//
// The data goes to a new hidden file beside the target (".NAME.defringe-
// XXXXXXXX.tmp", created exclusively, so no other file is ever touched).
// Commit flushes and closes it and only then puts it in place: without
// `replace` by a hard link, which fails when the target exists, so an
// existing file is never overwritten even by a race; with `replace` by a
// rename over the target, which takes the old file's permission bits. A run
// that fails, is cancelled or crashes before Commit never leaves a partial
// file under the target's name; Discard (and the destructor) removes the
// temporary file.
//
// Limits: the data is not forced to disk (no fsync), so a power cut right
// after Commit may still lose the new file on some file systems, but never
// the old one under the same name. A process killed outright leaves its
// hidden temporary file behind.
//
// Errors: false and a reason ("Permission denied", "exists; use --overwrite
// to replace it"). Thread safety: one object per thread.
#ifndef FR_CLI_SAFEOUTPUT_H
#define FR_CLI_SAFEOUTPUT_H

#include <cstdio>
#include <filesystem>
#include <string>

namespace fr::cli {

class SafeOutput {
 public:
  SafeOutput() = default;
  ~SafeOutput() { Discard(); }
  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;

  // Creates the temporary file for `target`, open for update ("w+b").
  bool Open(const std::filesystem::path& target, std::string* error);
  // The open temporary file; null before Open and after Commit or Discard.
  std::FILE* Stream() const { return file_; }
  // Completes the file and puts it in place (see above).
  bool Commit(bool replace, std::string* error);
  // Closes and removes the temporary file; a no-op when there is none.
  void Discard();

  const std::filesystem::path& TemporaryPath() const { return temp_; }

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::FILE* file_ = nullptr;
};

// Whether a name is one of SafeOutput's temporary files.
bool IsTemporaryName(const std::string& fileName);

}  // namespace fr::cli

#endif  // FR_CLI_SAFEOUTPUT_H
