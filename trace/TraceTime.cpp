/*
 * Keeps the trace clock. StartClock picks the reader and fixes the load time and the UTC-to-local
 * offset once. After that, each line's time is read by that reader, counted from the load and
 * turned into local time by the fixed offset.
 */
#include "TraceTime.h"

#include <ctime>

namespace trace {

namespace {

// The plain system clock until StartClock replaces it, so ReadSystemTime works even before the
// clock is set.
SystemTimeReader readSystemTime = GetSystemTimeAsFileTime;
std::uint64_t loadTime;   // the system time at the load
std::int64_t localOffset; // local time minus UTC, in FILETIME units

} // namespace

// Called at the attach, before the log opens; the load time becomes the origin of every line's
// microseconds.
void StartClock()
{
    readSystemTime = LookUpClock();
    loadTime = ReadSystemTime();
    const FILETIME utc{static_cast<DWORD>(loadTime), static_cast<DWORD>(loadTime >> 32)};
    FILETIME local;
    // When the conversion fails the offset stays zero, and timestamps come out in UTC.
    if (FileTimeToLocalFileTime(&utc, &local))
        localOffset = static_cast<std::int64_t>(
            (std::uint64_t{local.dwHighDateTime} << 32 | local.dwLowDateTime) - loadTime);
}

std::uint64_t ReadSystemTime()
{
    FILETIME now;
    readSystemTime(&now);
    return std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;
}

std::uint64_t LoadTime() { return loadTime; }

std::uint64_t MicrosecondsSinceLoad(std::uint64_t time)
{
    // For example, a time 25 units after the load gives 2 microseconds, since the division
    // truncates.
    return time > loadTime ? (time - loadTime) / 10 : 0;
}

void FormatTimestamp(char (&timestamp)[timestampSize], std::uint64_t time)
{
    // A negative offset wraps through the unsigned addition and still subtracts.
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

} // namespace trace
