// The trace build while its rules file keeps changing: threads call BT_QueryRadio without a break,
// first for a while with no rules file, then as long again while a rules file of 64 KiB is saved anew
// every millisecond. Each save replaces the file whole (written beside it, then moved over it, as
// editors save) with the next version, whose seed and whose answer for BT_QueryRadio are its number.
// Prints the slowest call of each phase, the committed private memory of the process (a VirtualQuery
// walk: under Wine the process counters do not show it, and under qemu they include the emulator's
// code cache), and which versions the log says were read and applied. The log and rules files are
// removed at the end.
//   rules_change_bench [seconds per phase] [threads] [keep]

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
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
    long long committed = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* address = nullptr; VirtualQuery(address, &region, sizeof region) == sizeof region &&
                                        address + region.RegionSize > address;
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize)
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            committed += region.RegionSize;
    return committed;
}

// Version number of a rules file of exactly 64 KiB: the most the trace build reads.
std::string RulesFile(unsigned version)
{
    std::string text = "seed " + std::to_string(version) + "\nBT_QueryRadio " + std::to_string(version) + "\n";
    const std::string filler = "BT_OPP_SendFile - after=4294967295 # a rule no call here reaches\n";
    while (text.size() + filler.size() <= 65536)
        text += filler;
    text.append(65536 - text.size() - 1, '#').append("\n");
    return text;
}

struct Caller {
    ReturnsInt query;
    std::atomic<bool>* stop;
    LONGLONG slowest;
    long long calls;
    int lastAnswer;
    bool inOrder;
};

DWORD WINAPI Call(LPVOID parameter)
{
    Caller& caller = *static_cast<Caller*>(parameter);
    while (!caller.stop->load()) {
        const LONGLONG start = Now();
        const int answer = caller.query();
        caller.slowest = std::max(caller.slowest, Now() - start);
        ++caller.calls;
        // Versions are put in force in the order they were saved; 1 is the product's answer.
        caller.inOrder = caller.inOrder && (answer == 1 || answer >= caller.lastAnswer);
        caller.lastAnswer = answer;
    }
    return 0;
}

struct Sampler {
    std::atomic<bool> stop{false};
    std::vector<long long> committed; // every 250 ms
};

DWORD WINAPI Sample(LPVOID parameter)
{
    Sampler& sampler = *static_cast<Sampler*>(parameter);
    while (!sampler.stop.load()) {
        sampler.committed.push_back(CommittedPrivateBytes());
        Sleep(250);
    }
    return 0;
}

struct Writer {
    const wchar_t* rules;
    const wchar_t* next;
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
        const std::string text = RulesFile(writer.saved + 2);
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
    int lastAnswer;
};

// Threads call for the given time, with the writer saving versions meanwhile when there is one.
Phase Run(ReturnsInt query, int threadCount, DWORD milliseconds, Writer* writer)
{
    std::atomic<bool> stop{false};
    std::vector<Caller> callers(threadCount, Caller{query, &stop, 0, 0, 0, true});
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
        phase.lastAnswer = std::max(phase.lastAnswer, callers[i].lastAnswer);
    }
    return phase;
}

// The versions the log's rules lines name by their seed, in order, and the lines that refused a file.
void ReadLog(const wchar_t* log, std::vector<unsigned>& applied, long& refused)
{
    HANDLE file = CreateFileW(log, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    std::string pending;
    std::vector<char> chunk(1 << 20);
    for (DWORD got = 0; ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got;) {
        pending.append(chunk.data(), got);
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string_view line(pending.data() + start, end - start);
            const std::size_t at = line.find("rules read again: ");
            if (at == std::string_view::npos)
                continue;
            const std::size_t seed = line.find(", seed ", at);
            if (seed != std::string_view::npos)
                applied.push_back(static_cast<unsigned>(std::strtoul(line.data() + seed + 7, nullptr, 10)));
            else
                ++refused;
        }
        pending.erase(0, start);
    }
    CloseHandle(file);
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
    auto query = reinterpret_cast<ReturnsInt>(reinterpret_cast<void*>(GetProcAddress(handle, "BT_QueryRadio")));
    if (!query)
        return 1;

    Sampler sampler;
    HANDLE sampling = CreateThread(nullptr, 0, Sample, &sampler, 0, nullptr);
    Run(query, threadCount, 2000, nullptr); // warm-up
    const std::size_t withoutFrom = sampler.committed.size();
    const Phase without = Run(query, threadCount, seconds * 1000, nullptr);
    const std::size_t changingFrom = sampler.committed.size();
    Writer writer{rules, next};
    const Phase changing = Run(query, threadCount, seconds * 1000, &writer);
    const std::size_t changingTo = sampler.committed.size();

    // The last version saved is put in force within a second; a generous ceiling only a hang reaches.
    const unsigned last = writer.saved + 1;
    const LONGLONG stopped = Now();
    while (query() != static_cast<int>(last) && Milliseconds(Now() - stopped) < 30000)
        Sleep(10);
    const double lastAppliedMs = Milliseconds(Now() - stopped);
    const bool lastApplied = query() == static_cast<int>(last);
    sampler.stop = true;
    WaitForSingleObject(sampling, INFINITE);
    CloseHandle(sampling);
    FreeLibrary(handle);

    std::vector<unsigned> applied;
    long refused = 0;
    ReadLog(log, applied, refused);
    const bool increasing = std::is_sorted(applied.begin(), applied.end()) &&
                            std::adjacent_find(applied.begin(), applied.end()) == applied.end();
    if (!keep)
        DeleteFileW(log);
    DeleteFileW(rules);
    DeleteFileW(next);

    auto spread = [&](std::size_t from, std::size_t to, long long& low, long long& high) {
        low = *std::min_element(sampler.committed.begin() + from, sampler.committed.begin() + to);
        high = *std::max_element(sampler.committed.begin() + from, sampler.committed.begin() + to);
    };
    long long withoutLow = 0, withoutHigh = 0, changingLow = 0, changingHigh = 0;
    spread(withoutFrom, changingFrom, withoutLow, withoutHigh);
    spread(changingFrom, changingTo, changingLow, changingHigh);

    std::printf("seconds %d\nthreads %d\n", seconds, threadCount);
    std::printf("without_slowest_ms %.3f\nwithout_calls %lld\n", without.slowestMs, without.calls);
    std::printf("changing_slowest_ms %.3f\nchanging_calls %lld\n", changing.slowestMs, changing.calls);
    std::printf("without_committed_low %lld\nwithout_committed_high %lld\n", withoutLow, withoutHigh);
    std::printf("changing_committed_start %lld\n", sampler.committed[changingFrom]);
    std::printf("changing_committed_low %lld\nchanging_committed_high %lld\n", changingLow, changingHigh);
    std::printf("changing_committed_end %lld\n", sampler.committed[changingTo - 1]);
    std::printf("versions_saved %u\nreads_applied %zu\nreads_refused %ld\n", writer.saved, applied.size(), refused);
    std::printf("applied_in_order %d\nanswers_in_order %d\n", increasing ? 1 : 0, changing.inOrder ? 1 : 0);
    std::printf("last_applied %d\nlast_applied_ms %.1f\n", lastApplied ? 1 : 0, lastAppliedMs);
    return lastApplied && increasing && changing.inOrder && refused == 0 ? 0 : 1;
}
