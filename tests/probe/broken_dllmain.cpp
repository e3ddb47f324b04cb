// Entry callbacks that make the load fail or never finish, or the unload never finish, one per
// definition.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
#if defined(VORN_DLLMAIN_DETACH_HANGS)
    if (reason == DLL_PROCESS_DETACH)
        Sleep(INFINITE);
#endif
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
#if defined(VORN_DLLMAIN_RETURNS_FALSE)
    return FALSE;
#elif defined(VORN_DLLMAIN_FAULTS)
    *static_cast<volatile int*>(nullptr) = 1;
#elif defined(VORN_DLLMAIN_HANGS)
    Sleep(INFINITE);
#elif defined(VORN_DLLMAIN_EXITS_PROCESS)
    ExitProcess(0);
#elif defined(VORN_DLLMAIN_EXITS_THREAD)
    ExitThread(0);
#endif
    return TRUE;
}
