// export.h: marks the few names that a shared module or our Win32 layer exports.
//
// FR_API marks the plug-in's exported entries and class. While the plug-in
// module itself is compiled (FR_BUILDING_MODULE) they are exported; a Windows
// caller that links the DLL imports them; a static link of the same code in a
// test program needs nothing. Everything else is hidden by the build.
#ifndef FR_PLATFORM_EXPORT_H
#define FR_PLATFORM_EXPORT_H

#if defined(_WIN32)
#if defined(FR_BUILDING_MODULE)
#define FR_API __declspec(dllexport)
#elif defined(FR_USING_MODULE)
#define FR_API __declspec(dllimport)
#else
#define FR_API
#endif
#else
#define FR_API __attribute__((visibility("default")))
#endif

#endif  // FR_PLATFORM_EXPORT_H
