// Entry callbacks that make the load fail or never finish, or the unload or the end of the process
// never finish or take long, one per definition.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    (void)module;
    (void)reserved;
#if defined(VORN_DLLMAIN_DETACH_HANGS)
    if (reason == DLL_PROCESS_DETACH)
        Sleep(INFINITE);
#elif defined(VORN_DLLMAIN_EXIT_DETACH_HANGS)
    // Kept loaded past FreeLibrary, and hanging in the detach at the end of the process.
    HMODULE pinned;
    if (reason == DLL_PROCESS_ATTACH)
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<const wchar_t*>(module), &pinned);
    if (reason == DLL_PROCESS_DETACH && reserved)
        Sleep(INFINITE);
#elif defined(VORN_DLLMAIN_SLOW_UNLOAD_AND_EXIT)
    // A slow unload, each part within the step limit; neighbour.cpp's detach at the end of the process
    // is slow too, and the two together are not.
    if (reason == DLL_PROCESS_DETACH && !reserved)
        Sleep(2500);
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
