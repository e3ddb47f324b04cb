#include <windows.h>

#include "attach.h"

// Every notification succeeds; the module never makes a load fail. Process detach does nothing here:
// the run-time's termination of the module destroys the logger registry after this returns.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        SetUpHostLog();
    return TRUE;
}
