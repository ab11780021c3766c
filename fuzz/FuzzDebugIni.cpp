// FuzzDebugIni.cpp: "Debug.ini" contents to the preferences reader.
//
// The input is written as an INI file in a scratch folder of this process
// and read as the "ImageProcessing" logger reads "Debug.ini" (the output
// mask under [Modules], the three switches under [Format]), plus the first
// section and key that the file itself names, however long or odd.
//
// Invariants: no crash, no sanitizer report; a read is deterministic: two
// reads with different defaults either both give the defaults (the key is
// missing) or agree, and the storage's ReadInt reports a key present
// exactly when they agree, with the value they agree on.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "FuzzInput.h"
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/PreferencesStorage.h"
#include "platform/win32.h"

namespace {

typedef TPreferencesStorage<char, PreferencesStorageTraits<char>> Storage;

// This process's scratch folder, removed again when the process ends.
struct ScratchFolder {
  std::filesystem::path folder;
  std::string ini;
  ScratchFolder() {
    std::error_code ec;
    folder = std::filesystem::temp_directory_path(ec) /
             ("fr-fuzz-ini-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder, ec);
    ini = (folder / "Debug.ini").string();
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

const std::string& iniPath() {
  static const ScratchFolder scratch;
  return scratch.ini;
}

void checkKey(const Storage& storage, const char* section, const char* key) {
  const char* file = iniPath().c_str();
  const UINT one = GetPrivateProfileIntA(section, key, 1, file);
  const UINT two = GetPrivateProfileIntA(section, key, 2, file);
  const bool missing = one == 1 && two == 2;
  fuzz::Require(missing || one == two, "a present key reads the same whatever the default");
  DWORD value = 0xDEADBEEFu;
  const bool present = storage.ReadInt(section, key, &value);
  fuzz::Require(present == !missing, "ReadInt tells a missing key from a present one");
  fuzz::Require(present ? value == one : value == 0xDEADBEEFu, "ReadInt stores only what it read");
}

// The text between the first '[' and the next ']' (section) and the text
// before the first '=' on a later line (key), as the file names them.
void namesInFile(const std::string& text, std::string* section, std::string* key) {
  const std::size_t open = text.find('[');
  if (open == std::string::npos) return;
  const std::size_t close = text.find(']', open);
  if (close == std::string::npos) return;
  *section = text.substr(open + 1, close - open - 1);
  const std::size_t lineStart = text.find('\n', close);
  if (lineStart == std::string::npos) return;
  const std::size_t equals = text.find('=', lineStart);
  if (equals == std::string::npos) return;
  *key = text.substr(lineStart + 1, equals - lineStart - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz::kMaxInput) return 0;
  std::FILE* file = std::fopen(iniPath().c_str(), "wb");
  fuzz::Require(file != nullptr, "the scratch INI file can be written");
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  fuzz::Require(std::fclose(file) == 0 && written, "the scratch INI file is complete");

  const Storage storage(iniPath().c_str());
  checkKey(storage, "Modules", "ImageProcessing");
  checkKey(storage, "Format", "ShowTime");
  checkKey(storage, "Format", "ShowModule");
  checkKey(storage, "Format", "ShowThread");
  std::string section;
  std::string key;
  // Names stop at a NUL, as C strings do.
  namesInFile(std::string(reinterpret_cast<const char*>(data), size), &section, &key);
  checkKey(storage, section.c_str(), key.c_str());
  return 0;
}
