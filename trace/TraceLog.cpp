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

constexpr std::size_t lineCapacity = tracelines::lineCapacity;
using tracelines::restartTag;

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the latest reading must never take a lock");

// A line being written waits in this list, newest first, until the thread writing at the moment
// (holding writing) has written it: one thread writes at a time, every line it finds in one
// WriteFile. Two appends at once are whole on Windows but can overlap under Wine, and a lock for
// each line would hand it from thread to thread, which costs more than the write.
struct Pending {
    const char* line;
    std::size_t length;
    std::uint64_t reading; // the system time the line was timed by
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
std::uint64_t linesOfLoad;
char batch[32768];
std::atomic<std::uint64_t> lineNumber; // the last #n handed out in this load
DWORD processId;

// The latest text under rulesTag, for the head of a restarted file; copied under rulesBusy.
char rulesInForce[TraceText::capacity];
std::atomic<bool> rulesBusy{false};

using SystemTimeFunction = VOID(WINAPI*)(LPFILETIME);
SystemTimeFunction readSystemTime = GetSystemTimeAsFileTime;
std::uint64_t loadTime;                   // the system time at the load, in FILETIME units (100 ns)
std::int64_t localOffset;                 // local time minus UTC, in the same units
std::atomic<std::uint64_t> latestReading; // the latest system time a line read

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

// The microseconds since the load by a reading: from the latest reading of any line, so that they
// never step back when the system time does.
std::uint64_t MicrosecondsSinceLoad(std::uint64_t reading)
{
    std::uint64_t latest = latestReading.load(std::memory_order_relaxed);
    while (latest < reading &&
           !latestReading.compare_exchange_weak(latest, reading, std::memory_order_relaxed)) {
    }
    const std::uint64_t at = latest > reading ? latest : reading;
    return at > loadTime ? (at - loadTime) / 10 : 0;
}

// The logger's timestamp, local time with milliseconds, of a reading and the offset taken at the
// load: no time zone lookup, so no lock. A change of daylight saving time while the host runs is
// not followed.
void FormatTimestamp(char (&timestamp)[timestampSize], std::uint64_t reading)
{
    const std::uint64_t local = reading + static_cast<std::uint64_t>(localOffset);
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

// The whole line of a thread with its "\r\n", timed by a reading of the system time; its length.
std::size_t FormatLine(char (&line)[lineCapacity], const char* tag, const char* text, std::uint64_t reading,
                       DWORD thread)
{
    char timestamp[timestampSize];
    FormatTimestamp(timestamp, reading);
    return tracelines::FormatTraceLine(line, lineCapacity, timestamp, thread, tag,
                                       MicrosecondsSinceLoad(reading), processId,
                                       lineNumber.fetch_add(1, std::memory_order_relaxed) + 1, text);
}

void Append(const char* text, std::size_t length)
{
    DWORD written = 0;
    if (file && length)
        WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
}

void KeepRulesInForce(const char* text)
{
    while (rulesBusy.exchange(true, std::memory_order_acquire))
        SwitchToThread();
    const std::size_t length = std::strlen(text);
    const std::size_t kept = length < sizeof rulesInForce ? length : sizeof rulesInForce - 1;
    std::memcpy(rulesInForce, text, kept);
    rulesInForce[kept] = '\0';
    rulesBusy.store(false, std::memory_order_release);
}

// Empties the file and writes its first line, which says what it continues: the load, the lines
// before, and the rules in force (the latest rules line, without its "rules: " start). It is timed
// and attributed as the line that restarts the file, which follows it.
void Restart(std::uint64_t linesBefore, const Pending& restarting)
{
    const HANDLE emptied = CreateFileW(filePath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, TRUNCATE_EXISTING, 0, nullptr);
    if (emptied != INVALID_HANDLE_VALUE)
        CloseHandle(emptied);
    char head[tracelines::textCapacity];
    while (rulesBusy.exchange(true, std::memory_order_acquire))
        SwitchToThread();
    tracelines::FormatRestart(head, sizeof head, buildName, TextCodePage(), linesBefore, rulesInForce);
    rulesBusy.store(false, std::memory_order_release);
    char line[lineCapacity];
    Append(line, FormatLine(line, restartTag, head, restarting.reading, restarting.thread));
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
    for (Pending* line = oldestFirst; line; line = line->next) {
        if (LinePassesLimit(linesOfLoad, lineLimit) || used + line->length > sizeof batch) {
            Append(batch, used);
            used = 0;
        }
        if (LinePassesLimit(linesOfLoad, lineLimit))
            Restart(linesOfLoad, *line);
        ++linesOfLoad;
        std::memcpy(batch + used, line->line, line->length);
        used += line->length;
    }
    Append(batch, used);
    // Its thread may return, and its stack be reused, as soon as a line is marked.
    for (Pending* line = oldestFirst; line;) {
        Pending* next = line->next;
        line->written.store(true, std::memory_order_release);
        line = next;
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
    // Exact to the system's timer where the system has it (Windows 8 on); the plain one ticks in
    // steps of up to 16 ms.
    if (const auto precise = reinterpret_cast<SystemTimeFunction>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime"))))
        readSystemTime = precise;
    loadTime = ReadSystemTime();
    latestReading.store(loadTime, std::memory_order_relaxed);
    const FILETIME utc{static_cast<DWORD>(loadTime), static_cast<DWORD>(loadTime >> 32)};
    FILETIME local;
    if (FileTimeToLocalFileTime(&utc, &local))
        localOffset = static_cast<std::int64_t>((std::uint64_t{local.dwHighDateTime} << 32 | local.dwLowDateTime) -
                                                loadTime);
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
    wakeUp = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    linesOfLoad = 0;
    lineNumber.store(0, std::memory_order_relaxed);
    processId = GetCurrentProcessId();
    open.store(true, std::memory_order_release);
    return true;
}

void WriteLog(const char* tag, const char* text)
{
    if (!open.load(std::memory_order_acquire))
        return;
    if (std::strcmp(tag, rulesTag) == 0)
        KeepRulesInForce(text);
    char line[lineCapacity];
    const std::uint64_t reading = ReadSystemTime();
    const DWORD thread = GetCurrentThreadId();
    Pending mine{line, FormatLine(line, tag, text, reading, thread), reading, thread, nullptr, {false}};
    Pending* newest = pending.load(std::memory_order_relaxed);
    do
        mine.next = newest;
    while (!pending.compare_exchange_weak(newest, &mine, std::memory_order_release, std::memory_order_relaxed));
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
    for (int attempt = 0; attempt < 50 && writing.exchange(true, std::memory_order_acquire); ++attempt)
        Sleep(1);
    char line[lineCapacity];
    Append(line, FormatLine(line, tag, text, ReadSystemTime(), GetCurrentThreadId()));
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
