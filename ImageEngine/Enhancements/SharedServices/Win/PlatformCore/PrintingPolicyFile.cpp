// PrintingPolicyFile.cpp: the log-file policy and its checks.
//
// Each check reports with a fixed caller text, file text and line number:
// those are the texts that the reports of this library have always carried
// and that people search logs for, so they stay fixed whatever the layout
// of this file.
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/PrintingPolicyFile.h"

#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/AbstractLogger.h"
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/FailureReport.h"
#include "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/ModulePath.h"

namespace {

const char kFileText[] =
    "ImageEngine/Enhancements/SharedServices/Win/PlatformCore/PrintingPolicyFile.cpp";
const char kConstructorCaller[] = "__thiscall PrintingPolicyFile::PrintingPolicyFile(void)";
const char kDestructorCaller[] = "__thiscall PrintingPolicyFile::~PrintingPolicyFile(void)";
const char kPrintCaller[] = "bool __thiscall PrintingPolicyFile::Print(const char *)";

constexpr long kLineOpened = 90;
constexpr long kLineValidAtDestruction = 95;
constexpr long kLineValidAtPrint = 107;
constexpr long kLineSeekToEnd = 129;
constexpr long kLineWritten = 139;
constexpr long kLineWrittenWhole = 144;

ModulePathBuffer g_logFilePath;

// Opened for appending, not for writing: each line is then one atomic
// append, so concurrent writers (threads, other processes) neither lose nor
// tear lines. The seek to the end before each write stays harmless.
HANDLE OpenLogFile() {
  return CreateFileA(GetLogFilePath(), GENERIC_READ | FILE_APPEND_DATA,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

}  // namespace

const char* GetLogFilePath() { return BuildPathBesideExecutable(g_logFilePath, "SFTest.log"); }

PrintingPolicyFile::PrintingPolicyFile()
    : file_(nullptr), enabled_(true), opened_(false), openError_(0) {}

void PrintingPolicyFile::open() {
  if (opened_) return;
  opened_ = true;
  try {
    file_ = OpenLogFile();
  } catch (...) {
    GetOdsLogger()->Print("DistributiveNavigator threw!");
    file_ = nullptr;
  }
  if (!IsValid()) openError_ = GetLastError();
}

void PrintingPolicyFile::SetMask(DWORD mask) {
  enabled_ = (mask & 2u) != 0;
  if (!enabled_) return;
  open();
  if (IsValid()) return;
  SetLastError(openError_);  // the report names the open's own reason
  (void)CheckOrReport(LastError, IsValid(), "IsValid()", kConstructorCaller, kFileText,
                      kLineOpened);
}

PrintingPolicyFile::~PrintingPolicyFile() {
  if (!IsValid()) {
    if (enabled_ && opened_) {
      (void)CheckOrReport("Invariant", IsValid(), "IsValid()", kDestructorCaller, kFileText,
                          kLineValidAtDestruction);
    }
    return;
  }
  CloseHandle(file_);
}

bool PrintingPolicyFile::Print(const char* text) {
  if (!enabled_ || text == nullptr) return false;
  open();
  if (!CheckOrReport("Invariant", IsValid(), "IsValid()", kPrintCaller, kFileText,
                     kLineValidAtPrint)) {
    return false;
  }
  const DWORD moved_file_pointer = SetFilePointer(file_, 0, nullptr, FILE_END);
  if (!CheckOrReport(LastError, moved_file_pointer != INVALID_SET_FILE_POINTER,
                     "(((DWORD)-1) != moved_file_pointer)", kPrintCaller, kFileText,
                     kLineSeekToEnd)) {
    return false;
  }
  const DWORD bytes_available = static_cast<DWORD>(lstrlenA(text));
  DWORD bytes_written = 0;
  const BOOL file_written_ok = WriteFile(file_, text, bytes_available, &bytes_written, nullptr);
  if (!CheckOrReport(LastError, file_written_ok, "file_written_ok", kPrintCaller, kFileText,
                     kLineWritten)) {
    return false;
  }
  return CheckOrReport(Condition, bytes_written == bytes_available,
                       "(bytes_written == bytes_available)", kPrintCaller, kFileText,
                       kLineWrittenWhole);
}
