#include "ModuleNames.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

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
void* notificationCookie; // set while unloads are followed; names are kept only then

constexpr std::size_t slotCount = 64;
constexpr std::size_t nameCapacity = 256;
constexpr DWORD pathCapacity = 1024;

// One named module. The version is odd while the slot is written; a reader copies the name and keeps
// the copy only if the version is still the one it started with, so that neither side ever waits.
struct Slot {
    std::atomic<std::uint32_t> version;
    std::atomic<std::uintptr_t> base;
    std::atomic<char> name[nameCapacity];
};
Slot slots[slotCount];
std::atomic<std::uint32_t> nextEvicted{0};

bool FindName(std::uintptr_t base, TraceText& text)
{
    for (Slot& slot : slots) {
        const std::uint32_t version = slot.version.load(std::memory_order_acquire);
        if ((version & 1) != 0 || slot.base.load(std::memory_order_relaxed) != base)
            continue;
        char copy[nameCapacity];
        std::size_t length = 0;
        while (length + 1 < nameCapacity &&
               (copy[length] = slot.name[length].load(std::memory_order_relaxed)))
            ++length;
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.version.load(std::memory_order_relaxed) != version)
            continue;
        text.Append(copy, length);
        return true;
    }
    return false;
}

// Claims a slot for writing when no one else writes it; the version to publish with, or 0.
std::uint32_t Claim(Slot& slot)
{
    std::uint32_t version = slot.version.load(std::memory_order_relaxed);
    if ((version & 1) != 0 ||
        !slot.version.compare_exchange_strong(version, version + 1, std::memory_order_acquire))
        return 0;
    return version + 2;
}

void Keep(std::uintptr_t base, const char* name)
{
    Slot* chosen = nullptr;
    std::uint32_t published = 0;
    for (Slot& slot : slots)
        if (slot.base.load(std::memory_order_relaxed) == 0 && (published = Claim(slot)) != 0) {
            chosen = &slot;
            break;
        }
    if (!chosen) {
        chosen = &slots[nextEvicted.fetch_add(1, std::memory_order_relaxed) % slotCount];
        if ((published = Claim(*chosen)) == 0)
            return; // being written by another thread: this name is simply not kept
    }
    chosen->base.store(base, std::memory_order_relaxed);
    std::size_t i = 0;
    for (; name[i] && i + 1 < nameCapacity; ++i)
        chosen->name[i].store(name[i], std::memory_order_relaxed);
    chosen->name[i].store('\0', std::memory_order_relaxed);
    chosen->version.store(published, std::memory_order_release);
}

// Called by the loader, under its lock, for each module it loads or unloads.
VOID CALLBACK ModuleNotification(ULONG reason, const DllNotificationData* data, PVOID)
{
    if (reason != dllUnloaded)
        return;
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(data->base);
    for (Slot& slot : slots) {
        while (slot.base.load(std::memory_order_relaxed) == base) {
            // A writer holds the slot only while it copies a name: let it finish.
            if (const std::uint32_t published = Claim(slot)) {
                slot.base.store(0, std::memory_order_relaxed);
                slot.version.store(published, std::memory_order_release);
            } else {
                SwitchToThread();
            }
        }
    }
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
    for (Slot& slot : slots)
        slot.base.store(0, std::memory_order_relaxed);
}

void AppendCodeAddress(TraceText& text, const void* address)
{
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(address, &region, sizeof region) != sizeof region || region.Type != MEM_IMAGE) {
        text.AppendHex(reinterpret_cast<std::uintptr_t>(address));
        return;
    }
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
    const bool keeping = notificationCookie != nullptr;
    if (!keeping || !FindName(base, text)) {
        TraceText name;
        if (NameOfImage(region.AllocationBase, name)) {
            if (keeping)
                Keep(base, name.Get());
            text.Append(name.Get());
        } else {
            text.AppendHex(base);
        }
    }
    text.Append("+").AppendHex(reinterpret_cast<std::uintptr_t>(address) - base);
}

} // namespace trace
