#include "ModuleNames.h"

#include <windows.h>

#include <cstdint>

#include "ModuleNameCache.h"

namespace trace {

namespace {

using GetMappedFileNameFunction = DWORD(WINAPI*)(HANDLE, LPVOID, LPWSTR, DWORD);

// The unload notification of ntdll (LdrRegisterDllNotification), which the MinGW headers lack.
struct DllNotificationData {
    ULONG flags;
    const void* fullName;
    const void* baseName;
    void* base;
    ULONG size;
};
constexpr ULONG dllUnloaded = 2;
using DllNotification = VOID(CALLBACK*)(ULONG reason, const DllNotificationData* data, PVOID context);
using RegisterNotification = LONG(NTAPI*)(ULONG flags, DllNotification notification, PVOID context,
                                          PVOID* cookie);
using UnregisterNotification = LONG(NTAPI*)(PVOID cookie);

GetMappedFileNameFunction getMappedFileName;
UnregisterNotification unregisterNotification;
void* notificationCookie; // set while unloads are followed; ranges are kept only then

constexpr DWORD pathCapacity = 1024;

// Room for any name a line can hold, so that a kept name is written as whole as a name asked for.
ModuleNameCache<64, TraceText::capacity> names;

// Called by the loader, under its lock, for each module it loads or unloads.
VOID CALLBACK ModuleNotification(ULONG reason, const DllNotificationData* data, PVOID)
{
    if (reason == dllUnloaded)
        names.Forget(reinterpret_cast<std::uintptr_t>(data->base), [] { SwitchToThread(); });
}

// The end of the image mapped at base, from its own headers; 0 when they are not an image's.
std::uintptr_t ImageEnd(const void* base)
{
    const auto dos = static_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return 0;
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(static_cast<const char*>(base) + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return 0;
    return reinterpret_cast<std::uintptr_t>(base) + nt->OptionalHeader.SizeOfImage;
}

// The file name (without its folder) of the image mapped at base, as it goes into a line.
bool NameOfImage(void* base, TraceText& name)
{
    if (!getMappedFileName)
        return false;
    wchar_t path[pathCapacity];
    const DWORD length = getMappedFileName(GetCurrentProcess(), base, path, pathCapacity);
    if (length == 0 || length >= pathCapacity)
        return false;
    const wchar_t* file = path;
    for (const wchar_t* c = path; c < path + length; ++c)
        if (*c == L'\\' || *c == L'/')
            file = c + 1;
    name.AppendWide(file, static_cast<std::size_t>(path + length - file));
    return true;
}

} // namespace

void WatchModules()
{
    // Both are looked up, not imported: the trace build loads on systems that lack them, and then
    // names modules by their base address or asks each time.
    getMappedFileName = reinterpret_cast<GetMappedFileNameFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "K32GetMappedFileNameW")));
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto registerNotification = reinterpret_cast<RegisterNotification>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrRegisterDllNotification")));
    unregisterNotification = reinterpret_cast<UnregisterNotification>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnregisterDllNotification")));
    if (registerNotification && unregisterNotification &&
        registerNotification(0, ModuleNotification, nullptr, &notificationCookie) != 0)
        notificationCookie = nullptr;
}

void StopWatchingModules()
{
    if (notificationCookie)
        unregisterNotification(notificationCookie);
    notificationCookie = nullptr;
    names.Clear();
}

void AppendCodeAddress(TraceText& text, const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::uintptr_t base = 0;
    const bool keeping = notificationCookie != nullptr;
    if (!keeping || !names.Find(at, base, text)) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(address, &region, sizeof region) != sizeof region || region.Type != MEM_IMAGE) {
            text.AppendHex(at);
            return;
        }
        base = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
        // The base address stands for a name that cannot be had, and is kept like one.
        TraceText name;
        if (!NameOfImage(region.AllocationBase, name))
            name.AppendHex(base);
        if (keeping)
            names.Keep(base, ImageEnd(region.AllocationBase), name.Get(), name.Length());
        text.Append(name.Get(), name.Length());
    }
    text.Append("+").AppendHex(at - base);
}

} // namespace trace
