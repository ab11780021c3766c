// AbstractLogger.h: the logging interface of the system and its two loggers.
//
// Every trace line goes through an AbstractLogger fetched with one of the two
// accessors below. An output operation never throws, never fails visibly and
// returns nothing; when the logger's outputs are off it returns before any
// formatting, so a trace line costs one test.
//
// Thread safety: a logger may be used from several threads once built, but
// the first call of each accessor builds its logger without a guard: make
// the first call of each accessor from one thread.
#ifndef FR_PLATFORMCORE_ABSTRACTLOGGER_H
#define FR_PLATFORMCORE_ABSTRACTLOGGER_H

#include <cwchar>

// FR_PRINTF_FORMAT(f, a) marks a function whose parameter f is a printf
// format and whose arguments start at parameter a (0 for a va_list), so the
// compiler checks every call against its format. For a member function the
// object counts as parameter 1. MinGW checks against the printf that its C++
// library uses; compilers without the attribute check nothing. Wide formats
// have no such check anywhere.
#if defined(__MINGW32__) && defined(__MINGW_PRINTF_FORMAT)
#define FR_PRINTF_FORMAT(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__) || defined(__clang__)
#define FR_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define FR_PRINTF_FORMAT(f, a)
#endif

class AbstractLogger {
 public:
  // One decorated line from a wide printf format.
  virtual void Print(const wchar_t* format, ...) = 0;
  // One decorated line from a narrow printf format; the caller passes the
  // message without a line end and names its origin in the text.
  FR_PRINTF_FORMAT(2, 3) virtual void Print(const char* format, ...) = 0;
  // The formatted text undecorated, each "\n" turned into the line end.
  virtual void PrintRaw(const wchar_t* format, ...) = 0;
  FR_PRINTF_FORMAT(2, 3) virtual void PrintRaw(const char* format, ...) = 0;
  virtual ~AbstractLogger() {}
};

// The process-wide "ImageProcessing" logger, built on first use with the
// settings of "Debug.ini" beside the host executable. Never null; the caller
// never destroys it. It lives until the module is unloaded.
AbstractLogger* GetImageProcessingLogger();

// The process-wide "ODS" logger for the library's own failure reports.
AbstractLogger* GetOdsLogger();

#endif  // FR_PLATFORMCORE_ABSTRACTLOGGER_H
