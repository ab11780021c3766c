// FailureReport.h: the logging library's checks of its own state and of the
// system calls it makes, and the reports of failed checks.
//
// A check judges a value by its kind (or, instead of a kind, fails on 0 and
// carries a given context text) and fills a context buffer; a failed check
// becomes one report, printed as one line through a logger (the "ODS"
// logger in the library):
//
//   Expression  <expression>  failed!
//   Context: <context>
//   <caller>,
//   <file>(<line>)
//
// The inner line breaks are bare "\n"; the logger decorates and ends the
// line. Every text lives in a 1024-byte buffer and is cut to fit.
//
// Errors: reporting cannot fail visibly and never throws; a code without a
// system message reads "UNKNOWN ERROR 0x<code>!", a missing caller or file
// "UNKNOWN CALLER" / "UNKNOWN FILE".
// Thread safety: all buffers belong to the call; the Errno context uses the
// runtime's strerror, so it is only as safe as that is.
#ifndef FR_PLATFORMCORE_FAILUREREPORT_H
#define FR_PLATFORMCORE_FAILUREREPORT_H

#include <cstdint>

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/AbstractLogger.h"
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/LoggingLimits.h"
#include "platform/win32.h"

// How a check judges its value and which context text goes with it.
enum CheckKind {
  Condition = 1,  // fails on 0; empty context
  Errno = 2,      // fails on 0; the runtime's text for errno
  ErrorCode = 3,  // fails on non-zero, the value being a Win32 code; its system message
  LastError = 4,  // fails on 0; the system message for GetLastError()
};

typedef char ReportBuffer[logging_limits::kTextBytes];

// Sets *failed and fills context as the kind says. The error states (errno,
// last error) are taken before anything else runs.
void EvaluateCheck(CheckKind kind, std::int32_t value, bool* failed, ReportBuffer& context);
// Fails on 0 with contextText as the context (null counts as "").
void EvaluateCheck(const char* contextText, std::int32_t value, bool* failed,
                   ReportBuffer& context);

// The system's message for code, with its trailing line break, or
// "UNKNOWN ERROR 0x<code in uppercase hexadecimal>!".
void FormatSystemError(DWORD code, ReportBuffer& buffer);

// Composes the report and prints it with logger->Print("%s\n%s", ...).
// A null logger prints nothing; null texts are left out as described above.
void ReportFailure(AbstractLogger* logger, const char* expression, const char* caller,
                   const char* file, long line, const char* context);

// Evaluates a check and reports it through GetOdsLogger() when it fails;
// returns true when the check passed.
bool CheckOrReport(CheckKind kind, std::int32_t value, const char* expression, const char* caller,
                   const char* file, long line);
bool CheckOrReport(const char* contextText, std::int32_t value, const char* expression,
                   const char* caller, const char* file, long line);

#endif  // FR_PLATFORMCORE_FAILUREREPORT_H
