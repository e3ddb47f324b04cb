#pragma once
// For test hosts: the log file VORN.dll names after the running executable, and what it holds.
#include <windows.h>

#include <string>

inline std::wstring LogPathOfThisHost()
{
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    return std::wstring(path, length) + L"-VORN.log";
}

// The whole of a file as it is on disk now; empty when there is none.
inline std::string ReadFileOf(const std::wstring& path)
{
    std::string content;
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return content;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        content.append(buffer, read);
    CloseHandle(file);
    return content;
}

// The whole log as it is on disk now (lines still in a stream's buffer are not there); empty when
// there is no log file.
inline std::string ReadOwnLog() { return ReadFileOf(LogPathOfThisHost()); }
