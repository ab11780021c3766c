// The two process-wide loggers in a real process: "Debug.ini" beside the
// executable, "SFTest.log" written beside it, the failure reports on the
// debugger console, and teardown at exit. Each case runs logging_helper
// copied into a fresh folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "testing/ScratchDir.h"

namespace {

const char kFileText[] =
    "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/PrintingPolicyFile.cpp";
const char kCtor[] = "__thiscall PrintingPolicyFile::PrintingPolicyFile(void)";
const char kDtor[] = "__thiscall PrintingPolicyFile::~PrintingPolicyFile(void)";
const char kPrint[] = "bool __thiscall PrintingPolicyFile::Print(const char *)";

struct HelperRun {
  int status = -1;
  std::string out, err;
};

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path copy = dir_.path() / "logging_helper";
    std::filesystem::copy_file(FR_LOGGING_HELPER, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
  }

  void WriteIni(const std::string& content) { dir_.Write("Debug.ini", content); }

  // Runs the helper in its folder; the steps are ours, quoted for the shell.
  // `environment` goes before the command ("NAME='value' ").
  HelperRun RunHelper(const std::vector<std::string>& steps, const std::string& environment = "") {
    std::string command =
        "cd '" + dir_.path().string() + "' && " + environment + "./logging_helper";
    for (const std::string& step : steps) command += " '" + step + "'";
    // Kept apart, so that the helper's folder may be made unwritable.
    command += " > '" + outputs_.File("out.txt") + "' 2> '" + outputs_.File("err.txt") + "'";
    HelperRun run;
    run.status = std::system(command.c_str());
    run.out = outputs_.Read("out.txt");
    run.err = outputs_.Read("err.txt");
    return run;
  }

  std::string Log() { return dir_.Read("SFTest.log"); }

  // The report text of a check, as "ODS" prints it (module and thread).
  static std::string ReportPattern(const std::string& expression, const std::string& context,
                                   const std::string& caller, int line) {
    return "ODS \\{[0-9A-F]+\\}: Expression  " + Escape(expression) +
           "  failed!\nContext: " + Escape(context) + " \n" + Escape(caller) + ",\n" +
           Escape(kFileText) + "\\(" + std::to_string(line) + "\\)\r\n";
  }

  static std::string Escape(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
  }

  static int Count(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    return static_cast<int>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
  }

  fixtures::ScratchDir dir_;
  fixtures::ScratchDir outputs_;
};

// Logging off (no "Debug.ini"): nothing is written, and no empty log file
// is left beside the executable.
TEST_F(LogFileTest, WithoutDebugIniNothingIsWrittenAndNoLogIsMade) {
  const HelperRun run = RunHelper({"prefs", "print:hello", "raw:raw\\n"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "ok=1 mask=0 time=0 module=0 thread=0\n");
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("SFTest.log")));
}

TEST_F(LogFileTest, PreferencesTable) {
  struct Case {
    std::string ini;
    std::string expected;
  };
  const Case cases[] = {
      {"[Modules]\nImageProcessing=2\n", "ok=1 mask=2 time=0 module=0 thread=0\n"},
      {"[modules]\nimageprocessing = 3\n[FORMAT]\nShowTime=1\nShowModule=1\nShowThread=1\n",
       "ok=1 mask=3 time=1 module=1 thread=1\n"},
      {"[Modules]\nImageProcessing=6844\n[Format]\nShowTime=0\nShowThread=6844\n",
       "ok=1 mask=6844 time=0 module=0 thread=1\n"},
      {"[Modules]\nImageProcessing=abc\n[Format]\nShowModule=yes\n",
       "ok=1 mask=0 time=0 module=0 thread=0\n"},
      {"[Modules]\nODS=3\n", "ok=1 mask=0 time=0 module=0 thread=0\n"},  // another module's key
  };
  for (const Case& c : cases) {
    WriteIni(c.ini);
    const HelperRun run = RunHelper({"prefs"});
    EXPECT_EQ(run.out, c.expected) << c.ini;
  }
}

TEST_F(LogFileTest, OutputMaskTable) {
  const std::string line = "ImageProcessing \\{[0-9A-F]+\\}: hello\r\n";
  struct Case {
    int mask;
    bool console, file;
  };
  const Case cases[] = {{0, false, false}, {1, true, false},  {2, false, true},
                        {3, true, true},   {4, false, false}, {7, true, true}};
  for (const Case& c : cases) {
    std::filesystem::remove(dir_.File("SFTest.log"));
    WriteIni("[Modules]\nImageProcessing=" + std::to_string(c.mask) +
             "\n[Format]\nShowModule=1\nShowThread=1\n");
    const HelperRun run = RunHelper({"print:hello"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(std::regex_match(run.err, std::regex(c.console ? line : "")), true)
        << c.mask << ": " << run.err;
    EXPECT_EQ(std::regex_match(Log(), std::regex(c.file ? line : "")), true)
        << c.mask << ": " << Log();
  }
}

TEST_F(LogFileTest, LinesAreAppendedToAnExistingLog) {
  dir_.Write("SFTest.log", "earlier run\r\n");
  WriteIni("[Modules]\nImageProcessing=2\n");
  RunHelper({"print:first", "raw:a\\nb\\n", "print:"});
  RunHelper({"print:second"});
  EXPECT_EQ(Log(), "earlier run\r\nfirst\r\na\r\nb\r\n\r\nsecond\r\n");
}

TEST_F(LogFileTest, AccessorsKeepTheirObjects) {
  EXPECT_EQ(RunHelper({"identity"}).out, "ip-same=1 ods-same=1 distinct=1\n");
}

TEST_F(LogFileTest, OdsLoggerWritesToTheConsole) {
  const HelperRun run = RunHelper({"ods:report text"});
  EXPECT_TRUE(std::regex_match(run.err, std::regex("ODS \\{[0-9A-F]+\\}: report text\r\n")))
      << run.err;
}

TEST_F(LogFileTest, TracesAfterTeardownAreDropped) {
  WriteIni("[Modules]\nImageProcessing=3\n");
  const HelperRun run = RunHelper({"print:live", "ods:live report", "late"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "late done\n");
  EXPECT_EQ(Log(), "live\r\n");
  EXPECT_EQ(run.err.find("late"), std::string::npos) << run.err;
}

// A directory where the log file should be: the open fails for lack of
// access, once; the file part stays inactive and is reported at teardown,
// as long as the file output is on. Off, its failure is nobody's concern.
TEST_F(LogFileTest, UnopenableLogIsReportedOnceAndNothingCrashes) {
  std::filesystem::create_directory(dir_.File("SFTest.log"));
  const std::string opened = ReportPattern("IsValid()", "Access is denied.\r\n", kCtor, 90);
  const std::string closing = ReportPattern("IsValid()", "Invariant", kDtor, 95);
  const std::string printing = ReportPattern("IsValid()", "Invariant", kPrint, 107);

  WriteIni("[Modules]\nImageProcessing=2\n");
  HelperRun run = RunHelper({"print:one", "print:two"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(run.err, std::regex(opened + closing))) << run.err;

  // With the console on, every line still reaches the file part.
  WriteIni("[Modules]\nImageProcessing=3\n");
  run = RunHelper({"print:one", "print:two"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex(opened + "one\r\n" + printing + "two\r\n" + printing + closing)))
      << run.err;

  // Only the console on: the lines, and nothing about the file.
  WriteIni("[Modules]\nImageProcessing=1\n");
  run = RunHelper({"print:one", "print:two"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(run.err, std::regex("one\r\ntwo\r\n"))) << run.err;

  // No outputs: nothing at all.
  std::filesystem::remove(dir_.File("Debug.ini"));
  run = RunHelper({"print:one"});
  EXPECT_EQ(run.err, "");
}

// DEFRINGE_LOG_DIR moves "Debug.ini" and "SFTest.log" to another folder;
// the executable's folder is then neither read nor written.
TEST_F(LogFileTest, LogFolderFromTheEnvironment) {
  fixtures::ScratchDir elsewhere;
  WriteIni("[Modules]\nImageProcessing=3\n");  // ignored: not in the named folder
  elsewhere.Write("Debug.ini", "[Modules]\nImageProcessing=2\n");
  for (const std::string& folder : {elsewhere.path().string(), elsewhere.path().string() + "/"}) {
    std::filesystem::remove(elsewhere.File("SFTest.log"));
    const HelperRun run = RunHelper({"print:moved"}, "DEFRINGE_LOG_DIR='" + folder + "' ");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(elsewhere.Read("SFTest.log"), "moved\r\n") << folder;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("SFTest.log")));
  }
  // Empty: the executable's folder as before.
  const HelperRun run = RunHelper({"print:home"}, "DEFRINGE_LOG_DIR= ");
  EXPECT_EQ(Log(), "home\r\n");
  EXPECT_EQ(run.err, "home\r\n");
}

// Where the logging folder's path does not fit the platform's limit, the
// current folder is not taken instead: its "Debug.ini" is not read and no
// "SFTest.log" is made in it.
TEST_F(LogFileTest, NoLoggingFolderMeansNoLogAndNoPreferencesFromTheCurrentFolder) {
  const std::string deep = std::string(200, 'd') + "/" + std::string(200, 'e');
  std::filesystem::create_directories(dir_.path() / deep);
  std::filesystem::copy_file(dir_.File("logging_helper"), dir_.path() / deep / "logging_helper");
  struct Case {
    const char* name;
    std::string command;  // run in dir_, which holds a Debug.ini with the file on
  };
  const Case cases[] = {
      {"executable's folder too long", "./" + deep + "/logging_helper"},
      {"DEFRINGE_LOG_DIR too long", "DEFRINGE_LOG_DIR='" + dir_.File(deep) + "' ./logging_helper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIni("[Modules]\nImageProcessing=3\n");
    std::filesystem::remove(dir_.File("SFTest.log"));
    const std::string command = "cd '" + dir_.path().string() + "' && " + c.command +
                                " prefs print:hello > '" + outputs_.File("out.txt") + "' 2> '" +
                                outputs_.File("err.txt") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(outputs_.Read("out.txt"), "ok=1 mask=0 time=0 module=0 thread=0\n");
    EXPECT_EQ(outputs_.Read("err.txt"), "");
    EXPECT_FALSE(std::filesystem::exists(dir_.File("SFTest.log")));
  }
}

TEST_F(LogFileTest, FolderWithoutWriteAccess) {
  if (FrTestRunningAsSuperuser()) GTEST_SKIP() << "the superuser ignores permissions";
  WriteIni("[Modules]\nImageProcessing=2\n");
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  const HelperRun run = RunHelper({"print:one"});
  EXPECT_EQ(run.status, 0);
  const std::string opened = ReportPattern("IsValid()", "Access is denied.\r\n", kCtor, 90);
  const std::string closing = ReportPattern("IsValid()", "Invariant", kDtor, 95);
  EXPECT_TRUE(std::regex_match(run.err, std::regex(opened + closing))) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("SFTest.log")));
}

// Seek and write failures: a pipe cannot seek, a full device takes no byte.
TEST_F(LogFileTest, SeekAndWriteFailuresAreReportedPerLine) {
  WriteIni("[Modules]\nImageProcessing=2\n");
  ASSERT_EQ(std::system(("mkfifo '" + dir_.File("SFTest.log") + "'").c_str()), 0);
  HelperRun run = RunHelper({"print:one", "print:two"});
  EXPECT_EQ(run.status, 0);
  const std::string seek = ReportPattern("(((DWORD)-1) != moved_file_pointer)",
                                         "The parameter is incorrect.\r\n", kPrint, 129);
  EXPECT_TRUE(std::regex_match(run.err, std::regex(seek + seek))) << run.err;

  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  std::filesystem::remove(dir_.File("SFTest.log"));
  std::filesystem::create_symlink("/dev/full", dir_.File("SFTest.log"));
  run = RunHelper({"print:one"});
  EXPECT_EQ(run.status, 0);
  const std::string write =
      ReportPattern("file_written_ok", "There is not enough space on the disk.\r\n", kPrint, 139);
  EXPECT_TRUE(std::regex_match(run.err, std::regex(write))) << run.err;
}

}  // namespace
