// OptionsTest.cpp: the command line's usage checks in process: what the
// tool says of a command line before it reads any page (the usage message
// and the exit status), and the values an accepted one resolves to.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/Console.h"
#include "cli/Options.h"
#include "codecs/Formats.h"
#include "codecs/ImageFile.h"
#include "testing/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using fr::cli::Command;
using fr::cli::Options;
using fr::cli::ParseResult;

// Runs the test in a folder of its own, so that the names of a command line
// are as short as a user types them; the folder holds a few inputs, a
// folder of inputs, lists and files that exist already.
class OptionsTest : public ::testing::Test {
 protected:
  // Builds the inputs first and moves into the folder last. Tests can then write "a.png" or
  // "folder/c.png" on a command line and have the name resolve inside the scratch folder.
  void SetUp() override {
    // These files are zero bytes long, which is enough because the checks under test look at names
    // and existence, not at pages. The two "old" files are there to be in the way of a report or a
    // mask.
    for (const char* name : {"a.png", "b.png", "old.json", "old.png", "folder/c.png"}) {
      // Only "folder/c.png" needs a folder made. For the other names the parent is the scratch
      // folder itself, and create_directories accepts one that exists already.
      fs::create_directories((dir_ / name).parent_path());
      touch(name, "");
    }
    // A folder that exists but holds no image is a different case from an empty command line: the
    // table expects "no image files to process" for it, not "no input files".
    fs::create_directory(dir_ / "emptyfolder");
    // One name and its newline. The last test expects the list to yield exactly "a.png", so the
    // line end must not become part of the name.
    touch("list.txt", "a.png\n");
    touch("empty.txt", "");
    // Must be read before the next line changes the working folder, or TearDown would return to
    // the scratch folder instead of leaving it.
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // GoogleTest calls this before it destroys the fixture, so the process has left the scratch
  // folder by the time dir_ goes away. Windows, for one, does not remove a folder that is a
  // process's current one. The working folder belongs to the whole process, so these tests cannot
  // share it with others on parallel threads.
  void TearDown() override { fs::current_path(previous_); }

  // Creates the file or empties an existing one, then writes the text. It returns void because
  // ASSERT_NE needs that, and a failed assertion leaves this function only, not its caller.
  void touch(const std::string& name, const std::string& text) {
    // Binary mode keeps "\n" a single byte on every platform. The path goes through dir_ because
    // SetUp calls this before it changes the working folder.
    std::FILE* f = std::fopen((dir_ / name).string().c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  fixtures::ScratchDir dir_;
  // The working folder from before the test, restored by TearDown.
  fs::path previous_;
};

// Puts a program name in front, as argv[0] of a real command line, so the arguments start at index
// 1. The pointers borrow from args, which outlives the call. The array has no null pointer at its
// end, so the count passed is its only bound.
ParseResult parse(const std::vector<std::string>& args, Options* options) {
  std::vector<const char*> argv = {"defringe"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return fr::cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options);
}

// What the tool says before it reads a page: the checks of the command
// line, then those of the batch's plan, as a run makes them.
struct Verdict {
  int status = 0;  // 0: the command would start
  // Compared as a whole string by the table below, so it carries the exact wording.
  std::string message;
};

// Goes through up to three stages and stops at the first that objects: the parser, the batch plan,
// then the check for options that no output uses. A command other than a batch ends after the
// parser, so an expected refusal of "info", "sample" or "report merge" has to come from there.
Verdict verdict(const std::vector<std::string>& args) {
  Options options;
  const ParseResult parsed = parse(args, &options);
  // The parser's own status is passed on unchanged, so the table checks that number too.
  if (!parsed.proceed) return {parsed.status, parsed.usage};
  if (options.command != Command::kBatch) return {};
  // The console gets a temporary file as its stream. The C library deletes it on closing, so it
  // does not show up in the folder listing at the end of the first test.
  std::FILE* sink = std::tmpfile();
  fr::cli::Console console(fr::cli::Verbosity::kQuiet, false, sink);
  std::vector<fr::cli::FileJob> plan;
  std::string usage;
  const bool planned = fr::cli::PlanBatch(options.batch, &plan, &usage, console);
  std::fclose(sink);
  // PlanBatch reports failure as a bool with a text, so the exit status is supplied here.
  if (!planned) return {fr::cli::kUsageStatus, usage};
  // Needs the finished plan, since whether an option is of use depends on the formats of the
  // outputs: "--compression lzw" is refused for x.png. An empty text means that every option given
  // can apply.
  usage = fr::cli::UnusedOption(options, plan);
  return {usage.empty() ? 0 : fr::cli::kUsageStatus, usage};
}

// Labels a failed case with its command line. The space left at the end does no harm in a message.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += a + " ";
  return text;
}

// Runs a table of command lines through verdict(). Many cases rely on what SetUp made, such as
// old.json existing or empty.txt naming nothing, so a change to the fixture can change what they
// test.
TEST_F(OptionsTest, EveryUsageErrorSaysWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    // Written as the number 2 in the cases, not as kUsageStatus, so that a change of the constant
    // fails the test.
    int status;
    std::string message;  // the whole message; empty with status 0
  };
  // Refusals come first and accepted neighbours last, to pin both sides of a rule: "0x5" fails as
  // a size for its zero, "10x10x" for its tail, while "10X20" passes with a capital X.
  const Case cases[] = {
      // Options that exclude each other, in the definition.
      {{"a.png", "-o", "x.png", "-d", "out"}, 2, "--output excludes --output-dir"},
      {{"a.png", "-o", "x.png", "--in-place"}, 2, "--output excludes --in-place"},
      {{"a.png", "-d", "out", "--in-place"}, 2, "--output-dir excludes --in-place"},
      {{"a.png", "-d", "out", "--skip-existing", "--overwrite"},
       2,
       "--overwrite excludes --skip-existing"},
      {{"a.png", "--in-place", "--skip-existing"}, 2, "--in-place excludes --skip-existing"},
      {{"a.png", "-o", "x.png", "-q", "-v"}, 2, "--quiet excludes --verbose"},
      {{"sample", "-o", "s.png", "--demo", "demo"}, 2, "--output excludes --demo"},
      {{"report", "merge", "--json", "--list-failed", "r.json"},
       2,
       "--json excludes --list-failed"},
      // Values given as text.
      {{"a.png", "-o", "x.png", "--format", "gif"},
       2,
       "--format takes " + fr::codecs::ListFormats(false, ", ", " or ")},
      {{"a.png", "-o", "x.jpg", "--subsampling", "4:1:1"},
       2,
       "--subsampling takes 4:4:4, 4:2:2 or 4:2:0"},
      {{"a.png", "-o", "x.tif", "--compression", "magic"},
       2,
       "--compression takes keep, none, lzw, deflate, packbits, jpeg, g3 or g4"},
      {{"a.png", "-d", "out", "--shard", "3/2"},
       2,
       "--shard takes K/N, with K from 1 to N (for example 3/8)"},
      {{"a.png", "-o", "x.png", "--mode", "rule", "--shift", "R:1,0;B:0,0"},
       2,
       "--shift needs --mode realign"},
      {{"sample", "-o", "s.png", "--size", "0x5"},
       2,
       "--size takes WIDTHxHEIGHT, each from 1 to 100000 pixels, at most 2 GiB in all"},
      {{"sample", "-o", "s.png", "--size", "10x10x"},
       2,
       "--size takes WIDTHxHEIGHT, each from 1 to 100000 pixels, at most 2 GiB in all"},
      {{"sample", "--seed", "3"}, 2, "sample needs -o FILE or --demo FOLDER"},
      {{"info"}, 2, "info needs the files or folders to describe"},
      {{"info", "-", "-"}, 2, "standard input (-) can be read only once"},
      {{"report", "merge"}, 2, "report merge needs the --report files of the runs to add up"},
      // The inputs and the --files-from list.
      {{"-d", "out"}, 2, "no input files"},
      {{"-0", "a.png", "-d", "out"}, 2, "-0 describes the --files-from list; give one"},
      {{"--files-from", "empty.txt", "-d", "out"}, 2, "empty.txt: the list names no files"},
      {{"--files-from", "-", "-", "-o", "x.png"},
       2,
       "standard input cannot be both the list and an input"},
      {{"emptyfolder", "-d", "out"}, 2, "no image files to process"},
      // Outputs, standard streams and the mask.
      {{"a.png"}, 2, "no output given: use -o FILE, -d FOLDER or --in-place"},
      {{"a.png", "--in-place", "--format", "tiff"},
       2,
       "--in-place keeps each file's format; it takes no --format"},
      {{"-", "-", "-o", "x.png"}, 2, "standard input (-) can be read only once"},
      {{"-", "-d", "out"}, 2, "standard input (-) needs -o FILE, or -o - for standard output"},
      {{"a.png", "b.png", "-o", "-"},
       2,
       "-o - writes standard output: name its format with --format"},
      {{"folder", "-o", "-"}, 2, "-o - writes standard output: name its format with --format"},
      {{"a.png", "-o", "-", "--format", "png", "--report", "-"},
       2,
       "-o - and --report - would both write standard output"},
      {{"a.png", "-o", "x.png", "--mask", "-"}, 2, "--mask takes a file name, not standard output"},
      {{"a.png", "b.png", "-o", "x.png"},
       2,
       "-o takes exactly one input file; use -d FOLDER for several files or a folder"},
      {{"folder", "-o", "x.png"},
       2,
       "-o takes exactly one input file; use -d FOLDER for several files or a folder"},
      {{"folder", "-d", "out", "--mask", "m.png"}, 2, "--mask takes exactly one input file"},
      {{"a.png", "-o", "x.png", "--mask", "m.gif"},
       2,
       "cannot tell the mask's format from its name 'm.gif' (.tif, .png, .pbm ...)"},
      // The mask is a bilevel page: refused where its name's format would
      // lose it or names another kind of page.
      {{"a.png", "-o", "x.png", "--mask", "m.jpg"},
       2,
       "--mask 'm.jpg': the mask is a bilevel page, and JPEG cannot hold it without loss; name "
       "it .tif, .png, .pbm or .pnm"},
      {{"a.png", "-o", "x.png", "--mask", "m.PPM"},
       2,
       "--mask 'm.PPM': the mask is a bilevel page, and a .ppm file holds colour pages; name it "
       ".tif, .png, .pbm or .pnm"},
      {{"a.png", "-o", "x.png", "--mask", "m.pgm"},
       2,
       "--mask 'm.pgm': the mask is a bilevel page, and a .pgm file holds gray pages; name it "
       ".tif, .png, .pbm or .pnm"},
      {{"a.png", "-o", "x.gif"},
       2,
       "cannot tell the output format from the name 'x.gif'; add --format"},
      {{"a.png", "-o", "folder", "--format", "png"},
       2,
       "'folder' is a folder; use -d to write into a folder"},
      {{"a.png", "-o", "x.png", "--format", "tiff"},
       2,
       "'x.png' is named as PNG but --format asks for TIFF; make the name and the format agree"},
      // The report and the mask beside the outputs.
      {{"a.png", "-o", "x.png", "--report", "old.json"},
       2,
       "old.json: exists; use --overwrite to replace it, or another name"},
      {{"a.png", "-o", "x.png", "--mask", "old.png"},
       2,
       "'old.png' (--mask) exists; use --overwrite to replace it"},
      {{"a.png", "-o", "x.png", "--report", "a.png", "--overwrite"},
       2,
       "--report 'a.png' is an input; it would be replaced"},
      {{"a.png", "-o", "x.png", "--report", "./x.png"},
       2,
       "--report './x.png' is also the output of a.png"},
      {{"a.png", "-o", "x.png", "--mask", "m.png", "--report", "m.png"},
       2,
       "--mask and --report name the same file 'm.png'"},
      // Write options that no output can use; an output whose format comes
      // from its input could be any, and a part of a sharded batch refuses
      // none (the other parts may use them).
      {{"a.png", "-o", "x.png", "--compression", "lzw"},
       2,
       "--compression applies to TIFF output only"},
      {{"a.png", "-o", "x.jpg", "--png-level", "3"}, 2, "--png-level applies to PNG output only"},
      {{"a.png", "-o", "x.png", "--quality", "80"},
       2,
       "--quality applies to JPEG output (and to TIFF with --compression jpeg) only"},
      {{"a.png", "-o", "x.png", "--subsampling", "4:4:4"},
       2,
       "--subsampling applies to JPEG output only"},
      {{"a.png", "-o", "x.png", "--compression", "keep"}, 0, ""},
      {{"a.png", "-o", "x.tif", "--compression", "jpeg", "--quality", "80"}, 0, ""},
      {{"scan", "-d", "out", "--compression", "lzw", "--png-level", "3"}, 0, ""},
      {{"a.png", "-d", "out", "--format", "tiff", "--shard", "1/2", "--png-level", "3"}, 0, ""},
      // Accepted, each near a refusal above.
      {{"a.png", "-o", "x.png", "--report", "old.json", "--overwrite"}, 0, ""},
      {{"--files-from", "list.txt", "-o", "x.png"}, 0, ""},
      {{"-", "-o", "-", "--format", "png"}, 0, ""},
      {{"a.png", "-o", "-"}, 0, ""},
      {{"-", "-o", "-"}, 0, ""},
      {{"a.png", "-o", "x.png", "--mask", "m.pbm"}, 0, ""},
      {{"a.png", "-o", "x.png", "--mask", "m.pnm"}, 0, ""},
      {{"a.png", "-o", "x.png", "--mask", "m.tif"}, 0, ""},
      {{"a.png", "-o", "x.png", "--mask", "m.png"}, 0, ""},
      {{"sample", "-o", "s.png", "--size", "10X20"}, 0, ""},
      {{"a.png", "-o", "x.png", "--shift", "R:1,0;B:0,0"}, 0, ""},  // the default realigns
  };
  // EXPECT, not ASSERT, so one wrong case does not hide those after it.
  for (const Case& c : cases) {
    const Verdict v = verdict(c.args);
    EXPECT_EQ(v.status, c.status) << joined(c.args) << ": " << v.message;
    // Equality, not a search for a part: rewording a message in the tool means changing its case
    // here as well.
    EXPECT_EQ(v.message, c.message) << joined(c.args);
  }
  // Nothing was written, however the command line ended.
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"a.png", "b.png", "empty.txt", "emptyfolder",
                                                    "folder", "list.txt", "old.json", "old.png"}));
}

// Uses parse() alone, without a plan, so it sees the values as the parser leaves them. Each parse
// is asserted first, because the fields mean little after a refusal.
TEST_F(OptionsTest, AcceptedTextValuesResolveToWhatTheyName) {
  Options options;
  ASSERT_TRUE(
      parse({"a.png", "-o", "x.tif", "--format", "TIF", "--compression", "zip", "--subsampling",
             "4:2:2", "--shard", "2/3", "--mode", "realign", "--shift", "R:0,1;B:0,-1"},
            &options)
          .proceed);
  EXPECT_EQ(options.command, Command::kBatch);
  // "TIF" in capitals and without the second F still resolves to the one TIFF format.
  EXPECT_EQ(options.batch.format, fr::codecs::FileFormat::kTiff);
  // "zip" is accepted as another word for deflate, although the usage message for --compression
  // does not list it.
  EXPECT_EQ(options.batch.write.tiffCompression, fr::codecs::kTiffDeflate);
  // 4:2:2 halves the colour resolution across but not down, which JPEG expresses as luma sampling
  // factors of 2 by 1.
  EXPECT_EQ(options.batch.write.jpegLumaH, 2);
  EXPECT_EQ(options.batch.write.jpegLumaV, 1);
  // The index stays as typed, counted from 1: "2/3" gives 2 of 3, not 1.
  EXPECT_EQ(options.batch.shard.index, 2u);
  EXPECT_EQ(options.batch.shard.count, 3u);
  EXPECT_EQ(options.batch.mode, fr::cli::FilterMode::kRealign);
  EXPECT_TRUE(options.batch.shiftGiven);
  EXPECT_TRUE(options.compressionGiven);
  EXPECT_FALSE(options.qualityGiven);

  // "keep" is the default, not a compression asked for.
  Options kept;
  ASSERT_TRUE(parse({"a.png", "-o", "x.png", "--compression", "keep"}, &kept).proceed);
  EXPECT_FALSE(kept.compressionGiven);
  // Zero stands for "keep" here. The table above accepts this same command line for a PNG output,
  // where "lzw" is refused.
  EXPECT_EQ(kept.batch.write.tiffCompression, 0);

  Options sample;
  ASSERT_TRUE(
      parse({"sample", "--demo", "demo", "--size", "10X20", "--mode", "realign"}, &sample).proceed);
  EXPECT_EQ(sample.command, Command::kSample);
  // Width comes first: "10X20" is 10 wide and 20 high.
  EXPECT_EQ(sample.sample.width, 10u);
  EXPECT_EQ(sample.sample.height, 20u);
  EXPECT_TRUE(sample.sample.realign);

  // The filter of a batch and of the demo: the realigning mode unless
  // --mode rule asks for the plug-in's rule.
  struct ModeCase {
    std::vector<std::string> args;
    fr::cli::FilterMode mode;
  };
  // Covers both commands with no mode, with the default spelled out and with the other mode, so a
  // default that differed between them would show.
  const ModeCase modes[] = {
      {{"a.png", "-o", "x.png"}, fr::cli::FilterMode::kRealign},
      {{"a.png", "-o", "x.png", "--mode", "realign"}, fr::cli::FilterMode::kRealign},
      {{"a.png", "-o", "x.png", "--mode", "rule"}, fr::cli::FilterMode::kRule},
      {{"sample", "--demo", "demo"}, fr::cli::FilterMode::kRealign},
      {{"sample", "--demo", "demo", "--mode", "realign"}, fr::cli::FilterMode::kRealign},
      {{"sample", "--demo", "demo", "--mode", "rule"}, fr::cli::FilterMode::kRule},
  };
  for (const ModeCase& c : modes) {
    // A new Options for each case, so that a mode set by one cannot carry over to the next.
    Options parsed;
    ASSERT_TRUE(parse(c.args, &parsed).proceed) << joined(c.args);
    // The two commands keep the choice in different places, a bool for the sample and an enum for
    // the batch, so both are reduced to a bool. For "sample --demo demo --mode rule" realign must
    // be false, which matches c.mode being kRule.
    const bool realigns = parsed.command == Command::kSample
                              ? parsed.sample.realign
                              : parsed.batch.mode == fr::cli::FilterMode::kRealign;
    EXPECT_EQ(realigns, c.mode == fr::cli::FilterMode::kRealign) << joined(c.args);
  }

  // The list is read while parsing: its names are there before any plan is made. They stay apart
  // from the names typed on the command line, and list.txt itself appears in neither.
  Options listed;
  ASSERT_TRUE(parse({"b.png", "--files-from", "list.txt", "-d", "out"}, &listed).proceed);
  EXPECT_EQ(listed.batch.inputs, std::vector<std::string>{"b.png"});
  EXPECT_EQ(listed.batch.listed, std::vector<std::string>{"a.png"});
}

}  // namespace
