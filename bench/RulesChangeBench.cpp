// The trace build while its rules file keeps changing: threads call BT_QueryRadio without a break,
// first for a while with no rules file, then as long again while a rules file of 64 KiB is saved anew
// every millisecond, then as long again with a file of 4 KiB, which the call that finds it changed
// reads itself. Each save replaces the file whole (written beside it, then moved over it, as
// editors save) with the next version, whose seed and whose answer for BT_QueryRadio are its number.
// Prints the slowest call of each phase, the committed private memory of the process (a VirtualQuery
// walk: under Wine the process counters do not show it, and under qemu they include the emulator's
// code cache; every sample goes to standard error), and how many versions the calls saw put in force,
// in order. The log and rules files are removed at the end.
//   rules_change_bench [seconds per phase] [threads] [keep]

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ReturnsInt = int(__cdecl*)();

LARGE_INTEGER frequency;

double Milliseconds(LONGLONG ticks) { return static_cast<double>(ticks) * 1e3 / frequency.QuadPart; }

LONGLONG Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

long long CommittedPrivateBytes()
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const char* end = static_cast<const char*>(system.lpMaximumApplicationAddress);
    long long committed = 0;
    MEMORY_BASIC_INFORMATION region;
    // A region another thread frees meanwhile makes one query fail: the walk goes on past it.
    for (const char* address = static_cast<const char*>(system.lpMinimumApplicationAddress); address < end;) {
        if (VirtualQuery(address, &region, sizeof region) != sizeof region) {
            address += system.dwAllocationGranularity;
            continue;
        }
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            committed += region.RegionSize;
        address = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    }
    return committed;
}

// Version number of a rules file of exactly size bytes.
std::string RulesFile(unsigned version, std::size_t size)
{
    std::string text =
        "seed " + std::to_string(version) + "\nBT_QueryRadio " + std::to_string(version) + "\n";
    const std::string filler = "BT_OPP_SendFile - after=4294967295 # a rule no call here reaches\n";
    while (text.size() + filler.size() <= size)
        text += filler;
    text.append(size - text.size() - 1, '#').append("\n");
    return text;
}

struct Caller {
    ReturnsInt query;
    std::atomic<bool>* stop;
    LONGLONG slowest;
    long long calls;
    int lastAnswer;
    bool inOrder;
    long versionsSeen;
};

DWORD WINAPI Call(LPVOID parameter)
{
    Caller& caller = *static_cast<Caller*>(parameter);
    while (!caller.stop->load()) {
        const LONGLONG start = Now();
        const int answer = caller.query();
        caller.slowest = std::max(caller.slowest, Now() - start);
        ++caller.calls;
        // Versions are put in force in the order they were saved. 1 is the product's answer: after a
        // version, it would mean a read that refused the file.
        caller.inOrder = caller.inOrder && answer >= caller.lastAnswer;
        caller.versionsSeen += answer > caller.lastAnswer && answer > 1;
        caller.lastAnswer = answer;
    }
    return 0;
}

struct Sampler {
    std::atomic<bool> stop{false};
    std::vector<long long> committed; // every 250 ms, up to its size
    std::atomic<std::size_t> count{0};
};

DWORD WINAPI Sample(LPVOID parameter)
{
    Sampler& sampler = *static_cast<Sampler*>(parameter);
    while (!sampler.stop.load() && sampler.count.load() < sampler.committed.size()) {
        sampler.committed[sampler.count.load()] = CommittedPrivateBytes();
        ++sampler.count;
        Sleep(250);
    }
    return 0;
}

struct Writer {
    const wchar_t* rules;
    const wchar_t* next;
    std::size_t size;
    unsigned first;
    std::atomic<bool> stop{false};
    unsigned saved = 0;
};

DWORD WINAPI Write(LPVOID parameter)
{
    Writer& writer = *static_cast<Writer*>(parameter);
    const LONGLONG start = Now();
    while (!writer.stop.load()) {
        // One save a millisecond, or as fast as the system allows where a save takes longer.
        const double due = static_cast<double>(writer.saved);
        if (Milliseconds(Now() - start) < due) {
            Sleep(0);
            continue;
        }
        const std::string text = RulesFile(writer.first + writer.saved, writer.size);
        HANDLE file = CreateFileW(writer.next, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        const bool whole = file != INVALID_HANDLE_VALUE &&
                           WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                           written == text.size();
        CloseHandle(file);
        if (whole && MoveFileExW(writer.next, writer.rules, MOVEFILE_REPLACE_EXISTING))
            ++writer.saved;
    }
    return 0;
}

struct Phase {
    double slowestMs;
    long long calls;
    bool inOrder;
    long versionsSeen; // by the thread that saw most
};

// Threads call for the given time, with the writer saving versions meanwhile when there is one.
Phase Run(ReturnsInt query, int threadCount, DWORD milliseconds, Writer* writer)
{
    std::atomic<bool> stop{false};
    std::vector<Caller> callers(threadCount, Caller{query, &stop, 0, 0, 0, true, 0});
    std::vector<HANDLE> threads;
    for (Caller& caller : callers)
        threads.push_back(CreateThread(nullptr, 0, Call, &caller, 0, nullptr));
    HANDLE writing = writer ? CreateThread(nullptr, 0, Write, writer, 0, nullptr) : nullptr;
    Sleep(milliseconds);
    if (writing) {
        writer->stop = true;
        WaitForSingleObject(writing, INFINITE);
        CloseHandle(writing);
    }
    stop = true;
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    Phase phase{0, 0, true, 0};
    for (std::size_t i = 0; i < callers.size(); ++i) {
        CloseHandle(threads[i]);
        phase.slowestMs = std::max(phase.slowestMs, Milliseconds(callers[i].slowest));
        phase.calls += callers[i].calls;
        phase.inOrder = phase.inOrder && callers[i].inOrder;
        phase.versionsSeen = std::max(phase.versionsSeen, callers[i].versionsSeen);
    }
    return phase;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int threadCount = argc > 2 ? std::atoi(argv[2]) : 8;
    const bool keep = argc > 3 && std::strcmp(argv[3], "keep") == 0; // the log, for a look at it
    if (seconds < 1 || threadCount < 1) {
        std::fprintf(stderr, "usage: rules_change_bench [seconds per phase] [threads] [keep]\n");
        return 2;
    }
    QueryPerformanceFrequency(&frequency);

    wchar_t folder[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH - 32)
        return 1;
    wchar_t log[MAX_PATH + 16];
    std::swprintf(log, MAX_PATH + 16, L"%ls-VORN.log", folder);
    *(std::wcsrchr(folder, L'\\') + 1) = L'\0';
    wchar_t rules[MAX_PATH + 32];
    wchar_t next[MAX_PATH + 32];
    wchar_t dll[MAX_PATH + 32];
    std::swprintf(rules, MAX_PATH + 32, L"%lsrules-change.rules", folder);
    std::swprintf(next, MAX_PATH + 32, L"%lsrules-change.rules.new", folder);
    std::swprintf(dll, MAX_PATH + 32, L"%lstrace\\VORN.dll", folder);
    DeleteFileW(log);
    DeleteFileW(rules);
    DeleteFileW(next);
    SetEnvironmentVariableW(L"VORN_RULES", rules);

    HMODULE handle = LoadLibraryW(dll);
    if (!handle) {
        std::fprintf(stderr, "cannot load %ls (error %lu)\n", dll, GetLastError());
        return 1;
    }
    auto query =
        reinterpret_cast<ReturnsInt>(reinterpret_cast<void*>(GetProcAddress(handle, "BT_QueryRadio")));
    if (!query)
        return 1;

    const DWORD phase = static_cast<DWORD>(seconds) * 1000;
    Sampler sampler;
    sampler.committed.resize(4 * (3 * static_cast<std::size_t>(seconds) + 120));
    HANDLE sampling = CreateThread(nullptr, 0, Sample, &sampler, 0, nullptr);
    // The memory of a phase from two seconds into it, when the threads of the one before are gone.
    // The memory of a phase from two seconds into it, when the threads of the one before are gone:
    // its range, and the lowest of its first and of its last ten seconds, which a read under way
    // (its thread's stack) does not lift.
    struct Memory {
        long long low, high, firstLow, lastLow;
    };
    auto memoryOf = [&sampler](std::size_t from, std::size_t to) {
        from = std::min(from + 8, to - 1);
        const auto begin = sampler.committed.begin();
        const std::size_t tenSeconds = std::min<std::size_t>(40, to - from);
        return Memory{*std::min_element(begin + from, begin + to),
                      *std::max_element(begin + from, begin + to),
                      *std::min_element(begin + from, begin + from + tenSeconds),
                      *std::min_element(begin + to - tenSeconds, begin + to)};
    };
    std::printf("seconds %d\nthreads %d\n", seconds, threadCount);

    Run(query, threadCount, 2000, nullptr); // warm-up
    std::size_t from = sampler.count.load();
    const Phase without = Run(query, threadCount, phase, nullptr);
    const Memory withoutMemory = memoryOf(from, sampler.count.load());
    std::printf("without_slowest_ms %.3f\nwithout_calls %lld\n", without.slowestMs, without.calls);
    std::printf("without_committed_low %lld\nwithout_committed_high %lld\n", withoutMemory.low,
                withoutMemory.high);

    // A large file, read by the library's reader; then a small one, read by the call that finds it.
    bool right = true;
    unsigned version = 2; // 1 is the product's answer
    for (const std::size_t size : {std::size_t{65536}, std::size_t{4096}}) {
        const char* key = size == 65536 ? "large" : "small";
        from = sampler.count.load();
        Writer writer{rules, next, size, version};
        const Phase changing = Run(query, threadCount, phase, &writer);
        const Memory memory = memoryOf(from, sampler.count.load());
        version += writer.saved;
        // The last version saved is put in force within a second; a generous ceiling only a hang reaches.
        const int last = static_cast<int>(version - 1);
        const LONGLONG stopped = Now();
        while (query() != last && Milliseconds(Now() - stopped) < 30000)
            Sleep(10);
        const double lastAppliedMs = Milliseconds(Now() - stopped);
        const bool lastApplied = query() == last;
        right = right && lastApplied && changing.inOrder;
        std::printf("%s_slowest_ms %.3f\n%s_calls %lld\n", key, changing.slowestMs, key, changing.calls);
        std::printf("%s_committed_low %lld\n%s_committed_high %lld\n%s_committed_first_low %lld\n"
                    "%s_committed_last_low %lld\n",
                    key, memory.low, key, memory.high, key, memory.firstLow, key, memory.lastLow);
        std::printf("%s_versions_saved %u\n%s_versions_seen %ld\n%s_answers_in_order %d\n", key, writer.saved,
                    key, changing.versionsSeen, key, changing.inOrder ? 1 : 0);
        std::printf("%s_last_applied %d\n%s_last_applied_ms %.1f\n", key, lastApplied ? 1 : 0, key,
                    lastAppliedMs);
    }
    sampler.stop = true;
    WaitForSingleObject(sampling, INFINITE);
    CloseHandle(sampling);
    FreeLibrary(handle);

    if (!keep)
        DeleteFileW(log);
    DeleteFileW(rules);
    DeleteFileW(next);
    for (std::size_t i = 0; i < sampler.count.load(); ++i)
        std::fprintf(stderr, "%lld%c", sampler.committed[i], i % 16 == 15 ? '\n' : ' ');
    std::fprintf(stderr, "\n");
    std::fflush(stdout);
    return right ? 0 : 1;
}
