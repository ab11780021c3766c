// LoggingLimits.h: the fixed buffer sizes of the logging library, in bytes
// (characters for the wide buffer). Every text is built in a stack buffer of
// one of these sizes and cut silently to fit; no line costs heap memory.
#ifndef FR_PLATFORMCORE_LOGGINGLIMITS_H
#define FR_PLATFORMCORE_LOGGINGLIMITS_H

#include <cstddef>

namespace logging_limits {

// A formatted message, a composed line, a report part or a system message.
constexpr std::size_t kTextBytes = 1024;
// A logger's module name, terminating zero included (127 characters).
constexpr std::size_t kModuleNameBytes = 128;
// The time text from the system.
constexpr std::size_t kTimeBytes = 256;
// The thread id in hexadecimal.
constexpr std::size_t kThreadIdBytes = 128;
// A path beside the executable, as Windows' MAX_PATH.
constexpr std::size_t kPathBytes = 260;

}  // namespace logging_limits

#endif  // FR_PLATFORMCORE_LOGGINGLIMITS_H
