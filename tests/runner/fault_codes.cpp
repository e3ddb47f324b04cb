// Faults inside a Windows program must reach it with their Windows exception codes, whether Wine runs
// natively or under emulation, or crash tests would be misreported:
//   fault_codes access-violation | divide-by-zero | bad-read-pointer
// Exits 0 when the fault was reported as Windows reports it.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

DWORD expectedCode = 0;

LONG WINAPI Report(EXCEPTION_POINTERS* exception)
{
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    std::printf("exception %08lx, expected %08lx\n", code, expectedCode);
    std::fflush(stdout);
    ExitProcess(code == expectedCode ? 0 : 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    SetUnhandledExceptionFilter(Report);
    if (std::strcmp(argv[1], "access-violation") == 0) {
        expectedCode = EXCEPTION_ACCESS_VIOLATION;
        volatile UINT_PTR unmapped = 16;
        *reinterpret_cast<volatile int*>(unmapped) = 1;
    } else if (std::strcmp(argv[1], "divide-by-zero") == 0) {
        expectedCode = EXCEPTION_INT_DIVIDE_BY_ZERO;
        volatile int dividend = 7, zero = 0;
        std::printf("%d\n", dividend / zero);
    } else if (std::strcmp(argv[1], "bad-read-pointer") == 0) {
        // Probes an unmapped page; the fault must be caught inside, not end the process.
        return IsBadReadPtr(reinterpret_cast<void*>(16), 4) ? 0 : 1;
    }
    std::printf("no fault raised\n");
    return 1;
}
