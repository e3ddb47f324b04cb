#pragma once

#include <windows.h>

#include <cstdint>

#include "TraceLines.h"

// The trace build's log: the host's log file, with lines in the library's layout
// ("timestamp-LEVEL-thread-tag-text") whose text starts with the microseconds since the load. Both
// times of a line come from one reading of the system time. A line is in the file, whole, when
// WriteLog returns: one thread at a time appends the lines then waiting, in one WriteFile. Nothing of
// the C runtime is involved: no stream lock or time conversion lock that a thread ended by the
// process exit could leave held. Lines of threads writing at once can reach the file a few
// microseconds out of the order of their times.
namespace trace {

// How the trace build names itself in its lines.
constexpr char buildName[] = "VORN.dll " VORN_VERSION_STRING ", trace build";

// The lines under this tag say which rules are in force; a restarted file repeats the latest.
using tracelines::rulesTag;

// Lines of one load a file holds before it is emptied and started again, by the rule of every
// VORN.dll log (LinePassesLimit, LineCount.h). Defined in TraceLineLimit.cpp; test builds link
// another value.
extern const std::uint32_t lineLimit;

// Sets the clock: the moment of the load, and the local time's offset from UTC.
void StartClock();

// Opens the log file at path for appending, creating it. False, with the system's error code, when
// it cannot be opened; nothing is written then.
bool OpenLog(const wchar_t* path, DWORD& error);

// One line. Nothing without an open log.
void WriteLog(const char* tag, const char* text);

// The last line, at process exit: the other threads are gone or being ended, and whatever they were
// doing stays undone, so this waits a moment at most, for a thread still writing.
void WriteLogAtExit(const char* tag, const char* text);

// Closes the file once the lines being written are done; later lines are dropped.
void CloseLog();

} // namespace trace
