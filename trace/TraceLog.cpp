#include "TraceLog.h"

#include <atomic>
#include <cstring>

#include "LineFormat.h"
#include "TraceLines.h"
#include "TraceRestart.h"
#include "TraceTime.h"
#include "WindowsWaits.h"
#include "WriteTurn.h"

namespace trace {

namespace {

using tracelines::restartTag;

// A line waiting for the write turn (WriteTurn.h), which the thread holding it formats as it writes
// it. Tag and text stay the caller's, who waits until its line is marked written.
struct Pending {
    const char* tag;
    const char* text;
    std::uint64_t reading; // the system time the thread read for its line
    DWORD thread;          // the thread that wrote it
    Pending* next;
    std::atomic<bool> written;
};
WriteTurn<Pending, WindowsWaits> turn;
std::atomic<bool> open{false};

// Used only while holding the turn.
HANDLE file;
const wchar_t* filePath;
DWORD processId;
std::uint64_t linesOfLoad;   // the host's lines, counted for the restart rule
std::uint64_t lineNumber;    // every line of the load, restart lines too: the last #n taken
std::uint64_t latestWritten; // the time of the last line taken, in FILETIME units
// The same two of the last line in the file. A thread ended by the process exit while writing leaves
// lines taken but not written; the exit line follows the file, not them.
std::uint64_t numberInFile;
std::uint64_t timeInFile;

// Where the next line of the load stands: its number, and its time, the thread's own reading or the
// latest line's time when that is later, so that times never step back when the system time does, nor
// when a thread that read earlier comes later to the file.
struct Place {
    std::uint64_t number;
    std::uint64_t time;
};
Place NextPlace(std::uint64_t reading)
{
    return {lineNumber + 1, reading > latestWritten ? reading : latestWritten};
}

// The line at its place, with its "\r\n"; its length.
std::size_t FormatLine(char (&line)[lineCapacity], const Place& place, const char* tag, const char* text,
                       DWORD thread)
{
    char timestamp[timestampSize];
    FormatTimestamp(timestamp, place.time);
    return tracelines::FormatTraceLine(line, lineCapacity, timestamp, thread, tag,
                                       MicrosecondsSinceLoad(place.time), processId, place.number, text);
}

// The line at place is the latest of the load.
void Take(const Place& place)
{
    lineNumber = place.number;
    latestWritten = place.time;
}

// Appends the lines taken since the last append.
void Append(const char* text, std::size_t length)
{
    DWORD written = 0;
    if (file && length)
        WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
    numberInFile = lineNumber;
    timeInFile = latestWritten;
}

// Empties the file and writes its first line, which says what it continues. It takes the next
// number and is timed and attributed as the line that restarts the file, which follows it.
void Restart(const Pending& restarting)
{
    EmptyLog(filePath);
    char head[tracelines::textCapacity];
    FormatRestartHead(head, linesOfLoad);
    const Place place = NextPlace(restarting.reading);
    char line[lineCapacity];
    const std::size_t length = FormatLine(line, place, restartTag, head, restarting.thread);
    Take(place);
    Append(line, length);
}

// Writes the lines the turn hands over, oldest first, in as few WriteFile calls as the batch allows,
// restarting the file where the count of the load passes the limit.
void WriteOut(Pending* oldestFirst)
{
    std::size_t used = 0;
    for (Pending* pendingLine = oldestFirst; pendingLine; pendingLine = pendingLine->next) {
        if (RestartsLog(linesOfLoad)) {
            Append(batch, used);
            used = 0;
            Restart(*pendingLine);
        }
        ++linesOfLoad;
        KeepRulesInForce(pendingLine->tag, pendingLine->text);
        const Place place = NextPlace(pendingLine->reading);
        char line[lineCapacity];
        const std::size_t length =
            FormatLine(line, place, pendingLine->tag, pendingLine->text, pendingLine->thread);
        if (used + length > batchSize) {
            Append(batch, used);
            used = 0;
        }
        // Never past the batch's end; a batch holds at least one whole line.
        const std::size_t copied = length < batchSize - used ? length : batchSize - used;
        std::memcpy(batch + used, line, copied);
        used += copied;
        Take(place);
    }
    Append(batch, used);
}

// Takes the number and time of this load's last line in the file, for the exit line when the thread
// writing was ended by the exit inside its write: whether that write reached the file only the file
// can tell. Left as they are when the file cannot be read or its end holds no line of this process.
void FollowFile()
{
    const HANDLE reader =
        CreateFileW(filePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (reader == INVALID_HANDLE_VALUE)
        return;
    // Used once, at the exit, by the one thread left: not on its stack.
    static char tail[4 * lineCapacity];
    LARGE_INTEGER size{};
    DWORD read = 0;
    if (GetFileSizeEx(reader, &size)) {
        const LONGLONG start =
            size.QuadPart > LONGLONG{sizeof tail} ? size.QuadPart - LONGLONG{sizeof tail} : 0;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(start);
        at.OffsetHigh = static_cast<DWORD>(start >> 32);
        if (!ReadFile(reader, tail, static_cast<DWORD>(size.QuadPart - start), &read, &at))
            read = 0;
    }
    CloseHandle(reader);
    // Whole lines from the last back: "... us-pid <process> #<number>-...\r\n".
    for (std::size_t end = read; end >= 2 && tail[end - 2] == '\r' && tail[end - 1] == '\n';) {
        std::size_t begin = end - 2;
        while (begin > 0 && tail[begin - 1] != '\n')
            --begin;
        if (begin == 0 && read == sizeof tail)
            return; // the first line of the tail may be cut
        tracelines::LineFacts facts;
        if (tracelines::ReadLine(tail + begin, end - 2 - begin, facts) != tracelines::Kind::unreadable &&
            facts.processId == processId) {
            lineNumber = facts.number;
            if (LoadTime() + facts.microseconds * 10 > latestWritten)
                latestWritten = LoadTime() + facts.microseconds * 10;
            return;
        }
        end = begin;
    }
}

} // namespace

bool OpenLog(const wchar_t* path, DWORD& error)
{
    // Appending only: every write lands at the file's end, also with other writers on the file.
    const HANDLE opened = CreateFileW(path, FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    file = opened;
    filePath = path;
    processId = GetCurrentProcessId();
    turn.waits().Open();
    // The counts start at zero: a freed library is unmapped, and each load maps it afresh.
    latestWritten = timeInFile = LoadTime();
    open.store(true, std::memory_order_release);
    return true;
}

void WriteLog(const char* tag, const char* text)
{
    if (!open.load(std::memory_order_acquire))
        return;
    Pending mine{tag, text, ReadSystemTime(), GetCurrentThreadId(), nullptr, {false}};
    turn.Write(mine, WriteOut);
}

void WriteLogAtExit(const char* tag, const char* text)
{
    // The last line of the load: a thread not yet ended starts no other.
    if (!open.exchange(false, std::memory_order_acq_rel))
        return;
    // A thread the exit is ending (Wine ends them while this runs) may be writing: its lines go
    // first. The turn of a thread already gone is passed by after a moment, and none is given back.
    const bool taken = turn.TakeAtExit();
    lineNumber = numberInFile;
    latestWritten = timeInFile;
    if (!taken)
        FollowFile();
    const Place place = NextPlace(ReadSystemTime());
    char line[lineCapacity];
    const std::size_t length = FormatLine(line, place, tag, text, GetCurrentThreadId());
    Take(place);
    Append(line, length);
}

void CloseLog()
{
    if (!open.exchange(false, std::memory_order_acq_rel))
        return;
    turn.TakeAndWritePending(WriteOut);
    CloseHandle(file);
    // A call racing FreeLibrary (the host's fault) then writes nothing, rather than to a handle
    // value the host may have been given again.
    file = nullptr;
    turn.GiveUp();
    turn.waits().Close();
}

} // namespace trace
