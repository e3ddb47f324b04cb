#pragma once

#include <windows.h>

#include <cstdint>

#include "FileLogger.h"

// The trace build's log: the host's log file, with lines in the library's layout
// ("timestamp-LEVEL-thread-tag-text") whose text starts with the microseconds since the load. Each
// line is one append to the file (a single WriteFile), so that it is there at once and whole, and
// nothing of the C runtime is involved: no stream lock or time conversion lock that a thread ended by
// the process exit could leave held. After 1,048,576 lines of one load the file is emptied and the
// count starts again.
namespace trace {

// The same count as any VORN.dll log file.
constexpr std::uint32_t maxLines = FileLogger::defaultMaxLines;

// Sets the clock: the moment of the load, and the local time's offset from UTC.
void StartClock();

// Opens the log file at path for appending, creating it. False, with the system's error code, when
// it cannot be opened; nothing is written then.
bool OpenLog(const wchar_t* path, DWORD& error);

// One line, written under the log's lock. Nothing without an open log.
void WriteLog(const char* tag, const char* text);

// One line at process exit: the other threads are gone, and any lock they held stays held, so this
// waits for no lock and calls nothing that does.
void WriteLogAtExit(const char* tag, const char* text);

// Closes the file; later lines are dropped.
void CloseLog();

} // namespace trace
