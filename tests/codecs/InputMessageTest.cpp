// The reasons the readers give for inputs they cannot take, where an
// earlier reason named the wrong thing: a pipe given by name (its first
// bytes were lost to the format sniffing, and the rest refused as a corrupt
// file), and PNM numbers too long for 32 bits (named as 4294967296).
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "codecs/ImageFile.h"
#include "testing/ImageFixtures.h"
#include "testing/ScratchDir.h"

namespace {

namespace codecs = fr::codecs;
using fixtures::ScratchDir;

std::string openError(const std::string& path) {
  std::string error;
  std::unique_ptr<codecs::ImageReader> reader = codecs::OpenImage(path, &error);
  return reader == nullptr ? error : "opened";
}

TEST(InputMessageTest, PnmNumbersBeyond32BitsAreNamedAsWritten) {
  struct Case {
    const char* header;
    const char* error;
  };
  const Case cases[] = {
      {"P6\n12345678901234567890 3\n255\n",
       "declared size 12345678901234567890 x 3 pixels exceeds the limit of 1048576 pixels per "
       "line"},
      {"P5\n3 99999999999999999999\n255\n",
       "declared size 3 x 99999999999999999999 pixels exceeds the limit of 4194304 lines"},
      {"P4\n0004294967296 1\n",
       "declared size 4294967296 x 1 pixels exceeds the limit of 1048576 pixels per line"},
      {"P6\n2 2\n18446744073709551616\n",
       "16 bits per sample (maxval 18446744073709551616) are not supported; defringe filters "
       "8-bit samples and will not reduce them"},
      // Within 32 bits the size check names the value as before.
      {"P6\n4294967295 3\n255\n",
       "declared size 4294967295 x 3 pixels exceeds the limit of 1048576 pixels per line"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    fixtures::WriteBytes(
        dir / "in.pnm",
        std::vector<unsigned char>(c.header, c.header + std::char_traits<char>::length(c.header)));
    EXPECT_EQ(openError(dir.File("in.pnm")), c.error);
  }
}

// A pipe opened by name, as `<(...)` or a FIFO gives it.
TEST(InputMessageTest, APipeByNameIsRefusedAsAPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string page = "P6\n1 1\n255\nabc";
  ASSERT_EQ(write(ends[1], page.data(), page.size()), static_cast<ssize_t>(page.size()));
  close(ends[1]);
  EXPECT_EQ(openError("/dev/fd/" + std::to_string(ends[0])),
            "is a pipe, which cannot be read again from its start; give it on standard input "
            "(-), which is copied first");
  close(ends[0]);
}

}  // namespace
