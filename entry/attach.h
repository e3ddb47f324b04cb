#pragma once

#include <windows.h>

#include <cstddef>

class LogMgr;

// The work of the process attach: names a log file after the host executable
// ("C:\Tools\host.exe" logs to "C:\Tools\host.exe-VORN.log") and registers one file logger for it with
// the module's registry. It writes no line, so no file is created. It never fails the load: when a
// step fails, no logger is registered and the library runs without one.
void SetUpHostLog();

namespace hostlog {

constexpr std::size_t widePathCapacity = 261;  // 260 UTF-16 units and the terminating zero
constexpr wchar_t logSuffix[] = L"-VORN.log";
constexpr std::size_t defaultBytesPerUnit = 4;

// Copies the executable's path with the suffix appended into logPath. False, leaving logPath empty,
// when path and suffix do not fit.
bool MakeWideLogPath(const wchar_t* executablePath, wchar_t (&logPath)[widePathCapacity]);

// The code page of the calling thread's ANSI conversions.
UINT ChooseCodePage();

// The default ANSI code page of a locale, or the system's when the locale names none; for systems
// that know no thread code page.
UINT AnsiCodePageOfLocale(LCID locale);

// Converts the zero-terminated wide path to codePage into a buffer from malloc, which the caller
// frees. The buffer first gets bytesPerUnit bytes per UTF-16 unit and grows once if the platform finds
// it too small. Null when the conversion fails or no memory can be had.
char* ConvertPath(const wchar_t* widePath, UINT codePage, std::size_t bytesPerUnit = defaultBytesPerUnit);

// Steps 3 on of the set-up for a given wide log path: convert, create the file logger, register it.
// Registers nothing when the conversion fails, the converted path does not fit a file logger, or the
// logger or its registration cannot be allocated.
void RegisterLogger(LogMgr& registry, const wchar_t* wideLogPath, UINT codePage,
                    std::size_t bytesPerUnit = defaultBytesPerUnit);

}  // namespace hostlog
