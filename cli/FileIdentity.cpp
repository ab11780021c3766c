// FileIdentity.cpp: names compared as the file system sees them.
#include "cli/FileIdentity.h"

#include <system_error>

namespace fr::cli {
namespace fs = std::filesystem;

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

std::string ResolvedName(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  return (ec ? absolute : resolved).lexically_normal().string();
}

bool SameIdentity(const fs::path& a, const fs::path& b) {
  return SameFile(a, b) || ResolvedName(a) == ResolvedName(b);
}

}  // namespace fr::cli
