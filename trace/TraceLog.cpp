#include "TraceLog.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "LineCount.h"
#include "LineFormat.h"
#include "TraceText.h"

namespace trace {

namespace {

constexpr std::int32_t infoLevel = 2;
constexpr std::size_t lineCapacity = TraceText::capacity + 128;
constexpr char restartTag[] = "log";

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the counts must never take a lock");

HANDLE file = INVALID_HANDLE_VALUE;
const wchar_t* filePath;
std::atomic<bool> open{false};

// The lines of the load by their place: given one (placed) and handed to the file or dropped (done).
// The line whose place passes the limit starts the file again once every line before it is done;
// a line placed after it waits until it has (started then holds its place).
std::atomic<std::uint64_t> placed{0};
std::atomic<std::uint64_t> done{0};
std::atomic<std::uint64_t> started{0};

// The latest text under rulesTag, for the head of a restarted file; copied under rulesBusy.
char rulesInForce[TraceText::capacity];
std::atomic<bool> rulesBusy{false};

using SystemTimeFunction = VOID(WINAPI*)(LPFILETIME);
SystemTimeFunction readSystemTime = GetSystemTimeAsFileTime;
std::uint64_t loadTime;                   // the system time at the load, in FILETIME units (100 ns)
std::int64_t localOffset;                 // local time minus UTC, in the same units
std::atomic<std::uint64_t> latestReading; // the latest system time a line read

void WaitARound(unsigned& round) { ++round < 64 ? (void)SwitchToThread() : Sleep(1); }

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

// The whole line with its "\r\n", timed by a reading of the system time; its length.
std::size_t FormatLine(char (&line)[lineCapacity], const char* tag, const char* text, std::uint64_t reading)
{
    char timestamp[timestampSize];
    FormatTimestamp(timestamp, reading);
    TraceText timed;
    timed.AppendNumber(MicrosecondsSinceLoad(reading), 10).Append(" us-").Append(text);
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
// before, and the rules in force (the latest rules line, without its "rules: " start).
void Restart(std::uint64_t linesBefore, std::uint64_t reading)
{
    const HANDLE emptied = CreateFileW(filePath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, TRUNCATE_EXISTING, 0, nullptr);
    if (emptied != INVALID_HANDLE_VALUE)
        CloseHandle(emptied);
    TraceText head;
    head.Append("log restarted: continues a load of ")
        .Append(buildName)
        .Append(", after ")
        .AppendNumber(linesBefore)
        .Append(linesBefore == 1 ? " line" : " lines");
    while (rulesBusy.exchange(true, std::memory_order_acquire))
        SwitchToThread();
    if (const char* rules = std::strstr(rulesInForce, ": "))
        head.Append("; rules in force: ").Append(rules + 2);
    rulesBusy.store(false, std::memory_order_release);
    char line[lineCapacity];
    Append(line, FormatLine(line, restartTag, head.Get(), reading));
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
    // Appending only: every write lands whole at the file's end, also with other writers on the file.
    file = CreateFileW(path, FILE_APPEND_DATA | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    filePath = path;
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
    const std::size_t length = FormatLine(line, tag, text, reading);
    const std::uint64_t place = placed.fetch_add(1, std::memory_order_seq_cst);
    // Looked at again after the place is taken: CloseLog waits for every placed line, so a line
    // placed after it closed sees that and writes nothing to the closed handle.
    if (open.load(std::memory_order_seq_cst)) {
        unsigned round = 0;
        if (LinePassesLimit(place, lineLimit)) {
            while (done.load(std::memory_order_acquire) != place)
                WaitARound(round);
            Restart(place, reading);
            Append(line, length);
            started.store(place, std::memory_order_release);
        } else {
            // The place of the line that starts this line's file.
            const std::uint64_t cycle = std::uint64_t{lineLimit} + 1;
            const std::uint64_t start = place < lineLimit ? 0 : place - (place - lineLimit) % cycle;
            while (started.load(std::memory_order_acquire) < start)
                WaitARound(round);
            Append(line, length);
        }
    }
    done.fetch_add(1, std::memory_order_release);
}

void WriteLogAtExit(const char* tag, const char* text)
{
    if (!open.load(std::memory_order_acquire))
        return;
    char line[lineCapacity];
    Append(line, FormatLine(line, tag, text, ReadSystemTime()));
    // The last line of the load: a thread not yet ended writes no more.
    open.store(false, std::memory_order_release);
}

void CloseLog()
{
    if (!open.load(std::memory_order_acquire))
        return;
    open.store(false, std::memory_order_seq_cst);
    unsigned round = 0;
    while (done.load(std::memory_order_acquire) != placed.load(std::memory_order_seq_cst))
        WaitARound(round);
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
}

} // namespace trace
