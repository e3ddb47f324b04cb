#include "platform.h"

#include <share.h>

#include <atomic>

namespace platform {

void InitializeLock(CriticalSection& section) { InitializeCriticalSection(&section); }
void DeleteLock(CriticalSection& section) { DeleteCriticalSection(&section); }
void EnterLock(CriticalSection& section) { EnterCriticalSection(&section); }
void LeaveLock(CriticalSection& section) { LeaveCriticalSection(&section); }

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

std::uint32_t TickCount() { return GetTickCount(); }

SystemTimeReader SystemTimeReaderOf(HMODULE module)
{
    // Under Wine GetSystemTimeAsFileTime is a full call into the system for each line; the precise
    // reading is not.
    if (FARPROC precise = module ? GetProcAddress(module, "GetSystemTimePreciseAsFileTime") : nullptr)
        return reinterpret_cast<SystemTimeReader>(reinterpret_cast<void*>(precise));
    return &GetSystemTimeAsFileTime;
}

namespace {

// Chosen at the first reading rather than at attach, so a load that writes no line pays nothing for
// it. Threads that race to choose all store the same function.
std::atomic<SystemTimeReader> systemTimeReader{nullptr};

} // namespace

// Read from the system clock directly: msvcrt's _time64 gives the same second but takes microseconds
// under Wine. Whole seconds since 1970, cut towards the past as _time64 cuts them; 64 bits wide, so
// it lasts past 2038.
std::int64_t CurrentTime()
{
    constexpr std::uint64_t intervalsPerSecond = 10000000; // FILETIME counts 100 ns since 1601
    constexpr std::int64_t secondsFrom1601To1970 = 11644473600;
    SystemTimeReader reader = systemTimeReader.load(std::memory_order_relaxed);
    if (!reader) {
        reader = SystemTimeReaderOf(GetModuleHandleW(L"kernel32.dll"));
        systemTimeReader.store(reader, std::memory_order_relaxed);
    }
    FILETIME now;
    reader(&now);
    const std::uint64_t intervals =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>(intervals / intervalsPerSecond) - secondsFrom1601To1970;
}

bool ToLocalTime(std::int64_t seconds, std::tm& local)
{
    const __time64_t time = seconds;
    return _localtime64_s(&local, &time) == 0;
}

std::FILE* OpenSharedStream(const char* path, bool append)
{
    return _fsopen(path, append ? "ab" : "wb", _SH_DENYNO);
}

void YieldThread() { SwitchToThread(); }

} // namespace platform
