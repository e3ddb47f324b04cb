#pragma once

#include <windows.h>

#include <cstddef>

class LogMgr;

// The work of the process attach: names a log file after the host executable
// ("C:\Tools\host.exe" logs to "C:\Tools\host.exe-VORN.log") and registers one file logger for it with
// the module's registry. It writes no line, so no file is created. It never fails the load: when a
// step fails, no logger is registered and the library runs without one. The converted path must name
// exactly that file: a path the ANSI code page can only approximate ("best fit" letters, a full-width
// reverse solidus that becomes a real one) would name another file, so it gets no logger.
void SetUpHostLog();

namespace hostlog {

constexpr std::size_t widePathCapacity = 261; // 260 UTF-16 units and the terminating zero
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
// it too small. Null when the conversion fails or no memory can be had. Characters the code page lacks
// come out as the platform's substitutes: whether the result is usable is CheckConvertedPath's call.
char* ConvertPath(const wchar_t* widePath, UINT codePage, std::size_t bytesPerUnit = defaultBytesPerUnit);

// True when ansiPath, read in codePage, is exactly widePath.
bool ReadsBackAs(const char* ansiPath, const wchar_t* widePath, UINT codePage);

// The code page in which the file functions, and so the C runtime's streams, read ANSI file names.
UINT FileNameCodePage();

enum class PathCheck {
    usable,
    inexact,         // read back in codePage it is another path: the code page lacks some of its characters
    inexactForFiles, // the file functions read it in another code page, in which it names another file
    tooLong,         // 256 bytes or more: more than a file logger keeps
};

// Whether ansiPath, widePath converted to codePage, may be given to a file logger: it has to name
// exactly widePath's file, both in codePage and where the logger's stream opens it.
PathCheck CheckConvertedPath(const char* ansiPath, const wchar_t* widePath, UINT codePage);

// Steps 3 on of the set-up for a given wide log path: convert, create the file logger, register it.
// Registers nothing when the conversion fails, the converted path is not usable (CheckConvertedPath),
// or the logger or its registration cannot be allocated.
void RegisterLogger(LogMgr& registry, const wchar_t* wideLogPath, UINT codePage,
                    std::size_t bytesPerUnit = defaultBytesPerUnit);

} // namespace hostlog
