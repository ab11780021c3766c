// ModulePath.h: the path of a file beside the host executable, as the log
// file and "Debug.ini" are found.
//
// The executable's path comes from GetModuleFileNameA without a module
// handle, so files lie beside the host process, not beside the plug-in
// module. Everything after the last path separator ('\\' or '/' on Windows,
// '/' elsewhere) is replaced by the file name.
//
// When the executable's path cannot be had, has no separator, or the result
// would not fit the 260-character buffer, the result is the bare file name,
// which the system looks up in the current folder: a cut path would name
// some other file.
//
// BuildPathBesideExecutable, which the log file and "Debug.ini" are found
// by, answers an empty path instead of the bare name: the current folder is
// nobody's logging folder, so no "Debug.ini" is read from it (every output
// stays off) and no "SFTest.log" is made in it.
//
// The environment variable DEFRINGE_LOG_DIR, when set and not empty, names
// another folder for these files, so that a user of an installed program
// (whose folder they cannot write) can turn the trace lines on: its
// "Debug.ini" is read and its "SFTest.log" written there instead.
//
// Thread safety: writes only the caller's buffer.
#ifndef FR_PLATFORMCORE_MODULEPATH_H
#define FR_PLATFORMCORE_MODULEPATH_H

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/LoggingLimits.h"

typedef char ModulePathBuffer[logging_limits::kPathBytes];

// Fills path with fileName in the logging folder: DEFRINGE_LOG_DIR when it
// is set, else the host executable's; returns path, which is empty when
// that folder cannot be had or the result would not fit.
const char* BuildPathBesideExecutable(ModulePathBuffer& path, const char* fileName);

// The same rule for a given executable path, which the above asks the
// system for; exposed so that the rule can be checked on any path.
const char* BuildPathBeside(ModulePathBuffer& path, const char* executablePath,
                            const char* fileName);

// The same rule for a folder: fileName inside it, or the bare name when
// the result would not fit.
const char* BuildPathInFolder(ModulePathBuffer& path, const char* folder, const char* fileName);

#endif  // FR_PLATFORMCORE_MODULEPATH_H
