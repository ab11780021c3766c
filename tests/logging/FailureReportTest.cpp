// Failure reports: check kinds and their context texts, system messages,
// and the exact report text with its cuts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/FailureReport.h"
#include "Recording.h"

namespace {

// Checks the path from a failed check to its logged report: a check is evaluated to a verdict and
// a context text, system codes are turned into messages, and the parts are assembled into one text
// for a logger. The loggers here record their output in memory, so the tests compare exact
// strings. Some check kinds read errno or the thread's last error, which must therefore be set
// just before the evaluation.
TEST(FailureReportTest, CheckKindsTable) {
  struct Case {
    CheckKind kind;
    std::int32_t value;
    bool fails;
    std::string context;
  };
  errno = ENOENT;
  const std::string noEntry = std::strerror(ENOENT);
  // ErrorCode is the reverse of the other kinds: a value other than zero fails and is itself the
  // code to describe. The others fail on zero, and Errno and LastError then take their text from
  // the ambient error state.
  const Case cases[] = {
      {Condition, 0, true, ""},
      {Condition, 1, false, ""},
      {Errno, 0, true, noEntry},
      {Errno, 1, false, ""},
      {ErrorCode, static_cast<std::int32_t>(ERROR_ACCESS_DENIED), true, "Access is denied.\r\n"},
      {ErrorCode, 0, false, ""},
      {LastError, 0, true, "There is not enough space on the disk.\r\n"},
      {LastError, 1, false, ""},
  };
  for (const Case& c : cases) {
    // Set again in each round, since the calls of the previous round may have changed either
    // value.
    errno = ENOENT;
    SetLastError(ERROR_DISK_FULL);
    // Starts as the opposite of the expected verdict, so a check that leaves it untouched is
    // noticed.
    bool failed = !c.fails;
    ReportBuffer context;
    // Leaves no terminator in the buffer, so a passing check must write the empty string itself.
    std::memset(context, 'x', sizeof context);
    EvaluateCheck(c.kind, c.value, &failed, context);
    EXPECT_EQ(failed, c.fails) << c.kind << " " << c.value;
    EXPECT_EQ(std::string(context), c.context) << c.kind << " " << c.value;
  }
}

TEST(FailureReportTest, ContextTextCheckFailsOnZero) {
  bool failed = false;
  ReportBuffer context;
  EvaluateCheck("Invariant", 0, &failed, context);
  EXPECT_TRUE(failed);
  EXPECT_STREQ(context, "Invariant");
  EvaluateCheck("Invariant", 1, &failed, context);
  EXPECT_FALSE(failed);
}

TEST(FailureReportTest, SystemErrorTexts) {
  ReportBuffer text;
  FormatSystemError(ERROR_ACCESS_DENIED, text);
  EXPECT_STREQ(text, "Access is denied.\r\n");
  // A code without a system message gives a fallback text with the code in hexadecimal and no line
  // end.
  FormatSystemError(0xC0FFEEu, text);
  EXPECT_STREQ(text, "UNKNOWN ERROR 0xC0FFEE!");
}

TEST(FailureReportTest, ReportTexts) {
  struct Case {
    const char* expression;
    const char* caller;
    const char* file;
    const char* context;
    std::string expected;
  };
  // An empty context still leaves its two surrounding spaces, and a system message keeps its own
  // line break inside the report. With null pointers the expression and context lines disappear,
  // while caller and file get placeholder texts.
  const Case cases[] = {
      {"x == y", "void f(void)", "f.cpp", "",
       "Expression  x == y  failed!\nContext:  \nvoid f(void),\nf.cpp(42)\r\n"},
      {"IsValid()", "g", "g.cpp", "Invariant",
       "Expression  IsValid()  failed!\nContext: Invariant \ng,\ng.cpp(42)\r\n"},
      {"e", "c", "f", "Access is denied.\r\n",
       "Expression  e  failed!\nContext: Access is denied.\r\n \nc,\nf(42)\r\n"},
      {nullptr, nullptr, nullptr, nullptr, "\nUNKNOWN CALLER,\nUNKNOWN FILE(42)\r\n"},
  };
  for (const Case& c : cases) {
    // A new logger for each case, so exactly one text is expected. With all three flags off, no
    // prefix comes before the report.
    RecordingLogger logger = MakeRecordingLogger("ODS", false, false, false);
    ReportFailure(&logger, c.expression, c.caller, c.file, 42, c.context);
    ASSERT_EQ(logger.GetPolicy().texts.size(), 1u);
    EXPECT_EQ(logger.GetPolicy().texts[0], c.expected);
  }
  ReportFailure(nullptr, "e", "c", "f", 1, "");  // no logger: nothing happens
}

TEST(FailureReportTest, OverlongPartsAreCut) {
  const std::string huge(3000, 'e');
  RecordingLogger logger = MakeRecordingLogger("ODS", false, true, true);
  ReportFailure(&logger, huge.c_str(), huge.c_str(), huge.c_str(), 1, huge.c_str());
  ASSERT_EQ(logger.GetPolicy().texts.size(), 1u);
  const std::string& line = logger.GetPolicy().texts[0];
  // Four parts of 3000 characters are cut to a line of 1023, prefix included, and the line end
  // survives the cut.
  EXPECT_EQ(line.size(), 1023u);
  EXPECT_EQ(line.rfind("ODS {", 0), 0u) << line.substr(0, 20);
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}

}  // namespace
