#pragma once

#include <cstddef>
#include <cstdint>

#include "LineCount.h"
#include "TraceLines.h"

// The restart of the trace log: after a number of the host's lines the file is emptied and its first
// line says what it continues (the load, the lines before, the rules in force).
namespace trace {

// Lines of one load a file holds before it is emptied and started again, by the rule of every
// VORN.dll log (LinePassesLimit, LineCount.h). Defined in TraceRestartLines.cpp; test builds link
// another value.
extern const std::uint32_t linesBeforeRestart;

// Whether the host's line counted after linesOfLoad others restarts the file; asked for every line.
inline bool RestartsLog(std::uint64_t linesOfLoad)
{
    return LinePassesLimit(linesOfLoad, linesBeforeRestart);
}

// Keeps the text of the latest rules line, which a restarted file repeats; other lines leave it.
void KeepRulesInForce(const char* tag, const char* text);

// Empties the file at path; a handle that only appends goes on writing at its new end.
void EmptyLog(const wchar_t* path);

// The text of a restarted file's first line, after linesOfLoad of the host's lines.
void FormatRestartHead(char (&head)[tracelines::textCapacity], std::uint64_t linesOfLoad);

} // namespace trace
