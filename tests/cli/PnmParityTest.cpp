// PnmParityTest.cpp: one PNM file, one answer. The host's LoadBitmap (run
// through `defringe run`) and the tool's filter give the same result and the
// same reason for every file, since both read it with the codecs' PNM reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/Formats.h"
#include "testing/ImageFixtures.h"

namespace {

using fixtures::RunDefringe;
using fixtures::ScratchDir;

// Prints "ok WIDTH HEIGHT FORMAT" or "error MESSAGE" for LoadBitmap(arg[1]).
constexpr const char* kLoadScript =
    "local b, why = LoadBitmap(arg[1])\n"
    "if b then print('ok ' .. b:Width() .. ' ' .. b:Height() .. ' ' .. b:Bpp())\n"
    "else print('error ' .. why) end\n";

struct File {
  const char* name;
  std::string content;
  const char* loaded;  // LoadBitmap's line: "ok W H BPP", or the reason after "error NAME: "
  // What the tool's --mode rule adds to the reason: the mode that takes the file.
  const char* toolAdds = "";
  // The tool copies the file unchanged where LoadBitmap refuses it: a page
  // without colour that the reader cannot hand over (gray of another depth).
  bool toolCopies = false;
};

TEST(PnmParityTest, LoadBitmapAndTheToolAgreeOnEveryFile) {
  const std::string rgb2x2(12, '\x80');
  const std::string unknown = fr::codecs::UnknownFormatReason();  // names this build's formats
  const File files[] = {
      {"rgb.ppm", "P6\n2 2\n255\n" + rgb2x2, "ok 2 2 24"},
      {"gray.pgm", "P5\n3 1\n255\n\x01\x02\x03", "ok 3 1 8"},
      {"bw.pbm", std::string("P4\n10 2\n\xff\xc0\x00\x00", 12), "ok 10 2 1"},
      {"comments.ppm", "P6\n# scanner\n2 # width\n2#height\n255#maxval\n" + rgb2x2, "ok 2 2 24"},
      {"sixteen_bit.ppm", "P6\n1 1\n65535\n" + std::string(6, '\0'),
       "16 bits per sample (maxval 65535) are not supported; defringe filters 8-bit samples and "
       "will not reduce them",
       "; the realigning mode (--mode realign, the default) takes 16-bit RGB"},
      {"maxval_15.pgm", "P5\n1 1\n15\n\x01", "PNM maxval 15 is not supported; only 255", "", true},
      {"truncated.ppm", "P6\n2 2\n255\n" + std::string(7, '\x80'),
       "truncated file (7 of 12 pixel bytes)"},
      {"header_cut.ppm", "P6\n2", "truncated PNM header"},
      {"malformed.ppm", "P6\n2x2\n255\n", "malformed PNM header"},
      {"plain.ppm", "P3\n1 1\n255\n0 0 0\n",
       "plain (text) PNM is not supported; only binary P4, P5 and P6"},
      {"pam.pam", "P7\nWIDTH 1\n", "PAM (P7) is not supported; only binary P4, P5 and P6"},
      {"bad_magic.ppm", "XY\n1 1\n255\n", unknown.c_str()},
      {"empty.ppm", "", "empty file"},
      {"no_pixels.ppm", "P6\n0 3\n255\n", "declared size 0 x 3 pixels is empty"},
      {"too_wide.pgm", "P5\n2000000 1\n255\n",
       "declared size 2000000 x 1 pixels exceeds the limit of 1048576 pixels per line"},
  };
  ScratchDir dir;
  fixtures::WriteBytes(
      dir / "load.lua",
      std::vector<unsigned char>(kLoadScript, kLoadScript + std::string(kLoadScript).size()));
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    fixtures::WriteBytes(dir / f.name,
                         std::vector<unsigned char>(f.content.begin(), f.content.end()));
    const auto load = RunDefringe(dir.path(), {"run", "load.lua", f.name});
    ASSERT_EQ(load.status, 0) << load.err;
    const std::string loaded = load.out.substr(load.out.find('\n') + 1);  // after "registered"
    const auto tool = RunDefringe(dir.path(), {f.name, "-o", "out.pnm", "--dpi", "300",
                                               "--overwrite", "-q", "--mode", "rule"});
    const std::string expected = f.loaded;
    if (expected.rfind("ok ", 0) == 0) {
      EXPECT_EQ(loaded, expected + "\n");
      EXPECT_EQ(tool.status, 0) << tool.err;
    } else if (f.toolCopies) {
      EXPECT_EQ(loaded, "error " + std::string(f.name) + ": " + expected + "\n");
      EXPECT_EQ(tool.status, 0) << tool.err;
      EXPECT_TRUE(fixtures::ReadBytes(dir / "out.pnm") == fixtures::ReadBytes(dir / f.name));
    } else {
      EXPECT_EQ(loaded, "error " + std::string(f.name) + ": " + expected + "\n");
      EXPECT_EQ(tool.status, 1);
      EXPECT_EQ(tool.err, "defringe: " + std::string(f.name) + ": " + expected + f.toolAdds + "\n");
    }
  }
}

}  // namespace
