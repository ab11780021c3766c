// ScratchDir.h: a fresh empty folder for the running test, named after it
// and removed with everything in it by the destructor (permissions taken
// away by the test are given back first). Beside the folder, in its parent,
// a runner may keep the captured output of programs it starts.
//
// Errors: a folder that cannot be made throws std::filesystem_error, which
// fails the test. Thread safety: one object per test.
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
  // The names in the folder (not below it), sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

}  // namespace fixtures

#endif  // FR_TESTING_SCRATCHDIR_H
