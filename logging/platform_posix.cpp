#include "platform.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

void InitializeLock(CriticalSection& section)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void DeleteLock(CriticalSection& section) { pthread_mutex_destroy(&section); }
void EnterLock(CriticalSection& section) { pthread_mutex_lock(&section); }
void LeaveLock(CriticalSection& section) { pthread_mutex_unlock(&section); }

std::uint32_t CurrentThreadId()
{
    // Asked of the kernel once per thread: the call costs more than formatting a whole line, and on
    // Windows the same question is a read of the thread's own memory.
    thread_local const auto id = static_cast<std::uint32_t>(syscall(SYS_gettid));
    return id;
}

std::uint32_t TickCount()
{
    // The coarse clock keeps the tick count's own granularity of a few milliseconds, at a fraction
    // of the cost of the precise one.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

std::int64_t CurrentTime() { return static_cast<std::int64_t>(time(nullptr)); }

bool ToLocalTime(std::int64_t seconds, std::tm& local)
{
    const time_t time = static_cast<time_t>(seconds);
    return localtime_r(&time, &local) != nullptr;
}

std::FILE* OpenSharedStream(const char* path, bool append) { return std::fopen(path, append ? "ab" : "wb"); }

void YieldThread() { sched_yield(); }

}  // namespace platform
