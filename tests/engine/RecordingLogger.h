// RecordingLogger.h: the engine tests' stand-in for the logging library.
//
// The test program defines GetImageProcessingLogger() and GetOdsLogger()
// itself; the "ImageProcessing" logger keeps every narrow Print line as
// formatted text, so that tests check the engine's trace lines exactly.
// Thread safety: none; the engine tests run on one thread.
#ifndef FR_TESTS_ENGINE_RECORDINGLOGGER_H
#define FR_TESTS_ENGINE_RECORDINGLOGGER_H

#include <string>
#include <vector>

// The lines printed on the "ImageProcessing" logger since the last clear.
const std::vector<std::string>& traceLines();
void clearTraceLines();

#endif  // FR_TESTS_ENGINE_RECORDINGLOGGER_H
