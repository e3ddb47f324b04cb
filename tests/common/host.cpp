// A host application for the tests that run VORN.dll in a real process (the attach set-up's
// lifecycle, the trace build): loads the DLL the way a real host would, calls its exports through
// their own signatures and reports on standard output, with exit code 0 when every answer was 1.
//   host <dll> basic                 load, call exports, free; no log file may appear
//   host <dll> basic-line            the same with a test build that writes a line at attach: while the
//                                    library is loaded the line is still in the stream's buffer, and
//                                    once it is freed the logger's destruction marker follows the line
//   host <dll> basic-line-oem        basic-line in a host whose file functions take OEM names
//   host <dll> cycles <n>            load and free n times; prints how much memory, heap, TLS indexes
//                                    and handle values grew after a tenth of them
//   host <dll> script                the calls of a small session, from two threads; prints the
//                                    host's code range, the thread ids, the offset its calls return
//                                    to, and the lines of its log file visible while the library was
//                                    still loaded
//   host <dll> threads <n> <calls>   n threads call five exports <calls> times each; prints their ids
//                                    and, per export, how many answers were not 1 ("affected")
//   host <dll> session <IE...|-> free|exit
//                                    BT_Init (I) and BT_Exit (E) in the given order, then
//                                    FreeLibrary, or the end of the process with the library loaded
//   host <dll> calls <step>...       NAME*N calls an export N times, printing "answer NAME VALUE US"
//                                    (BT_Exit's value "-"); copy=FILE copies FILE over the rules file
//                                    beside the host; wait=MS sleeps
//   host <dll> modules <file>...     loads each helper module in turn, has it call BT_QueryRadio twice
//                                    and prints its base and the offset the calls return to in it
//   host <dll> loader-lock           calls an export while another thread is in a helper module's
//                                    DllMain, holding the loader lock; prints whether it was still
//   host <dll> exit-while-calling <n>
//                                    n threads call exports without end while the host returns from
//                                    main
#include <windows.h>

#include "OwnLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "VORN.h"

namespace {

using ReturnsInt = int(__cdecl*)();
using ReturnsNothing = void(__cdecl*)();
using ListDevices = decltype(&BT_ListDevices);
using ListServices = decltype(&BT_ListServices);
using RecvData = decltype(&BT_SPP_RecvData);
using SendData = int(__cdecl*)(void*, const unsigned char*, unsigned long);

HMODULE module;
bool answersRight = true;

// The exported name of each function: the header declares three with a decorated name.
struct ExpectedExport {
    const char* name;
    const char* function;
};
const ExpectedExport expectedExports[] = {
#define VORN_EXPECTED_EXPORT(ordinal, name, function, answers, arguments) {name, #function},
#include "ExpectedExports.inc"
#undef VORN_EXPECTED_EXPORT
};

// The name a function is exported by; a name the table does not have, as it is.
const char* ExportedName(const char* function)
{
    for (const ExpectedExport& expected : expectedExports)
        if (std::strcmp(expected.function, function) == 0)
            return expected.name;
    return function;
}

int Fail(const char* what)
{
    std::printf("FAIL: %s (error %lu)\n", what, GetLastError());
    return 1;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

template <typename Function> Function Find(const char* name)
{
    auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!function) {
        std::printf("FAIL: %s is not exported\n", name);
        std::exit(1);
    }
    return function;
}

void Expect(bool right, const char* what)
{
    if (!right) {
        std::printf("FAIL: %s\n", what);
        answersRight = false;
    }
}

// Every plain call of the script goes through this one call instruction, so all of them return to
// the same place; Recorder, called through it too, learns that place. Not a tail call: the call
// must return here.
__attribute__((noipa)) int CallThrough(ReturnsInt function)
{
    const int answer = function();
    asm volatile("" ::: "memory");
    return answer;
}

const void* recorded;
__attribute__((noipa)) int Recorder()
{
    recorded = __builtin_return_address(0);
    return 1;
}

void Call(const char* name) { Expect(CallThrough(Find<ReturnsInt>(name)) == 1, name); }

bool CallExports()
{
    for (const char* name : {"BT_Init", "BT_QueryRadio", "BT_SPP_SendData", "BT_DUN_Hangup"})
        if (Find<ReturnsInt>(name)() != 1)
            return false;
    Find<ReturnsNothing>("BT_Exit")();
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

// The offsets of this executable's code, from its own section table.
void PrintCodeRange()
{
    const auto base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
        if (section->Characteristics & IMAGE_SCN_CNT_CODE)
            std::printf("code 0x%lx 0x%lx\n", section->VirtualAddress,
                        section->VirtualAddress + section->Misc.VirtualSize);
}

DWORD WINAPI SendFromWorker(LPVOID)
{
    std::printf("worker %lu\n", GetCurrentThreadId());
    const unsigned char data[] = {1, 2, 3};
    return Find<SendData>("BT_SPP_SendData")(reinterpret_cast<void*>(0x10), data, sizeof data) == 1 ? 0 : 1;
}

int Script()
{
    PrintCodeRange();
    std::printf("main %lu\n", GetCurrentThreadId());
    CallThrough(Recorder);
    std::printf("site 0x%lx\n",
                static_cast<unsigned long>(reinterpret_cast<const char*>(recorded) -
                                           reinterpret_cast<const char*>(GetModuleHandleW(nullptr))));
    Call("BT_Init");
    for (int i = 0; i < 2; ++i)
        Call("BT_QueryRadio");

    // Arguments of every kind, bad pointers included: no answer or pointed-to value may change.
    BT_DEVICE_INFO* devices = reinterpret_cast<BT_DEVICE_INFO*>(0x5a5a5a5a);
    unsigned long count = 77;
    Expect(Find<ListDevices>(ExportedName("BT_ListDevices"))(1, 2, 3, &devices, &count) == 1,
           "BT_ListDevices");
    Expect(devices == reinterpret_cast<BT_DEVICE_INFO*>(0x5a5a5a5a) && count == 77, "BT_ListDevices wrote");
    const GUID service{0x1101, 0, 0x1000, {0x80, 0, 0, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};
    Expect(Find<ListServices>(ExportedName("BT_ListServices"))(
               reinterpret_cast<const unsigned char*>(0x1), service, reinterpret_cast<BT_SERVICE_INFO**>(0x2),
               reinterpret_cast<unsigned long*>(0x3)) == 1,
           "BT_ListServices");
    Expect(Find<RecvData>(ExportedName("BT_SPP_RecvData"))(nullptr, nullptr, nullptr) == 1,
           "BT_SPP_RecvData");

    HANDLE worker = CreateThread(nullptr, 0, SendFromWorker, nullptr, 0, nullptr);
    if (!worker)
        return Fail("CreateThread");
    WaitForSingleObject(worker, INFINITE);
    DWORD code = 1;
    GetExitCodeThread(worker, &code);
    CloseHandle(worker);
    Expect(code == 0, "BT_SPP_SendData");

    for (const char* name : {"BT_DUN_Dialup", "BT_DUN_Hangup", "BT_ListDevicesAsync", "BT_OPP_SendFile",
                             "BT_QueryDevice", "BT_QueryService", "BT_SPP_Connect", "BT_SPP_Disconnect"})
        Call(name);
    Find<ReturnsNothing>("BT_Exit")();

    // What a person watching the file sees before the host ends.
    std::string visible = ReadOwnLog();
    for (std::size_t end; (end = visible.find("\r\n")) != std::string::npos; visible.erase(0, end + 2))
        std::printf("visible %s\n", visible.substr(0, end).c_str());
    if (!visible.empty())
        std::printf("visible unfinished %s\n", visible.c_str());
    return 0;
}

const char* const threadFunctions[] = {"BT_Init", "BT_QueryRadio", "BT_SPP_Connect", "BT_SPP_SendData",
                                       "BT_SPP_Disconnect"};
constexpr int threadFunctionCount = 5;

struct Calls {
    int count;
    LONG affected[threadFunctionCount];
};

DWORD WINAPI CallMany(LPVOID parameter)
{
    Calls& calls = *static_cast<Calls*>(parameter);
    ReturnsInt functions[threadFunctionCount];
    for (int i = 0; i < threadFunctionCount; ++i)
        functions[i] = Find<ReturnsInt>(threadFunctions[i]);
    for (int i = 0; i < calls.count; ++i)
        if (functions[i % threadFunctionCount]() != 1)
            InterlockedIncrement(&calls.affected[i % threadFunctionCount]);
    return 0;
}

int Threads(int threadCount, int callCount)
{
    Calls calls{callCount, {}};
    HANDLE threads[64];
    if (threadCount < 1 || threadCount > 64)
        return Fail("1 to 64 threads");
    for (int i = 0; i < threadCount; ++i) {
        DWORD id = 0;
        // Created suspended and started together, so their calls overlap.
        if (!(threads[i] = CreateThread(nullptr, 0, CallMany, &calls, CREATE_SUSPENDED, &id)))
            return Fail("CreateThread");
        std::printf("thread %lu\n", id);
    }
    for (int i = 0; i < threadCount; ++i)
        ResumeThread(threads[i]);
    WaitForMultipleObjects(threadCount, threads, TRUE, INFINITE);
    for (int i = 0; i < threadCount; ++i)
        CloseHandle(threads[i]);
    for (int i = 0; i < threadCount && i < threadFunctionCount; ++i) {
        std::printf("affected %s %ld\n", threadFunctions[i], calls.affected[i]);
    }
    return 0;
}

void Session(const wchar_t* calls)
{
    for (const wchar_t* call = calls; *call; ++call) {
        if (*call == L'I')
            Call("BT_Init");
        else if (*call == L'E')
            Find<ReturnsNothing>("BT_Exit")();
    }
}

int Steps(int count, wchar_t** steps)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int i = 0; i < count; ++i) {
        const std::wstring step = steps[i];
        if (step.compare(0, 5, L"copy=") == 0) {
            const std::wstring rules =
                LogPathOfThisHost().substr(0, LogPathOfThisHost().size() - 4) + L".rules";
            // A rewrite of the file in place, the way an editor saves it: its time becomes now.
            const std::string content = ReadFileOf(step.substr(5));
            HANDLE file = CreateFileW(rules.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      0, nullptr);
            DWORD written = 0;
            if (file == INVALID_HANDLE_VALUE ||
                !WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr))
                return Fail("copy");
            CloseHandle(file);
            continue;
        }
        if (step.compare(0, 5, L"wait=") == 0) {
            Sleep(_wtoi(step.c_str() + 5));
            continue;
        }
        const std::size_t star = step.find(L'*');
        const std::string name = Narrow(step.substr(0, star));
        const int times = star == std::wstring::npos ? 1 : _wtoi(step.c_str() + star + 1);
        const std::string exported = ExportedName(name.c_str());
        for (int call = 0; call < times; ++call) {
            LARGE_INTEGER start, end;
            QueryPerformanceCounter(&start);
            std::string answer = "-";
            // Every export is cdecl: called without arguments, each answers without reading any.
            if (name == "BT_Exit")
                Find<ReturnsNothing>("BT_Exit")();
            else
                answer = std::to_string(Find<ReturnsInt>(exported.c_str())());
            QueryPerformanceCounter(&end);
            std::printf("answer %s %s %lld\n", name.c_str(), answer.c_str(),
                        (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
        }
    }
    return 0;
}

using CallVia = int(__cdecl*)(ReturnsInt);
using RecordedSite = const void*(__cdecl*)();

int Modules(int count, wchar_t** files)
{
    for (int i = 0; i < count; ++i) {
        HMODULE helper = LoadLibraryW(files[i]);
        if (!helper)
            return Fail("LoadLibrary of a helper module");
        const auto callVia =
            reinterpret_cast<CallVia>(reinterpret_cast<void*>(GetProcAddress(helper, "CallVia")));
        const auto recorder =
            reinterpret_cast<ReturnsInt>(reinterpret_cast<void*>(GetProcAddress(helper, "Recorder")));
        const auto site =
            reinterpret_cast<RecordedSite>(reinterpret_cast<void*>(GetProcAddress(helper, "RecordedSite")));
        if (!callVia || !recorder || !site)
            return Fail("the helper module's exports");
        callVia(recorder);
        // Twice: the first call names the module, the second finds the name kept.
        for (int call = 0; call < 2; ++call)
            Expect(callVia(Find<ReturnsInt>("BT_QueryRadio")) == 1, "BT_QueryRadio from a helper module");
        std::printf("module %d base %p site 0x%lx\n", i, static_cast<void*>(helper),
                    static_cast<unsigned long>(static_cast<const char*>(site()) -
                                               reinterpret_cast<const char*>(helper)));
        FreeLibrary(helper);
    }
    return 0;
}

DWORD WINAPI LoadBlockingModule(LPVOID)
{
    // Its DllMain waits for the event named after this process while the loader lock is held.
    return LoadLibraryW(L"helper.dll") ? 0 : 1;
}

int LoaderLock()
{
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    HANDLE inEntry = CreateEventW(nullptr, TRUE, FALSE, (L"vorn-test-in-entry-" + suffix).c_str());
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (L"vorn-test-release-" + suffix).c_str());
    // Looked up before: GetProcAddress itself takes the loader lock.
    const ReturnsInt query = Find<ReturnsInt>("BT_QueryRadio");
    HANDLE loader = CreateThread(nullptr, 0, LoadBlockingModule, nullptr, 0, nullptr);
    if (!inEntry || !release || !loader)
        return Fail("events and thread");
    // Either the helper's DllMain starts waiting, or the load ended without it.
    const HANDLE entryOrEnd[] = {inEntry, loader};
    if (WaitForMultipleObjects(2, entryOrEnd, FALSE, INFINITE) != WAIT_OBJECT_0)
        return Fail("the helper module's DllMain did not start");
    Expect(CallThrough(query) == 1, "BT_QueryRadio");
    // The helper's DllMain gives up waiting only after two minutes: a call that waited for the loader
    // lock returns only after it, when the loading thread is done.
    std::printf("loader lock held after the call: %s\n",
                WaitForSingleObject(loader, 0) == WAIT_TIMEOUT ? "yes" : "no");
    SetEvent(release);
    WaitForSingleObject(loader, INFINITE);
    return 0;
}

struct Callers {
    LONG calling = 0; // threads past their first round of calls
    LONG count = 0;
    HANDLE allCalling = nullptr;
};

DWORD WINAPI CallForever(LPVOID context)
{
    Callers& callers = *static_cast<Callers*>(context);
    ReturnsInt functions[threadFunctionCount];
    for (int i = 0; i < threadFunctionCount; ++i)
        functions[i] = Find<ReturnsInt>(threadFunctions[i]);
    for (unsigned i = 0;; ++i) {
        functions[i % threadFunctionCount]();
        if (i + 1 == threadFunctionCount && InterlockedIncrement(&callers.calling) == callers.count)
            SetEvent(callers.allCalling);
    }
}

int ExitWhileCalling(int threadCount)
{
    static Callers callers;
    callers.count = threadCount;
    callers.allCalling = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!callers.allCalling)
        return Fail("CreateEvent");
    for (int i = 0; i < threadCount; ++i)
        if (!CreateThread(nullptr, 0, CallForever, &callers, 0, nullptr))
            return Fail("CreateThread");
    // Every thread is calling when main returns, however slowly they were scheduled.
    WaitForSingleObject(callers.allCalling, INFINITE);
    std::printf("ok\n");
    std::fflush(stdout);
    return 0; // the threads are still calling
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return Fail("usage: host <dll> <mode> [arguments...] (see host.cpp)");
    const wchar_t* dll = argv[1];
    std::wstring mode = argv[2];

    if (mode == L"basic-line-oem") {
        SetFileApisToOEM();
        mode = L"basic-line";
    }
    if (mode == L"cycles" && argc > 3) {
        const int cycles = _wtoi(argv[3]);
        const int warmUp = cycles / 10;
        Footprint before{};
        for (int i = 0; i < cycles; ++i) {
            if (i == warmUp)
                before = Measure();
            HMODULE loaded = LoadLibraryW(dll);
            if (!loaded)
                return Fail("LoadLibrary");
            if (!FreeLibrary(loaded))
                return Fail("FreeLibrary");
            if (GetModuleHandleW(dll))
                return Fail("the library stayed loaded after FreeLibrary");
        }
        const Footprint after = Measure();
        std::printf("over %d cycles: committed %lld heap %lld tls %lld handle %lld\n", cycles - warmUp,
                    after.committedPrivateBytes - before.committedPrivateBytes,
                    after.heapBusyBytes - before.heapBusyBytes, after.nextTlsIndex - before.nextTlsIndex,
                    after.nextHandleValue - before.nextHandleValue);
        return 0;
    }

    module = LoadLibraryW(dll);
    if (!module)
        return Fail("LoadLibrary");
    int result = 1;
    if (mode == L"basic" || mode == L"basic-line") {
        WIN32_FILE_ATTRIBUTE_DATA log{};
        if (mode == L"basic-line" &&
            GetFileAttributesExW(LogPathOfThisHost().c_str(), GetFileExInfoStandard, &log) &&
            (log.nFileSizeLow != 0 || log.nFileSizeHigh != 0))
            return Fail("the line reached the file before the logger was destroyed");
        if (!CallExports())
            return Fail("an export did not answer 1");
        if (!FreeLibrary(module))
            return Fail("FreeLibrary");
        if (mode == L"basic" && GetFileAttributesW(LogPathOfThisHost().c_str()) != INVALID_FILE_ATTRIBUTES)
            return Fail("a log file appeared beside the host");
        if (mode == L"basic-line" &&
            GetFileAttributesW(LogPathOfThisHost().c_str()) != INVALID_FILE_ATTRIBUTES &&
            !EndsWith(ReadOwnLog(), "destroyed\r\n"))
            return Fail("the logger was not destroyed when the library was freed");
        std::printf("ok\n");
        return 0;
    } else if (mode == L"script") {
        result = Script();
    } else if (mode == L"threads" && argc > 4) {
        result = Threads(_wtoi(argv[3]), _wtoi(argv[4]));
    } else if (mode == L"calls") {
        result = Steps(argc - 3, argv + 3);
    } else if (mode == L"modules") {
        result = Modules(argc - 3, argv + 3);
    } else if (mode == L"loader-lock") {
        result = LoaderLock();
    } else if (mode == L"exit-while-calling" && argc > 3) {
        return ExitWhileCalling(_wtoi(argv[3]));
    } else if (mode == L"session" && argc > 4) {
        Session(argv[3]);
        result = 0;
        if (std::wstring(argv[4]) == L"exit") {
            std::printf(answersRight ? "ok\n" : "FAIL\n");
            std::fflush(stdout);
            return answersRight ? 0 : 1; // the library is still loaded
        }
    } else {
        return Fail("unknown mode");
    }
    if (!FreeLibrary(module))
        return Fail("FreeLibrary");
    if (result != 0 || !answersRight)
        return 1;
    std::printf("ok\n");
    return 0;
}
