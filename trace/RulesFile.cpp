#include "RulesFile.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "TraceLog.h"
#include "TraceText.h"
#include "log_path.h"

namespace trace {

namespace {

constexpr DWORD pathCapacity = 32768;
using log_path::rulesSuffix;

wchar_t path[pathCapacity + sizeof rulesSuffix / sizeof(wchar_t)];
char pathText[TraceText::capacity];

class FileOnDisk final : public rules::RulesSource {
public:
    rules::FileVersion Look() override
    {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
            return rules::FileVersion{false, 0, 0};
        return rules::FileVersion{true,
                                  static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow,
                                  static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                                      data.ftLastWriteTime.dwLowDateTime};
    }

    rules::FileRead Read(char* buffer, std::size_t capacity) override
    {
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return rules::FileRead{rules::FileRead::missing, 0, 0};
            return rules::FileRead{rules::FileRead::failed, 0, error};
        }
        rules::FileRead read{rules::FileRead::whole, 0, 0};
        for (DWORD got = 0; read.size < capacity; read.size += got) {
            if (!ReadFile(file, buffer + read.size, static_cast<DWORD>(capacity - read.size), &got,
                          nullptr)) {
                read = rules::FileRead{rules::FileRead::failed, 0, GetLastError()};
                break;
            }
            if (got == 0)
                break;
        }
        CloseHandle(file);
        return read;
    }

    void Say(const char* text, bool problem) override
    {
        WriteLog(rulesTag, text);
        if (problem) {
            TraceText message;
            message.Append("VORN.dll trace build: ").Append(text).Append("\n");
            OutputDebugStringA(message.Get());
        }
    }
};

FileOnDisk fileOnDisk;
rules::RulesInForce rulesInForce;

// The loader lock, tried without waiting: ntdll's own functions for it, found at the load.
constexpr ULONG tryOnly = 2;
constexpr ULONG acquired = 1;
using LockLoader = LONG(WINAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using UnlockLoader = LONG(WINAPI*)(ULONG flags, ULONG_PTR cookie);
LockLoader lockLoader;
UnlockLoader unlockLoader;

DWORD WINAPI ReadInBackground(LPVOID module)
{
    rulesInForce.ReadAgain();
    // The last reference may be this one: the unload then runs here, after this library's code is done.
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

// The reader holds a reference to this library, so an unload waits for the read to end instead of
// the other way round. Taking it needs the loader lock, which a call never waits for: while another
// thread holds it, the read is left to a later look.
void StartReader()
{
    ULONG disposition = 0;
    ULONG_PTR cookie = 0;
    if (!lockLoader || !unlockLoader || lockLoader(tryOnly, &disposition, &cookie) != 0 ||
        disposition != acquired)
        return rulesInForce.Abandon();
    HMODULE self = nullptr;
    bool started = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                      reinterpret_cast<LPCWSTR>(&ReadInBackground), &self);
    if (started) {
        // A small stack: the read needs a few KiB, and a thread's whole stack counts as committed.
        HANDLE thread = CreateThread(nullptr, 64 * 1024, ReadInBackground, self,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread)
            CloseHandle(thread);
        else
            FreeLibrary(self); // not the last reference: the caller's host holds one
        started = thread != nullptr;
    }
    unlockLoader(0, cookie);
    if (!started)
        rulesInForce.Abandon();
}

} // namespace

void LoadRules(const rules::Function* functions, std::size_t functionCount)
{
    static wchar_t named[pathCapacity]; // too large for the stack of a loading thread
    const DWORD namedLength = GetEnvironmentVariableW(L"VORN_RULES", named, pathCapacity);
    // A relative name is taken from the folder the host was in at the load, also when it moves later.
    const DWORD fullLength = namedLength > 0 && namedLength < pathCapacity
                                 ? GetFullPathNameW(named, pathCapacity, path, nullptr)
                                 : 0;
    if (fullLength == 0 || fullLength >= pathCapacity) {
        const DWORD length = GetModuleFileNameW(nullptr, path, pathCapacity);
        if (length == 0 || length >= pathCapacity)
            return;
        std::wmemcpy(path + length, rulesSuffix, sizeof rulesSuffix / sizeof(wchar_t));
    }
    TraceText text;
    text.AppendWide(path, std::wcslen(path));
    std::memcpy(pathText, text.Get(), sizeof pathText);

    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll) {
        lockLoader =
            reinterpret_cast<LockLoader>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
        unlockLoader = reinterpret_cast<UnlockLoader>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    }
    rulesInForce.Load(fileOnDisk, functions, functionCount, pathText, GetTickCount());
}

rules::RulesInForce::Decided DecideByRules(std::size_t function)
{
    switch (rulesInForce.Look(GetTickCount())) {
    case rules::RulesInForce::Due::readHere:
        rulesInForce.ReadAgain();
        break;
    case rules::RulesInForce::Due::readElsewhere:
        StartReader();
        break;
    case rules::RulesInForce::Due::no:
        break;
    }
    return rulesInForce.Decide(function);
}

void FreeRules() { rulesInForce.FreeAll(); }

} // namespace trace
