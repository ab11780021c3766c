// Cores and memory limits from control groups, read from small fake
// /proc and /sys trees, and the real machine's answers for sanity.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/resources.h"
#include "testing/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// Each case of the first test is a small fake machine: its mount table, its group membership and
// its limit files are written below a scratch root, and the two *At functions must find the lowest
// limit between the process's group and the mount. The second test asks the real system and can
// only check bounds.
constexpr std::uint64_t kMiB = 1024 * 1024;

// The first three members are input, the last two the answers wanted. Leaving mountinfo and cgroup
// both empty means that no proc folder is made at all.
struct Tree {
  std::string mountinfo;
  std::string cgroup;
  std::vector<std::pair<std::string, std::string>> files;  // path below the root, first line
  double quota;                                            // expected cores, 0: none
  std::uint64_t memory;                                    // expected bytes, 0: none
};

TEST(ResourcesTest, ControlGroupLimitsAreTheLowestOnThePath) {
  // The fourth field of a mount line is the group that is mounted, the fifth the place where it
  // appears.
  const std::string v2Mount = "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  // Cores are quota over period: 150000 / 100000 gives 1.5, while "max" and -1 set no limit. In
  // the v1 case the mounted group /docker/c1 is cut from /docker/c1/sub, so the files are looked
  // for in memory/sub and then in memory; the huge number in sub is above 536870912, so 512 MiB
  // wins. The \\040 there is the octal escape for the blank in "cpu x". In the hybrid case /p/q
  // has no limit file and the 100 MiB come from its parent /p.
  const std::vector<std::pair<const char*, Tree>> cases = {
      {"v2: the job's limit above a step without one",
       {v2Mount,
        "0::/job_7/step_batch\n",
        {{"sys/fs/cgroup/job_7/memory.max", "1073741824"},
         {"sys/fs/cgroup/job_7/step_batch/memory.max", "max"},
         {"sys/fs/cgroup/job_7/cpu.max", "max 100000"},
         {"sys/fs/cgroup/job_7/step_batch/cpu.max", "150000 100000"}},
        1.5,
        1024 * kMiB}},
      {"v2: the inner limit when it is lower",
       {v2Mount,
        "0::/a/b\n",
        {{"sys/fs/cgroup/a/memory.max", "1073741824"},
         {"sys/fs/cgroup/a/b/memory.max", "268435456"},
         {"sys/fs/cgroup/memory.max", "max"}},
        0.0,
        256 * kMiB}},
      {"v1: mount root is a group, the mount point has a blank, unlimited below",
       {"33 23 0:30 / /sys/fs/cgroup/cpu\\040x rw - cgroup cgroup rw,cpu,cpuacct\n"
        "36 23 0:33 /docker/c1 /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
        "4:memory:/docker/c1/sub\n1:cpu,cpuacct:/\n",
        {{"sys/fs/cgroup/memory/memory.limit_in_bytes", "536870912"},
         {"sys/fs/cgroup/memory/sub/memory.limit_in_bytes", "9223372036854771712"},
         {"sys/fs/cgroup/cpu x/cpu.cfs_quota_us", "200000"},
         {"sys/fs/cgroup/cpu x/cpu.cfs_period_us", "100000"}},
        2.0,
        512 * kMiB}},
      {"hybrid: an empty v2 tree, the limits in v1",
       {"42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
        "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
        "36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
        "4:memory:/p/q\n1:cpu:/\n0::/\n",
        {{"sys/fs/cgroup/memory/p/memory.limit_in_bytes", "104857600"},
         {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1"},
         {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000"}},
        0.0,
        100 * kMiB}},
      {"no cgroup mounts", {"22 1 8:1 / / rw - ext4 /dev/sda1 rw\n", "0::/\n", {}, 0.0, 0}},
      {"no proc files at all", {"", "", {}, 0.0, 0}},
  };
  for (const auto& [name, tree] : cases) {
    // A new root for each case, so that limit files of one cannot lower the answer of the next.
    fixtures::ScratchDir root;
    if (!tree.mountinfo.empty() || !tree.cgroup.empty()) {
      fs::create_directories(root.path() / "proc/self");
      root.Write("proc/self/mountinfo", tree.mountinfo);
      root.Write("proc/self/cgroup", tree.cgroup);
    }
    for (const auto& [path, line] : tree.files) {
      fs::create_directories((root.path() / path).parent_path());
      root.Write(path, line + "\n");
    }
    const std::string at = root.path().string();
    EXPECT_DOUBLE_EQ(FrCgroupCpuQuotaAt(at.c_str()), tree.quota) << name;
    EXPECT_EQ(FrCgroupMemoryLimitAt(at.c_str()), tree.memory) << name;
  }
}

TEST(ResourcesTest, TheMachineAnswersWithinItsOwnSize) {
  const unsigned cores = FrAvailableCores();
  EXPECT_GE(cores, 1u);
  const unsigned hardware = std::thread::hardware_concurrency();
  // hardware_concurrency may answer 0 when the number is unknown, and then there is no upper bound
  // to check.
  if (hardware != 0) {
    EXPECT_LE(cores, hardware);
  }
  EXPECT_GT(FrPhysicalMemory(), 64 * kMiB);
  // The real system reads the same way as an explicit root of "/".
  EXPECT_EQ(FrMemoryLimit(), FrCgroupMemoryLimitAt(""));
}

}  // namespace
