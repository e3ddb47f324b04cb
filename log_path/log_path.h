#pragma once

#include <windows.h>

#include <cstddef>

#include "FileLogger.h"

// The rule that names a host's log file: the executable's path with "-VORN.log" appended
// ("C:\Tools\host.exe" logs to "C:\Tools\host.exe-VORN.log"), converted to the ANSI code page for the
// logger's stream. The converted path must name exactly that file: a path the ANSI code page can only
// approximate ("best fit" letters, a full-width reverse solidus that becomes a real one) would name
// another file, so it is refused. Pure rules: nothing here creates a logger or a file.
namespace log_path {

constexpr std::size_t widePathCapacity = 261; // 260 UTF-16 units and the terminating zero
constexpr wchar_t logSuffix[] = L"-VORN.log";
// The trace build's rules file beside its host, named as the log file is: "C:\Tools\host.exe-VORN.rules".
constexpr wchar_t rulesSuffix[] = L"-VORN.rules";
// The longest converted path a file logger keeps, with its terminating zero.
constexpr std::size_t ansiPathCapacity = FileLogger::pathSize;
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

// True when ansiPath, read in codePage, is exactly widePath; false for a widePath longer than a log
// path can be (widePathCapacity with its zero).
bool ReadsBackAs(const char* ansiPath, const wchar_t* widePath, UINT codePage);

// The code page in which the file functions, and so the C runtime's streams, read ANSI file names.
UINT FileNameCodePage();

// Whether a log path may be given to a file logger, and if not, why.
enum class PathCheck {
    usable,
    wideTooLong,     // the executable's path and the suffix take more than 260 UTF-16 units
    notConverted,    // the conversion to the code page failed (no such code page, no memory)
    inexact,         // read back in codePage it is another path: the code page lacks some of its characters
    inexactForFiles, // the file functions read it in another code page, in which it names another file
    tooLong,         // 256 bytes or more: more than a file logger keeps
};

// Whether ansiPath, widePath converted to codePage, may be given to a file logger: it has to name
// exactly widePath's file, both in codePage and where the logger's stream opens it.
PathCheck CheckConvertedPath(const char* ansiPath, const wchar_t* widePath, UINT codePage);

// A host's log path as the rule derives it. Owns the converted path.
struct LogPath {
    PathCheck check = PathCheck::notConverted;
    wchar_t wide[widePathCapacity] = {}; // empty when wideTooLong
    char* ansi = nullptr; // wide in the code page; kept when refused too, to show what it would name
    UINT codePage = 0;

    LogPath() = default;
    LogPath(const LogPath&) = delete;
    LogPath& operator=(const LogPath&) = delete;
    ~LogPath();
};

// The one derivation of a host's log path, for the module's attach and for the probe's report: the
// wide path, its conversion to codePage, and whether that may be used (check), else why not.
void DeriveLogPath(const wchar_t* executablePath, UINT codePage, LogPath& logPath);

} // namespace log_path
