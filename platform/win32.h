// win32.h: the Win32 surface that the system calls, and nothing more.
//
// On Windows this is <windows.h>. Elsewhere it declares our own subset, with
// the Win32 names, types and semantics that the rest of the code relies on;
// platform/posix/ implements it as the shared library frwin32, so that the
// plug-in module and its host share one heap accounting and one registry of
// named events, as two modules of one Windows process share KERNEL32.
//
// Thread safety: every function may be called from any thread. Handles are
// not reference-counted across threads: close a handle only once.
#ifndef FR_PLATFORM_WIN32_H
#define FR_PLATFORM_WIN32_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#define FR_PATH_SEPARATOR '\\'
#else

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define FR_PATH_SEPARATOR '/'

#define FRWIN32_API __attribute__((visibility("default")))
#define WINAPI

typedef std::uint32_t DWORD;
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned int UINT;
typedef int INT;
typedef std::int32_t LONG;
typedef LONG* PLONG;
typedef DWORD* LPDWORD;
typedef DWORD LCID;
typedef std::uintptr_t UINT_PTR;
typedef std::size_t SIZE_T;
typedef char CHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef void* HGLOBAL;
typedef struct FrModule* HMODULE;
typedef void (*FARPROC)(void);

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define MAX_PATH 260

// Global memory. Only fixed blocks exist: the handle is the block's address.
#define GMEM_FIXED 0x0000u
#define GMEM_ZEROINIT 0x0040u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// Handles and waits.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define EVENT_ALL_ACCESS 0x001F0003u
#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u

// Files.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
// Writing only at the end: every write is one append (O_APPEND).
#define FILE_APPEND_DATA 0x00000004u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

// Time text.
#define LOCALE_USER_DEFAULT 0x0400u
#define TIME_NOSECONDS 0x00000002u
#define TIME_FORCE24HOURFORMAT 0x00000008u

// System messages.
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define LANG_NEUTRAL 0x00u
#define SUBLANG_DEFAULT 0x01u
#define MAKELANGID(p, s) ((static_cast<DWORD>(s) << 10) | static_cast<DWORD>(p))

// The Win32 error codes that this layer sets; errno values are mapped to them.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_DIRECTORY 267u
#define ERROR_GEN_FAILURE 31u
#define ERROR_MR_MID_NOT_FOUND 317u  // FormatMessageA: no text for the code

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _SYSTEMTIME {
  std::uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} SYSTEMTIME;

typedef struct _OVERLAPPED* LPOVERLAPPED;

extern "C" {

// Zero-filled (with GMEM_ZEROINIT) fixed memory from the C heap; null and
// ERROR_NOT_ENOUGH_MEMORY when it cannot be had. A size of 0 gives a valid
// block. GlobalFree returns null on success, and null for a null block.
FRWIN32_API HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
FRWIN32_API HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
// The size asked for a live block of GlobalAlloc; 0 and ERROR_INVALID_HANDLE
// for any other pointer (one never handed out, or already given back).
FRWIN32_API SIZE_T WINAPI GlobalSize(HGLOBAL hMem);

// Named manual- or auto-reset events, one registry per process. An event
// lives while a handle to it is open. OpenEventA of a name that nobody
// created fails with ERROR_FILE_NOT_FOUND. CreateEventA of an existing name
// opens it and sets ERROR_ALREADY_EXISTS.
FRWIN32_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                       BOOL bInitialState, LPCSTR lpName);
FRWIN32_API HANDLE WINAPI OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
FRWIN32_API BOOL WINAPI SetEvent(HANDLE hEvent);
FRWIN32_API BOOL WINAPI ResetEvent(HANDLE hEvent);
// WAIT_OBJECT_0 when signalled within the timeout (an auto-reset event is
// then reset), WAIT_TIMEOUT otherwise, WAIT_FAILED for a handle that is no event.
FRWIN32_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Closes an event or file handle; FALSE with ERROR_INVALID_HANDLE otherwise.
FRWIN32_API BOOL WINAPI CloseHandle(HANDLE hObject);

FRWIN32_API DWORD WINAPI GetCurrentProcessId(void);
FRWIN32_API DWORD WINAPI GetCurrentThreadId(void);
FRWIN32_API DWORD WINAPI GetLastError(void);
FRWIN32_API void WINAPI SetLastError(DWORD dwErrCode);
FRWIN32_API void WINAPI Sleep(DWORD dwMilliseconds);

// The running executable's path (hModule must be null), cut to nSize - 1
// characters; returns the characters stored, 0 on failure. As on Windows, a
// path that had to be cut returns nSize (terminated at nSize - 1) with
// ERROR_INSUFFICIENT_BUFFER.
FRWIN32_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// INI reads with the Win32 semantics: section and key names compared without
// case, blanks around names and values ignored, a leading decimal number read
// (anything else 0), nDefault when the file, section or key is missing.
FRWIN32_API UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                                              LPCSTR lpFileName);

// Argument probes: here only a null pointer is bad.
FRWIN32_API BOOL WINAPI IsBadStringPtrA(LPCSTR lpsz, UINT_PTR ucchMax);
FRWIN32_API BOOL WINAPI IsBadWritePtr(LPVOID lp, UINT_PTR ucb);

// Files: every disposition of Win32; OPEN_ALWAYS creates a missing file and
// never truncates. Access FILE_APPEND_DATA without GENERIC_WRITE opens for
// appending: each WriteFile lands at the end of the file in one piece,
// whatever other writers do, as on Windows. Errors set the last error from
// errno.
FRWIN32_API HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                      LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                      DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                      HANDLE hTemplateFile);
FRWIN32_API DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove,
                                        PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
FRWIN32_API BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                  LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

// Debugger output: here the text goes to standard error as it stands.
FRWIN32_API void WINAPI OutputDebugStringA(LPCSTR lpOutputString);

// Local time as "HH:MM:SS" (24-hour) when lpTime and lpFormat are null;
// returns the characters stored including the terminating zero, 0 on failure.
FRWIN32_API int WINAPI GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime,
                                      LPCSTR lpFormat, LPSTR lpTimeStr, int cchTime);

// The system's text for an error code, ending in "\r\n"; 0 when there is none.
FRWIN32_API DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                                        DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize,
                                        va_list* Arguments);

FRWIN32_API int WINAPI lstrlenA(LPCSTR lpString);
FRWIN32_API LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2);

// Modules: a shared library loaded by path.
FRWIN32_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
FRWIN32_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
FRWIN32_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);

}  // extern "C"

#endif  // !_WIN32
#endif  // FR_PLATFORM_WIN32_H
