// ScratchDir.cpp: a folder per test under the system's temporary folder.
#include "testing/ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <system_error>

#include "platform/win32.h"

namespace fixtures {
namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> count{0};
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test != nullptr ? std::string(test->name()) : "test";
  // Parameterised test names contain slashes, so "Cases/0" becomes "Cases_0"; left in, the slash
  // would split the name into nested folders.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const fs::path root = fs::temp_directory_path() /
                        ("defringe-test-" + name + "-" + std::to_string(GetCurrentProcessId()) +
                         "-" + std::to_string(count++));
  fs::remove_all(root);
  // Tests work one level below root, so output that a runner keeps in root does not turn up in
  // Names().
  path_ = root / "work";
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overloads keep a failed clean-up from throwing out of the destructor.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_.parent_path(), ec);
}

std::vector<std::string> ScratchDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

void ScratchDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  // ADD_FAILURE does not leave the function; the output that follows does nothing on the failed
  // stream.
  if (!out) ADD_FAILURE() << "cannot write " << File(name);
  out << content;
}

std::string ScratchDir::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content;
  char chunk[4096];
  // A short last read sets the fail state but still delivers bytes, hence the gcount test: 5000
  // bytes arrive as 4096, then 904, then 0 ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    content.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return content;
}

}  // namespace fixtures
