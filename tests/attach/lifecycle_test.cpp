// The library's whole life in real host processes: each case copies the host program and a build of
// the DLL into a folder of its own, runs the host there and looks at what it left behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Build outputs, as Unix paths; Wine shows the Unix root as drive Z:.
std::wstring FromBuild(const char* unixPath)
{
    std::wstring path = L"Z:";
    for (const char* c = unixPath; *c; ++c)
        path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return path;
}

const std::wstring hostProgram = FromBuild(VORN_TEST_HOST);
const std::wstring productDll = FromBuild(VORN_TEST_DLL);
const std::wstring lineDll = FromBuild(VORN_TEST_LINE_DLL);  // writes one line at attach

std::wstring LongPath(const std::wstring& path) { return L"\\\\?\\" + path; }

struct RunResult {
    DWORD exitCode;
    std::string output;
};

class HostFolder {
public:
    // A fresh folder whose host executable path is exactly executableLength characters long (0: any
    // length, in a subfolder of four filler characters), with folder names made of filler.
    explicit HostFolder(std::size_t executableLength = 0, wchar_t filler = L'd')
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        static int serial = 0;
        folder = std::wstring(temp) + L"vorn-host-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++serial);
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
                const std::size_t part = missing - 1 <= 200 ? missing - 1 : std::min<std::size_t>(200, missing - 3);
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
        ASSERT_TRUE(CopyFileW(LongPath(hostProgram).c_str(), LongPath(host).c_str(), FALSE)) << GetLastError();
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

    std::wstring LogPath() const { return host + L"-VORN.log"; }
    bool LogExists() const { return GetFileAttributesW(LongPath(LogPath()).c_str()) != INVALID_FILE_ATTRIBUTES; }
    std::string Log() const { return ReadFile(LogPath()); }
    const std::wstring& Host() const { return host; }

private:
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

    std::wstring root;
    std::wstring folder;
    std::wstring host;
};

std::size_t CountLines(const std::string& log, const char* text)
{
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

TEST(Lifecycle, LoadCallFreeSucceedsAndCreatesNoLogFile)
{
    HostFolder folder;
    folder.Install(productDll);
    const RunResult run = folder.Run(L"basic");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_FALSE(folder.LogExists());
}

struct LineRun {
    const wchar_t* mode;
    std::size_t lines;
};

TEST(Lifecycle, EachLoadsLoggerIsDestroyedAtItsUnloadAndAtExitWithoutFreeLibrary)
{
    // The test build writes one line at attach, and its logger marks its own destruction right after
    // closing the stream, so each line followed by a marker is one logger created and destroyed in the
    // library's life; at exit too, where the C runtime would write out a line by itself but not the
    // marker. Thread notifications from the host's threads add none.
    const LineRun runs[] = {{L"basic-line", 1}, {L"exit-without-free", 1}, {L"threads", 1}, {L"cycles 1000", 1000}};
    for (const LineRun& expected : runs) {
        HostFolder folder;
        folder.Install(lineDll);
        const RunResult run = folder.Run(expected.mode);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_EQ(CountLines(folder.Log(), "attach-test line\r\ndestroyed\r\n"), expected.lines) << "mode " << expected.mode;
        EXPECT_EQ(CountLines(folder.Log(), "\r\n"), 2 * expected.lines) << "mode " << expected.mode;
    }
}

TEST(Lifecycle, RepeatedLoadsLeakNothing)
{
    HostFolder folder;
    folder.Install(productDll);
    const RunResult run = folder.Run(L"cycles 1000");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    int cycles = 0;
    long long committed = 0, heap = 0, tls = 0, handle = 0;
    ASSERT_EQ(std::sscanf(run.output.c_str(), "over %d cycles: committed %lld heap %lld tls %lld handle %lld", &cycles,
                          &committed, &heap, &tls, &handle),
              5)
        << run.output;
    // A leak per load shows as a multiple of the cycles; a page or two of allocator slack does not.
    EXPECT_LT(committed, 64 * 1024) << run.output;
    EXPECT_LT(heap, cycles) << run.output;  // even a few bytes per load add up to more
    EXPECT_EQ(tls, 0) << run.output;
    EXPECT_EQ(handle, 0) << run.output;
}

struct HostPath {
    const char* name;
    std::size_t length;  // of the host executable's path; 0 for a short one
    wchar_t filler;      // the characters of the folder names
    bool logFileExpected;
};

TEST(Lifecycle, HostPathsOfEveryLengthAndCharacterLoadAndUnload)
{
    const HostPath cases[] = {
        {"246 characters: log path of 255 bytes", 246, L'd', true},
        {"247 characters: log path too long for the logger", 247, L'd', false},
        {"251 characters: the longest wide log path", 251, L'd', false},
        {"characters outside the ANSI code page", 0, L'\x4e2d', false},
    };
    for (const HostPath& path : cases) {
        SCOPED_TRACE(path.name);
        HostFolder folder(path.length, path.filler);
        if (path.length) {
            ASSERT_EQ(folder.Host().size(), path.length);
        }
        for (const std::wstring& dll : {productDll, lineDll}) {
            folder.Install(dll);
            const RunResult run = folder.Run(dll == productDll ? L"basic" : L"basic-line");
            EXPECT_EQ(run.exitCode, 0u) << run.output;
        }
        EXPECT_EQ(folder.LogExists(), path.logFileExpected);
    }
}

}  // namespace
