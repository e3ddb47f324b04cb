// Cost of one exported call: the product VORN.dll against the trace build, which writes a line per
// call, without a rules file and with one whose rules the measured call reaches but which never
// affect it; each alone and on 8 threads at once. Each DLL is loaded from its own folder beside this
// program, called in batches, and freed; the log and rules files are removed. Then parts of a traced
// call, each on its own in the same batches: the time the logging library's line reads (its own
// platform::CurrentTime, the tick count, and msvcrt's _time64 that CurrentTime replaced), the trace
// build's lookup of the caller's module (VirtualQuery; the name is remembered) and a critical section,
// the log's lock, and one WriteFile of the trace build's own line, the traced call's floor. Prints the
// median ns per call of the batches for each (on 8 threads, of every thread's batches).
//   trace_bench [batches] [calls per batch]

#include <windows.h>

#include "Median.h"
#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using ReturnsInt = int(__cdecl*)();

struct Case {
    const char* key;
    const wchar_t* folder; // below this program's folder
    bool rules;
    int threads;
};

// Rules the measured BT_QueryRadio reaches and is counted by, without ever being affected.
const char unaffectingRules[] = "BT_Init 0\n"
                                "BT_SPP_* -5 probability=0.1\n"
                                "BT_QueryRadio 0 after=4294967295\n";

struct Batches {
    ReturnsInt query;
    int batches;
    int calls;
    LARGE_INTEGER frequency;
    std::vector<double> nanoseconds;
    bool right;
};

DWORD WINAPI RunBatches(LPVOID parameter)
{
    Batches& run = *static_cast<Batches*>(parameter);
    // One batch more than measured: the first opens the file and warms the caches.
    for (int batch = 0; batch <= run.batches; ++batch) {
        LARGE_INTEGER start;
        LARGE_INTEGER end;
        int answers = 0;
        QueryPerformanceCounter(&start);
        for (int i = 0; i < run.calls; ++i)
            answers += run.query();
        QueryPerformanceCounter(&end);
        run.right = run.right && answers == run.calls;
        if (batch > 0)
            run.nanoseconds.push_back(static_cast<double>(end.QuadPart - start.QuadPart) * 1e9 /
                                      static_cast<double>(run.frequency.QuadPart) / run.calls);
    }
    return 0;
}

bool WriteFileOf(const wchar_t* path, const char* text)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    const bool done = file != INVALID_HANDLE_VALUE &&
                      WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    CloseHandle(file);
    return done;
}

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

// The trace build's lookup of the module that holds address, once its name is remembered: the
// region's allocation base.
bool LookUpModule(const void* address)
{
    MEMORY_BASIC_INFORMATION region;
    return VirtualQuery(address, &region, sizeof region) == sizeof region && region.Type == MEM_IMAGE;
}

// The first line of a file, its line end included; empty when there is none.
std::string FirstLineOf(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    char buffer[1024];
    DWORD read = 0;
    const bool done = ReadFile(file, buffer, sizeof buffer, &read, nullptr) != 0;
    CloseHandle(file);
    const std::string text(buffer, done ? read : 0);
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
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
    wchar_t rules[MAX_PATH + 16];
    std::swprintf(log, MAX_PATH + 16, L"%ls-VORN.log", folder);
    std::swprintf(rules, MAX_PATH + 16, L"%ls-VORN.rules", folder);
    *(std::wcsrchr(folder, L'\\') + 1) = L'\0';

    const Case cases[] = {
        {"product_ns", L"", false, 1},
        {"trace_ns", L"trace\\", false, 1},
        {"trace_unaffected_ns", L"trace\\", true, 1},
        {"trace_8_threads_ns", L"trace\\", false, 8},
        {"trace_unaffected_8_threads_ns", L"trace\\", true, 8},
    };
    std::printf("pointer_bits %u\ncalls %d\nbatches %d\n", static_cast<unsigned>(sizeof(void*) * 8), calls,
                batches);
    std::string traceLine;
    for (const Case& measured : cases) {
        wchar_t path[MAX_PATH];
        std::swprintf(path, MAX_PATH, L"%ls%lsVORN.dll", folder, measured.folder);
        DeleteFileW(log);
        DeleteFileW(rules);
        if (measured.rules && !WriteFileOf(rules, unaffectingRules))
            return 1;
        HMODULE handle = LoadLibraryW(path);
        if (!handle) {
            std::fprintf(stderr, "cannot load %ls (error %lu)\n", path, GetLastError());
            return 1;
        }
        auto query =
            reinterpret_cast<ReturnsInt>(reinterpret_cast<void*>(GetProcAddress(handle, "BT_QueryRadio")));
        if (!query)
            return 1;
        std::vector<Batches> runs(measured.threads, Batches{query, batches, calls, frequency, {}, true});
        std::vector<HANDLE> threads;
        for (Batches& run : runs)
            threads.push_back(CreateThread(nullptr, 0, RunBatches, &run, CREATE_SUSPENDED, nullptr));
        for (HANDLE thread : threads)
            ResumeThread(thread);
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
        std::vector<double> nanoseconds;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            CloseHandle(threads[i]);
            if (!runs[i].right)
                return 1;
            nanoseconds.insert(nanoseconds.end(), runs[i].nanoseconds.begin(), runs[i].nanoseconds.end());
        }
        FreeLibrary(handle);
        std::printf("%s %.1f\n", measured.key, Median(nanoseconds));
        if (traceLine.empty() && measured.threads == 1 && *measured.folder)
            traceLine = FirstLineOf(log);
    }
    DeleteFileW(log);
    DeleteFileW(rules);

    std::printf("current_time_ns %.1f\n",
                MedianNanoseconds(batches, calls, [] { timeSink = platform::CurrentTime(); }));
    std::printf("tick_count_ns %.1f\n",
                MedianNanoseconds(batches, calls, [] { timeSink = platform::TickCount(); }));
    std::printf("time64_ns %.1f\n", MedianNanoseconds(batches, calls, [] { timeSink = _time64(nullptr); }));
    std::printf("lookup_ns %.1f\n", MedianNanoseconds(batches, calls, [] {
                    lookupSink = LookUpModule(reinterpret_cast<const void*>(&LookUpModule));
                }));
    // The floor of a traced call: one WriteFile of the trace build's own line, "\r\n" included, on a
    // handle opened as the trace build opens its log (appending only), into a file of its own.
    if (traceLine.empty())
        return 1;
    std::printf("line_bytes %u\n", static_cast<unsigned>(traceLine.size()));
    HANDLE floor = CreateFileW(log, FILE_APPEND_DATA | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (floor == INVALID_HANDLE_VALUE)
        return 1;
    std::printf("write_ns %.1f\n", MedianNanoseconds(batches, calls, [floor, &traceLine] {
                    DWORD written = 0;
                    WriteFile(floor, traceLine.data(), static_cast<DWORD>(traceLine.size()), &written,
                              nullptr);
                }));
    CloseHandle(floor);
    DeleteFileW(log);
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    std::printf("lock_ns %.1f\n", MedianNanoseconds(batches, calls, [&section] {
                    EnterCriticalSection(&section);
                    LeaveCriticalSection(&section);
                }));
    DeleteCriticalSection(&section);
    return 0;
}
