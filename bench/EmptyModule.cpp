// The baseline for VORN.dll's load cost and size: a DLL with an entry callback and nothing else,
// built with the same toolchain, options and run-time start-up.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
