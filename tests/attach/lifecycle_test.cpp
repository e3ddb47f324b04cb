// The library's whole life in real host processes: each case copies the host program and a build of
// the DLL into a folder of its own, runs the host there and looks at what it left behind.
#include <gtest/gtest.h>

#include "CodePage.h"
#include "HostFolder.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using hostfolder::FromBuild;
using hostfolder::HostFolder;
using hostfolder::LongPath;
using hostfolder::RunResult;

const std::wstring hostProgram = FromBuild(VORN_TEST_HOST);
const std::wstring productDll = FromBuild(VORN_TEST_DLL);
const std::wstring lineDll = FromBuild(VORN_TEST_LINE_DLL);                // writes one line at attach
const std::wstring failedQueryDll = FromBuild(VORN_TEST_FAILED_QUERY_DLL); // the same, its path query fails

std::size_t CountLines(const std::string& log, const char* text)
{
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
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
    const LineRun runs[] = {
        {L"basic-line", 1}, {L"session - exit", 1}, {L"threads 16 500", 1}, {L"cycles 1000", 1000}};
    for (const LineRun& expected : runs) {
        HostFolder folder(hostProgram);
        folder.Install(lineDll);
        const RunResult run = folder.Run(expected.mode);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_EQ(CountLines(folder.Log(), "attach-test line\r\ndestroyed\r\n"), expected.lines)
            << "mode " << expected.mode;
        EXPECT_EQ(CountLines(folder.Log(), "\r\n"), 2 * expected.lines) << "mode " << expected.mode;
    }
}

TEST(Lifecycle, RepeatedLoadsLeakNothing)
{
    HostFolder folder(hostProgram);
    folder.Install(productDll);
    const RunResult run = folder.Run(L"cycles 1000");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    int cycles = 0;
    long long committed = 0, heap = 0, tls = 0, handle = 0;
    ASSERT_EQ(std::sscanf(run.output.c_str(), "over %d cycles: committed %lld heap %lld tls %lld handle %lld",
                          &cycles, &committed, &heap, &tls, &handle),
              5)
        << run.output;
    // A leak per load shows as a multiple of the cycles; a page or two of allocator slack does not.
    EXPECT_LT(committed, 64 * 1024) << run.output;
    EXPECT_LT(heap, cycles) << run.output; // even a few bytes per load add up to more
    EXPECT_EQ(tls, 0) << run.output;
    EXPECT_EQ(handle, 0) << run.output;
}

// The lines "logger: <path>" by which the line-writing builds announce each logger they register.
std::vector<std::string> RegisteredLoggers(const std::string& output)
{
    std::vector<std::string> paths;
    for (std::size_t at = output.find("logger: "); at != std::string::npos;
         at = output.find("logger: ", at + 1)) {
        const std::size_t end = output.find('\n', at);
        paths.push_back(output.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8));
    }
    return paths;
}

// A path of Latin-1 characters in code page 1252, where each of them is the byte of its own value.
std::string InCodePage1252(const std::wstring& latin1)
{
    std::string bytes;
    for (wchar_t c : latin1)
        bytes += c < 0x100 ? static_cast<char>(c) : '\0';
    return bytes;
}

std::wstring Join(const std::vector<std::wstring>& files)
{
    std::wstring text;
    for (const std::wstring& file : files)
        text += L"\n  " + file;
    return text;
}

struct HostPath {
    const char* name;
    std::size_t length;    // of the host executable's path; 0 for a short one
    const wchar_t* folder; // its folder's name, or the character of the folder names of a long one
    const wchar_t* hostName;
    bool logger; // whether the set-up registers a logger, for exactly "<host>-VORN.log"
    const wchar_t* lineMode = L"basic-line";
};

TEST(Lifecycle, HostPathsOfEveryLengthAndCharacterLoadAndUnload)
{
    // Only a host path that converts exactly and fits gets a logger, for exactly its own log file;
    // no run leaves any other file under the test root, so no approximated path reached the logger.
    ASSERT_TRUE(RunsUnderCodePage1252());
    const HostPath cases[] = {
        {"246 characters: log path of 255 bytes", 246, L"d", L"host.exe", true},
        {"247 characters: log path too long for the logger", 247, L"d", L"host.exe", false},
        {"251 characters: the longest wide log path", 251, L"d", L"host.exe", false},
        {"a letter the code page has", 0, L"caf\xe9", L"host.exe", true},
        {"letters the code page lacks, which it replaces with '?'", 0, L"\x4e2d\x6587", L"host.exe", false},
        {"full-width reverse solidi, which best fit to real ones leading upwards", 0, L"wf",
         L"x\xff3c..\xff3c..\xff3c"
         L"escaped.exe",
         false},
        {"full-width letters, which best fit to another file's name", 0, L"wf",
         L"\xff48\xff4f\xff53\xff54.exe", false},
        {"a letter the code page has, but which the file functions read as another (OEM names)", 0, L"wf",
         L"h\xe9.exe", false, L"basic-line-oem"},
    };
    for (const HostPath& path : cases) {
        SCOPED_TRACE(path.name);
        HostFolder folder(hostProgram, path.length, path.folder, path.hostName);
        if (path.length) {
            ASSERT_EQ(folder.Host().size(), path.length);
        }
        // The product writes no line: its logger, if any, leaves no file. (This is the one check of
        // that promise in a real process, on every kind of host path.)
        folder.Install(productDll);
        RunResult run = folder.Run(L"basic");
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_EQ(folder.Files(), folder.InstalledFilesAnd()) << Join(folder.Files());

        // The line-writing build names the logger it registers and creates its file.
        folder.Install(lineDll);
        run = folder.Run(path.lineMode);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        const std::vector<std::string> loggers = RegisteredLoggers(run.output);
        if (path.logger) {
            EXPECT_EQ(loggers, std::vector<std::string>{InCodePage1252(folder.LogPath())}) << run.output;
            EXPECT_EQ(CountLines(folder.Log(), "attach-test line\r\ndestroyed\r\n"), 1u);
        } else {
            EXPECT_EQ(loggers, std::vector<std::string>{}) << run.output;
        }
        const std::vector<std::wstring> logFile =
            path.logger ? std::vector<std::wstring>{folder.LogPath()} : std::vector<std::wstring>{};
        EXPECT_EQ(folder.Files(), folder.InstalledFilesAnd(logFile)) << Join(folder.Files());
    }
}

TEST(Lifecycle, AFailedPathQueryLoadsAndAnswersWithoutALogger)
{
    // A build whose GetModuleFileNameW fails but leaves the host's path in the buffer.
    HostFolder folder(hostProgram);
    folder.Install(failedQueryDll);
    const RunResult run = folder.Run(L"basic-line");
    EXPECT_EQ(run.exitCode, 0u) << run.output; // loaded, every export answered, freed
    EXPECT_EQ(RegisteredLoggers(run.output), std::vector<std::string>{}) << run.output;
    EXPECT_EQ(folder.Files(), folder.InstalledFilesAnd()) << Join(folder.Files());
}

} // namespace
