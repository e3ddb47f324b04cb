#include "platform.h"

#include <share.h>

namespace platform {

void InitializeLock(CriticalSection& section) { InitializeCriticalSection(&section); }
void DeleteLock(CriticalSection& section) { DeleteCriticalSection(&section); }
void EnterLock(CriticalSection& section) { EnterCriticalSection(&section); }
void LeaveLock(CriticalSection& section) { LeaveCriticalSection(&section); }

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

std::uint32_t TickCount() { return GetTickCount(); }

// The 32-bit MinGW headers make time_t 32 bits wide, as the system's msvcrt.dll once had it; its
// 64-bit clock lasts past 2038.
std::int64_t CurrentTime() { return _time64(nullptr); }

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

}  // namespace platform
