// Loads and frees VORN.dll and the empty DLL beside it, one after the other in every round, and
// prints the median time of one load and free of each, and their ratio. Rotating the order each
// round keeps whatever the first load of a round pays from falling on one of them only. Two variants
// of VORN.dll take the same turns, to show where its extra goes: no-attach\VORN.dll, the module with
// the empty DLL's entry callback, and no-logger\VORN.dll, which derives the log path but makes no
// logger.
//   load_bench [rounds]

#include <windows.h>

#include "Median.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {

struct Module {
    const wchar_t* name;
    wchar_t path[MAX_PATH];
    std::vector<double> microseconds;
};

LARGE_INTEGER frequency;

// One load and free; false when the library does not load.
bool LoadAndFree(Module& module)
{
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceCounter(&start);
    HMODULE handle = LoadLibraryW(module.path);
    if (!handle)
        return false;
    FreeLibrary(handle);
    QueryPerformanceCounter(&end);
    module.microseconds.push_back(static_cast<double>(end.QuadPart - start.QuadPart) * 1e6 /
                                  static_cast<double>(frequency.QuadPart));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int warmUpRounds = rounds / 10 + 1;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: load_bench [rounds]\n");
        return 2;
    }
    QueryPerformanceFrequency(&frequency);

    Module modules[] = {{L"VORN.dll", {}, {}},
                        {L"Empty.dll", {}, {}},
                        {L"no-attach\\VORN.dll", {}, {}},
                        {L"no-logger\\VORN.dll", {}, {}}};
    constexpr int moduleCount = sizeof modules / sizeof *modules;
    wchar_t folder[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    *(std::wcsrchr(folder, L'\\') + 1) = L'\0';
    for (Module& module : modules)
        std::swprintf(module.path, MAX_PATH, L"%ls%ls", folder, module.name);

    for (int round = 0; round < warmUpRounds + rounds; ++round) {
        for (int i = 0; i < moduleCount; ++i) {
            Module& module = modules[(round + i) % moduleCount];
            if (!LoadAndFree(module)) {
                std::fprintf(stderr, "cannot load %ls (error %lu)\n", module.path, GetLastError());
                return 1;
            }
        }
        if (round + 1 == warmUpRounds) {
            for (Module& module : modules)
                module.microseconds.clear();
        }
    }

    const double vorn = Median(modules[0].microseconds);
    const double empty = Median(modules[1].microseconds);
    const double noAttach = Median(modules[2].microseconds);
    const double noLogger = Median(modules[3].microseconds);
    std::printf(
        "pointer_bits %u\nrounds %d\nvorn_us %.2f\nempty_us %.2f\nno_attach_us %.2f\nno_logger_us %.2f\n"
        "ratio %.3f\n",
        static_cast<unsigned>(sizeof(void*) * 8), rounds, vorn, empty, noAttach, noLogger, vorn / empty);
    return 0;
}
