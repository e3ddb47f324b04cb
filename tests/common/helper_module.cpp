// A second module of a test host: calls what it is given from its own code, so that a traced call can
// come from a DLL rather than the executable, and learns where such a call returns to. When the host
// has created the event "vorn-test-in-entry-<process id>", its DllMain signals it and waits for
// "vorn-test-release-<process id>", holding the loader lock all that time: at most two minutes, which
// only a call stuck behind the lock reaches, however busy the machine.
#include <windows.h>

#include <string>

namespace {

const void* recorded;

} // namespace

// One call instruction for every call made through the module, so all of them return to one place
// (not a tail call: the call must return here).
extern "C" __declspec(dllexport) __attribute__((noipa)) int CallVia(int(__cdecl* function)())
{
    const int answer = function();
    asm volatile("" ::: "memory");
    return answer;
}

extern "C" __declspec(dllexport) __attribute__((noipa)) int Recorder()
{
    recorded = __builtin_return_address(0);
    return 1;
}

extern "C" __declspec(dllexport) const void* RecordedSite() { return recorded; }

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    HANDLE inEntry = OpenEventW(EVENT_MODIFY_STATE, FALSE, (L"vorn-test-in-entry-" + suffix).c_str());
    if (!inEntry)
        return TRUE;
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, (L"vorn-test-release-" + suffix).c_str());
    SetEvent(inEntry);
    if (release) {
        WaitForSingleObject(release, 120000);
        CloseHandle(release);
    }
    CloseHandle(inEntry);
    return TRUE;
}
