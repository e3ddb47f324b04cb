// A host built the way an MSVC toolchain builds one: Microsoft ABI, implicit linking through
// VORN.lib, and no C runtime at all, so nothing but VORN.dll and KERNEL32 can satisfy its imports.

#include "host_checks.h"

extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long handle);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
}

namespace {

void Write(const char* text)
{
    const unsigned long standardOutput = static_cast<unsigned long>(-11);
    unsigned long length = 0;
    while (text[length] != '\0')
        ++length;
    unsigned long written = 0;
    WriteFile(GetStdHandle(standardOutput), text, length, &written, nullptr);
}

void ReportFailure(const char* failure)
{
    Write("FAIL: ");
    Write(failure);
    Write("\r\n");
}

} // namespace

extern "C" void __cdecl HostStart()
{
    int failures = CheckAllFunctions(ReportFailure);
    Write(failures == 0 ? "msvc host: all fifteen functions answered as expected\r\n"
                        : "msvc host: some functions answered wrongly\r\n");
    ExitProcess(failures == 0 ? 0 : 1);
}
