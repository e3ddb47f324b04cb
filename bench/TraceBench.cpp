// Cost of one exported call: the product VORN.dll against the trace build, which writes and flushes a
// line per call, and against a build of the trace that leaves the line in the stream's buffer, which
// shows what the flush per line costs. Each DLL is loaded from its own folder beside this program,
// called in batches, and freed; the log file it writes is removed. Then the parts of a traced call,
// each on its own in the same batches: the time the line's timestamp reads (the library's own
// platform::CurrentTime, the tick count, and msvcrt's _time64 that CurrentTime replaced), the lookup
// of the caller's module (the same three system calls as the trace build's) and the logger's lock.
// Prints the median ns per call of the batches for each.
//   trace_bench [batches] [calls per batch]

#include <windows.h>

#include "Median.h"
#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <vector>

namespace {

using ReturnsInt = int(__cdecl*)();

struct Module {
    const char* key;
    const wchar_t* folder; // below this program's folder
};

LARGE_INTEGER frequency;

// The median ns per call of part, run calls times in each batch after one warm-up batch.
template <typename Part> double MedianNanoseconds(int batches, int calls, Part part)
{
    std::vector<double> nanoseconds;
    for (int batch = 0; batch <= batches; ++batch) {
        LARGE_INTEGER start;
        LARGE_INTEGER end;
        QueryPerformanceCounter(&start);
        for (int i = 0; i < calls; ++i)
            part();
        QueryPerformanceCounter(&end);
        if (batch > 0)
            nanoseconds.push_back(static_cast<double>(end.QuadPart - start.QuadPart) * 1e9 /
                                  static_cast<double>(frequency.QuadPart) / calls);
    }
    return Median(nanoseconds);
}

// The trace build's lookup of the module that holds address: its module handle, its file name, and
// the name in the thread's ANSI code page.
bool LookUpModule(const void* address)
{
    HMODULE module = nullptr;
    wchar_t path[1024];
    char name[512];
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module) &&
           GetModuleFileNameW(module, path, 1024) > 0 &&
           WideCharToMultiByte(CP_THREAD_ACP, 0, path, -1, name, sizeof name, nullptr, nullptr) != 0;
}

volatile std::int64_t timeSink;
volatile bool lookupSink;

} // namespace

int main(int argc, char** argv)
{
    const int batches = argc > 1 ? std::atoi(argv[1]) : 15;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 20000;
    if (batches < 1 || calls < 1) {
        std::fprintf(stderr, "usage: trace_bench [batches] [calls per batch]\n");
        return 2;
    }
    QueryPerformanceFrequency(&frequency);

    wchar_t folder[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH - 16)
        return 1;
    wchar_t log[MAX_PATH + 16];
    std::swprintf(log, MAX_PATH + 16, L"%ls-VORN.log", folder);
    *(std::wcsrchr(folder, L'\\') + 1) = L'\0';

    const Module modules[] = {
        {"product_ns", L""}, {"trace_ns", L"trace\\"}, {"trace_unflushed_ns", L"trace-unflushed\\"}};
    std::printf("calls %d\nbatches %d\n", calls, batches);
    for (const Module& module : modules) {
        wchar_t path[MAX_PATH];
        std::swprintf(path, MAX_PATH, L"%ls%lsVORN.dll", folder, module.folder);
        DeleteFileW(log);
        HMODULE handle = LoadLibraryW(path);
        if (!handle) {
            std::fprintf(stderr, "cannot load %ls (error %lu)\n", path, GetLastError());
            return 1;
        }
        auto query =
            reinterpret_cast<ReturnsInt>(reinterpret_cast<void*>(GetProcAddress(handle, "BT_QueryRadio")));
        if (!query)
            return 1;
        std::vector<double> nanoseconds;
        // One batch more than measured: the first opens the file and warms the caches.
        for (int batch = 0; batch <= batches; ++batch) {
            LARGE_INTEGER start;
            LARGE_INTEGER end;
            int answers = 0;
            QueryPerformanceCounter(&start);
            for (int i = 0; i < calls; ++i)
                answers += query();
            QueryPerformanceCounter(&end);
            if (answers != calls)
                return 1;
            if (batch > 0)
                nanoseconds.push_back(static_cast<double>(end.QuadPart - start.QuadPart) * 1e9 /
                                      static_cast<double>(frequency.QuadPart) / calls);
        }
        FreeLibrary(handle);
        std::printf("%s %.1f\n", module.key, Median(nanoseconds));
    }
    DeleteFileW(log);

    std::printf("current_time_ns %.1f\n",
                MedianNanoseconds(batches, calls, [] { timeSink = platform::CurrentTime(); }));
    std::printf("tick_count_ns %.1f\n",
                MedianNanoseconds(batches, calls, [] { timeSink = platform::TickCount(); }));
    std::printf("time64_ns %.1f\n", MedianNanoseconds(batches, calls, [] { timeSink = _time64(nullptr); }));
    std::printf("lookup_ns %.1f\n", MedianNanoseconds(batches, calls, [] {
                    lookupSink = LookUpModule(reinterpret_cast<const void*>(&LookUpModule));
                }));
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    std::printf("lock_ns %.1f\n", MedianNanoseconds(batches, calls, [&section] {
                    EnterCriticalSection(&section);
                    LeaveCriticalSection(&section);
                }));
    DeleteCriticalSection(&section);
    return 0;
}
