// A host application for the tests of the trace build: loads VORN.dll the way a real host would,
// calls its exports through their own signatures and reports on standard output, with exit code 0
// when every answer was as expected. Works with the product too, which answers the same and logs
// nothing.
//   host <dll> script                 the calls of a small session, from two threads; prints the
//                                     host's code range, the thread ids and the lines of its log
//                                     file that were visible while the library was still loaded
//   host <dll> threads <n> <calls>    n threads call exports <calls> times each; prints their ids
//   host <dll> session <IE...> free|exit
//                                     BT_Init (I) and BT_Exit (E) in the given order, then
//                                     FreeLibrary, or the end of the process with the library loaded
#include <windows.h>

#include "OwnLog.h"

#include <cstdio>
#include <cstdlib>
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

int Fail(const char* what)
{
    std::printf("FAIL: %s (error %lu)\n", what, GetLastError());
    return 1;
}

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

// A plain export called without arguments, as a host that has none to give would. Kept out of line:
// every call made through it returns to the same place in the host.
__attribute__((noinline)) void Call(const char* name) { Expect(Find<ReturnsInt>(name)() == 1, name); }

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
    Call("BT_Init");
    for (int i = 0; i < 2; ++i)
        Call("BT_QueryRadio");

    // Arguments of every kind, bad pointers included: no answer or pointed-to value may change.
    BT_DEVICE_INFO* devices = reinterpret_cast<BT_DEVICE_INFO*>(0x5a5a5a5a);
    unsigned long count = 77;
    Expect(Find<ListDevices>("?BT_ListDevices@@YAHKKKPAPAUBT_DEVICE_INFO@@PAK@Z")(1, 2, 3, &devices,
                                                                                  &count) == 1,
           "BT_ListDevices");
    Expect(devices == reinterpret_cast<BT_DEVICE_INFO*>(0x5a5a5a5a) && count == 77, "BT_ListDevices wrote");
    const GUID service{0x1101, 0, 0x1000, {0x80, 0, 0, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};
    Expect(Find<ListServices>("?BT_ListServices@@YAHQBEU_GUID@@PAPAUBT_SERVICE_INFO@@PAK@Z")(
               reinterpret_cast<const unsigned char*>(0x1), service, reinterpret_cast<BT_SERVICE_INFO**>(0x2),
               reinterpret_cast<unsigned long*>(0x3)) == 1,
           "BT_ListServices");
    Expect(Find<RecvData>("?BT_SPP_RecvData@@YAHPAXPBEPAK@Z")(nullptr, nullptr, nullptr) == 1,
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

struct Calls {
    int count;
};

DWORD WINAPI CallMany(LPVOID parameter)
{
    static const char* const names[] = {"BT_Init", "BT_QueryRadio", "BT_SPP_Connect", "BT_SPP_SendData",
                                        "BT_SPP_Disconnect"};
    const int count = static_cast<Calls*>(parameter)->count;
    ReturnsInt functions[5];
    for (int i = 0; i < 5; ++i)
        functions[i] = Find<ReturnsInt>(names[i]);
    for (int i = 0; i < count; ++i)
        if (functions[i % 5]() != 1)
            return 1;
    return 0;
}

int Threads(int threadCount, int calls)
{
    Calls parameter{calls};
    HANDLE threads[64];
    if (threadCount < 1 || threadCount > 64)
        return Fail("1 to 64 threads");
    for (int i = 0; i < threadCount; ++i) {
        DWORD id = 0;
        // Created suspended and started together, so their calls overlap.
        if (!(threads[i] = CreateThread(nullptr, 0, CallMany, &parameter, CREATE_SUSPENDED, &id)))
            return Fail("CreateThread");
        std::printf("thread %lu\n", id);
    }
    for (int i = 0; i < threadCount; ++i)
        ResumeThread(threads[i]);
    WaitForMultipleObjects(threadCount, threads, TRUE, INFINITE);
    for (int i = 0; i < threadCount; ++i) {
        DWORD code = 1;
        GetExitCodeThread(threads[i], &code);
        CloseHandle(threads[i]);
        Expect(code == 0, "an export called from a thread");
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

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return Fail("usage: host <dll> script|threads <n> <calls>|session <IE...> free|exit");
    const std::wstring mode = argv[2];
    module = LoadLibraryW(argv[1]);
    if (!module)
        return Fail("LoadLibrary");

    int result = 1;
    if (mode == L"script") {
        result = Script();
    } else if (mode == L"threads" && argc > 4) {
        result = Threads(_wtoi(argv[3]), _wtoi(argv[4]));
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
