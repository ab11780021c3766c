// ReplayMain.cpp: a fuzz target's replay form for ordinary builds: every
// file of the folders (or the files) named on the command line goes through
// LLVMFuzzerTestOneInput once, in name order. Names beginning with '.' are
// skipped. Exits 0 when at least one input was replayed and none broke an
// invariant (a broken one ends the process).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzInput.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const fs::path& where) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_directory(where, ec)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(where, ec)) {
      if (entry.is_regular_file(ec) && entry.path().filename().string()[0] != '.') {
        files.push_back(entry.path());
      }
    }
  } else if (fs::is_regular_file(where, ec)) {
    files.push_back(where);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const fs::path& path : inputsOf(argv[i])) {
      std::ifstream in(path, std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return 1;
      }
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  std::printf("%zu inputs replayed\n", replayed);
  return replayed > 0 ? 0 : 1;
}
