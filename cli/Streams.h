// Streams.h: "-" as a file name, for pipes: standard input as the input,
// standard output as the output.
//
// Standard input is copied into an anonymous temporary file first (TIFF
// needs to seek, and a pipe cannot), and that copy is read; standard output
// is written by OutputFile from an anonymous temporary file once the image
// is complete, so a failed page never sends half an image down a pipe.
// Nothing named "-" is ever created or opened.
//
// Errors: null and a reason. Thread safety: standard input may be taken by
// one caller only (the batch planner admits one "-" input).
#ifndef FR_CLI_STREAMS_H
#define FR_CLI_STREAMS_H

#include <cstdio>
#include <filesystem>
#include <string>

#include "codecs/ImageFile.h"
#include "platform/SafeFile.h"

namespace fr::cli {

// The name that stands for standard input or output.
inline bool IsStandardStream(const std::filesystem::path& path) { return path == "-"; }

// What messages call the stream.
constexpr const char* kStandardInputName = "standard input";

// All of standard input in an anonymous temporary file, rewound, and its
// format told by its first bytes; the caller owns it (fclose removes it).
// It is the input's only copy: a JPEG that comes out unchanged is copied
// from it byte for byte.
// Null and a reason for a read failure, an empty input or one of no format
// of ours.
std::FILE* SpoolStandardInput(codecs::FileFormat* format, std::string* error);

// An image output: a platform::SafeFile for a file name, an anonymous
// temporary file copied to standard output by Commit for "-". Stream() is
// open for update ("w+b") either way, so every writer can seek. Errors and
// thread safety as SafeFile's.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const std::string& target, bool replace, std::string* error);
  std::FILE* Stream() const { return spool_ != nullptr ? spool_ : file_.Stream(); }
  // Whether Stream() can seek and read back: always for "-" (the spool).
  bool Seekable() const { return spool_ != nullptr || file_.Seekable(); }
  bool Commit(std::string* error);
  void Discard();
  // See SafeFile::SetKeepMetadata; standard output has nothing to keep.
  void SetKeepMetadata(bool keep) { file_.SetKeepMetadata(keep); }

 private:
  platform::SafeFile file_;
  std::FILE* spool_ = nullptr;  // "-" only
};

}  // namespace fr::cli

#endif  // FR_CLI_STREAMS_H
