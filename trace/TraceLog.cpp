#include "TraceLog.h"

#include <atomic>

#include "LineFormat.h"
#include "TraceText.h"

namespace trace {

namespace {

constexpr std::int32_t infoLevel = 2;
constexpr std::size_t lineCapacity = TraceText::capacity + 128;

HANDLE file = INVALID_HANDLE_VALUE;
const wchar_t* filePath;
CRITICAL_SECTION lock;
std::atomic<bool> open{false};
std::uint32_t linesSinceStart; // under the lock

LARGE_INTEGER loadCounter;
LARGE_INTEGER counterFrequency;
std::int64_t localOffset; // local time minus UTC, in FILETIME units (100 ns)

std::uint64_t MicrosecondsSinceLoad()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const std::uint64_t ticks = static_cast<std::uint64_t>(now.QuadPart - loadCounter.QuadPart);
    const std::uint64_t frequency = static_cast<std::uint64_t>(counterFrequency.QuadPart);
    return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

// The logger's timestamp (local time, milliseconds from the tick count) from the system time and the
// offset taken at the load: no time zone lookup, so no lock. A change of daylight saving time while
// the host runs is not followed.
void FormatTimestamp(char (&timestamp)[timestampSize])
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER local;
    local.LowPart = now.dwLowDateTime;
    local.HighPart = now.dwHighDateTime;
    local.QuadPart += static_cast<std::uint64_t>(localOffset);
    const FILETIME localTime{local.LowPart, local.HighPart};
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
    FormatTimestampText(timestamp, known ? &broken : nullptr, GetTickCount());
}

// The whole line with its "\r\n"; its length.
std::size_t FormatLine(char (&line)[lineCapacity], const char* tag, const char* text)
{
    char timestamp[timestampSize];
    FormatTimestamp(timestamp);
    TraceText timed;
    timed.AppendNumber(MicrosecondsSinceLoad(), 10).Append(" us-").Append(text);
    std::size_t length =
        FormatLineText(line, lineCapacity - 2, timestamp, infoLevel, GetCurrentThreadId(), tag, timed.Get());
    line[length++] = '\r';
    line[length++] = '\n';
    return length;
}

void Append(const char* line, std::size_t length)
{
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
}

} // namespace

void StartClock()
{
    QueryPerformanceFrequency(&counterFrequency);
    QueryPerformanceCounter(&loadCounter);
    FILETIME utc;
    FILETIME local;
    GetSystemTimeAsFileTime(&utc);
    if (FileTimeToLocalFileTime(&utc, &local)) {
        ULARGE_INTEGER u{{utc.dwLowDateTime, utc.dwHighDateTime}};
        ULARGE_INTEGER l{{local.dwLowDateTime, local.dwHighDateTime}};
        localOffset = static_cast<std::int64_t>(l.QuadPart - u.QuadPart);
    }
}

bool OpenLog(const wchar_t* path, DWORD& error)
{
    // Appending only: every write lands at the file's end, also with other writers on the file.
    file = CreateFileW(path, FILE_APPEND_DATA | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    filePath = path;
    linesSinceStart = 0;
    InitializeCriticalSection(&lock);
    open.store(true, std::memory_order_release);
    return true;
}

void WriteLog(const char* tag, const char* text)
{
    if (!open.load(std::memory_order_acquire))
        return;
    char line[lineCapacity];
    EnterCriticalSection(&lock);
    // Checked again under the lock: a call racing FreeLibrary is the host's fault, but it must not
    // write to a closed handle.
    if (open.load(std::memory_order_relaxed)) {
        // Taken under the lock, the times of the lines rise with their order in the file.
        const std::size_t length = FormatLine(line, tag, text);
        if (++linesSinceStart > maxLines) {
            const HANDLE emptied =
                CreateFileW(filePath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, TRUNCATE_EXISTING, 0, nullptr);
            if (emptied != INVALID_HANDLE_VALUE)
                CloseHandle(emptied);
            linesSinceStart = 1;
        }
        Append(line, length);
    }
    LeaveCriticalSection(&lock);
}

void WriteLogAtExit(const char* tag, const char* text)
{
    if (!open.load(std::memory_order_acquire))
        return;
    // Never waits: the lock is only tried, for a moment, in case a thread the exit is ending (Wine
    // ends them while this runs) is still writing; a lock held by a thread already gone is passed by.
    bool locked = false;
    for (int attempt = 0; attempt < 50 && !(locked = TryEnterCriticalSection(&lock) != 0); ++attempt)
        Sleep(1);
    char line[lineCapacity];
    Append(line, FormatLine(line, tag, text));
    // The last line of the load: a thread not yet ended writes no more.
    open.store(false, std::memory_order_release);
    if (locked)
        LeaveCriticalSection(&lock);
}

void CloseLog()
{
    if (!open.load(std::memory_order_acquire))
        return;
    EnterCriticalSection(&lock);
    open.store(false, std::memory_order_release);
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    LeaveCriticalSection(&lock);
    DeleteCriticalSection(&lock);
}

} // namespace trace
