#pragma once

#include <windows.h>

#include <cstdint>

#include "LineFormat.h"
#include "platform.h"

// The trace log's clock: the system time each line is timed by, the moment of the load its
// microseconds count from, and the local time of its timestamp.
namespace trace {

// The clock the lines are timed by. LookUpClock, in TraceClock.cpp, chooses it at the load; test
// builds link another.
using SystemTimeReader = platform::SystemTimeReader;
SystemTimeReader LookUpClock();

// Sets the clock: the moment of the load, and the local time's offset from UTC.
void StartClock();

// The system time now, by the chosen clock, in FILETIME units (100 ns).
std::uint64_t ReadSystemTime();

// The system time at the load.
std::uint64_t LoadTime();

// Microseconds from the load to time; 0 for a time before it.
std::uint64_t MicrosecondsSinceLoad(std::uint64_t time);

// The logger's timestamp, local time with milliseconds, of a system time, by the offset taken at the
// load: no time zone lookup, so no lock. A change of daylight saving time while the host runs is not
// followed.
void FormatTimestamp(char (&timestamp)[timestampSize], std::uint64_t time);

} // namespace trace
