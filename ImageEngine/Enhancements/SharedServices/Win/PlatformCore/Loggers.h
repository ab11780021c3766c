// Loggers.h: the two process-wide loggers behind GetImageProcessingLogger()
// and GetOdsLogger() (AbstractLogger.h), and the settings of "ODS".
//
// "ImageProcessing" is a Logger<PrintingPolicyCombo> with the settings of
// "Debug.ini"; "ODS" is a Logger<PrintingPolicyDebugConsole> with fixed
// settings and receives the library's own failure reports.
//
// Lifecycle: each accessor builds its logger on its first call and the
// runtime's exit list destroys it when the module is unloaded or the
// process ends, in the reverse order of construction. A construction that
// throws is tried anew on the next call. Once a logger's destruction has
// begun, its accessor returns a logger that drops everything, so a late
// trace line from another static object's destructor is harmless.
//
// Thread safety: make the first call of each accessor from one thread.
#ifndef FR_PLATFORMCORE_LOGGERS_H
#define FR_PLATFORMCORE_LOGGERS_H

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/Logger.h"
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/PrintingPolicyCombo.h"
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/PrintingPolicyDebugConsole.h"

typedef Logger<PrintingPolicyCombo> ImageProcessingLogger;
typedef Logger<PrintingPolicyDebugConsole> OdsLogger;

// The settings of "ODS": debugger console on (mask 1), lines show the module
// name and the thread id but no time. Reads nothing; returns true.
bool FixedOdsPreferences(const char* moduleName, DWORD* outputMask, bool* showTime,
                         bool* showModule, bool* showThread);

#endif  // FR_PLATFORMCORE_LOGGERS_H
