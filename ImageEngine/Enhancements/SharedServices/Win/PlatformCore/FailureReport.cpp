// FailureReport.cpp: checks, system messages and failure reports.
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/FailureReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/TextBuffer.h"

namespace {

// Judges a value, gathers the text that explains a failure and turns a failed check into one
// logged line. Both CheckOrReport overloads pass through this template, where the type of the
// first argument picks the EvaluateCheck overload; its verdict and context then go to
// ReportFailure with the ODS logger. Nothing is kept between calls, but the thread's errno and
// last error are inputs, so a check has to follow directly on the call it judges.
template <class KindOrText>
bool CheckAndReport(KindOrText kindOrText, std::int32_t value, const char* expression,
                    const char* caller, const char* file, long line) {
  bool failed = false;
  ReportBuffer context = "";
  EvaluateCheck(kindOrText, value, &failed, context);
  if (failed) ReportFailure(GetOdsLogger(), expression, caller, file, line, context);
  return !failed;
}

}  // namespace

void EvaluateCheck(CheckKind kind, std::int32_t value, bool* failed, ReportBuffer& context) {
  // Taken first: nothing below may change them before they are read.
  const int errnoValue = errno;
  const DWORD lastError = GetLastError();
  // Emptied before judging, so a check that passes, or one that has no text of its own, leaves ""
  // and not the caller's old bytes.
  context[0] = '\0';
  bool hasFailed;
  switch (kind) {
    case Errno:
      hasFailed = value == 0;
      if (hasFailed) text_buffer::Copy(context, sizeof context, std::strerror(errnoValue));
      break;
    case ErrorCode:
      hasFailed = value != 0;
      // Here the value is itself the code, so 5 fails with the system's text for error 5 and the
      // saved last error plays no part.
      if (hasFailed) FormatSystemError(static_cast<DWORD>(value), context);
      break;
    case LastError:
      hasFailed = value == 0;
      if (hasFailed) FormatSystemError(lastError, context);
      break;
    // A kind outside the enumeration is judged as Condition: it fails on 0 with an empty context.
    case Condition:
    default:
      hasFailed = value == 0;
      break;
  }
  if (failed != nullptr) *failed = hasFailed;
}

void EvaluateCheck(const char* contextText, std::int32_t value, bool* failed,
                   ReportBuffer& context) {
  const bool hasFailed = value == 0;
  context[0] = '\0';
  if (hasFailed && contextText != nullptr) text_buffer::Copy(context, sizeof context, contextText);
  if (failed != nullptr) *failed = hasFailed;
}

void FormatSystemError(DWORD code, ReportBuffer& buffer) {
  std::memset(buffer, 0, sizeof buffer);
  // No insert arguments are passed, so placeholders such as %1 in a system message must stay as
  // plain text.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                      buffer, static_cast<DWORD>(sizeof buffer), nullptr);
  // A length of 0 also covers a message too long for the buffer; code 0x20001234 without a message
  // then reads "UNKNOWN ERROR 0x20001234!".
  if (length == 0 || buffer[0] == '\0') {
    std::snprintf(buffer, sizeof buffer, "UNKNOWN ERROR 0x%lX!", static_cast<unsigned long>(code));
  }
  buffer[sizeof buffer - 1] = '\0';
}

void ReportFailure(AbstractLogger* logger, const char* expression, const char* caller,
                   const char* file, long line, const char* context) {
  if (logger == nullptr) return;
  try {
    ReportBuffer first = "";
    if (expression != nullptr) {
      std::snprintf(first, sizeof first, "Expression  %s  failed!", expression);
    }
    if (context != nullptr) {
      ReportBuffer contextLine = "";
      std::snprintf(contextLine, sizeof contextLine, "\nContext: %s ", context);
      text_buffer::Append(first, sizeof first, contextLine);
    }
    ReportBuffer second = "";
    std::snprintf(second, sizeof second, "%s,\n%s(%ld)",
                  caller != nullptr ? caller : "UNKNOWN CALLER",
                  file != nullptr ? file : "UNKNOWN FILE", line);
    // The parts go in as arguments, so a percent sign in them is printed as it stands. Each may
    // hold 1023 characters, but the logger cuts the whole message to 1023, so a long first part
    // costs the caller and file.
    logger->Print("%s\n%s", first, second);
  } catch (...) {
    // A report never stops the operation that made the check.
  }
}

bool CheckOrReport(CheckKind kind, std::int32_t value, const char* expression, const char* caller,
                   const char* file, long line) {
  return CheckAndReport(kind, value, expression, caller, file, line);
}

bool CheckOrReport(const char* contextText, std::int32_t value, const char* expression,
                   const char* caller, const char* file, long line) {
  return CheckAndReport(contextText, value, expression, caller, file, line);
}
