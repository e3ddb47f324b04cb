// In place of TraceClock.cpp in a test build: the system's time moved to 2001-07-01 12:00 UTC at the
// first reading, so that a line timed by any other clock shows, and set back a millisecond on every
// third reading, as a system time set back while the host runs would be.
#include "TraceTime.h"

#include <atomic>

namespace {

constexpr std::uint64_t movedTo = 126384624000000000; // 2001-07-01 12:00:00 UTC, in FILETIME units
constexpr std::uint64_t setBack = 10000;              // 1 ms

std::atomic<std::uint64_t> firstReading{0};
std::atomic<unsigned> readings{0};

void WINAPI SteppingClock(LPFILETIME now)
{
    FILETIME system;
    GetSystemTimeAsFileTime(&system);
    const std::uint64_t reading = std::uint64_t{system.dwHighDateTime} << 32 | system.dwLowDateTime;
    std::uint64_t first = 0;
    firstReading.compare_exchange_strong(first, reading);
    if (!first)
        first = reading;
    std::uint64_t moved = movedTo + (reading - first);
    if (readings.fetch_add(1) % 3 == 2)
        moved -= setBack;
    now->dwLowDateTime = static_cast<DWORD>(moved);
    now->dwHighDateTime = static_cast<DWORD>(moved >> 32);
}

} // namespace

trace::SystemTimeReader trace::LookUpClock() { return SteppingClock; }
