// ScratchDir.h: a fresh empty folder for the running test, named after it
// and removed with everything in it by the destructor (permissions taken
// away by the test are given back first). Beside the folder, in its parent,
// a runner may keep the captured output of programs it starts.
//
// The name holds the test's name, the process id and a count, so that tests
// running at once in several processes, and several folders of one test,
// never meet; a folder left by an earlier process of the same id is
// emptied first.
//
// Errors: a folder that cannot be made throws std::filesystem_error, which
// fails the test; Write and Read fail the current test (ADD_FAILURE) when
// the file cannot be opened. Thread safety: one object per test.
#ifndef FR_TESTING_SCRATCHDIR_H
#define FR_TESTING_SCRATCHDIR_H

#include <filesystem>
#include <string>
#include <vector>

namespace fixtures {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // The path of `name` in the folder, as text.
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // The names in the folder (not below it), sorted.
  std::vector<std::string> Names() const;

  // Replaces the file `name` in the folder with `content`.
  void Write(const std::string& name, const std::string& content) const;
  // The whole content of the file `name` in the folder.
  std::string Read(const std::string& name) const { return ReadFile(File(name)); }
  // The whole content of the file at `path`; "" when there is none (a FIFO
  // is read until its writer closes it).
  static std::string ReadFile(const std::string& path);

 private:
  std::filesystem::path path_;
};

}  // namespace fixtures

#endif  // FR_TESTING_SCRATCHDIR_H
