// The tool under the limits of a shell or a scheduler: few open files,
// little address space for thread stacks. A batch fits itself to them and
// never aborts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "testing/ImageFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;

// 40 files, with many workers, under `ulimit -n 16` (before: 35 of 40
// failed with "Too many open files") and under an address-space limit that
// lets only a few of the workers start (before: "terminate called without
// an active exception", SIGABRT).
TEST(BatchLimitsTest, ABatchFitsTheDescriptorAndThreadLimits) {
  const struct {
    const char* limit;
    const char* jobs;
    bool underSanitizers;  // whether the sanitizers can run under the limit
  } cases[] = {
      {"ulimit -n 16;", "16", true},
      {"ulimit -n 16;", "0", true},
      {"ulimit -v 40000;", "8", false},
  };
  ScratchDir dir;
  fs::create_directories(dir / "in");
  for (int i = 0; i < 40; ++i) {
    fixtures::WritePpm(dir / "in" / ("p" + std::to_string(i) + ".ppm"), 40, 30,
                       fixtures::SampleRgb(40, 30, 300, static_cast<std::uint64_t>(i)));
  }
  for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
    if (!c.underSanitizers) continue;
#endif
    fs::remove_all(dir / "out");
    const auto run =
        RunDefringe(dir.path(), {"in", "-d", "out", "--dpi", "300", "--jobs", c.jobs}, c.limit);
    const std::string what = std::string(c.limit) + " --jobs " + c.jobs;
    EXPECT_EQ(run.status, 0) << what << "\n" << run.err;
    EXPECT_EQ(run.err.find("Too many open files"), std::string::npos) << what << run.err;
    std::size_t written = 0;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
      written += entry.is_regular_file();
    EXPECT_EQ(written, 40u) << what;
  }
}

}  // namespace
