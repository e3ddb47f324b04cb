#include "ChildProcess.h"

#include "Console.h"
#include "log_path.h"

#include <cstdint>
#include <iterator>

namespace {

using log_path::rulesSuffix;
const wchar_t folderPrefix[] = L"vorn-probe-";

// Removes a folder and everything in it; a link to a folder is removed, not followed.
void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            const DWORD attributes = found.dwFileAttributes;
            if (attributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(path.c_str());
            else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                RemoveDirectoryW(path.c_str());
            else
                RemoveTree(path);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// Whether the process with this id still runs; a process that cannot be asked is taken as running.
bool Runs(DWORD id)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// Whether a folder left by a probe that no longer runs is done with: it still holds a program (the
// probe's copy, which a run that got to its end removes: the run was killed), or it has not changed for
// a while. A run that just ended and kept files the adapter left may still be read by whoever started
// it, while another run starts on the same machine.
bool DoneWith(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*.exe").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return true;
    }
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &attributes))
        return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    constexpr unsigned long long quiet = 10ull * 10000000ull; // 10 s in 100 ns units
    return ticks(now) >= ticks(attributes.ftLastWriteTime) + quiet;
}

// The folders of earlier runs (vorn-probe-<id>-<n>) whose probe no longer runs and that are done with:
// a killed probe cannot remove its own, and a run that kept files the adapter left removes it no more.
void RemoveStaleFolders(const std::wstring& temp)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((temp + folderPrefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::wstring> stale;
    do {
        const std::wstring name = found.cFileName;
        const std::wstring::size_type idStart = std::size(folderPrefix) - 1;
        const std::wstring::size_type idEnd = name.find(L'-', idStart);
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || idEnd == std::wstring::npos ||
            idEnd == idStart || idEnd - idStart > 10 || idEnd + 1 == name.size() ||
            name.find_first_not_of(L"0123456789", idStart) != idEnd ||
            name.find_first_not_of(L"0123456789", idEnd + 1) != std::wstring::npos)
            continue;
        unsigned long long id = 0; // at most 10 digits: no overflow
        for (std::wstring::size_type at = idStart; at < idEnd; ++at)
            id = id * 10 + static_cast<unsigned>(name[at] - L'0');
        if (id <= 0xFFFFFFFFull && id != GetCurrentProcessId() && !Runs(static_cast<DWORD>(id)) &&
            DoneWith(temp + name))
            stale.push_back(temp + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& folder : stale)
        RemoveTree(folder);
}

} // namespace

HostCopy::HostCopy(const std::wstring& adapterPath)
    : probeSource(ModulePath(nullptr)), adapterSource(adapterPath)
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH)
        return;
    RemoveStaleFolders(temp);
    for (unsigned attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
        std::wstring candidate = std::wstring(temp) + folderPrefix + std::to_wstring(GetCurrentProcessId()) +
                                 L"-" + std::to_wstring(attempt);
        if (CreateDirectoryW(candidate.c_str(), nullptr))
            folder = candidate;
    }
    if (folder.empty())
        return;
    path = folder + L"\\" + FileNameOf(probeSource);
    adapter = folder + L"\\" + FileNameOf(adapterSource);
    if (!CopyFileW(probeSource.c_str(), path.c_str(), TRUE) ||
        !CopyFileW(adapterSource.c_str(), adapter.c_str(), TRUE))
        path.clear();
    const std::wstring rulesSource = probeSource + rulesSuffix;
    if (!path.empty() && GetFileAttributesW(rulesSource.c_str()) != INVALID_FILE_ATTRIBUTES) {
        rules = path + rulesSuffix;
        if (!CopyFileW(rulesSource.c_str(), rules.c_str(), TRUE))
            path.clear();
    }
}

bool HostCopy::Restore()
{
    for (const auto& [source, copy] :
         {std::make_pair(probeSource, path), std::make_pair(adapterSource, adapter)}) {
        if (GetFileAttributesW(copy.c_str()) == INVALID_FILE_ATTRIBUTES &&
            !CopyFileW(source.c_str(), copy.c_str(), TRUE))
            return false;
    }
    return true;
}

std::vector<std::wstring> HostCopy::Finish()
{
    std::vector<std::wstring> left;
    if (folder.empty())
        return left;
    // The children have ended, but the system may release their files a moment later.
    for (const std::wstring& copy : {path, adapter, rules}) {
        for (int attempt = 0; attempt < 250 && !copy.empty() && !DeleteFileW(copy.c_str()) &&
                              GetLastError() != ERROR_FILE_NOT_FOUND;
             ++attempt)
            Sleep(20);
    }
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
    // A child's working folder, which the system lets go of when it is done with the child.
    for (int attempt = 0; attempt < 250 && left.empty() && !removed; ++attempt) {
        removed = RemoveDirectoryW(folder.c_str()) != 0;
        if (!removed)
            Sleep(20);
    }
    return left;
}

ChildProcess::ChildProcess(const HostCopy& host, unsigned first, bool lookups, const std::wstring& original)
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
    std::wstring command = L"\"" + host.path + L"\" --child " +
                           std::to_wstring(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(write))) +
                           L" " + std::to_wstring(first) + L" " + (lookups ? L"1" : L"0") + L" \"" +
                           host.adapter + L"\" \"" + original + L"\"";
    // In the job before it runs a single instruction, so that nothing it starts escapes it either.
    job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    PROCESS_INFORMATION started{};
    if (CreateProcessW(host.path.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, host.folder.c_str(), &startup,
                       &started)) {
        process = started.hProcess;
        // Where the probe itself runs in a job that allows no other (before Windows 8), the child runs
        // without one: it is still ended when this object is destroyed.
        if (job)
            AssignProcessToJobObject(job, process);
        ResumeThread(started.hThread);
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
    // Ends what the child started and left running.
    if (job)
        CloseHandle(job);
    if (read)
        CloseHandle(read);
}

bool ChildProcess::TakeLine(std::string& line)
{
    const std::string::size_type end = pending.find('\n');
    if (end == std::string::npos)
        return false;
    line = pending.substr(0, end);
    pending.erase(0, end + 1);
    lineStart = pending.size();
    return true;
}

void ChildProcess::Append(const char* data, DWORD size)
{
    for (DWORD i = 0; i < size; ++i) {
        const char c = data[i];
        if (dropping) {
            dropping = c != '\n';
            continue;
        }
        pending += c;
        if (c == '\n') {
            lineStart = pending.size();
        } else if (pending.size() - lineStart >= maxLine) {
            pending += '\n';
            lineStart = pending.size();
            dropping = true;
        }
    }
}

// One read of what the pipe holds, at most a buffer's worth; the bytes read, 0 when it holds nothing.
DWORD ChildProcess::ReadAvailable()
{
    DWORD available = 0;
    if (!PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr) || available == 0)
        return 0;
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(read, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr))
        return 0;
    Append(buffer, got);
    return got;
}

bool ChildProcess::NextLine(std::string& line, const Timer& step, const Timer& run, bool awaitEnd)
{
    for (;;) {
        if (TakeLine(line))
            return true;
        if (!timedOut && (step.Expired() || run.Expired())) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 5000);
            timedOut = true;
        }
        // Asked before the pipe is read: whatever the child wrote before it ended is then in the pipe.
        const bool ended = timedOut || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        if (!ended) {
            if (!awaitEnd && ReadAvailable() > 0)
                continue;
            WaitForSingleObject(process, awaitEnd ? 50 : 5);
            continue;
        }
        // What it wrote last, read after its end; bounded, since what it started may hold the pipe still.
        DWORD got = 0;
        while (drained < maxDrained && pending.find('\n') == std::string::npos && (got = ReadAvailable()) > 0)
            drained += got;
        if (TakeLine(line))
            return true;
        if (!pending.empty()) {
            line.swap(pending);
            pending.clear();
            lineStart = 0;
            return true;
        }
        if (!timedOut)
            GetExitCodeProcess(process, &exitCode);
        return false;
    }
}
