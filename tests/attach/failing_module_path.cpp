// Linked into a test build of the module: its import of GetModuleFileNameW resolves to a function that
// reports failure, so the attach set-up meets a failed path query. The failing query still leaves the
// host's real, terminated path in the buffer, as a system may leave what it had: only the set-up's
// own look at the result keeps it from registering a logger for that path.
#include <windows.h>

namespace {

DWORD WINAPI FailingGetModuleFileNameW(HMODULE module, LPWSTR path, DWORD capacity)
{
    using Query = DWORD(WINAPI*)(HMODULE, LPWSTR, DWORD);
    const auto real = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetModuleFileNameW")));
    if (real && capacity > 0 && real(module, path, capacity) == 0)
        path[0] = L'\0';
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

} // namespace

// The pointer through which the module calls the imported function; defined here, it keeps the
// import library's entry out of the link.
extern "C" {
extern decltype(&FailingGetModuleFileNameW)
    const importedGetModuleFileNameW __asm__("__imp__GetModuleFileNameW@12");
decltype(&FailingGetModuleFileNameW) const importedGetModuleFileNameW = FailingGetModuleFileNameW;
}
