// UsabilityTest.cpp: the tool in pipes, dry runs, with names and options
// that must agree with the output, the resolution written, and what it says
// while it runs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/Report.h"
#include "testing/ImageFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;

// The page size that nearly all tests here share. 200 x 160 RGB pixels make 96000 bytes, above the
// 64 KiB that the strip test takes as its lower bound, and neither side is a multiple of 64, so
// the tile test gets partial tiles. The size also stands literally in the expected text of the
// `info` test.
constexpr std::uint32_t kWidth = 200;
constexpr std::uint32_t kHeight = 160;

// 11811 pixels per metre are 300 per inch (11811 x 0.0254 = 299.9994), which fits the 300 handed
// to SampleRgb. Callers that need a page without a resolution pass 0.
void writeSamplePng(const fs::path& path, std::uint32_t perMetre = 11811) {
  fixtures::PngImage png;
  png.width = kWidth;
  png.height = kHeight;
  png.perMetre = perMetre;
  png.data = fixtures::SampleRgb(kWidth, kHeight, 300);
  fixtures::WritePng(path, png);
}

// A piece of shell that goes before the command: `exec` with only a redirection changes the
// shell's own standard input, and the tool started after it inherits that. The quotes let the path
// hold blanks; a path with a single quote in it would end them early.
std::string stdinFrom(const fs::path& file) { return "exec <'" + file.string() + "'; "; }

// The run from file to file comes first, since its bytes are the reference for the piped run. The
// later runs mix one piped end with one named file, then come the command lines that are refused
// and a damaged input.
TEST(UsabilityTest, PipesReadStandardInputAndWriteStandardOutput) {
  ScratchDir dir;
  writeSamplePng(dir / "in.png");
  auto run = RunDefringe(dir.path(), {"in.png", "-o", "file.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto viaFiles = fixtures::ReadBytes(dir / "file.png");

  run = RunDefringe(dir.path(), {"-", "-o", "-", "--format", "png"}, stdinFrom(dir / "in.png"));
  ASSERT_EQ(run.status, 0) << run.err;
  // With the page itself on standard output, a normal run has nothing to say on standard error
  // either.
  EXPECT_EQ(run.err, "");
  // The range constructor goes by length, so NUL bytes in the piped PNG are compared as well.
  EXPECT_TRUE(std::vector<unsigned char>(run.out.begin(), run.out.end()) == viaFiles);

  run = RunDefringe(dir.path(), {"-", "-o", "piped.tif"}, stdinFrom(dir / "in.png"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixtures::ReadTiff(dir / "piped.tif").size(), 1u);
  run = RunDefringe(dir.path(), {"in.png", "-o", "-", "--format", "tiff"});
  ASSERT_EQ(run.status, 0) << run.err;
  // "II" is the byte order mark of a little-endian TIFF, so two characters tell both the format
  // and the byte order that is expected.
  EXPECT_EQ(run.out.compare(0, 2, "II"), 0);

  // What cannot work is refused before anything is read or written.
  struct Refused {
    std::vector<std::string> args;
    std::string message;
  };
  // Each row is a command line that contradicts itself, and the message is the part of standard
  // error that must appear. Status 2 stands for such usage errors, where a page that fails gives
  // 1.
  const Refused refused[] = {
      {{".", "-o", "-"}, "-o - writes standard output: name its format with --format"},
      {{"-", "-d", "out"}, "standard input (-) needs -o FILE, or -o - for standard output"},
      {{"-", "-", "-o", "x.png"}, "standard input (-) can be read only once"},
      {{"in.png", "-o", "-", "--format", "png", "--report", "-"},
       "-o - and --report - would both write standard output"},
      {{"in.png", "-o", "m.png", "--mask", "-"}, "--mask takes a file name, not standard output"},
  };
  for (const Refused& r : refused) {
    // Every row gets a good PNG on standard input, also those that never name it, so a refusal
    // cannot come from input that is missing.
    run = RunDefringe(dir.path(), r.args, stdinFrom(dir / "in.png"));
    EXPECT_EQ(run.status, 2) << r.message;
    EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
  }
  // A failed page sends nothing down the pipe.
  fixtures::WriteBytes(dir / "broken.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0});
  // The ten bytes are the PNG signature and two bytes of the first chunk's length: enough to be
  // known as a PNG, too little to be read. The command line is sound, so the status is 1 and not
  // 2.
  run = RunDefringe(dir.path(), {"-", "-o", "-", "--format", "png"}, stdinFrom(dir / "broken.png"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // rfind with position 0 can match only at the start, which makes it a test for a prefix; the
  // tests below use it in the same way. The message names the input "standard input" where a file
  // would have its path.
  EXPECT_EQ(run.err.rfind("defringe: standard input: ", 0), 0u) << run.err;
  // The complete listing also proves that none of the refused runs left an x.png, an m.png or an
  // `out` folder behind.
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"broken.png", "file.png", "in.png", "piped.tif"}));
}

// A dry run prints its plan on standard output, one line for each file it would write, and must
// leave the folder as it was. Names() is compared after the runs to prove that.
TEST(UsabilityTest, DryRunPrintsThePlanAndTouchesNothing) {
  ScratchDir dir;
  fs::create_directory(dir / "scans");
  writeSamplePng(dir / "scans/a.png");
  writeSamplePng(dir / "scans/b.png");
  auto run = RunDefringe(dir.path(), {"-n", "scans", "-d", "clean", "--format", "tiff"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "scans/a.png -> clean/a.tif (TIFF, 1 page)\n"
            "scans/b.png -> clean/b.tif (TIFF, 1 page)\n");
  EXPECT_EQ(run.err, "");
  // The target folder `clean` is not made either, though the plan names files in it.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"scans"});

  // What would fail is said as it would be, and nothing is written either.
  fixtures::WriteBytes(dir / "taken.png", {1});
  // One byte is enough for taken.png, since only its existence counts. The mask would have been
  // possible, yet standard output stays empty: no plan is printed for a page whose output is
  // refused.
  run = RunDefringe(dir.path(), {"--dry-run", "scans/a.png", "-o", "taken.png", "--mask", "m.png"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "defringe: taken.png: exists; use --overwrite to replace it\n");
  run = RunDefringe(dir.path(), {"--dry-run", "scans/a.png", "-o", "new.png", "--mask", "m.png"});
  EXPECT_EQ(run.status, 0);
  // The mask is a file of its own and so gets its own line, after the page it belongs to.
  EXPECT_EQ(run.out, "scans/a.png -> new.png (PNG, 1 page)\nscans/a.png -> m.png (mask)\n");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"scans", "taken.png"}));
}

// Two kinds of mismatch are told apart by status. Options that contradict each other or the
// output's name give 2. A name that does not suit the page's colour gives 1, because that depends
// on what the input holds.
TEST(UsabilityTest, NamesAndOptionsMustFitTheOutput) {
  ScratchDir dir;
  writeSamplePng(dir / "in.png");
  std::vector<unsigned char> gray(std::size_t{kWidth} * kHeight, 128);
  fixtures::PngImage g;
  g.width = kWidth;
  g.height = kHeight;
  // Colour type 0 is grayscale in PNG, one byte per pixel here, so the data is 200 x 160 = 32000
  // bytes.
  g.colourType = 0;
  g.data = gray;
  fixtures::WritePng(dir / "gray.png", g);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // empty: none
  };
  // The row with -d has no output name to go by, so --format alone decides that --png-level has no
  // use. The rows with status 0 pass the same kinds of option where the format takes them, which
  // shows that the refusals are about the mismatch and not the option.
  const Case cases[] = {
      {{"in.png", "-o", "x.png", "--format", "tiff"},
       2,
       "is named as PNG but --format asks for TIFF"},
      {{"in.png", "-o", "x.png", "--compression", "lzw"}, 2, "--compression applies to TIFF"},
      {{"in.png", "-o", "x.jpg", "--png-level", "3"}, 2, "--png-level applies to PNG"},
      {{"in.png", "-o", "x.png", "--quality", "80"}, 2, "--quality applies to JPEG"},
      {{"in.png", "-d", "tiffs", "--format", "tiff", "--png-level", "1"}, 2, "--png-level"},
      {{"gray.png", "-o", "x.ppm"}, 1, "a gray page does not belong in a .ppm file"},
      {{"in.png", "-o", "x.pgm"}, 1, "a colour page does not belong in a .pgm file"},
      {{"in.png", "-o", "ok.tif", "--compression", "jpeg", "--quality", "80"}, 0, ""},
      {{"in.png", "-o", "ok.jpg", "--format", "jpeg", "--quality", "80"}, 0, ""},
      {{"gray.png", "-o", "ok.pgm"}, 0, ""},
      {{"in.png", "-o", "ok.pnm"}, 0, ""},
  };
  for (const Case& c : cases) {
    const auto run = RunDefringe(dir.path(), c.args);
    // args[2] is the value after -o or -d, which tells the rows apart in a failure.
    EXPECT_EQ(run.status, c.status) << c.args[2] << ": " << run.err;
    if (!c.message.empty()) {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
  }
  // The rows that succeed write ok.* names, so a file called x.* could only come from a run that
  // was refused.
  for (const char* refused : {"x.png", "x.jpg", "x.ppm", "x.pgm"}) {
    EXPECT_FALSE(fs::exists(dir / refused)) << refused;
  }
}

// --dpi tells the filter the resolution but writes none, while --set-dpi writes it and also serves
// the filter unless --dpi is given too. The input has no resolution, so what is found in the
// output must come from the options.
TEST(UsabilityTest, DpiChoosesTheWindowAndSetDpiWritesTheResolution) {
  ScratchDir dir;
  writeSamplePng(dir / "in.png", 0);  // no resolution
  struct Case {
    std::vector<std::string> extra;
    std::uint32_t perMetre;  // written; 0: none
    int windowLines;
  };
  // 600 per inch is 600 / 0.0254 = 23622 per metre. In the last row the page is marked with 600,
  // yet the window is the 3 lines of 200 dpi and not the 9 of 600: --dpi wins for the filter.
  const Case cases[] = {
      {{"--dpi", "600"}, 0, 9},
      {{"--set-dpi", "600"}, 23622, 9},
      {{"--set-dpi", "600", "--dpi", "200"}, 23622, 3},
  };
  for (const Case& c : cases) {
    // The rows share the output name, so from the second one on the run needs --overwrite.
    std::vector<std::string> args = {"in.png",   "-o",     "out.png", "--overwrite",
                                     "--report", "r.json", "--mode",  "rule"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto run = RunDefringe(dir.path(), args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Either option settles the resolution, so the warning about a page without one must not
    // appear.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fixtures::ReadPng(dir / "out.png").perMetre, c.perMetre) << c.extra[1];
    const auto report = nlohmann::json::parse(fixtures::ReadBytes(dir / "r.json"));
    EXPECT_EQ(report["files"][0]["pages"][0]["window"]["maskSize"], c.windowLines);
    // Removed so that the next row can only read a report that its own run has written.
    fs::remove(dir / "r.json");
  }
}

// Three pages lack a resolution and two jobs work on them at once, but the warning may appear only
// once for the batch, whichever page is met first.
TEST(UsabilityTest, OneResolutionWarningPerBatchAndASummaryWhenAsked) {
  ScratchDir dir;
  fs::create_directory(dir / "scans");
  for (const char* name : {"a.png", "b.png", "c.png"}) writeSamplePng(dir / "scans" / name, 0);
  auto run = RunDefringe(dir.path(), {"scans", "-d", "out", "--jobs", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::size_t warnings = 0;
  // Counts the warning in the whole of standard error. Each search starts one character past the
  // last hit, so the loop moves on and ends at npos.
  for (std::size_t at = run.err.find("no resolution"); at != std::string::npos;
       at = run.err.find("no resolution", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << run.err;

  // --dpi settles the resolution here, and -v asks for the summary. Only the parts before and
  // after the changing figures are compared, since the time taken differs from run to run.
  run = RunDefringe(dir.path(), {"scans/a.png", "-o", "one.png", "-v", "--dpi", "300"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("defringe: 1 file (1 done), 1 page, "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" pixels corrected\n"), std::string::npos) << run.err;
}

// The closing lines, "defringe: " before each, stay within 79 columns also
// when a run interrupted in a large batch has every status to count; a
// line that fits is the one summary line.
TEST(UsabilityTest, SummaryLinesNeverWrap) {
  using fr::cli::FileReport;
  using fr::cli::Outcome;
  // Makes `each` files for each of the four outcomes, so 2500 gives 10000 files. Only the done
  // ones get a page, which leaves 2500 pages with 2500 x 123456789 = 308641972500 corrected pixels
  // in sum, more than 32 bits hold and long to print.
  auto batch = [](std::size_t each) {
    std::vector<FileReport> files;
    for (const Outcome status :
         {Outcome::kDone, Outcome::kSkipped, Outcome::kFailed, Outcome::kCancelled}) {
      for (std::size_t i = 0; i < each; ++i) {
        FileReport file;
        file.status = status;
        fr::cli::PageReport page;
        page.stats.pixelsCorrected = 123456789;
        if (status == Outcome::kDone) file.pages.push_back(page);
        files.push_back(file);
      }
    }
    return files;
  };
  for (const std::size_t each : {1u, 2500u}) {
    const std::vector<FileReport> files = batch(each);
    const std::vector<std::string> lines = fr::cli::SummaryLines(files, 12345.6);
    std::string joined;
    for (const std::string& line : lines) {
      // The prefix is added before measuring because the lines come without it; 79 keeps the last
      // column of an 80-column terminal free.
      EXPECT_LE(("defringe: " + line).size(), 79u) << line;
      joined += (joined.empty() ? "" : " ") + line;
    }
    // Joined by single blanks, the lines must give the one-line summary again. So a break may only
    // take the place of a blank, and no figure may be lost, repeated or shortened to make a line
    // fit.
    EXPECT_EQ(joined, fr::cli::SummaryLine(files, 12345.6));
  }
  // An empty batch: with no files there is still a summary, and it is exactly one line.
  const std::vector<FileReport> one = batch(0);
  EXPECT_EQ(fr::cli::SummaryLines(one, 0.5),
            std::vector<std::string>{fr::cli::SummaryLine(one, 0.5)});
}

TEST(UsabilityTest, ProgressLineNeverWraps) {
  using fr::cli::Console;
  const std::vector<std::pair<std::string, double>> active = {
      {"a-very-long-scan-name-from-the-archive.tif", 0.5}, {"second.tif", 0.25}};
  struct Case {
    double done, seconds;
    std::size_t columns;
    std::string starts;
    bool left;  // an estimate of the time left is shown
  };
  // The estimate is seconds x (1 - done) / done: 10 s for one half leave 0:10, and 4000 s for a
  // tenth leave 36000 s, or 10:00:00. Nothing done gives no rate to go by. At 30 columns the text
  // is cut to 29 characters, the dots included; at 8 hardly more than the start of the name
  // remains.
  const Case cases[] = {
      {0.0, 0.0, 120, "defringe: 0%, 3/10 files: a-very", false},
      {0.5, 10.0, 120, "defringe: 50%, 3/10 files, 0:10 left: a-very", true},
      {0.25, 0.5, 120, "defringe: 25%, 3/10 files: ", false},  // too early to tell
      {0.1, 4000.0, 200, "defringe: 10%, 3/10 files, 10:00:00 left", true},
      {0.5, 10.0, 30, "defringe: 50%, 3/10 files,...", false},
      {0.5, 10.0, 8, "defr", false},
  };
  for (const Case& c : cases) {
    const std::string text = Console::ProgressText(c.done, c.seconds, 3, 10, active, c.columns);
    // Strictly less, because a character in the last column can already make a terminal wrap, and
    // a wrapped line can no longer be overwritten in place.
    EXPECT_LT(text.size(), c.columns) << text;
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    // Rows without an estimate are checked through their prefix instead, where the colon follows
    // the count of files directly. The two narrow rows have `left` false because the cut takes the
    // estimate away.
    if (c.left && c.columns > 60) {
      EXPECT_NE(text.find(" left"), std::string::npos) << text;
    }
  }
}

}  // namespace

namespace {

using Markers = std::vector<std::pair<int, std::vector<unsigned char>>>;

// Goes by the string's length and not by a terminator, so the NUL bytes in marker data and in
// piped output are kept.
std::vector<unsigned char> bytesOf(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

// EXIF (orientation 6 in a one-entry IFD), XMP, an IPTC resource block and
// a comment, as a scanner's JPEG might carry them.
Markers scanMarkers() {
  // The length is given because a string made from a bare literal would end at the first NUL. Its
  // terms are the Exif prefix (6), the big-endian TIFF header (8), the entry count (2), one entry
  // (12) and the offset of the next IFD (4): 32 bytes.
  const std::string exif =
      std::string("Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0",
                  6 + 8 + 2 + 12 + 4);
  // The 29 bytes are the 28 characters of the XMP identifier and the NUL that must end it; the
  // packet follows without a gap.
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                          "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
  // The NUL before 8BIM is written with three octal digits, which is as many as such an escape
  // takes, so the 8 after it starts the signature.
  const std::string iptc =
      std::string("Photoshop 3.0\0008BIM\x04\x04\0\0\0\0\0\x07\x1c\x02\x05\0\x02Hi\0", 33);
  // The codes are APP1 twice, APP13 and COM. The order counts: a test below compares the complete
  // list after a run, entry by entry.
  return {{0xE1, bytesOf(exif)},
          {0xE1, bytesOf(xmp)},
          {0xED, bytesOf(iptc)},
          {0xFE, bytesOf("scanned at the archive")}};
}

// Pixels whose YIQ chroma exceeds `limit`, as the filter measures colour.
std::size_t colouredPixels(const std::vector<unsigned char>& rgb, double limit) {
  // The weights in each of the two sums add up to 0, so any gray gives a chroma of 0 at every
  // brightness. With a limit of 40, pure red (ci 152, cq 54) counts, while the beige 230, 220, 200
  // (ci 12.4, cq -4.1) does not.
  std::size_t n = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const double r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
    const double ci = 0.596 * r - 0.274 * g - 0.322 * b;
    const double cq = 0.211 * r - 0.523 * g + 0.312 * b;
    // The comparison yields 0 or 1, which is added to the count. Both sides are squared to do
    // without a root.
    n += ci * ci + cq * cq > limit * limit;
  }
  return n;
}

// A page on which the filter changes nothing must come out with the input's very bytes, not
// encoded anew, since each JPEG encoding loses a little. A page that does change is encoded, and
// must then keep the input's coding and markers.
TEST(UsabilityTest, JpegUnchangedIsCopiedAndChangedKeepsItsCoding) {
  ScratchDir dir;
  fixtures::JpegImage plain;
  plain.width = kWidth;
  plain.height = kHeight;
  // Unit 1 means dots per inch, so the densities of 300 are a resolution the tool can use.
  plain.densityUnit = 1;
  plain.xDensity = plain.yDensity = 300;
  plain.data.assign(std::size_t{kWidth} * kHeight * 3, 0);
  for (std::size_t i = 0; i < plain.data.size(); i += 3) {  // a smooth beige: nothing to correct
    plain.data[i] = 230, plain.data[i + 1] = 220, plain.data[i + 2] = 200;
  }
  plain.markers = scanMarkers();
  fixtures::WriteJpeg(dir / "plain.jpg", plain);
  // A copy of `plain`, so it has the same markers and density; only the component count and the
  // data differ, one byte per pixel now.
  fixtures::JpegImage gray = plain;
  gray.components = 1;
  gray.data.assign(std::size_t{kWidth} * kHeight, 120);
  fixtures::WriteJpeg(dir / "gray.jpg", gray);
  for (const char* name : {"plain.jpg", "gray.jpg"}) {
    const auto run = RunDefringe(dir.path(), {name, "-o", std::string("copy-") + name, "--report",
                                              std::string(name) + ".json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fixtures::ReadBytes(dir / (std::string("copy-") + name)) ==
                fixtures::ReadBytes(dir / name))
        << name;
    const auto report =
        nlohmann::json::parse(fixtures::ReadBytes(dir / (std::string(name) + ".json")));
    // The notes are searched as dumped text, so the check does not depend on how many there are or
    // in what order.
    EXPECT_NE(report["files"][0]["notes"].dump().find("copied byte for byte"), std::string::npos)
        << report;
    // The same through a pipe: standard input's bytes go out unchanged.
    const auto piped =
        RunDefringe(dir.path(), {"-", "-o", "-", "--format", "jpeg"}, stdinFrom(dir / name));
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(bytesOf(piped.out) == fixtures::ReadBytes(dir / name)) << name;
  }

  // A changed page: the input's quality, sampling, progressive coding and
  // markers come along.
  fixtures::JpegImage scan = plain;
  scan.data = fixtures::SampleRgb(kWidth, kHeight, 300);
  scan.quality = 75;
  scan.lumaH = scan.lumaV = 1;  // 4:4:4
  scan.progressive = true;
  fixtures::WriteJpeg(dir / "scan.jpg", scan);
  // Read back from the file, since the quantisation table and the decoded pixels to compare with
  // exist only after encoding.
  const auto in = fixtures::ReadJpeg(dir / "scan.jpg");
  auto run = RunDefringe(dir.path(), {"scan.jpg", "-o", "clean.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto out = fixtures::ReadJpeg(dir / "clean.jpg");
  // The same luminance table means the same quality for brightness, without asking the tool which
  // number it chose.
  EXPECT_TRUE(out.lumaTable == in.lumaTable);
  EXPECT_EQ(out.lumaH, 1);
  EXPECT_EQ(out.lumaV, 1);
  EXPECT_TRUE(out.progressive);
  EXPECT_TRUE(out.markers == scan.markers);
  // Proves that the page really was filtered; otherwise the checks above would also pass on a
  // plain copy.
  EXPECT_NE(out.data, in.data);
  // Piped, it is the same new JPEG as from the file, not the input's bytes.
  run = RunDefringe(dir.path(), {"-", "-o", "-", "--format", "jpeg"}, stdinFrom(dir / "scan.jpg"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(bytesOf(run.out) == fixtures::ReadBytes(dir / "clean.jpg"));
  EXPECT_FALSE(bytesOf(run.out) == fixtures::ReadBytes(dir / "scan.jpg"));
  // An explicit --subsampling overrides the sampling taken from the input. Luma factors of 2 x 2
  // are 4:2:0.
  run = RunDefringe(dir.path(), {"scan.jpg", "-o", "sub.jpg", "--subsampling", "4:2:0"});
  ASSERT_EQ(run.status, 0) << run.err;
  // `out` holds the 4:2:0 file from here on, and the count of coloured pixels at the end of the
  // test uses it, not clean.jpg.
  out = fixtures::ReadJpeg(dir / "sub.jpg");
  EXPECT_EQ(out.lumaH, 2);
  EXPECT_EQ(out.lumaV, 2);
  // The option belongs to JPEG, so with a PNG name it is a usage error, as in the test of names
  // and options.
  EXPECT_EQ(RunDefringe(dir.path(), {"scan.jpg", "-o", "x.png", "--subsampling", "4:4:4"}).status,
            2);

  // Re-encoding does not bring back the colour that was removed: the JPEG
  // of the filtered page holds about as many coloured pixels as the
  // filtered page itself.
  run = RunDefringe(dir.path(), {"scan.jpg", "-o", "clean.png"});
  // PNG is lossless, so clean.png shows the filter's result as it was before any JPEG encoding.
  ASSERT_EQ(run.status, 0) << run.err;
  const std::size_t inPng = colouredPixels(fixtures::ReadPng(dir / "clean.png").data, 40.0);
  const std::size_t inJpeg = colouredPixels(out.data, 40.0);
  const std::size_t before = colouredPixels(in.data, 40.0);
  EXPECT_LT(inPng, before);
  // Allows a tenth more plus 10 pixels: 200 in the PNG permit 230 in the JPEG, and none still
  // permit 10. The fixed part keeps small counts from failing on a few pixels of coding noise.
  EXPECT_LE(inJpeg, inPng + inPng / 10 + 10) << "before " << before << ", PNG " << inPng;
}

}  // namespace

#include <png.h>
#include <tiffio.h>

namespace {

using Texts = std::vector<std::pair<std::string, std::string>>;  // keyword, text

// Serves both as what to write and as what was read back, so the two can be compared field by
// field. The defaults mean absent: gamma 0, no chromaticities, and srgb -1, because 0 is a valid
// rendering intent. The trailing fields hold what stands between the last IDAT and IEND.
struct PngChunks {
  Texts texts;
  std::vector<unsigned char> exif;
  png_fixed_point gamma = 0;
  std::vector<png_fixed_point> chrm;
  int srgb = -1;
  // After the image data.
  Texts trailing;
  std::vector<unsigned char> trailingExif;
};

// Sets `texts` on `info` as tEXt, then zTXt, then iTXt in turn, and `exif`.
void setTexts(png_structp png, png_infop info, const Texts& texts,
              const std::vector<unsigned char>& exif) {
  // Works on either info struct: the one for the chunks before the image or the one for those
  // after it. libpng copies the strings, so the records may go when this returns.
  std::vector<png_text> records;
  const int kinds[] = {PNG_TEXT_COMPRESSION_NONE, PNG_TEXT_COMPRESSION_zTXt,
                       PNG_ITXT_COMPRESSION_NONE};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Lengths of zero are fine, as libpng measures the strings itself; a text with a NUL inside
    // would therefore be cut there.
    png_text t{};
    t.compression = kinds[i % 3];
    t.key = const_cast<char*>(texts[i].first.c_str());
    t.text = const_cast<char*>(texts[i].second.c_str());
    records.push_back(t);
  }
  png_set_text(png, info, records.data(), static_cast<int>(records.size()));
  // png_set_eXIf_1 takes a pointer to non-const data, hence the copy; it can be local since libpng
  // keeps its own.
  std::vector<unsigned char> copy = exif;
  if (!copy.empty()) png_set_eXIf_1(png, info, static_cast<png_uint_32>(copy.size()), copy.data());
}

// Writes an RGB PNG with the chunks, each before or after the image data.
void writePngWithChunks(const fs::path& path, const std::vector<unsigned char>& rgb,
                        const PngChunks& c) {
  // `rgb` must hold kWidth x kHeight x 3 bytes, because the size in the header and the row loop
  // are fixed. If the file cannot be opened, the assertion leaves only this helper, and the
  // calling test goes on with a failure recorded.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A second info struct for the chunks after the image: png_write_info writes what `info` holds
  // ahead of the rows, and png_write_end writes what `end` holds after them.
  png_infop end = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // 300 pixels per inch, so that the tool has no missing resolution to warn about in tests that
  // expect standard error to be empty.
  png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
  setTexts(png, info, c.texts, c.exif);
  setTexts(png, end, c.trailing, c.trailingExif);
  if (c.gamma != 0) png_set_gAMA_fixed(png, info, c.gamma);
  // White point, red, green and blue with x and y each make eight values; any other count writes
  // no cHRM.
  if (c.chrm.size() == 8) {
    png_set_cHRM_fixed(png, info, c.chrm[0], c.chrm[1], c.chrm[2], c.chrm[3], c.chrm[4], c.chrm[5],
                       c.chrm[6], c.chrm[7]);
  }
  if (c.srgb >= 0) png_set_sRGB(png, info, c.srgb);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < kHeight; ++y) png_write_row(png, rgb.data() + y * kWidth * 3);
  png_write_end(png, end);
  // Must come first: png_destroy_write_struct frees only one info struct, and freeing `end` needs
  // a `png` that still exists.
  png_destroy_info_struct(png, &end);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Appends to `texts` and leaves `exif` alone if the chunk is absent. What libpng hands out belongs
// to the info struct, so everything is copied before that is destroyed.
void getTexts(png_structp png, png_infop info, Texts* texts, std::vector<unsigned char>* exif) {
  png_textp records = nullptr;
  const int n = png_get_text(png, info, &records, nullptr);
  for (int i = 0; i < n; ++i) texts->emplace_back(records[i].key, records[i].text);
  png_uint_32 bytes = 0;
  png_bytep data = nullptr;
  if (png_get_eXIf_1(png, info, &bytes, &data) != 0) exif->assign(data, data + bytes);
}

PngChunks readPngChunks(const fs::path& path) {
  PngChunks c;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    // The fatal gtest assertions cannot be used in a function that returns a value, so the failure
    // is recorded and an empty result goes back.
    ADD_FAILURE() << path;
    return c;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_infop end = png_create_info_struct(png);
  png_init_io(png, f);
  png_read_info(png, info);
  // At this point libpng has read up to the first IDAT, so these are exactly the leading chunks.
  // The trailing ones reach `end` through png_read_end, which needs all rows to have been read
  // before it.
  getTexts(png, info, &c.texts, &c.exif);
  std::vector<unsigned char> row(png_get_rowbytes(png, info));
  for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) {
    png_read_row(png, row.data(), nullptr);
  }
  png_read_end(png, end);
  getTexts(png, end, &c.trailing, &c.trailingExif);
  // The return value can be ignored here and for sRGB: when the chunk is absent the getter leaves
  // the field at its default, which stands for absent.
  png_get_gAMA_fixed(png, info, &c.gamma);
  png_fixed_point v[8];
  if (png_get_cHRM_fixed(png, info, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7])) {
    c.chrm.assign(v, v + 8);
  }
  png_get_sRGB(png, info, &c.srgb);
  png_destroy_read_struct(&png, &info, &end);
  std::fclose(f);
  return c;
}

// Looks only at the texts before the image data and returns the first match. The marker for a
// missing key shows up readably in a failed comparison.
std::string textOf(const PngChunks& c, const std::string& key) {
  for (const auto& [k, v] : c.texts) {
    if (k == key) return v;
  }
  return "<none>";
}

// The offset just past the last IDAT chunk of a PNG file.
std::size_t endOfImageData(const std::vector<unsigned char>& png) {
  // Walks the chunks from behind the 8-byte signature and returns 0 if there is no IDAT. An image
  // may have several, so the walk goes on to the last one.
  std::size_t end = 0;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    // The length is big-endian. Widening each byte first keeps a shift by 24 from reaching the
    // sign bit of an int.
    const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                               std::size_t{png[at + 2]} << 8 | png[at + 3];
    // Length, type and CRC take 4 bytes each beside the data: a chunk at 33 with 100 bytes of data
    // ends at 33 + 12 + 100 = 145.
    const std::size_t next = at + 12 + length;
    if (std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT")) end = next;
    at = next;
  }
  return end;
}

// The same one-entry IFD with orientation 6 as in scanMarkers, but without the Exif prefix: the
// PNG chunk starts directly at the TIFF header. That leaves 32 - 6 = 26 bytes.
const std::vector<unsigned char> kExif = {'M', 'M', 0, '*', 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                                          3,   0,   0, 0,   1, 0, 6, 0, 0, 0, 0,    0,    0};

TEST(UsabilityTest, PngChunksAreKeptAndSoftwareNamesTheTool) {
  ScratchDir dir;
  PngChunks in;
  // Five texts let setTexts use each kind of chunk: Title and Software go as tEXt, Comment and the
  // XMP packet as zTXt, Description as iTXt.
  in.texts = {{"Title", "Letter of 1907"},
              {"Comment", "scanned twice"},
              {"Description", "Brief, zweite Seite"},
              {"Software", "Another scanner"},
              {"XML:com.adobe.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"}};
  in.exif = kExif;
  // PNG stores these values times 100000: 45455 is 1/2.2, and the eight numbers below are the
  // white point and primaries of sRGB. An intent of 0 is a real value, so it must come back as 0
  // and not as the -1 of an absent chunk.
  in.gamma = 45455;
  in.chrm = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
  in.srgb = 0;
  writePngWithChunks(dir / "in.png", fixtures::SampleRgb(kWidth, kHeight, 300), in);
  auto run = RunDefringe(dir.path(), {"in.png", "-o", "out.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const PngChunks out = readPngChunks(dir / "out.png");
  for (const char* key : {"Title", "Comment", "Description", "Software", "XML:com.adobe.xmp"}) {
    EXPECT_EQ(textOf(out, key), textOf(in, key)) << key;
  }
  // The scanner's Software stays; the tool names itself beside it.
  EXPECT_EQ(textOf(out, "Processing Software").rfind("defringe ", 0), 0u)
      << textOf(out, "Processing Software");
  EXPECT_EQ(out.exif, in.exif);
  EXPECT_EQ(out.gamma, in.gamma);
  EXPECT_EQ(out.chrm, in.chrm);
  EXPECT_EQ(out.srgb, in.srgb);

  // Into JPEG: EXIF as its APP1 and XMP as its own APP1. The EXIF block
  // takes the texts and the sRGB and gAMA chunks in besides (laid out
  // again, little-endian), so its orientation entry is looked for.
  run = RunDefringe(dir.path(), {"in.png", "-o", "out.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto jpeg = fixtures::ReadJpeg(dir / "out.jpg");
  const std::vector<unsigned char> exifHead = bytesOf(std::string("Exif\0\0", 6));
  // The entry in little-endian order: tag 0x0112, type 3 (SHORT), count 1, value 6. In the PNG the
  // same entry is big-endian, so its bytes could not be compared directly.
  const std::vector<unsigned char> orientation = {0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0};
  // Fatal, because the lines below index the first two markers.
  ASSERT_GE(jpeg.markers.size(), 2u);
  EXPECT_EQ(jpeg.markers[0].first, 0xE1);
  const std::vector<unsigned char>& exifMarker = jpeg.markers[0].second;
  EXPECT_TRUE(std::equal(exifHead.begin(), exifHead.end(), exifMarker.begin()));
  EXPECT_NE(
      std::search(exifMarker.begin(), exifMarker.end(), orientation.begin(), orientation.end()),
      exifMarker.end());
  EXPECT_EQ(jpeg.markers[1].first, 0xE1);
  EXPECT_EQ(jpeg.markers[1].second, bytesOf(std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                                            "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"));
}

// Chunks may stand after the image data, where a reader meets them only once the pixels are done.
// They must be kept on that side of it in a PNG, reach a TIFF as tags, and survive as far as
// possible when the end of the file is damaged.
TEST(UsabilityTest, PngChunksAfterTheImageDataStayThere) {
  ScratchDir dir;
  PngChunks in;
  in.texts = {{"Title", "Letter of 1907"}, {"Software", "Scanner firmware 2.1"}};
  in.trailing = {{"Comment", "scanned twice"},
                 {"Description", "Brief, zweite Seite"},
                 {"XML:com.adobe.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"},
                 {"Software", "Scan finisher 1.0"},
                 {"Source", "flatbed"}};
  in.trailingExif = kExif;
  writePngWithChunks(dir / "in.png", fixtures::SampleRgb(kWidth, kHeight, 300), in);
  // The sound file; the damaged and shortened ones below are made from its bytes.
  const auto whole = fixtures::ReadBytes(dir / "in.png");
  auto run = RunDefringe(dir.path(), {"in.png", "-o", "out.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const PngChunks out = readPngChunks(dir / "out.png");
  // The two texts from the input and the one that names the tool.
  ASSERT_EQ(out.texts.size(), 3u);
  EXPECT_EQ(out.texts[0], in.texts[0]);
  EXPECT_EQ(out.texts[1], in.texts[1]);  // the scanner's Software stays
  EXPECT_EQ(out.texts[2].first, "Processing Software");
  EXPECT_EQ(out.texts[2].second.rfind("defringe ", 0), 0u) << out.texts[2].second;
  // The order expected in the output: the XMP packet moves behind the other texts, which keep
  // their order among themselves.
  const Texts after = {in.trailing[0], in.trailing[1], in.trailing[3], in.trailing[4],
                       in.trailing[2]};
  EXPECT_EQ(out.trailing, after);
  // Empty here and complete below: the block has neither moved ahead of the image data nor been
  // written twice.
  EXPECT_EQ(out.exif, std::vector<unsigned char>());
  EXPECT_EQ(out.trailingExif, kExif);
  // TIFF writes its tags with the page's directory, after the pixels: the
  // XMP packet and the description reach it too.
  run = RunDefringe(dir.path(), {"in.png", "-o", "out.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  TIFF* t = TIFFOpen((dir / "out.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::uint32_t bytes = 0;
  const char* xmp = nullptr;
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_XMLPACKET, &bytes, &xmp));
  // libtiff returns the packet as a count and a pointer without a terminator, so the string is
  // made with the length. The memory belongs to the open file and is gone after TIFFClose.
  EXPECT_EQ(xmp != nullptr ? std::string(xmp, bytes) : "", in.trailing[2].second);
  const char* description = nullptr;
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &description));
  EXPECT_EQ(description != nullptr ? description : "", in.trailing[1].second);
  TIFFClose(t);

  // Cut short or damaged after the image data: the page stands with the
  // chunks read before the fault, and the loss is told.
  struct Fault {
    std::vector<unsigned char> file;
    Texts texts;  // after the image data, kept
    std::vector<unsigned char> exif;
    std::string note;
  };
  const std::string cutNote = "could not be read whole (the file ends early)";
  // A copy, so that offsets measured in `whole` hold in it too.
  std::vector<unsigned char> damaged = whole;
  const char zTxt[] = "zTXt";
  const auto z =
      std::search(damaged.begin() + endOfImageData(whole), damaged.end(), zTxt, zTxt + 4);
  ASSERT_NE(z, damaged.end());
  // `z` points at the chunk's type, so z[4] is the first byte of its data: the D of Description
  // becomes d. Length and type stay intact, which lets a reader step over the chunk and go on with
  // the next.
  z[4] ^= 0x20;  // its keyword: the CRC no longer fits
  // The same before the image data: a damaged tEXt, told in the same note.
  std::vector<unsigned char> damagedLead = whole;
  const char idat[] = "IDAT";
  const char tExt[] = "tEXt";
  const auto dataStart = std::search(damagedLead.begin(), damagedLead.end(), idat, idat + 4);
  // The search ends at the first IDAT, so it can only find a text before the image data; that is
  // the Title.
  const auto text = std::search(damagedLead.begin(), dataStart, tExt, tExt + 4);
  ASSERT_NE(text, dataStart);
  text[4] ^= 0x20;
  // The expected texts show how much each fault may cost. Damage before the image takes nothing
  // from the chunks after it. The second file loses the 12 bytes of IEND and 6 more, which breaks
  // the eXIf chunk but leaves the texts ahead of it whole. The third ends with the image data, so
  // nothing trailing is left. In the last only the Description, the damaged zTXt, is missing, and
  // the chunks behind it are still read.
  const Fault faults[] = {
      {damagedLead, after, kExif,
       "a chunk before the image data was dropped or ignored (tEXt: CRC error)"},
      // In the last chunk (eXIf) before IEND.
      {{whole.begin(), whole.end() - 12 - 6}, after, {}, cutNote},
      // Right after the image data.
      {{whole.begin(), whole.begin() + endOfImageData(whole)}, {}, {}, cutNote},
      // A damaged zTXt among them.
      {damaged,
       {in.trailing[0], in.trailing[3], in.trailing[4], in.trailing[2]},
       kExif,
       "a damaged chunk after the image data is left out (zTXt: CRC error)"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.file.size());
    fixtures::WriteBytes(dir / "bad.png", f.file);
    run = RunDefringe(dir.path(),
                      {"bad.png", "-o", "bad-out.png", "--overwrite", "--report", "bad.json"});
    // The pixels are complete in all four files, so the run succeeds; the loss is a note on
    // standard error and in the report.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("defringe: bad.png: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(f.note), std::string::npos) << run.err;
    const auto report = nlohmann::json::parse(fixtures::ReadBytes(dir / "bad.json"));
    EXPECT_NE(report["files"][0]["notes"].dump().find(f.note), std::string::npos) << report;
    const PngChunks kept = readPngChunks(dir / "bad-out.png");
    EXPECT_EQ(kept.trailing, f.texts);
    EXPECT_EQ(kept.trailingExif, f.exif);
    // Compared with the output from the sound file: damage outside the image data must not change
    // a pixel.
    EXPECT_TRUE(fixtures::ReadPng(dir / "bad-out.png").data ==
                fixtures::ReadPng(dir / "out.png").data);
  }
}

// From TIFF to TIFF the descriptive tags must come through unchanged. A PNG input has no TIFF
// coding to carry over, so the tool's own choice of compression, predictor and strip size is
// checked with one.
TEST(UsabilityTest, TiffTagsAreKeptAndOtherFormatsBecomeLzwWithThePredictor) {
  ScratchDir dir;
  const std::vector<std::pair<ttag_t, std::string>> texts = {
      {TIFFTAG_IMAGEDESCRIPTION, "Parish register, page 12"},
      {TIFFTAG_ARTIST, "City archive"},
      {TIFFTAG_DATETIME, "2024:05:01 10:11:12"},
      {TIFFTAG_DOCUMENTNAME, "register-1880"},
      {TIFFTAG_PAGENAME, "12r"},
      {TIFFTAG_MAKE, "ScanCo"},
      {TIFFTAG_MODEL, "Book 3000"},
      {TIFFTAG_COPYRIGHT, "Public domain"},
      {TIFFTAG_SOFTWARE, "Capture 2.1"}};
  float white[2] = {0.3127f, 0.329f};
  float primaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
  const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  unsigned char iptc[8] = {0x1c, 2, 5, 0, 2, 'H', 'i', 0};
  fixtures::WriteTaggedTiff(dir / "in.tif", kWidth, kHeight, [&](TIFF* t) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    for (const auto& [tag, text] : texts) TIFFSetField(t, tag, text.c_str());
    TIFFSetField(t, TIFFTAG_PAGENUMBER, 11, 40);
    TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
    TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
    // The cast matters: TIFFSetField takes variable arguments and reads a 32-bit count here, so a
    // size_t would be passed with the wrong width.
    TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(xmp.size()), xmp.data());
    TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, 8u, iptc);
  });
  auto run = RunDefringe(dir.path(), {"in.tif", "-o", "out.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  TIFF* t = TIFFOpen((dir / "out.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  for (const auto& [tag, text] : texts) {
    char* got = nullptr;
    ASSERT_TRUE(TIFFGetField(t, tag, &got)) << tag;
    EXPECT_EQ(std::string(got), text) << tag;  // the scanner's Software too
  }
  std::uint16_t page = 0, pages = 0;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_PAGENUMBER, &page, &pages));
  EXPECT_EQ(page, 11);
  EXPECT_EQ(pages, 40);
  float* w = nullptr;
  float* p = nullptr;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_WHITEPOINT, &w));
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_PRIMARYCHROMATICITIES, &p));
  // TIFF stores these values as fractions, so they are compared with the tolerance for floats and
  // not bit by bit.
  EXPECT_FLOAT_EQ(w[0], white[0]);
  EXPECT_FLOAT_EQ(p[5], primaries[5]);
  std::uint32_t bytes = 0;
  void* data = nullptr;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_XMLPACKET, &bytes, &data));
  EXPECT_EQ(std::string(static_cast<char*>(data), bytes), xmp);
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_RICHTIFFIPTC, &bytes, &data));
  EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char*>(data),
                                       static_cast<unsigned char*>(data) + bytes),
            std::vector<unsigned char>(iptc, iptc + 8));
  TIFFClose(t);

  // From another format: LZW with the horizontal predictor, in strips of
  // 64 KiB to 1 MiB (or the whole page when it is smaller).
  writeSamplePng(dir / "in.png");
  run = RunDefringe(dir.path(), {"in.png", "-o", "from-png.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  t = TIFFOpen((dir / "from-png.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::uint16_t compression = 0, predictor = 0;
  std::uint32_t rows = 0;
  TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
  // The defaulted getter gives the tag's default if the file lacks it, so a missing predictor
  // shows up as a wrong value.
  TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &predictor);
  TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows);
  char* got = nullptr;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_SOFTWARE, &got));
  // Copied into a string because `got` points into memory that TIFFClose frees.
  const std::string software = got;
  TIFFClose(t);
  EXPECT_EQ(compression, COMPRESSION_LZW);
  EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
  // Rows per strip may be larger than the page, even the largest 32-bit number for a single strip,
  // so they are limited to the height first. A line has 600 bytes; the bound of 65536 therefore
  // needs at least 110 rows.
  const std::uint64_t stripBytes = std::uint64_t{std::min(rows, kHeight)} * kWidth * 3;
  EXPECT_GE(stripBytes, std::min<std::uint64_t>(64 * 1024, std::uint64_t{kWidth} * kHeight * 3));
  EXPECT_LE(stripBytes, 1024u * 1024u);
  EXPECT_EQ(software.rfind("defringe ", 0), 0u) << software;
}

}  // namespace

namespace {

// The same picture runs once as RGB and once with an alpha of 255 everywhere. The colour must come
// out equal, which shows that the alpha has no influence on the filter.
TEST(UsabilityTest, OpaqueAlphaIsFilteredAndRestoredAndRealTransparencyRefused) {
  ScratchDir dir;
  const std::vector<unsigned char> rgb = fixtures::SampleRgb(kWidth, kHeight, 300);
  fixtures::PngImage plain;
  plain.width = kWidth;
  plain.height = kHeight;
  plain.perMetre = 11811;
  plain.data = rgb;
  fixtures::WritePng(dir / "rgb.png", plain);
  fixtures::PngImage rgba = plain;
  rgba.colourType = 6;  // PNG_COLOR_TYPE_RGB_ALPHA
  rgba.data.clear();
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgba.data.insert(rgba.data.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  }
  fixtures::WritePng(dir / "rgba.png", rgba);
  ASSERT_EQ(RunDefringe(dir.path(), {"rgb.png", "-o", "rgb-out.png"}).status, 0);
  auto run = RunDefringe(dir.path(), {"rgba.png", "-o", "rgba-out.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto expected = fixtures::ReadPng(dir / "rgb-out.png");
  const auto out = fixtures::ReadPng(dir / "rgba-out.png");
  ASSERT_EQ(out.colourType, 6);
  ASSERT_EQ(out.data.size(), rgba.data.size());
  bool opaque = true;
  std::vector<unsigned char> colour;
  for (std::size_t i = 0; i < out.data.size(); i += 4) {
    colour.insert(colour.end(), {out.data[i], out.data[i + 1], out.data[i + 2]});
    opaque = opaque && out.data[i + 3] == 255;
  }
  EXPECT_TRUE(opaque);
  EXPECT_TRUE(colour == expected.data) << "the colour is filtered as without alpha";
  // The filter did change the page; without this, two untouched copies would pass as equal.
  EXPECT_TRUE(colour != rgb);

  // One pixel half transparent: refused, and told what to do.
  rgba.data[4 * 1000 + 3] = 128;
  fixtures::WritePng(dir / "seethrough.png", rgba);
  run = RunDefringe(dir.path(), {"seethrough.png", "-o", "no.png"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("1 pixels not fully opaque"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("flatten the image onto its background"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "no.png"));
}

}  // namespace

namespace {

// Describing a page that the filter would refuse is no failure of `info`: the reason is part of
// the description on standard output, and the status stays 0.
TEST(UsabilityTest, InfoDescribesRefusedFilesAndFolders) {
  ScratchDir dir;
  fs::create_directory(dir / "scans");
  fixtures::PngImage deep;
  deep.width = 4;
  deep.height = 3;
  deep.depth = 16;
  deep.perMetre = 11811;
  // Two bytes per sample: 6 per pixel for RGB and 8 with alpha.
  deep.data.assign(4 * 3 * 6, 0x80);
  fixtures::WritePng(dir / "scans/deep.png", deep);
  fixtures::PngImage deepAlpha = deep;
  deepAlpha.colourType = 6;
  deepAlpha.data.assign(4 * 3 * 8, 0x80);
  fixtures::WritePng(dir / "scans/deep-alpha.png", deepAlpha);
  writeSamplePng(dir / "scans/fine.png");
  fixtures::WriteBytes(dir / "scans/notes.txt", {'h', 'i'});
  const auto run = RunDefringe(dir.path(), {"info", "scans"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The files come sorted by name, and "deep-alpha" stands before "deep." because a hyphen sorts
  // before a dot. notes.txt is passed over without a word.
  EXPECT_EQ(run.out,
            "scans/deep-alpha.png: PNG, 1 page\n"
            "  page 1: 4 x 3, RGBA 16-bit, 300 pixels per inch\n"
            "  refused: 16 bits per sample are not supported; defringe filters 8-bit samples and "
            "will not reduce them\n"
            "scans/deep.png: PNG, 1 page\n"
            "  page 1: 4 x 3, RGB 16-bit, 300 pixels per inch\n"
            "scans/fine.png: PNG, 1 page\n"
            "  page 1: 200 x 160, RGB 8-bit, 300 pixels per inch\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace

namespace {

// The layout of the input is kept in the output, and it must not influence the pixels: the same
// page in strips gives the reference.
TEST(UsabilityTest, TiledTiffStaysTiled) {
  ScratchDir dir;
  fixtures::TiffPage page;
  page.width = kWidth;
  page.height = kHeight;
  // Compression 5 is LZW.
  page.compression = 5;
  page.xres = page.yres = 300.0f;
  page.data = fixtures::SampleRgb(kWidth, kHeight, 300);
  fixtures::WriteTiff(dir / "strips.tif", {page});
  page.tile = 64;  // 200 x 160 in tiles of 64: partial tiles at the right and bottom
  fixtures::WriteTiff(dir / "tiles.tif", {page});
  ASSERT_EQ(RunDefringe(dir.path(), {"strips.tif", "-o", "strips-out.tif"}).status, 0);
  const auto run = RunDefringe(dir.path(), {"tiles.tif", "-o", "tiles-out.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Read back by libtiff whatever the layout, as RGBA pixels.
  auto pixels = [](const fs::path& path, std::uint32_t* tileWidth) {
    std::vector<std::uint32_t> rgba(std::size_t{kWidth} * kHeight);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    // A file that cannot be opened gives a page of zeros and leaves the tile width as it was, so
    // the comparisons after it fail without a crash.
    if (t == nullptr) return rgba;
    *tileWidth = 0;
    if (TIFFIsTiled(t)) TIFFGetField(t, TIFFTAG_TILEWIDTH, tileWidth);
    // With the origin asked for at the top left, both files give their lines in the same order;
    // the default would start at the bottom.
    TIFFReadRGBAImageOriented(t, kWidth, kHeight, rgba.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(t);
    return rgba;
  };
  std::uint32_t tileWidth = 0;
  std::uint32_t stripTile = 0;
  const auto tiled = pixels(dir / "tiles-out.tif", &tileWidth);
  EXPECT_EQ(tileWidth, 64u);
  EXPECT_TRUE(tiled == pixels(dir / "strips-out.tif", &stripTile));
  // The strip input has not turned into tiles either.
  EXPECT_EQ(stripTile, 0u);
}

}  // namespace

namespace {

// Each colour sample of `plain` followed by an alpha of 255.
std::vector<unsigned char> WithOpaqueAlpha(const std::vector<unsigned char>& plain,
                                           std::size_t colour) {
  // `colour` is the number of samples per pixel and must divide the size of `plain`, or the last
  // range would run past its end. With 3, two pixels of 6 bytes become 8.
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < plain.size(); i += colour) {
    out.insert(out.end(), plain.begin() + i, plain.begin() + i + colour);
    out.push_back(255);
  }
  return out;
}

TEST(UsabilityTest, OpaqueAlphaTiffIsFilteredAndWrittenWithItsAlpha) {
  struct Case {
    const char* name;
    std::uint16_t photometric, colour;
    std::uint32_t tile;
    std::uint16_t compression;
  };
  // Photometric 2 is RGB and 1 is gray with 0 as black; compression 5 is LZW, 1 none and 8
  // deflate. Tiles of 32 fit the height of 160 exactly, but 200 columns leave 8 for the last one.
  const Case cases[] = {
      {"rgba-strips", 2, 3, 0, 5}, {"rgba-tiles", 2, 3, 32, 1}, {"gray-alpha", 1, 1, 0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fixtures::TiffPage plain;
    plain.width = kWidth;
    plain.height = kHeight;
    plain.xres = plain.yres = 300.0f;
    plain.photometric = c.photometric;
    plain.samples = c.colour;
    plain.tile = c.tile;
    plain.compression = c.compression;
    const std::vector<unsigned char> rgb = fixtures::SampleRgb(kWidth, kHeight, 300);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
      if (c.colour == 3) plain.data.insert(plain.data.end(), rgb.begin() + i, rgb.begin() + i + 3);
      // The gray page is the green channel of the same sample, so it has structure and is not one
      // flat tone.
      if (c.colour == 1) plain.data.push_back(rgb[i + 1]);
    }
    fixtures::TiffPage alpha = plain;
    alpha.samples = c.colour + 1;
    alpha.data = WithOpaqueAlpha(plain.data, c.colour);
    fixtures::WriteTiff(dir / "plain.tif", {plain});
    fixtures::WriteTiff(dir / "alpha.tif", {alpha});
    ASSERT_EQ(RunDefringe(dir.path(), {"plain.tif", "-o", "plain-out.tif"}).status, 0);
    auto run = RunDefringe(dir.path(), {"alpha.tif", "-o", "alpha-out.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto expected = fixtures::ReadTiff(dir / "plain-out.tif");
    const auto out = fixtures::ReadTiff(dir / "alpha-out.tif");
    ASSERT_EQ(out.size(), 1u);
    // Fatal, because the comparison of the data makes sense only if each pixel has its alpha.
    ASSERT_EQ(out[0].samples, c.colour + 1);
    EXPECT_EQ(out[0].tile, c.tile);
    EXPECT_TRUE(out[0].data == WithOpaqueAlpha(expected[0].data, c.colour))
        << "the colour is filtered as without alpha, and the alpha is opaque";
    // Only the colour pages must differ from their input: there is no colour fringe to remove from
    // a gray one.
    if (c.colour == 3) {
      EXPECT_TRUE(expected[0].data != plain.data);
    }

    // One pixel half transparent, in the last line: refused, nothing written
    // (gray with alpha cannot carry a colour fringe: it is copied as it is).
    alpha.data[alpha.data.size() - 1] = 128;
    fixtures::WriteTiff(dir / "seethrough.tif", {alpha});
    run = RunDefringe(dir.path(), {"seethrough.tif", "-o", "no.tif"});
    if (c.colour == 1) {
      EXPECT_EQ(run.status, 0) << run.err;
      // Gray goes out byte for byte, so its half transparent pixel is neither refused nor altered.
      EXPECT_TRUE(fixtures::ReadBytes(dir / "no.tif") ==
                  fixtures::ReadBytes(dir / "seethrough.tif"));
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("1 pixels not fully opaque"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("flatten the image onto its background"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "no.tif"));
  }
}

}  // namespace
