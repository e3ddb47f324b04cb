// A DLL an adapter brings along and imports, lying beside it: the loader must find it there although
// the probe loads a copy of the adapter from elsewhere.
#include <windows.h>

extern "C" __declspec(dllexport) int NeighbourAnswer() { return 1; }

#if defined(VORN_DLLMAIN_SLOW_UNLOAD_AND_EXIT)
// Kept loaded past the adapter's unload, and slow to detach at the end of the process.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    HMODULE pinned;
    if (reason == DLL_PROCESS_ATTACH)
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<const wchar_t*>(module), &pinned);
    if (reason == DLL_PROCESS_DETACH && reserved)
        Sleep(2500);
    return TRUE;
}
#endif
