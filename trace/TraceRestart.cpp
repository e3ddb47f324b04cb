/*
 * Keeps the latest rules text and builds a restarted file's first line from it. The log writer
 * calls KeepRulesInForce for every line while holding the write turn, and at a restart calls
 * EmptyLog and then FormatRestartHead, so the head repeats the rules seen up to that line.
 */
#include "TraceRestart.h"

#include <windows.h>

#include <cstring>

#include "TraceLog.h"
#include "TraceText.h"

namespace trace {

namespace {

// Used only while holding the write turn.
char rulesInForce[tracelines::textCapacity];

} // namespace

void KeepRulesInForce(const char* tag, const char* text)
{
    if (std::strcmp(tag, rulesTag) != 0)
        return;
    const std::size_t length = std::strlen(text);
    // A text as long as the buffer or longer is cut to its capacity minus one, which leaves room
    // for the terminator.
    const std::size_t kept = length < sizeof rulesInForce ? length : sizeof rulesInForce - 1;
    std::memcpy(rulesInForce, text, kept);
    rulesInForce[kept] = '\0';
}

void EmptyLog(const wchar_t* path)
{
    const HANDLE emptied =
        CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    TRUNCATE_EXISTING, 0, nullptr);
    if (emptied != INVALID_HANDLE_VALUE)
        CloseHandle(emptied);
}

void FormatRestartHead(char (&head)[tracelines::textCapacity], std::uint64_t linesOfLoad)
{
    tracelines::FormatRestart(head, sizeof head, buildName, TextCodePage(), linesOfLoad, rulesInForce);
}

} // namespace trace
