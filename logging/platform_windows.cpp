#include "platform.h"

#include <share.h>

namespace platform {

void InitializeLock(CriticalSection& section) { InitializeCriticalSection(&section); }
void DeleteLock(CriticalSection& section) { DeleteCriticalSection(&section); }
void EnterLock(CriticalSection& section) { EnterCriticalSection(&section); }
void LeaveLock(CriticalSection& section) { LeaveCriticalSection(&section); }

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

std::uint32_t TickCount() { return GetTickCount(); }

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
