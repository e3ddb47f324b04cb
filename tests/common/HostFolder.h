#pragma once
// A folder of its own for one run of a host program: the host and a build of VORN.dll are copied in,
// the host is run there with its output captured, and what it left behind can be read. The folder
// is removed unless a test failed.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "DebugOutput.h"
#include "OwnLog.h"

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
    bool finished = true;                 // false: still running at the time limit, then ended
    std::vector<std::string> debugOutput; // what it said with OutputDebugString, when watched
};

class HostFolder {
public:
    // A fresh test root holding a copy of program as the host executable hostName. With
    // executableLength 0 it lies in the subfolder folderName; otherwise in nested folders named with
    // folderName's first character, so that its path is exactly executableLength characters long.
    explicit HostFolder(const std::wstring& program, std::size_t executableLength = 0,
                        const std::wstring& folderName = L"dddd", const std::wstring& hostName = L"host.exe")
        : hostProgram(program)
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        static int serial = 0; // one folder per case, in one test program
        folder = std::wstring(temp) + L"vorn-host-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++serial);
        // Process ids come back in later runs, and the folder of a failed case is kept: start empty.
        RemoveTree(folder);
        CreateDirectoryW(LongPath(folder).c_str(), nullptr);
        root = folder;
        if (!executableLength) {
            folder += L"\\" + folderName;
            CreateDirectoryW(LongPath(folder).c_str(), nullptr);
        } else {
            // Pad with nested folders of at most 200 characters until "<folder>\<host>" has the length.
            std::size_t missing = executableLength - (folder.size() + 1 + hostName.size());
            while (missing > 0) {
                // The last piece takes what is missing; a longer run leaves at least two for it.
                const std::size_t part =
                    missing - 1 <= 200 ? missing - 1 : std::min<std::size_t>(200, missing - 3);
                folder += L"\\" + std::wstring(part, folderName[0]);
                CreateDirectoryW(LongPath(folder).c_str(), nullptr);
                missing -= part + 1;
            }
        }
        host = folder + L"\\" + hostName;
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

    // Copies a file into the host's folder under name.
    void Add(const std::wstring& file, const std::wstring& name)
    {
        ASSERT_TRUE(CopyFileW(LongPath(file).c_str(), LongPath(folder + L"\\" + name).c_str(), FALSE))
            << GetLastError();
    }

    // Runs the host in its folder with "VORN.dll <arguments>". A host still running after
    // timeoutMilliseconds is ended and marked unfinished. With watchDebugOutput, what the host says
    // with OutputDebugString is collected, without debugging it.
    RunResult Run(const std::wstring& arguments, DWORD timeoutMilliseconds = INFINITE,
                  bool watchDebugOutput = false)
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
        RunResult result{~0u, {}, true, {}};
        std::unique_ptr<debugoutput::DebugOutputWatch> watch;
        if (watchDebugOutput)
            watch.reset(new debugoutput::DebugOutputWatch);
        // In its own folder, so that even a relative path would leave its file under the root.
        const BOOL started = CreateProcessW(host.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                            folder.c_str(), &startup, &process);
        CloseHandle(output);
        if (!started) {
            ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
            return result;
        }
        if (WaitForSingleObject(process.hProcess, timeoutMilliseconds) != WAIT_OBJECT_0) {
            result.finished = false;
            TerminateProcess(process.hProcess, 255);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        if (watch)
            result.debugOutput = watch->TextsOf(process.dwProcessId);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        result.output = ReadFileOf(LongPath(outputFile));
        return result;
    }

    // Writes a file of the given bytes into the host's folder; its full path.
    std::wstring Write(const std::wstring& name, const std::string& content) const
    {
        const std::wstring path = folder + L"\\" + name;
        HANDLE file =
            CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_TRUE(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
        CloseHandle(file);
        return path;
    }

    std::wstring LogPath() const { return host + L"-VORN.log"; }
    const std::wstring& Root() const { return root; }
    const std::wstring& Folder() const { return folder; }

    // Every file under the test root, by its full path, sorted.
    std::vector<std::wstring> Files() const
    {
        std::vector<std::wstring> files;
        ListFiles(root, files);
        std::sort(files.begin(), files.end());
        return files;
    }

    // What installing and running the host leaves under the root, plus the given files; sorted.
    std::vector<std::wstring> InstalledFilesAnd(std::vector<std::wstring> files = {}) const
    {
        files.insert(files.end(), {folder + L"\\VORN.dll", host, folder + L"\\output.txt"});
        std::sort(files.begin(), files.end());
        return files;
    }
    bool LogExists() const
    {
        return GetFileAttributesW(LongPath(LogPath()).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    std::string Log() const { return ReadFileOf(LongPath(LogPath())); }
    const std::wstring& Host() const { return host; }

private:
    static void ListFiles(const std::wstring& path, std::vector<std::wstring>& files)
    {
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW(LongPath(path + L"\\*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE)
            return;
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                ListFiles(path + L"\\" + name, files);
            else
                files.push_back(path + L"\\" + name);
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }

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
