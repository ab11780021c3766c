// ModulePath.cpp: files beside the host executable.
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/ModulePath.h"

#include <cstdlib>
#include <cstring>

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/TextBuffer.h"
#include "platform/win32.h"

namespace {

// Windows accepts both separators in a path; elsewhere both are '/'.
bool IsPathSeparator(char c) { return c == FR_PATH_SEPARATOR || c == '/'; }

}  // namespace

// Keeps the executable's path up to its last separator and puts the file name after it:
// "C:\app\host.exe" with "Debug.ini" keeps 7 characters and gives "C:\app\Debug.ini".
const char* BuildPathBeside(ModulePathBuffer& path, const char* executablePath,
                            const char* fileName) {
  const std::size_t nameLength = std::strlen(fileName);
  const std::size_t exeLength = executablePath != nullptr ? std::strlen(executablePath) : 0;
  std::size_t folderLength = 0;  // up to and including the last separator
  // The index runs one ahead of the character tested, so the unsigned counter ends at 0 without
  // wrapping and a null or empty path skips the loop.
  for (std::size_t i = exeLength; i > 0; --i) {
    if (IsPathSeparator(executablePath[i - 1])) {
      folderLength = i;
      break;
    }
  }
  // The extra 1 is the terminating zero: a 9-character name fits behind a folder part of up to 250
  // characters.
  if (folderLength == 0 || folderLength + nameLength + 1 > sizeof path) {
    text_buffer::Copy(path, sizeof path, fileName);
    return path;
  }
  std::memmove(path, executablePath, folderLength);
  std::memcpy(path + folderLength, fileName, nameLength + 1);
  return path;
}

const char* BuildPathInFolder(ModulePathBuffer& path, const char* folder, const char* fileName) {
  const std::size_t folderLength = std::strlen(folder);
  const std::size_t nameLength = std::strlen(fileName);
  // The length is tested first, so an empty folder never reads the character before its start.
  const bool separated = folderLength > 0 && IsPathSeparator(folder[folderLength - 1]);
  const std::size_t total = folderLength + (separated ? 0 : 1) + nameLength;
  // An empty folder must give the bare name, since adding a separator would point at the root. For
  // "D:\logs" and "Debug.ini" the total is 7 + 1 + 9 = 17, which needs 18 bytes.
  if (folderLength == 0 || total + 1 > sizeof path) {
    text_buffer::Copy(path, sizeof path, fileName);
    return path;
  }
  std::memcpy(path, folder, folderLength);
  std::size_t at = folderLength;
  if (!separated) path[at++] = FR_PATH_SEPARATOR;
  std::memcpy(path + at, fileName, nameLength + 1);
  return path;
}

const char* BuildPathBesideExecutable(ModulePathBuffer& path, const char* fileName) {
  const char* folder = std::getenv("DEFRINGE_LOG_DIR");
  if (folder != nullptr && folder[0] != '\0') {
    BuildPathInFolder(path, folder, fileName);
  } else {
    char executable[logging_limits::kPathBytes] = "";
    const DWORD length =
        GetModuleFileNameA(nullptr, executable, static_cast<DWORD>(sizeof executable));
    // A result of the full buffer size means the path was cut.
    if (length == 0 || length >= sizeof executable) executable[0] = '\0';
    BuildPathBeside(path, executable, fileName);
  }
  // The bare name would be looked up in the current folder, which is no
  // logging folder of ours: no file then.
  if (std::strcmp(path, fileName) == 0) path[0] = '\0';
  return path;
}
