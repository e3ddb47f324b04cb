#include <windows.h>

#include "Trace.h"

// The trace build's entry callback: the trace opens the host's log file itself and writes a line at
// attach and at detach; no logger is registered. At the process detach the reserved pointer is null
// for FreeLibrary and set at process exit.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        trace::Attached();
    else if (reason == DLL_PROCESS_DETACH)
        trace::Detach(reserved != nullptr);
    return TRUE;
}
