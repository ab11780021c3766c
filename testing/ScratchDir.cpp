// ScratchDir.cpp: a folder per test under the system's temporary folder.
#include "testing/ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <system_error>

namespace fixtures {
namespace fs = std::filesystem;

// Makes a private work folder for the running test and removes it again at the end. The
// constructor creates a uniquely named root and the folder `work` in it; the destructor deletes
// the root, so files kept beside `work` go too.
ScratchDir::ScratchDir() {
  std::random_device random;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test != nullptr ? std::string(test->name()) : "test";
  for (char& c : name) {
    // Parameterised tests have slashes in their names, which would otherwise split the folder name
    // into several levels.
    if (c == '/') c = '_';
  }
  const fs::path root =
      fs::temp_directory_path() / ("defringe-cli-" + name + "-" + std::to_string(random()));
  path_ = root / "work";
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Permissions have to come back before the removal can enter the folder. Errors go into ec,
  // because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_.parent_path(), ec);
}

std::vector<std::string> ScratchDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace fixtures
