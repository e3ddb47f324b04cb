#include <windows.h>

#include <cstdio>

namespace {

// A call that faults must fail the run. Wine's own crash handling does not always leave a failing exit
// status (seen after the program had run threads), so a fault ends the process here, named and with
// status 3.
LONG WINAPI EndOnFault(EXCEPTION_POINTERS* fault)
{
    std::fprintf(stderr, "\nunhandled exception %08lx at %p\n", fault->ExceptionRecord->ExceptionCode,
                 fault->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

const LPTOP_LEVEL_EXCEPTION_FILTER installed = SetUnhandledExceptionFilter(EndOnFault);

} // namespace
