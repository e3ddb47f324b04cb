#ifndef VORN_TESTS_LOADED_MODULE_H
#define VORN_TESTS_LOADED_MODULE_H

#include <windows.h>

#include <cstdint>
#include <vector>

// One row of the export table a host relies on.
struct ExportRow {
    WORD ordinal;
    const char* name;  // as exported
    const char* label; // the function's own name, for test names
    bool answersOne;   // every export but BT_Exit returns 1
};

extern const std::vector<ExportRow> exportTable;
std::vector<ExportRow> AnsweringExports();

// The built VORN.dll, loaded as a host loads it for as long as this object lives.
class LoadedModule {
public:
    LoadedModule() : handle(LoadLibraryA(VORN_DLL_PATH)) {}
    ~LoadedModule() { Release(); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const void* Find(const char* name) const
    {
        return reinterpret_cast<const void*>(GetProcAddress(handle, name));
    }
    const void* Find(WORD ordinal) const { return Find(MAKEINTRESOURCEA(ordinal)); }

    // Drops this object's reference; whether the module leaves the process depends on other holders.
    bool Release()
    {
        const bool freed = handle && FreeLibrary(handle);
        handle = nullptr;
        return freed;
    }

    HMODULE handle;
};

inline HMODULE ModuleInProcess() { return GetModuleHandleA("VORN.dll"); }

// A function found through GetProcAddress, as the type a host declares for it.
template <typename Function> Function As(const void* address)
{
    return reinterpret_cast<Function>(const_cast<void*>(address));
}

// The module's writable image sections (data, bss, import addresses, CRT tables): a copy taken before
// and after some calls shows whether they changed any state of the module.
std::vector<uint8_t> WritableState(HMODULE module);

#endif
