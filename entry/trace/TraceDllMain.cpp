#include <windows.h>

#include "Trace.h"
#include "attach.h"

// The product's entry callback with a line at attach and at detach. At the process detach the
// reserved pointer is null for FreeLibrary and set at process exit.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        SetUpHostLog();
        trace::Attached();
    } else if (reason == DLL_PROCESS_DETACH) {
        trace::Detach(reserved != nullptr);
    }
    return TRUE;
}
