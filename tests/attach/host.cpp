// A host application for lifecycle tests: loads the adapter DLL the way a real host would and reports
// through its exit code (0 = as expected) and a line on standard output.
//   host <dll> basic                 load, call exports, free; no log file may appear
//   host <dll> basic-line            the same with a test build that writes a line at attach: while the
//                                    library is loaded the line is still in the stream's buffer, and
//                                    once it is freed the logger's destruction marker follows the line
//   host <dll> basic-line-oem        basic-line in a host whose file functions take OEM names
//   host <dll> cycles <n>            load and free n times; prints how much memory, heap, TLS indexes
//                                    and handle values grew after a tenth of them
//   host <dll> threads               load, run threads that call exports, free
//   host <dll> exit-without-free     load and end the process with the library still loaded
#include <windows.h>

#include "OwnLog.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

using ReturnsInt = int(__cdecl*)();
using ReturnsNothing = void(__cdecl*)();

int fail(const char* what)
{
    std::printf("FAIL: %s (error %lu)\n", what, GetLastError());
    return 1;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool CallExports(HMODULE module)
{
    static const char* const names[] = {"BT_Init", "BT_QueryRadio", "BT_SPP_SendData", "BT_DUN_Hangup"};
    for (const char* name : names) {
        auto function = reinterpret_cast<ReturnsInt>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        if (!function || function() != 1)
            return false;
    }
    auto exitFunction =
        reinterpret_cast<ReturnsNothing>(reinterpret_cast<void*>(GetProcAddress(module, "BT_Exit")));
    if (!exitFunction)
        return false;
    exitFunction();
    return true;
}

// What a leak per load would change. The process memory counters are no use here: under Wine the
// private usage does not move, and the working set includes an emulator's code cache where there is one.
struct Footprint {
    long long committedPrivateBytes;
    long long heapBusyBytes;
    long long nextTlsIndex;
    long long nextHandleValue;
};

Footprint Measure()
{
    Footprint footprint{};
    MEMORY_BASIC_INFORMATION region;
    for (const char* address = nullptr; VirtualQuery(address, &region, sizeof region) == sizeof region &&
                                        address + region.RegionSize > address;
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            footprint.committedPrivateBytes += region.RegionSize;
    }

    HANDLE heaps[64];
    const DWORD heapCount = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < heapCount && i < 64; ++i) {
        HeapLock(heaps[i]);
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                footprint.heapBusyBytes += entry.cbData;
        HeapUnlock(heaps[i]);
    }

    const DWORD index = TlsAlloc();
    footprint.nextTlsIndex = index;
    TlsFree(index);

    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    footprint.nextHandleValue = reinterpret_cast<long long>(event);
    CloseHandle(event);
    return footprint;
}

DWORD WINAPI CallerThread(LPVOID module)
{
    for (int i = 0; i < 100; ++i)
        if (!CallExports(static_cast<HMODULE>(module)))
            return 1;
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return fail("usage: host <dll> basic|cycles <n>|threads|exit-without-free");
    const wchar_t* dll = argv[1];
    std::wstring mode = argv[2];

    if (mode == L"basic-line-oem") {
        SetFileApisToOEM();
        mode = L"basic-line";
    }
    if (mode == L"basic" || mode == L"basic-line") {
        HMODULE module = LoadLibraryW(dll);
        if (!module)
            return fail("LoadLibrary");
        WIN32_FILE_ATTRIBUTE_DATA log{};
        if (mode == L"basic-line" &&
            GetFileAttributesExW(LogPathOfThisHost().c_str(), GetFileExInfoStandard, &log) &&
            (log.nFileSizeLow != 0 || log.nFileSizeHigh != 0))
            return fail("the line reached the file before the logger was destroyed");
        if (!CallExports(module))
            return fail("an export did not answer 1");
        if (!FreeLibrary(module))
            return fail("FreeLibrary");
        if (mode == L"basic" && GetFileAttributesW(LogPathOfThisHost().c_str()) != INVALID_FILE_ATTRIBUTES)
            return fail("a log file appeared beside the host");
        if (mode == L"basic-line" &&
            GetFileAttributesW(LogPathOfThisHost().c_str()) != INVALID_FILE_ATTRIBUTES &&
            !EndsWith(ReadOwnLog(), "destroyed\r\n"))
            return fail("the logger was not destroyed when the library was freed");
        std::printf("ok\n");
        return 0;
    }
    if (mode == L"cycles" && argc > 3) {
        const int cycles = _wtoi(argv[3]);
        const int warmUp = cycles / 10;
        Footprint before{};
        for (int i = 0; i < cycles; ++i) {
            if (i == warmUp)
                before = Measure();
            HMODULE module = LoadLibraryW(dll);
            if (!module)
                return fail("LoadLibrary");
            if (!FreeLibrary(module))
                return fail("FreeLibrary");
            if (GetModuleHandleW(dll))
                return fail("the library stayed loaded after FreeLibrary");
        }
        const Footprint after = Measure();
        std::printf("over %d cycles: committed %lld heap %lld tls %lld handle %lld\n", cycles - warmUp,
                    after.committedPrivateBytes - before.committedPrivateBytes,
                    after.heapBusyBytes - before.heapBusyBytes, after.nextTlsIndex - before.nextTlsIndex,
                    after.nextHandleValue - before.nextHandleValue);
        return 0;
    }
    if (mode == L"threads") {
        HMODULE module = LoadLibraryW(dll);
        if (!module)
            return fail("LoadLibrary");
        HANDLE threads[16];
        for (HANDLE& thread : threads)
            if (!(thread = CreateThread(nullptr, 0, CallerThread, module, 0, nullptr)))
                return fail("CreateThread");
        WaitForMultipleObjects(16, threads, TRUE, INFINITE);
        for (HANDLE thread : threads) {
            DWORD code = 1;
            GetExitCodeThread(thread, &code);
            CloseHandle(thread);
            if (code != 0)
                return fail("a thread's export call did not answer 1");
        }
        if (!FreeLibrary(module))
            return fail("FreeLibrary");
        std::printf("ok\n");
        return 0;
    }
    if (mode == L"exit-without-free") {
        if (!LoadLibraryW(dll))
            return fail("LoadLibrary");
        std::printf("ok\n");
        return 0;
    }
    return fail("unknown mode");
}
