#pragma once

// The logging library's one seam to the operating system. Everything that differs between the
// Windows build and the native build used for sanitizer runs lives behind these few calls; the
// implementations are platform_windows.cpp and platform_posix.cpp.

#include <cstdint>
#include <cstdio>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace platform {

#ifdef _WIN32
using CriticalSection = CRITICAL_SECTION;
#else
using CriticalSection = pthread_mutex_t;  // recursive, like a critical section
#endif

void InitializeLock(CriticalSection& section);
void DeleteLock(CriticalSection& section);
void EnterLock(CriticalSection& section);
void LeaveLock(CriticalSection& section);

// Identifier of the calling thread, as the system reports it.
std::uint32_t CurrentThreadId();

// Milliseconds since the system started; wraps around like the Windows tick count.
std::uint32_t TickCount();

// The current calendar time in seconds, 64 bits wide even where the C library's time_t is not.
std::int64_t CurrentTime();

#ifdef _WIN32
// Where CurrentTime reads the system's file time: GetSystemTimePreciseAsFileTime when module (kernel32)
// exports it, else GetSystemTimeAsFileTime, which every Windows has. Looked up by name, so that the
// module still loads on systems without the precise call.
using SystemTimeReader = void(WINAPI*)(LPFILETIME);
SystemTimeReader SystemTimeReaderOf(HMODULE module);
#endif

// Thread-safe conversion of a calendar time to local broken-down time; false when it fails.
bool ToLocalTime(std::int64_t seconds, std::tm& local);

// Opens a file through the C stream library in binary mode, appending ("ab") or truncating ("wb").
// On Windows other openers keep read and write access (deny-none sharing).
std::FILE* OpenSharedStream(const char* path, bool append);

// Lets another thread run while this one waits for a short-held lock.
void YieldThread();

}  // namespace platform
