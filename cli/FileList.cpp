// FileList.cpp: reading --files-from lists and mirroring their paths.
#include "cli/FileList.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

namespace fr::cli {
namespace fs = std::filesystem;

void ReadFileList(std::istream& in, bool nul, std::vector<std::string>* names) {
  std::string name;
  while (std::getline(in, name, nul ? '\0' : '\n')) {
    // Runs before the empty test, so a line holding only a carriage return is skipped; in NUL mode
    // the character stays part of the name.
    if (!nul && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names->push_back(name);
  }
}

bool ReadFileList(const std::string& path, bool nul, std::vector<std::string>* names,
                  std::string* error) {
  if (path == "-") {
    ReadFileList(std::cin, nul, names);
    // Reaching the end sets eofbit and failbit; only badbit marks a read error. Names read before
    // it stay in the list.
    if (std::cin.bad()) {
      *error = "standard input: read error";
      return false;
    }
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  ReadFileList(in, nul, names);
  if (in.bad()) {
    *error = path + ": read error";
    return false;
  }
  return true;
}

bool MirroredPath(const std::string& input, fs::path* relative, std::string* reason) {
  // "/vol1/./a/../p.tif" becomes "vol1/p.tif".
  fs::path normal = fs::path(input).lexically_normal().relative_path();
  if (normal.empty() || normal == "." || !normal.has_filename()) {
    *reason = "names no file to mirror under the output folder";
    return false;
  }
  // Normalising leaves ".." only at the front of a relative path ("a/../../b" becomes "../b"), so
  // testing the first component is enough.
  if (*normal.begin() == "..") {
    *reason = "climbs out with '..': its output would fall outside the output folder";
    return false;
  }
  *relative = normal;
  return true;
}

}  // namespace fr::cli
