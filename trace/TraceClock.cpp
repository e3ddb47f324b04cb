#include "TraceTime.h"

// The logging library's choice: exact to the system's timer where the system has it (Windows 8 on);
// the plain clock ticks in steps of up to 16 ms.
trace::SystemTimeReader trace::LookUpClock()
{
    return platform::SystemTimeReaderOf(GetModuleHandleW(L"kernel32.dll"));
}
