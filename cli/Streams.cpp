// Streams.cpp: standard input spooled to an anonymous file.
#include "cli/Streams.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "codecs/Formats.h"

namespace fr::cli {

namespace {

std::FILE* spool(std::string* error) {
  std::FILE* copy = std::tmpfile();
  if (copy == nullptr) {
    *error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return nullptr;
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), stdin);
    if (n > 0 && std::fwrite(buffer.data(), 1, n, copy) != n) {
      *error = std::string("cannot keep standard input: ") + std::strerror(errno);
      std::fclose(copy);
      return nullptr;
    }
    // A short read means either the end of the input or a read error; the ferror check after the
    // loop tells them apart.
    if (n < buffer.size()) break;
  }
  if (std::ferror(stdin)) {
    *error = std::string("read error: ") + std::strerror(errno);
    std::fclose(copy);
    return nullptr;
  }
  // Flushing brings out a write error that buffering had hidden, such as a full disk, and the seek
  // is required between writing a stream and reading it. It also hands the copy over at its first
  // byte.
  if (std::fflush(copy) != 0 || std::fseek(copy, 0, SEEK_SET) != 0) {
    *error = std::string("cannot keep standard input: ") + std::strerror(errno);
    std::fclose(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace

std::FILE* SpoolStandardInput(codecs::FileFormat* format, std::string* error) {
  std::FILE* copy = spool(error);
  if (copy == nullptr) return nullptr;
  unsigned char magic[8] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, copy);
  std::rewind(copy);
  // An input shorter than 8 bytes is judged by the bytes it has; an empty one is refused before
  // the format test, with its own reason.
  if (got == 0 || !codecs::FormatFromMagic(magic, got, format)) {
    *error = got == 0 ? "empty file" : codecs::UnknownFormatReason();
    std::fclose(copy);
    return nullptr;
  }
  return copy;
}

bool OutputFile::Open(const std::string& target, bool replace, std::string* error) {
  Discard();
  if (!IsStandardStream(target)) return file_.Open(target, replace, error);
  errno = 0;
  spool_ = std::tmpfile();
  if (spool_ != nullptr) return true;
  *error = std::string("cannot make a temporary file: ") + std::strerror(errno);
  return false;
}

bool OutputFile::Commit(std::string* error) {
  if (spool_ == nullptr) return file_.Commit(error);
  // Clearing errno lets a failure that sets none get the general text below instead of a stale
  // reason.
  errno = 0;
  bool ok =
      std::fflush(spool_) == 0 && std::ferror(spool_) == 0 && std::fseek(spool_, 0, SEEK_SET) == 0;
  std::vector<char> buffer(1 << 16);
  while (ok) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), spool_);
    if (n > 0 && std::fwrite(buffer.data(), 1, n, stdout) != n) ok = false;
    if (n < buffer.size()) break;
  }
  // A read error ends the loop just as the end of the spool does, so it is caught here; flushing
  // stdout brings out write errors still held in its buffer.
  ok = ok && std::ferror(spool_) == 0 && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (!ok) {
    *error = std::string("cannot write to standard output: ") +
             (errno != 0 ? std::strerror(errno) : "input/output error");
  }
  // The spool is closed on failure too, but only after the message is built, since fclose may
  // change errno.
  std::fclose(spool_);
  spool_ = nullptr;
  return ok;
}

void OutputFile::Discard() {
  if (spool_ != nullptr) std::fclose(spool_);
  spool_ = nullptr;
  file_.Discard();
}

}  // namespace fr::cli
