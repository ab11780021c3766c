// SafeOutput.cpp: exclusive temporary file, then link or rename.
#include "cli/SafeOutput.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

namespace fr::cli {
namespace {

// Writes go to a temporary file that Open creates in the target's own folder, so the final link or
// rename stays within one folder. Callers go through Open, write to Stream, then Commit. After
// closing the stream, Commit either renames over the target or adds a hard link and drops the
// temporary name. file_ and temp_ record what is still to be cleaned up, and Discard acts on just
// those two.
constexpr const char* kMarker = ".defringe-";
constexpr const char* kSuffix = ".tmp";

std::string randomTag() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string tag(8, '0');
  std::uint64_t v = engine();
  for (char& c : tag) {
    // Takes the low four bits first: a value ending in hex 2f starts the tag with "f2".
    c = digits[v & 15];
    v >>= 4;
  }
  return tag;
}

std::string systemReason(int code) {
  // A C library call can fail without setting errno, so 0 gets a general text.
  return code != 0 ? std::strerror(code) : "input/output error";
}

}  // namespace

bool IsTemporaryName(const std::string& fileName) {
  return fileName.size() > 1 && fileName[0] == '.' && fileName.find(kMarker) != std::string::npos &&
         fileName.size() >= 4 && fileName.compare(fileName.size() - 4, 4, kSuffix) == 0;
}

bool SafeOutput::Open(const std::filesystem::path& target, std::string* error) {
  Discard();
  target_ = target;
  // A bare name such as "a.png" has no parent path, so the current folder is used.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp_ = folder / ("." + target.filename().string() + kMarker + randomTag() + kSuffix);
    errno = 0;
    // "x": created here or not at all; an existing file is never opened.
    file_ = std::fopen(temp_.c_str(), "wb+x");
    if (file_ != nullptr) return true;
    // Only a name already taken is worth another tag; a missing folder or denied permission would
    // fail the same way again.
    if (errno != EEXIST) break;
  }
  *error = "cannot create a file in " + folder.string() + ": " + systemReason(errno);
  // Open did not create the file last tried, so Discard must not find its name here.
  temp_.clear();
  return false;
}

bool SafeOutput::Commit(bool replace, std::string* error) {
  if (file_ == nullptr) {
    *error = "nothing to commit";
    return false;
  }
  errno = 0;
  const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  // Saved before fclose, which may overwrite errno.
  const int flushErrno = errno;
  const bool closed = std::fclose(file_) == 0;
  const int closeErrno = errno;
  // The stream is gone even when fclose fails, so Discard must not close it again.
  file_ = nullptr;
  if (!flushed || !closed) {
    *error = "write error: " + systemReason(!flushed ? flushErrno : closeErrno);
    Discard();
    return false;
  }
  std::error_code ec;
  if (replace) {
    const auto status = std::filesystem::status(target_, ec);
    if (!ec && std::filesystem::exists(status)) {
      std::filesystem::permissions(temp_, status.permissions(), ec);
    }
    // This call resets ec, so failing to read or copy the permission bits does not stop the
    // commit.
    std::filesystem::rename(temp_, target_, ec);
    if (ec) {
      *error = "cannot replace the file: " + ec.message();
      Discard();
      return false;
    }
    temp_.clear();
    return true;
  }
  std::filesystem::create_hard_link(temp_, target_, ec);
  if (ec == std::errc::file_exists) {
    *error = "exists; use --overwrite to replace it";
    Discard();
    return false;
  }
  if (ec) {
    // A file system without hard links: check, then rename.
    std::error_code existsError;
    if (std::filesystem::exists(target_, existsError)) {
      *error = "exists; use --overwrite to replace it";
      Discard();
      return false;
    }
    ec.clear();
    std::filesystem::rename(temp_, target_, ec);
    if (ec) {
      *error = "cannot create the file: " + ec.message();
      Discard();
      return false;
    }
    temp_.clear();
    return true;
  }
  Discard();  // the target is the other name of the same data now
  return true;
}

void SafeOutput::Discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    temp_.clear();
  }
}

}  // namespace fr::cli
