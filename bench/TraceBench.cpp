// Cost of one exported call: the product VORN.dll against the trace build, which writes a line per
// call, without a rules file and with one whose rules the measured call reaches but which never
// affect it; each alone and on 8 threads at once. Each DLL is loaded from its own folder beside this
// program, called in batches, and freed; the log and rules files are removed. Then the traced call
// against its floor, one WriteFile of a line of the same length on a handle that only appends, in
// paired turns of one batch each on one thread; and the total calls per second of the trace build on
// one thread and on eight. Then parts of a traced call, each on its own in the same batches: the time
// the logging library's line reads (its own platform::CurrentTime, the tick count, and msvcrt's
// _time64 that CurrentTime replaced), the system time the trace line reads, the lookup of the
// caller's module (in the kept names, and the VirtualQuery it replaced) and the write turn the log's
// writers take. Prints the median ns per call of the batches for each (on 8 threads, of every
// thread's batches).
//   trace_bench [batches] [calls per batch]

#include <windows.h>

#include "Median.h"
#include "ModuleNameCache.h"
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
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

// The system call the trace build once made on every call to find the caller's module.
bool QueryModule(const void* address)
{
    MEMORY_BASIC_INFORMATION region;
    return VirtualQuery(address, &region, sizeof region) == sizeof region && region.Type == MEM_IMAGE;
}

// The trace build's kept names, as a host with a few modules fills them.
ModuleNameCache<64, 1024> names;

struct Discarded {
    void Append(const char*, std::size_t) {}
};

volatile std::int64_t timeSink;
volatile bool lookupSink;

std::uint64_t FileSize(const wchar_t* path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
        return 0;
    return std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

double Nanoseconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end, int calls)
{
    return static_cast<double>(end.QuadPart - start.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart) /
           calls;
}

// The traced call against one WriteFile of a line of the same length, in paired turns: prints the
// median of each and of their ratios. False when something cannot be set up.
bool TracedCallAgainstItsWrite(const wchar_t* dll, const wchar_t* log, const wchar_t* floorFile, int batches,
                               int calls)
{
    DeleteFileW(log);
    DeleteFileW(floorFile);
    HMODULE handle = LoadLibraryW(dll);
    if (!handle)
        return false;
    auto query = reinterpret_cast<ReturnsInt>(reinterpret_cast<void*>(GetProcAddress(handle, "BT_QueryRadio")));
    // Opened as the trace build opens its log.
    HANDLE floor = CreateFileW(floorFile, FILE_APPEND_DATA | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!query || floor == INVALID_HANDLE_VALUE)
        return false;
    // A warm-up batch, which also gives the length of the traced line.
    const std::uint64_t before = FileSize(log);
    for (int i = 0; i < calls; ++i)
        query();
    const std::size_t length = static_cast<std::size_t>((FileSize(log) - before) / calls);
    std::vector<char> line(length > 2 ? length : 2, 'x');
    line[line.size() - 2] = '\r';
    line.back() = '\n';
    std::vector<double> traced, written, ratios;
    for (int batch = 0; batch < batches; ++batch) {
        LARGE_INTEGER start, middle, end;
        QueryPerformanceCounter(&start);
        for (int i = 0; i < calls; ++i)
            query();
        QueryPerformanceCounter(&middle);
        for (int i = 0; i < calls; ++i) {
            DWORD done = 0;
            WriteFile(floor, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
        }
        QueryPerformanceCounter(&end);
        traced.push_back(Nanoseconds(start, middle, calls));
        written.push_back(Nanoseconds(middle, end, calls));
        ratios.push_back(traced.back() / written.back());
    }
    CloseHandle(floor);
    FreeLibrary(handle);
    DeleteFileW(log);
    DeleteFileW(floorFile);
    std::printf("trace_line_bytes %u\n", static_cast<unsigned>(line.size()));
    std::printf("paired_trace_ns %.1f\n", Median(traced));
    std::printf("write_floor_ns %.1f\n", Median(written));
    std::printf("trace_over_write_floor %.3f\n", Median(ratios));
    return true;
}

// Total traced calls per second of threads threads calling at once, over the whole run.
bool TracedCallsPerSecond(const wchar_t* dll, const wchar_t* log, int threadCount, int batches, int calls,
                          const char* key)
{
    DeleteFileW(log);
    HMODULE handle = LoadLibraryW(dll);
    if (!handle)
        return false;
    auto query = reinterpret_cast<ReturnsInt>(reinterpret_cast<void*>(GetProcAddress(handle, "BT_QueryRadio")));
    if (!query)
        return false;
    std::vector<Batches> runs(threadCount, Batches{query, batches, calls, frequency, {}, true});
    std::vector<HANDLE> threads;
    for (Batches& run : runs)
        threads.push_back(CreateThread(nullptr, 0, RunBatches, &run, CREATE_SUSPENDED, nullptr));
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    for (HANDLE thread : threads)
        ResumeThread(thread);
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    QueryPerformanceCounter(&end);
    bool right = true;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        CloseHandle(threads[i]);
        right = right && runs[i].right;
    }
    FreeLibrary(handle);
    DeleteFileW(log);
    const double total = static_cast<double>(threadCount) * (batches + 1) * calls;
    std::printf("%s %.0f\n", key, total * 1e9 / Nanoseconds(start, end, 1));
    return right;
}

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
    }
    DeleteFileW(log);
    DeleteFileW(rules);

    std::printf("current_time_ns %.1f\n",
                MedianNanoseconds(batches, calls, [] { timeSink = platform::CurrentTime(); }));
    std::printf("tick_count_ns %.1f\n",
                MedianNanoseconds(batches, calls, [] { timeSink = platform::TickCount(); }));
    std::printf("time64_ns %.1f\n", MedianNanoseconds(batches, calls, [] { timeSink = _time64(nullptr); }));
    std::printf("precise_time_ns %.1f\n", MedianNanoseconds(batches, calls, [] {
                    FILETIME now;
                    GetSystemTimePreciseAsFileTime(&now);
                    timeSink = now.dwLowDateTime;
                }));
    for (std::uintptr_t module = 1; module <= 8; ++module) {
        const char name[] = "module.dll";
        names.Keep(module << 24, (module << 24) + 0x100000, name, sizeof name - 1);
    }
    std::printf("lookup_ns %.1f\n", MedianNanoseconds(batches, calls, [] {
                    Discarded text;
                    std::uintptr_t base = 0;
                    lookupSink = names.Find((8u << 24) + 0x1234, base, text);
                }));
    std::printf("virtual_query_ns %.1f\n", MedianNanoseconds(batches, calls, [] {
                    lookupSink = QueryModule(reinterpret_cast<const void*>(&QueryModule));
                }));
    // Taking and leaving the write turn when no other thread writes.
    std::atomic<bool> writing{false};
    std::printf("lock_ns %.1f\n", MedianNanoseconds(batches, calls, [&writing] {
                    lookupSink = writing.exchange(true, std::memory_order_acquire);
                    writing.store(false, std::memory_order_release);
                }));

    wchar_t traceDll[MAX_PATH + 16];
    wchar_t floorFile[MAX_PATH + 16];
    std::swprintf(traceDll, MAX_PATH + 16, L"%lstrace\\VORN.dll", folder);
    std::swprintf(floorFile, MAX_PATH + 16, L"%lsfloor.txt", folder);
    if (!TracedCallAgainstItsWrite(traceDll, log, floorFile, batches, calls) ||
        !TracedCallsPerSecond(traceDll, log, 1, batches, calls, "trace_calls_per_second") ||
        !TracedCallsPerSecond(traceDll, log, 8, batches, calls, "trace_8_threads_calls_per_second"))
        return 1;
    return 0;
}
