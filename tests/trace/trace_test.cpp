// The trace build of VORN.dll in real host processes: each case copies the test host and a build of
// the DLL into a folder of its own, runs the host there and reads the log file it left.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HostFolder.h"

namespace {

using hostfolder::FromBuild;
using hostfolder::HostFolder;
using hostfolder::RunResult;

const std::wstring hostProgram = FromBuild(VORN_TEST_TRACE_HOST);
const std::wstring productDll = FromBuild(VORN_TEST_DLL);
const std::wstring traceDll = FromBuild(VORN_TEST_TRACE_DLL);

struct Line {
    unsigned long thread;
    std::string tag;
    std::string text;
};

std::vector<std::string> RawLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(log.substr(start, end - start));
    return lines;
}

// The library's line layout at level INFO: timestamp, level, thread of at least four digits, the
// tag right-aligned in at least 20 characters, the text.
const std::regex
    linePattern(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})-INFO -(\d{4,})-( *)([^ -][^-]*)-(.*))");

// Every line of a log; a line that does not have the layout, or an unfinished last line, fails the case.
std::vector<Line> ParseLog(const std::string& log)
{
    std::vector<Line> lines;
    EXPECT_TRUE(log.empty() || (log.size() >= 2 && log.compare(log.size() - 2, 2, "\r\n") == 0))
        << "unfinished last line";
    for (const std::string& text : RawLines(log)) {
        std::smatch match;
        if (!std::regex_match(text, match, linePattern) || match[3].length() + match[4].length() < 20) {
            ADD_FAILURE() << "not a whole line: " << text;
            continue;
        }
        lines.push_back({std::stoul(match[2]), match[4], match[5]});
    }
    return lines;
}

// Values the host printed, by key: "main 32", "code 0x1000 0x9abc", "visible <line>".
std::vector<std::string> Printed(const std::string& output, const std::string& key)
{
    std::vector<std::string> values;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, key.size() + 1, key + " ") == 0)
            values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

// The offset in "called from host.exe+0x1a2b"; -1 for any other text.
long CallSite(const std::string& text)
{
    const std::string prefix = "called from host.exe+0x";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return -1;
    return std::strtol(text.c_str() + prefix.size(), nullptr, 16);
}

const char attachText[] = "process attach: VORN.dll 1.0.0.1, trace build";

TEST(TraceBuild, ScriptedSessionGivesOneLinePerCallInOrderFromTheCallSitesWhileLoaded)
{
    HostFolder folder(hostProgram);
    folder.Install(traceDll);
    const RunResult run = folder.Run(L"script");
    ASSERT_EQ(run.exitCode, 0u) << run.output;

    const unsigned long mainThread = std::stoul(Printed(run.output, "main").at(0));
    const unsigned long worker = std::stoul(Printed(run.output, "worker").at(0));
    unsigned long codeStart = 0, codeEnd = 0;
    ASSERT_EQ(std::sscanf(Printed(run.output, "code").at(0).c_str(), "%lx %lx", &codeStart, &codeEnd), 2)
        << run.output;

    // The host calls Init, QueryRadio and the eight plain exports at the end through one helper, so
    // their lines share one call site; every other call has a site of its own.
    struct Expected {
        const char* tag;
        unsigned long thread;
        int site; // equal numbers: the same call site
    };
    const Expected expected[] = {
        {"BT_Init", mainThread, 0},           {"BT_QueryRadio", mainThread, 0},
        {"BT_QueryRadio", mainThread, 0},     {"BT_ListDevices", mainThread, 1},
        {"BT_ListServices", mainThread, 2},   {"BT_SPP_RecvData", mainThread, 3},
        {"BT_SPP_SendData", worker, 4},       {"BT_DUN_Dialup", mainThread, 0},
        {"BT_DUN_Hangup", mainThread, 0},     {"BT_ListDevicesAsync", mainThread, 0},
        {"BT_OPP_SendFile", mainThread, 0},   {"BT_QueryDevice", mainThread, 0},
        {"BT_QueryService", mainThread, 0},   {"BT_SPP_Connect", mainThread, 0},
        {"BT_SPP_Disconnect", mainThread, 0}, {"BT_Exit", mainThread, 5},
    };
    constexpr std::size_t calls = sizeof expected / sizeof expected[0];

    const std::string log = folder.Log();
    const std::vector<Line> lines = ParseLog(log);
    ASSERT_EQ(lines.size(), calls + 2) << log;
    EXPECT_EQ(lines.front().tag, "DllMain");
    EXPECT_EQ(lines.front().text, attachText);
    std::map<int, long> sites;
    std::set<long> distinctSites;
    for (std::size_t i = 0; i < calls; ++i) {
        const Line& line = lines[i + 1];
        SCOPED_TRACE(line.tag + "-" + line.text);
        EXPECT_EQ(line.tag, expected[i].tag);
        EXPECT_EQ(line.thread, expected[i].thread);
        const long site = CallSite(line.text);
        EXPECT_GE(site, static_cast<long>(codeStart));
        EXPECT_LT(site, static_cast<long>(codeEnd));
        const auto known = sites.emplace(expected[i].site, site).first;
        EXPECT_EQ(site, known->second) << "another site than the earlier calls made there";
        distinctSites.insert(site);
    }
    EXPECT_EQ(distinctSites.size(), 6u);
    EXPECT_EQ(lines.back().tag, "DllMain");
    EXPECT_EQ(lines.back().thread, mainThread);
    EXPECT_EQ(lines.back().text, "process detach: FreeLibrary, BT_Exit was called");

    // Before FreeLibrary the host read every line up to BT_Exit, whole, from the file.
    const std::vector<std::string> visible = Printed(run.output, "visible");
    ASSERT_EQ(visible.size(), calls + 1) << run.output;
    const std::vector<std::string> written = RawLines(log);
    EXPECT_EQ(visible, std::vector<std::string>(written.begin(), written.begin() + calls + 1));
    EXPECT_TRUE(Printed(run.output, "visible unfinished").empty()) << run.output;
}

TEST(TraceBuild, TheSameSessionWithTheProductAnswersTheSameAndWritesNothing)
{
    HostFolder folder(hostProgram);
    folder.Install(productDll);
    const RunResult run = folder.Run(L"script");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_FALSE(folder.LogExists());
    EXPECT_TRUE(Printed(run.output, "visible").empty()) << run.output;
}

TEST(TraceBuild, ThreadsCallingAtOnceGiveWholeLinesAndExactlyOnePerCall)
{
    constexpr int threads = 8;
    constexpr int callsEach = 2500;
    HostFolder folder(hostProgram);
    folder.Install(traceDll);
    const RunResult run =
        folder.Run(L"threads " + std::to_wstring(threads) + L" " + std::to_wstring(callsEach));
    ASSERT_EQ(run.exitCode, 0u) << run.output;

    std::map<unsigned long, int> callsByThread;
    for (const std::string& id : Printed(run.output, "thread"))
        callsByThread[std::stoul(id)] = 0;
    ASSERT_EQ(callsByThread.size(), static_cast<std::size_t>(threads)) << run.output;

    const std::set<std::string> names = {"BT_Init", "BT_QueryRadio", "BT_SPP_Connect", "BT_SPP_SendData",
                                         "BT_SPP_Disconnect"};
    const std::vector<Line> lines = ParseLog(folder.Log());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * callsEach + 2));
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const Line& line = lines[i];
        ASSERT_TRUE(names.count(line.tag)) << line.tag << "-" << line.text;
        ASSERT_GE(CallSite(line.text), 0) << line.tag << "-" << line.text;
        ASSERT_TRUE(callsByThread.count(line.thread)) << "thread " << line.thread;
        ++callsByThread[line.thread];
    }
    for (const auto& [thread, calls] : callsByThread)
        EXPECT_EQ(calls, callsEach) << "thread " << thread;
    EXPECT_EQ(lines.back().text, "process detach: FreeLibrary, BT_Exit was not called");
}

struct Session {
    const wchar_t* arguments;
    const char* detachText;
};

TEST(TraceBuild, DetachLineSaysHowTheLibraryWasLeftAndWhetherBtExitCameLast)
{
    const Session sessions[] = {
        {L"session I free", "process detach: FreeLibrary, BT_Exit was not called"},
        {L"session IE free", "process detach: FreeLibrary, BT_Exit was called"},
        {L"session IEI free", "process detach: FreeLibrary, BT_Init was called again after the last BT_Exit"},
        {L"session IEIE free", "process detach: FreeLibrary, BT_Exit was called"},
        {L"session I exit", "process detach: process exit, BT_Exit was not called"},
        {L"session IE exit", "process detach: process exit, BT_Exit was called"},
    };
    for (const Session& session : sessions) {
        SCOPED_TRACE(std::string(session.arguments, session.arguments + std::wcslen(session.arguments)));
        HostFolder folder(hostProgram);
        folder.Install(traceDll);
        const RunResult run = folder.Run(session.arguments);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        const std::vector<Line> lines = ParseLog(folder.Log());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().text, attachText);
        EXPECT_EQ(lines.back().tag, "DllMain");
        EXPECT_EQ(lines.back().text, session.detachText);
    }
}

struct Unloggable {
    const char* name;
    std::size_t length;  // of the host executable's path; 0 for a short one
    wchar_t filler;      // the characters of the folder names
    const wchar_t* host; // the host executable's name
    bool folderAsLog;    // a folder stands where the log file would be
};

TEST(TraceBuild, WithoutALogFileTheTraceBuildAnswersLikeTheProductAndCreatesNothing)
{
    const Unloggable cases[] = {
        {"a folder in place of the log file", 0, L'd', L"host.exe", true},
        {"host path of 247 characters: log path too long", 247, L'd', L"host.exe", false},
        {"characters outside the ANSI code page", 0, L'\x4e2d', L"host.exe", false},
        // Best fit would turn these into "x\..\..\escaped.exe", a log file above the host's folder.
        {"look-alike characters", 0, L'd',
         L"x\xff3c..\xff3c..\xff3c"
         L"escaped.exe",
         false},
    };
    for (const Unloggable& unloggable : cases) {
        SCOPED_TRACE(unloggable.name);
        HostFolder folder(hostProgram, unloggable.length, std::wstring(4, unloggable.filler),
                          unloggable.host);
        if (unloggable.folderAsLog) {
            ASSERT_TRUE(CreateDirectoryW(hostfolder::LongPath(folder.LogPath()).c_str(), nullptr));
        }
        folder.Install(traceDll);
        for (const wchar_t* arguments : {L"script", L"threads 4 100", L"session IE exit"}) {
            const RunResult run = folder.Run(arguments);
            EXPECT_EQ(run.exitCode, 0u) << run.output;
            EXPECT_TRUE(Printed(run.output, "visible").empty()) << run.output;
        }
        const DWORD attributes = GetFileAttributesW(hostfolder::LongPath(folder.LogPath()).c_str());
        if (unloggable.folderAsLog)
            EXPECT_EQ(attributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
        else
            EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES);
        // No file anywhere else under the test root either.
        EXPECT_EQ(folder.Files(), folder.InstalledFilesAnd());
    }
}

} // namespace
