#include "ChildProcess.h"

#include "Console.h"

#include <cstdint>

HostCopy::HostCopy()
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH)
        return;
    const std::wstring self = ModulePath(nullptr);
    const std::wstring name = FileNameOf(self);
    for (unsigned attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
        std::wstring candidate = std::wstring(temp) + L"vorn-probe-" +
                                 std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
        if (CreateDirectoryW(candidate.c_str(), nullptr))
            folder = candidate;
    }
    if (folder.empty())
        return;
    path = folder + L"\\" + name;
    if (!CopyFileW(self.c_str(), path.c_str(), TRUE))
        path.clear();
}

std::vector<std::wstring> HostCopy::Finish()
{
    std::vector<std::wstring> left;
    if (folder.empty())
        return left;
    for (int attempt = 0; attempt < 50 && !path.empty() && !DeleteFileW(path.c_str()); ++attempt)
        Sleep(20);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                left.push_back(folder + L"\\" + name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    if (left.empty())
        RemoveDirectoryW(folder.c_str());
    return left;
}

ChildProcess::ChildProcess(const std::wstring& copy, unsigned first, bool lookups,
                           const std::wstring& adapter)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0))
        return;
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    // The adapter's own output goes nowhere: the report is the parent's alone.
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    std::wstring command = L"\"" + copy + L"\" --child " +
                           std::to_wstring(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(write))) +
                           L" " + std::to_wstring(first) + L" " + (lookups ? L"1" : L"0") + L" \"" + adapter +
                           L"\"";
    PROCESS_INFORMATION started{};
    if (CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &started)) {
        process = started.hProcess;
        CloseHandle(started.hThread);
    } else {
        startError = GetLastError();
    }
    CloseHandle(write);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
}

ChildProcess::~ChildProcess()
{
    if (process) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    if (read)
        CloseHandle(read);
}

bool ChildProcess::NextLine(std::string& line, DWORD since, DWORD limit)
{
    for (;;) {
        const std::string::size_type end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        DWORD available = 0;
        const bool open = PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr) != 0;
        if (available > 0) {
            char buffer[4096];
            DWORD got = 0;
            if (ReadFile(read, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr))
                pending.append(buffer, got);
            continue;
        }
        if (!open || WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            // Ended: what it wrote last is still in the pipe when the peek above came too early.
            WaitForSingleObject(process, 5000);
            if (PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr) && available > 0)
                continue;
            if (!pending.empty()) {
                line.swap(pending);
                pending.clear();
                return true;
            }
            GetExitCodeProcess(process, &exitCode);
            return false;
        }
        if (GetTickCount() - since > limit) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 5000);
            timedOut = true;
            return false;
        }
        Sleep(2);
    }
}
