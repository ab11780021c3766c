// resources.cpp: available cores and memory limits from CPU affinity and
// control groups (Linux), with portable fallbacks elsewhere.
#include "platform/resources.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Limits at or above this are the kernel's "unlimited" (v1 reports about
// 2^63 rounded down to a page).
constexpr std::uint64_t kUnlimited = std::uint64_t{1} << 62;

std::string readFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Mount points in mountinfo escape blanks and backslashes as \ooo.
std::string unescapeMountField(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool hasOption(const std::string& options, const std::string& name) {
  std::stringstream list(options);
  std::string item;
  while (std::getline(list, item, ',')) {
    if (item == name) return true;
  }
  return false;
}

// One cgroup file system: where it is mounted and which group of the
// hierarchy its root is.
struct Mount {
  std::string root;
  std::string point;
};

// The mount of the v1 hierarchy that holds `controller`, or of v2 when
// `controller` is empty.
bool findMount(const std::string& prefix, const std::string& controller, Mount* mount) {
  std::ifstream in(prefix + "/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, field;
    fields >> id >> parent >> device >> root >> point;
    while (fields >> field && field != "-") {
    }
    std::string type, source, superOptions;
    fields >> type >> source >> superOptions;
    const bool match = controller.empty() ? type == "cgroup2"
                                          : type == "cgroup" && hasOption(superOptions, controller);
    if (match) {
      mount->root = unescapeMountField(root);
      mount->point = prefix + unescapeMountField(point);
      return true;
    }
  }
  return false;
}

// The process's group in the v1 hierarchy of `controller`, or in v2 when
// `controller` is empty ("0::/path").
bool findGroup(const std::string& prefix, const std::string& controller, std::string* group) {
  std::ifstream in(prefix + "/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool match = controller.empty() ? line.compare(0, first, "0") == 0 && controllers.empty()
                                          : hasOption(controllers, controller);
    if (match) {
      *group = line.substr(second + 1);
      return true;
    }
  }
  return false;
}

// The folders from the process's group up to the mount point, innermost
// first. A group outside the mount's root (a namespace that shows another
// view) falls back to the mount point alone.
std::vector<std::string> groupFolders(const Mount& mount, const std::string& group) {
  std::string relative;
  if (mount.root == "/") {
    relative = group;
  } else if (group.compare(0, mount.root.size(), mount.root) == 0 &&
             (group.size() == mount.root.size() || group[mount.root.size()] == '/')) {
    relative = group.substr(mount.root.size());
  }
  std::vector<std::string> folders;
  while (!relative.empty() && relative != "/") {
    folders.push_back(mount.point + relative);
    relative.resize(relative.find_last_of('/'));
  }
  folders.push_back(mount.point);
  return folders;
}

// Calls `read(folder)` for each folder of the process's group in the
// hierarchy of `v1Controller` (v2 first, where it is mounted and holds the
// controller's files) and keeps the lowest positive answer; 0 for none.
template <typename T, typename Read>
T lowestLimit(const char* root, const std::string& v1Controller, Read read) {
  const std::string prefix = root == nullptr || root[0] == '\0' ? "" : root;
  T lowest = 0;
  auto consider = [&](const Mount& mount, const std::string& group) {
    for (const std::string& folder : groupFolders(mount, group)) {
      const T limit = read(folder);
      if (limit > 0 && (lowest == 0 || limit < lowest)) lowest = limit;
    }
  };
  Mount mount;
  std::string group;
  if (findMount(prefix, "", &mount) && findGroup(prefix, "", &group)) consider(mount, group);
  if (lowest == 0 && findMount(prefix, v1Controller, &mount) &&
      findGroup(prefix, v1Controller, &group)) {
    consider(mount, group);
  }
  return lowest;
}

// A number at the start of `text`; false for "max", empty or junk.
bool readNumber(const std::string& text, double* value) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return false;
  *value = v;
  return true;
}

double cpuQuotaIn(const std::string& folder) {
  // v2: "QUOTA PERIOD" or "max PERIOD".
  std::istringstream v2(readFirstLine(folder + "/cpu.max"));
  std::string quotaText, periodText;
  double quota = 0.0;
  double period = 0.0;
  if (v2 >> quotaText >> periodText) {
    if (readNumber(quotaText, &quota) && readNumber(periodText, &period) && quota > 0.0 &&
        period > 0.0) {
      return quota / period;
    }
    return 0.0;
  }
  // v1: a quota of -1 is none.
  if (readNumber(readFirstLine(folder + "/cpu.cfs_quota_us"), &quota) &&
      readNumber(readFirstLine(folder + "/cpu.cfs_period_us"), &period) && quota > 0.0 &&
      period > 0.0) {
    return quota / period;
  }
  return 0.0;
}

// A byte count; false for "max", empty or junk.
bool readBytes(const std::string& text, std::uint64_t* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  *value = v;
  return true;
}

std::uint64_t memoryLimitIn(const std::string& folder) {
  std::uint64_t limit = 0;
  if (readBytes(readFirstLine(folder + "/memory.max"), &limit) ||
      readBytes(readFirstLine(folder + "/memory.limit_in_bytes"), &limit)) {
    if (limit < kUnlimited) return limit;
  }
  return 0;
}

unsigned affinityCores() {
#if defined(__linux__)
  // Sets larger than the default cpu_set_t for machines of many CPUs.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool ok = sched_getaffinity(0, size, set) == 0;
    const int count = ok ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (ok) return static_cast<unsigned>(count);
    if (errno != EINVAL) break;
  }
#endif
  return std::thread::hardware_concurrency();
}

}  // namespace

extern "C" FRWIN32_API double FrCgroupCpuQuotaAt(const char* root) {
  return lowestLimit<double>(root, "cpu", cpuQuotaIn);
}

extern "C" FRWIN32_API std::uint64_t FrCgroupMemoryLimitAt(const char* root) {
  return lowestLimit<std::uint64_t>(root, "memory", memoryLimitIn);
}

extern "C" FRWIN32_API unsigned FrAvailableCores(void) {
  unsigned cores = std::max(1u, affinityCores());
  const double quota = FrCgroupCpuQuotaAt(nullptr);
  if (quota > 0.0) cores = std::min(cores, static_cast<unsigned>(std::ceil(quota)));
  return std::max(1u, cores);
}

extern "C" FRWIN32_API std::uint64_t FrMemoryLimit(void) { return FrCgroupMemoryLimitAt(nullptr); }

extern "C" FRWIN32_API std::uint64_t FrPhysicalMemory(void) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

extern "C" FRWIN32_API std::uint32_t FrDescriptorsLeft(void) {
  constexpr std::uint32_t kNoLimit = UINT32_MAX;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= kNoLimit) {
    return kNoLimit;
  }
  // The open descriptors: those listed in /proc/self/fd but the listing's
  // own, else each number below the limit asked in turn.
  std::uint64_t open = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) open += entry->d_name[0] != '.';
    closedir(dir);
    open = open > 0 ? open - 1 : 0;
  } else {
    for (rlim_t fd = 0; fd < limit.rlim_cur && fd < (1u << 20); ++fd) {
      open += fcntl(static_cast<int>(fd), F_GETFD) != -1;
    }
  }
  return limit.rlim_cur > open ? static_cast<std::uint32_t>(limit.rlim_cur - open) : 0;
}
