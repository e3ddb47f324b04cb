#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A folder of its own under %TEMP% holding a copy of the probe, the host the child runs as: whatever
// the adapter writes beside its host lands there, and the probe's own folder stays as it is. path is
// empty when the copy could not be made.
class HostCopy {
public:
    HostCopy();
    // Removes the copy; returns the files the adapter left beside it, and removes the folder when
    // there are none.
    std::vector<std::wstring> Finish();

    std::wstring folder;
    std::wstring path;
};

// A child process running the host copy in child mode (ChildMode.h) on the adapter, calls from index
// `first` on, and what it has said so far. The child's standard handles lead nowhere: what the
// adapter prints cannot pass for a finding. Ended by force when destroyed early.
class ChildProcess {
public:
    ChildProcess(const std::wstring& copy, unsigned first, bool lookups, const std::wstring& adapter);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return process != nullptr; }
    DWORD StartError() const { return startError; }

    // The next line the child wrote; false when it has ended (exitCode set) or when `limit`
    // milliseconds passed since `since` (timedOut set, the child ended by force).
    bool NextLine(std::string& line, DWORD since, DWORD limit);

    DWORD exitCode = 0;
    bool timedOut = false;

private:
    HANDLE read = nullptr;
    HANDLE process = nullptr;
    DWORD startError = 0;
    std::string pending;
};
