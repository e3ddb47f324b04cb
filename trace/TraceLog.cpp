#include "TraceLog.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>

#include "LineCount.h"
#include "LineFormat.h"
#include "TraceLines.h"
#include "TraceText.h"

namespace trace {

namespace {

using tracelines::restartTag;

// A line waiting to be written, in this list, newest first, until the thread writing at the moment
// (holding writing) has formatted and written it: one thread writes at a time, every line it finds
// in one WriteFile, so the order it writes them in is the order of their numbers and times. Two
// appends at once are whole on Windows but can overlap under Wine, and a lock for each line would
// hand it from thread to thread, which costs more than the write. Tag and text stay the caller's,
// who waits until its line is marked written.
struct Pending {
    const char* tag;
    const char* text;
    std::uint64_t reading; // the system time the thread read for its line
    DWORD thread;          // the thread that wrote it
    Pending* next;
    std::atomic<bool> written;
};
std::atomic<Pending*> pending{nullptr};
std::atomic<bool> writing{false};
std::atomic<bool> open{false};

// A thread that has long waited for its line sleeps here rather than take the processor from the
// thread writing; that thread wakes the sleepers when it is done.
HANDLE wakeUp;
std::atomic<long> sleepers{0};

// Used only while holding writing.
HANDLE file;
const wchar_t* filePath;
DWORD processId;
std::uint64_t linesOfLoad;                   // the host's lines, counted for the restart rule
std::uint64_t lineNumber;                    // every line of the load, restart lines too: the last #n taken
std::uint64_t latestWritten;                 // the time of the last line taken, in FILETIME units
char rulesInForce[tracelines::textCapacity]; // the text of the latest rules line, for a restarted file
// The same two of the last line in the file. A thread ended by the process exit while writing leaves
// lines taken but not written; the exit line follows the file, not them.
std::uint64_t numberInFile;
std::uint64_t timeInFile;

SystemTimeReader readSystemTime = GetSystemTimeAsFileTime;
std::uint64_t loadTime;   // the system time at the load, in FILETIME units (100 ns)
std::int64_t localOffset; // local time minus UTC, in the same units

// Waits a moment for another thread: first on the processor, then giving it to others; asleep only
// when the other thread has long not finished.
void WaitARound(unsigned& round)
{
    if (++round < 16)
        YieldProcessor();
    else if (round < 4096)
        SwitchToThread();
    else
        Sleep(1);
}

// Waits for the thread writing now, asleep once it has taken long; false when no longer writing.
void WaitForWriter(unsigned& round, const std::atomic<bool>& written)
{
    if (++round < 16) {
        YieldProcessor();
    } else if (round < 64 || !wakeUp) {
        SwitchToThread();
    } else {
        // Counted before looking: a writer done after the look sees the count and wakes this thread.
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (!written.load(std::memory_order_seq_cst) && writing.load(std::memory_order_seq_cst))
            WaitForSingleObject(wakeUp, INFINITE);
        sleepers.fetch_sub(1, std::memory_order_relaxed);
        round = 0;
    }
}

void StopWriting()
{
    writing.store(false, std::memory_order_seq_cst);
    if (const long sleeping = sleepers.load(std::memory_order_seq_cst))
        ReleaseSemaphore(wakeUp, sleeping, nullptr);
}

std::uint64_t ReadSystemTime()
{
    FILETIME now;
    readSystemTime(&now);
    return std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;
}

// The logger's timestamp, local time with milliseconds, of a time and the offset taken at the load:
// no time zone lookup, so no lock. A change of daylight saving time while the host runs is not
// followed.
void FormatTimestamp(char (&timestamp)[timestampSize], std::uint64_t time)
{
    const std::uint64_t local = time + static_cast<std::uint64_t>(localOffset);
    const FILETIME localTime{static_cast<DWORD>(local), static_cast<DWORD>(local >> 32)};
    SYSTEMTIME fields;
    std::tm broken{};
    const bool known = FileTimeToSystemTime(&localTime, &fields) != 0;
    if (known) {
        broken.tm_year = fields.wYear - 1900;
        broken.tm_mon = fields.wMonth - 1;
        broken.tm_mday = fields.wDay;
        broken.tm_hour = fields.wHour;
        broken.tm_min = fields.wMinute;
        broken.tm_sec = fields.wSecond;
    }
    FormatTimestampText(timestamp, known ? &broken : nullptr, known ? fields.wMilliseconds : 0);
}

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
    const std::uint64_t microseconds = place.time > loadTime ? (place.time - loadTime) / 10 : 0;
    return tracelines::FormatTraceLine(line, lineCapacity, timestamp, thread, tag, microseconds, processId,
                                       place.number, text);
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

// Empties the file and writes its first line, which says what it continues: the load, the lines
// before, and the rules in force (the latest rules line, without its "rules: " start). It takes the
// next number and is timed and attributed as the line that restarts the file, which follows it.
void Restart(const Pending& restarting)
{
    const HANDLE emptied =
        CreateFileW(filePath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    TRUNCATE_EXISTING, 0, nullptr);
    if (emptied != INVALID_HANDLE_VALUE)
        CloseHandle(emptied);
    char head[tracelines::textCapacity];
    tracelines::FormatRestart(head, sizeof head, buildName, TextCodePage(), linesOfLoad, rulesInForce);
    const Place place = NextPlace(restarting.reading);
    char line[lineCapacity];
    const std::size_t length = FormatLine(line, place, restartTag, head, restarting.thread);
    Take(place);
    Append(line, length);
}

void KeepRulesInForce(const char* text)
{
    const std::size_t length = std::strlen(text);
    const std::size_t kept = length < sizeof rulesInForce ? length : sizeof rulesInForce - 1;
    std::memcpy(rulesInForce, text, kept);
    rulesInForce[kept] = '\0';
}

// Writes a list taken from pending, oldest first, restarting the file where the count of the load
// passes the limit; then tells each line's thread that it is written.
void WriteOut(Pending* newestFirst)
{
    Pending* oldestFirst = nullptr;
    while (newestFirst) {
        Pending* next = newestFirst->next;
        newestFirst->next = oldestFirst;
        oldestFirst = newestFirst;
        newestFirst = next;
    }
    std::size_t used = 0;
    for (Pending* pendingLine = oldestFirst; pendingLine; pendingLine = pendingLine->next) {
        if (LinePassesLimit(linesOfLoad, linesBeforeRestart)) {
            Append(batch, used);
            used = 0;
            Restart(*pendingLine);
        }
        ++linesOfLoad;
        if (std::strcmp(pendingLine->tag, rulesTag) == 0)
            KeepRulesInForce(pendingLine->text);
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
    // Its thread may return, and its stack be reused, as soon as a line is marked.
    for (Pending* line = oldestFirst; line;) {
        Pending* next = line->next;
        line->written.store(true, std::memory_order_release);
        line = next;
    }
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
            if (loadTime + facts.microseconds * 10 > latestWritten)
                latestWritten = loadTime + facts.microseconds * 10;
            return;
        }
        end = begin;
    }
}

// Writes every pending line; only while holding writing.
void WritePending()
{
    while (Pending* taken = pending.exchange(nullptr, std::memory_order_acquire))
        WriteOut(taken);
}

} // namespace

void StartClock()
{
    readSystemTime = LookUpClock();
    loadTime = ReadSystemTime();
    const FILETIME utc{static_cast<DWORD>(loadTime), static_cast<DWORD>(loadTime >> 32)};
    FILETIME local;
    if (FileTimeToLocalFileTime(&utc, &local))
        localOffset = static_cast<std::int64_t>(
            (std::uint64_t{local.dwHighDateTime} << 32 | local.dwLowDateTime) - loadTime);
}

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
    wakeUp = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    // The counts start at zero: a freed library is unmapped, and each load maps it afresh.
    latestWritten = timeInFile = loadTime;
    open.store(true, std::memory_order_release);
    return true;
}

void WriteLog(const char* tag, const char* text)
{
    if (!open.load(std::memory_order_acquire))
        return;
    Pending mine{tag, text, ReadSystemTime(), GetCurrentThreadId(), nullptr, {false}};
    Pending* newest = pending.load(std::memory_order_relaxed);
    do
        mine.next = newest;
    while (
        !pending.compare_exchange_weak(newest, &mine, std::memory_order_release, std::memory_order_relaxed));
    // Either this thread writes it, with whatever else is pending, or the thread writing now does.
    unsigned round = 0;
    while (!mine.written.load(std::memory_order_acquire)) {
        if (!writing.exchange(true, std::memory_order_acquire)) {
            WritePending();
            StopWriting();
        } else {
            WaitForWriter(round, mine.written);
        }
    }
}

void WriteLogAtExit(const char* tag, const char* text)
{
    // The last line of the load: a thread not yet ended starts no other.
    if (!open.exchange(false, std::memory_order_acq_rel))
        return;
    // A thread the exit is ending (Wine ends them while this runs) may be writing: its lines go
    // first. The turn of a thread already gone is passed by after a moment, and none is given back.
    bool turn = false;
    for (int attempt = 0; attempt < 50 && !(turn = !writing.exchange(true, std::memory_order_acquire));
         ++attempt)
        Sleep(1);
    lineNumber = numberInFile;
    latestWritten = timeInFile;
    if (!turn)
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
    unsigned round = 0;
    while (writing.exchange(true, std::memory_order_acquire))
        WaitARound(round);
    WritePending();
    CloseHandle(file);
    // A call racing FreeLibrary (the host's fault) then writes nothing, rather than to a handle
    // value the host may have been given again.
    file = nullptr;
    StopWriting();
    CloseHandle(wakeUp);
    wakeUp = nullptr;
}

} // namespace trace
