#include "ChildMode.h"

#include "ChildMessages.h"
#include "Console.h"
#include "GuardedCall.h"
#include "KnownExports.h"
#include "PeFile.h"

#include <string>
#include <vector>

namespace {

HANDLE channel = INVALID_HANDLE_VALUE;
DWORD callingThread = 0;
DWORD loadError = 0;
const wchar_t* adapterPath = nullptr;
// The child's lines are bounded by the parent; no sentence of the probe comes near it.
constexpr std::string::size_type maxSent = 8192;

// A separate channel, not standard output: whatever the adapter prints cannot pass for a finding.
void Send(const std::string& line)
{
    std::string text = line.substr(0, maxSent);
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    text += '\n';
    DWORD written = 0;
    WriteFile(channel, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* fault)
{
    Send(ChildCrashLine(GetCurrentThreadId() == callingThread, DescribeException(*fault->ExceptionRecord)));
    TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Called through the guard, so that an exception in the adapter's DllMain is caught; the error is
// kept here before anything else can change it.
extern "C" HMODULE LoadAdapter()
{
    HMODULE module = LoadLibraryExW(adapterPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    loadError = module ? 0 : GetLastError();
    return module;
}

// An imported function as GetProcAddress takes it: its name, or "#ordinal" as the ordinal.
const char* LookupKey(const std::string& function)
{
    return function[0] == '#' ? MAKEINTRESOURCEA(std::stoul(function.substr(1))) : function.c_str();
}

// Why the loader refused the adapter, as far as its imports tell; the DLLs it needs are looked for
// beside the original, where the loader looks for them too (SetDllDirectory).
void ExplainLoadFailure(const std::wstring& adapter, const std::wstring& original, DWORD error)
{
    std::string message = SystemMessage(error);
    const std::string name = ToUtf8(FileNameOf(adapter));
    for (std::string::size_type at; (at = message.find("%1")) != std::string::npos;)
        message.replace(at, 2, name);
    Send(ChildLine(ChildKind::loadFailed, "the loader refused it (" + message + ")"));
    if (error == ERROR_DLL_INIT_FAILED) {
        Send(ChildLine(ChildKind::loadFailed,
                       "its DllMain returned FALSE when the process attached it (or that "
                       "of a DLL it needs did)"));
        return;
    }
    // The loader caught an exception in the entry callback (Wine does; Windows lets it reach the guard)
    // and failed the load with its code, or with the error an access violation maps to.
    if (error == ERROR_NOACCESS || error >= 0xC0000000ul) {
        const DWORD code = error == ERROR_NOACCESS ? EXCEPTION_ACCESS_VIOLATION : error;
        Send(ChildLine(ChildKind::loadFailed,
                       "its DllMain faulted when the process attached it (or that of a DLL it needs did): " +
                           ExceptionName(code) + " (" + Hex(code) + ")"));
        return;
    }
    if (error != ERROR_MOD_NOT_FOUND && error != ERROR_PROC_NOT_FOUND)
        return;
    for (const Import& import : PeFile(adapter).Imports()) {
        const std::wstring dll = ToUtf16(import.dll);
        const std::wstring beside = FolderOf(original) + dll;
        HMODULE module = GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES
                             ? LoadLibraryExW(beside.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                             : LoadLibraryW(dll.c_str());
        if (!module) {
            Send(ChildLine(ChildKind::loadFailed, "it imports from " + import.dll +
                                                      ", which cannot be loaded (" +
                                                      SystemMessage(GetLastError()) + ")"));
            continue;
        }
        for (const std::string& function : import.functions) {
            if (!GetProcAddress(module, LookupKey(function)))
                Send(ChildLine(ChildKind::loadFailed, "it imports " + function + " from " + import.dll +
                                                          ", which has no such function"));
        }
    }
}

// Windows refuses an adapter whose imported function is missing; Wine loads it with a stub in its place.
void SendMissingImports(const std::wstring& adapter)
{
    for (const Import& import : PeFile(adapter).Imports()) {
        HMODULE imported = GetModuleHandleW(ToUtf16(import.dll).c_str());
        for (const std::string& function : import.functions) {
            if (imported && !GetProcAddress(imported, LookupKey(function)))
                Send(ChildLine(ChildKind::problem,
                               "it imports " + function + " from " + import.dll +
                                   ", which has no such function: Windows refuses to load it "
                                   "(error 127)"));
        }
    }
}

} // namespace

int RunChild(HANDLE channelHandle, unsigned first, bool lookups, const std::wstring& adapter,
             const std::wstring& original)
{
    channel = channelHandle;
    callingThread = GetCurrentThreadId();
    adapterPath = adapter.c_str();
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(OnUnhandledException);
    // The adapter runs from a copy; the DLLs it brings along stay beside the original.
    SetDllDirectoryW(FolderOf(original).c_str());

    Send(ChildStepLine(ChildStepName::load));
    const CallObservation load = CallGuarded(reinterpret_cast<const void*>(&LoadAdapter), {});
    if (load.faulted) {
        Send(ChildLine(ChildKind::loadFailed, "its DllMain faulted when the process attached it: " +
                                                  DescribeException(load.exception)));
        return 2;
    }
    HMODULE module = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(load.eax));
    if (!module) {
        ExplainLoadFailure(adapter, original, loadError);
        return 2;
    }
    // Said by the first child only: the children that go on after a call that ended one load the same file.
    if (first == 0)
        SendMissingImports(adapter);
    Send(ChildLine(ChildKind::loaded, Hex(Word(module))));

    for (unsigned i = first; i < knownExports.size(); ++i) {
        const KnownExport& known = knownExports[i];
        Send(ChildStepLine(ChildStepName::call, i));
        FARPROC function = lookups ? GetProcAddress(module, known.exportedName) : nullptr;
        if (!function) {
            Send(ChildUnresolvedLine(i, lookups ? SystemMessage(GetLastError()) : "not looked up"));
            continue;
        }
        const CallOutcome outcome = CallExport(known, function);
        Send(ChildCallLine(i, outcome.asExpected, outcome.answer));
        if (!outcome.asExpected)
            Send(ChildLine(ChildKind::problem, outcome.problem));
    }

    // A thread the adapter left behind gets a moment to show what it does.
    Send(ChildStepLine(ChildStepName::after));
    Sleep(500);
    Send(ChildStepLine(ChildStepName::unload));
    FreeLibrary(module);
    // The ordinary end of a host: the C runtime's exit handlers, then every DLL still loaded detached.
    Send(ChildStepLine(ChildStepName::exit));
    return exitAsExpected;
}
