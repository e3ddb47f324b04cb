#pragma once
// A folder of its own for one run of a host program: the host and a build of VORN.dll are copied in,
// the host is run there with its output captured, and what it left behind can be read. The folder
// is removed unless a test failed.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>

namespace hostfolder {

// Build outputs, as Unix paths; Wine shows the Unix root as drive Z:.
inline std::wstring FromBuild(const char* unixPath)
{
    std::wstring path = L"Z:";
    for (const char* c = unixPath; *c; ++c)
        path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return path;
}

inline std::wstring LongPath(const std::wstring& path) { return L"\\\\?\\" + path; }

struct RunResult {
    DWORD exitCode;
    std::string output;
};

class HostFolder {
public:
    // A fresh folder whose host executable path is exactly executableLength characters long (0: any
    // length, in a subfolder of four filler characters), with folder names made of filler.
    explicit HostFolder(const std::wstring& program, std::size_t executableLength = 0, wchar_t filler = L'd')
        : hostProgram(program)
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        static int serial = 0; // one folder per case, in one test program
        folder = std::wstring(temp) + L"vorn-trace-host-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++serial);
        // Process ids come back in later runs, and the folder of a failed case is kept: start empty.
        RemoveTree(folder);
        CreateDirectoryW(LongPath(folder).c_str(), nullptr);
        root = folder;
        if (!executableLength) {
            folder += L"\\" + std::wstring(4, filler);
            CreateDirectoryW(LongPath(folder).c_str(), nullptr);
        } else {
            // Pad with nested folders of at most 200 characters until "<folder>\host.exe" has the length.
            std::size_t missing = executableLength - (folder.size() + std::wcslen(L"\\host.exe"));
            while (missing > 0) {
                // The last piece takes what is missing; a longer run leaves at least two for it.
                const std::size_t part =
                    missing - 1 <= 200 ? missing - 1 : std::min<std::size_t>(200, missing - 3);
                folder += L"\\" + std::wstring(part, filler);
                CreateDirectoryW(LongPath(folder).c_str(), nullptr);
                missing -= part + 1;
            }
        }
        host = folder + L"\\host.exe";
    }

    ~HostFolder()
    {
        // The folders stay only if a case failed, for a look at what the host left.
        if (!::testing::Test::HasFailure())
            RemoveTree(root);
    }

    void Install(const std::wstring& dll)
    {
        ASSERT_TRUE(CopyFileW(LongPath(hostProgram).c_str(), LongPath(host).c_str(), FALSE))
            << GetLastError();
        ASSERT_TRUE(CopyFileW(LongPath(dll).c_str(), LongPath(folder + L"\\VORN.dll").c_str(), FALSE))
            << GetLastError();
    }

    RunResult Run(const std::wstring& arguments)
    {
        std::wstring command = L"\"" + host + L"\" VORN.dll " + arguments;
        std::wstring outputFile = folder + L"\\output.txt";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE output = CreateFileW(LongPath(outputFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = output;
        PROCESS_INFORMATION process{};
        RunResult result{~0u, {}};
        const BOOL started = CreateProcessW(host.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &startup, &process);
        CloseHandle(output);
        if (!started) {
            ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
            return result;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        result.output = ReadFile(outputFile);
        return result;
    }

    std::wstring Folder() const { return folder; }
    std::wstring LogPath() const { return host + L"-VORN.log"; }
    bool LogExists() const
    {
        return GetFileAttributesW(LongPath(LogPath()).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    std::string Log() const { return ReadFile(LogPath()); }
    const std::wstring& Host() const { return host; }

    static std::string ReadFile(const std::wstring& path)
    {
        HANDLE file = CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return {};
        std::string content;
        char buffer[65536];
        DWORD read = 0;
        while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
            content.append(buffer, read);
        CloseHandle(file);
        return content;
    }

private:
    static void RemoveTree(const std::wstring& path)
    {
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW(LongPath(path + L"\\*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(path + L"\\" + name);
                else
                    DeleteFileW(LongPath(path + L"\\" + name).c_str());
            } while (FindNextFileW(search, &entry));
            FindClose(search);
        }
        RemoveDirectoryW(LongPath(path).c_str());
    }

    std::wstring hostProgram;
    std::wstring root;
    std::wstring folder;
    std::wstring host;
};

} // namespace hostfolder
