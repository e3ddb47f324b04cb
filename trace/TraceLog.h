#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "TraceLines.h"

// The trace build's log: the host's log file, a line for each call and event, in the layout of
// TraceLines.h. The one thread writing at a moment formats each line as it writes it, in file order:
// it numbers the lines of the load (#n, 1 for the attach line) and times each by the thread's own
// reading of the system time, or by the latest line written when that is later, so the lines of a
// load stand in the order of their times whatever the threads, and a line is never timed before one
// that was written ahead of it. A line is in the file, whole, when WriteLog returns. Nothing of the C
// runtime is involved: no stream lock or time conversion lock that a thread ended by the process exit
// could leave held.
namespace trace {

// How the trace build names itself in its lines.
constexpr char buildName[] = "VORN.dll " VORN_VERSION_STRING ", trace build";

// The lines under this tag say which rules are in force; a restarted file repeats the latest.
using tracelines::rulesTag;

// Room for one whole line with its "\r\n".
constexpr std::size_t lineCapacity = tracelines::lineCapacity;

// Where the lines gather for one WriteFile, and its size, at least lineCapacity. Defined in
// TraceBatch.cpp; test builds link a smaller one.
extern char batch[];
extern const std::size_t batchSize;

// Opens the log file at path for appending, creating it. False, with the system's error code, when
// it cannot be opened; nothing is written then.
bool OpenLog(const wchar_t* path, DWORD& error);

// One line. Nothing without an open log. Tag and text are read until the line is written.
void WriteLog(const char* tag, const char* text);

// The last line, at process exit: the other threads are gone or being ended, and whatever they were
// doing stays undone, so this waits a moment at most, for a thread still writing.
void WriteLogAtExit(const char* tag, const char* text);

// Closes the file once the lines being written are done; later lines are dropped.
void CloseLog();

} // namespace trace
