// The trace build of VORN.dll in real host processes: each case copies the test host and a build of
// the DLL into a folder of its own, runs the host there and reads the log file it left.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CodePage.h"
#include "ExpectedLines.h"
#include "HostFolder.h"
#include "HostOutput.h"
#include "VORN.h"

namespace {

using hostfolder::FromBuild;
using hostfolder::HostFolder;
using hostfolder::RunResult;
using hostoutput::Narrow;
using hostoutput::Printed;

const std::wstring hostProgram = FromBuild(VORN_TEST_HOST);
const std::wstring traceDll = FromBuild(VORN_TEST_TRACE_DLL);
const std::wstring helperModule = FromBuild(VORN_TEST_HELPER_MODULE);
const std::wstring shortLogTraceDll = FromBuild(VORN_TEST_SHORT_LOG_TRACE_DLL);
const std::wstring smallBatchTraceDll = FromBuild(VORN_TEST_SMALL_BATCH_TRACE_DLL);

using expectedlines::Line;
using tracelines::End;
using tracelines::ExitState;
using tracelines::Kind;
using tracelines::RulesState;

std::vector<std::string> RawLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(log.substr(start, end - start));
    return lines;
}

const std::string attachText = expectedlines::Attach();

// Every line of a log. Fails the case for a line the library cannot read, an unfinished last line,
// and, within a load (from its attach line, or from the start of a restarted file): a line of another
// process, a time earlier than the line before, or a number that is not the one after the line
// before's (the attach line is number 1).
std::vector<Line> ParseLog(const std::string& log)
{
    std::vector<Line> lines;
    EXPECT_TRUE(log.empty() || (log.size() >= 2 && log.compare(log.size() - 2, 2, "\r\n") == 0))
        << "unfinished last line";
    for (const Line& line : expectedlines::ReadLog(log)) {
        if (line.kind == Kind::unreadable) {
            ADD_FAILURE() << "unreadable (" << line.why << "): " << line.raw;
            continue;
        }
        if (line.kind == Kind::attach) {
            EXPECT_EQ(line.number, 1u) << line.raw;
        } else if (!lines.empty()) {
            const Line& before = lines.back();
            EXPECT_EQ(line.process, before.process) << "another process in the load: " << line.raw;
            EXPECT_GE(line.microseconds, before.microseconds) << "time going back: " << line.raw;
            EXPECT_EQ(line.number, before.number + 1) << "not the next number: " << line.raw;
        }
        lines.push_back(line);
    }
    return lines;
}

// The rules line of a host without a rules file.
std::string NoRulesText(const HostFolder& folder)
{
    return expectedlines::Rules(RulesState::noFile, Narrow(folder.Host()) + "-VORN.rules");
}

// The offset of a call line whose site is "host.exe+0x1a2b"; -1 for any other text.
long CallSite(const std::string& text, const std::string& host = "host.exe")
{
    const std::string prefix = tracelines::callWords.site + host + "+0x";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return -1;
    return std::strtol(text.c_str() + prefix.size(), nullptr, 16);
}

const std::string productAnswer = expectedlines::Answered(false, 1);

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(TraceBuild, ScriptedSessionGivesOneLinePerCallInOrderFromTheExactCallSitesWhileLoaded)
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
    // Where the host's one call instruction for plain calls returns to, as the host itself saw it.
    const long recordedSite = std::strtol(Printed(run.output, "site").at(0).c_str(), nullptr, 16);

    // The host calls Init, QueryRadio and the eight plain exports at the end through one helper, so
    // their lines share that call site; every other call has a site of its own.
    struct Expected {
        const char* tag;
        unsigned long thread;
        int site; // equal numbers: the same call site; 0: the recorded one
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
    ASSERT_EQ(lines.size(), calls + 3) << log;
    EXPECT_EQ(lines[0].tag, "DllMain");
    EXPECT_EQ(lines[0].text, attachText);
    EXPECT_EQ(lines[1].tag, "rules");
    EXPECT_EQ(lines[1].text, NoRulesText(folder));
    std::map<int, long> sites{{0, recordedSite}};
    std::set<long> distinctSites;
    for (std::size_t i = 0; i < calls; ++i) {
        const Line& line = lines[i + 2];
        SCOPED_TRACE(line.tag + "-" + line.text);
        EXPECT_EQ(line.tag, expected[i].tag);
        EXPECT_EQ(line.thread, expected[i].thread);
        const long site = CallSite(line.text);
        EXPECT_GE(site, static_cast<long>(codeStart));
        EXPECT_LT(site, static_cast<long>(codeEnd));
        const auto known = sites.emplace(expected[i].site, site).first;
        EXPECT_EQ(site, known->second)
            << "another site than the one recorded or the earlier calls made there";
        distinctSites.insert(site);
        EXPECT_TRUE(EndsWith(line.text, expectedlines::Answered(i + 1 == calls, 1)));
    }
    EXPECT_EQ(distinctSites.size(), 6u);
    EXPECT_EQ(lines.back().tag, "DllMain");
    EXPECT_EQ(lines.back().thread, mainThread);
    EXPECT_EQ(lines.back().text, expectedlines::Detach(End::freeLibrary, ExitState::calledLast));

    // Before FreeLibrary the host read every line up to BT_Exit, whole, from the file.
    const std::vector<std::string> visible = Printed(run.output, "visible");
    ASSERT_EQ(visible.size(), calls + 2) << run.output;
    const std::vector<std::string> written = RawLines(log);
    EXPECT_EQ(visible, std::vector<std::string>(written.begin(), written.begin() + calls + 2));
    EXPECT_TRUE(Printed(run.output, "visible unfinished").empty()) << run.output;
}

struct AtOnce {
    const char* what;
    const std::wstring& dll;
    std::size_t hostNameLength; // of the host executable's name, which every call line holds
};

TEST(TraceBuild, ThreadsCallingAtOnceGiveWholeLinesAndExactlyOnePerCall)
{
    constexpr int threads = 8;
    constexpr int callsEach = 2500;
    const AtOnce cases[] = {
        {"the trace build", traceDll, 8},
        // Lines of a few threads waiting at once do not fit its batch of one whole line.
        {"a build with a small batch (small_batch.cpp), lines of 300 bytes", smallBatchTraceDll, 180},
    };
    for (const AtOnce& atOnce : cases) {
        SCOPED_TRACE(atOnce.what);
        const std::string hostName = std::string(atOnce.hostNameLength - 4, 'h') + ".exe";
        HostFolder folder(hostProgram, 0, L"dddd", std::wstring(hostName.begin(), hostName.end()));
        folder.Install(atOnce.dll);
        // A thread left asleep while none writes (a lost wake-up) would wait for ever.
        const RunResult run =
            folder.Run(L"threads " + std::to_wstring(threads) + L" " + std::to_wstring(callsEach), 120000);
        ASSERT_TRUE(run.finished) << "a thread still waits for its line";
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        for (const std::string& affected : Printed(run.output, "affected"))
            EXPECT_EQ(affected.substr(affected.find(' ')), " 0") << affected;

        std::map<unsigned long, int> callsByThread;
        for (const std::string& id : Printed(run.output, "thread"))
            callsByThread[std::stoul(id)] = 0;
        ASSERT_EQ(callsByThread.size(), static_cast<std::size_t>(threads)) << run.output;

        const std::set<std::string> names = {"BT_Init", "BT_QueryRadio", "BT_SPP_Connect", "BT_SPP_SendData",
                                             "BT_SPP_Disconnect"};
        const std::vector<Line> lines = ParseLog(folder.Log());
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * callsEach + 3));
        for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
            const Line& line = lines[i];
            ASSERT_TRUE(names.count(line.tag)) << line.tag << "-" << line.text;
            ASSERT_GE(CallSite(line.text, hostName), 0) << line.tag << "-" << line.text;
            ASSERT_TRUE(callsByThread.count(line.thread)) << "thread " << line.thread;
            ++callsByThread[line.thread];
        }
        for (const auto& [thread, calls] : callsByThread)
            EXPECT_EQ(calls, callsEach) << "thread " << thread;
        EXPECT_EQ(lines.back().text, expectedlines::Detach(End::freeLibrary, ExitState::neverCalled));
    }
}

// The first line of a restarted file: what it continues.
std::string RestartText(const HostFolder& folder, unsigned long linesBefore)
{
    return expectedlines::Restart(linesBefore, NoRulesText(folder));
}

TEST(TraceBuild, TheLogStartsAgainAfter1048576LinesOfOneLoad)
{
    // One load of 1,048,580 calls writes 1,048,583 lines (with the attach, rules and detach lines):
    // the 1,048,577th empties the file and comes after the line that says what the file continues.
    HostFolder folder(hostProgram);
    folder.Install(traceDll);
    RunResult run = folder.Run(L"threads 1 1048580");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const std::vector<Line> lines = ParseLog(folder.Log());
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].tag, "log");
    EXPECT_EQ(lines[0].text, RestartText(folder, 1048576));
    EXPECT_EQ(lines[0].number, 1048577u);
    EXPECT_EQ(lines[1].tag, "BT_SPP_Disconnect"); // the 1,048,575th call: the fifth of its turn
    EXPECT_EQ(lines.back().text, expectedlines::Detach(End::freeLibrary, ExitState::neverCalled));

    // The next load counts from nothing: its 1,048,573 lines join the 8 in the file.
    run = folder.Run(L"threads 1 1048570");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const std::vector<std::string> all = RawLines(folder.Log());
    ASSERT_EQ(all.size(), 8u + 1048573u);
    EXPECT_TRUE(EndsWith(all[8], attachText)) << all[8];
}

struct Restarts {
    int threads;
    int callsEach;
    unsigned long restartedAfter; // lines of the load before the last restart; 0 for none
    std::size_t linesAfter;       // lines of the load in the file after the restart's own line
};

TEST(TraceBuild, ALogRestartsEveryLimitPlusOneLinesAndSaysWhatItContinues)
{
    // A build whose log holds VORN_TEST_SHORT_RESTART_LINES lines, restarting like any VORN.dll log:
    // the line past the limit empties the file and starts the count again, so each later file holds
    // one line more. A load writes attach, rules and detach lines besides its calls. Its lines are
    // numbered across the restarts, the restart lines too, and keep their order of time, although its
    // clock (stepping_clock.cpp) steps back now and then.
    constexpr unsigned long limit = VORN_TEST_SHORT_RESTART_LINES;
    static_assert(limit == 5, "the table counts cycles of 5 and 6 lines");
    const Restarts cases[] = {
        {1, 2, 0, 5},      // 5 lines: none restarts
        {1, 3, 5, 1},      // the 6th line starts the second file
        {1, 9, 11, 1},     // the 12th the third
        {1, 16, 17, 2},    // the 18th the fourth, and one more line follows
        {8, 250, 1997, 6}, // 2,003 lines from eight threads at once: none lost or in the wrong file
    };
    for (const Restarts& restarts : cases) {
        SCOPED_TRACE(std::to_string(restarts.threads) + " threads, " + std::to_string(restarts.callsEach) +
                     " calls each");
        HostFolder folder(hostProgram);
        folder.Install(shortLogTraceDll);
        const RunResult run = folder.Run(L"threads " + std::to_wstring(restarts.threads) + L" " +
                                         std::to_wstring(restarts.callsEach));
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        const std::string log = folder.Log();
        const std::vector<Line> lines = ParseLog(log);
        ASSERT_EQ(lines.size(), restarts.linesAfter + (restarts.restartedAfter ? 1 : 0)) << log;
        if (restarts.restartedAfter) {
            EXPECT_EQ(lines.front().tag, "log");
            EXPECT_EQ(lines.front().text, RestartText(folder, restarts.restartedAfter));
            // Numbered after every line of the load before it, the earlier restart lines included.
            EXPECT_EQ(lines.front().number,
                      restarts.restartedAfter + (restarts.restartedAfter + 1) / (limit + 1));
        } else {
            EXPECT_EQ(lines.front().text, attachText);
        }
        EXPECT_EQ(lines.back().text, expectedlines::Detach(End::freeLibrary, ExitState::neverCalled));
        for (const Line& line : lines)
            EXPECT_EQ(line.time.substr(0, 9), "2001-07-0") << "not the build's own clock: " << line.time;
    }
}

TEST(TraceBuild, EachLoadInOneProcessNumbersItsLinesFromOne)
{
    // Loaded and freed twice by one process: attach, rules and detach line each time, each load
    // numbered and timed on its own.
    HostFolder folder(hostProgram);
    folder.Install(traceDll);
    const RunResult run = folder.Run(L"cycles 2");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const std::vector<Line> lines = ParseLog(folder.Log());
    ASSERT_EQ(lines.size(), 6u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].number, i % 3 + 1) << lines[i].text;
        EXPECT_EQ(lines[i].process, lines[0].process);
    }
    EXPECT_EQ(lines[3].text, attachText);
}

// Milliseconds since 1970 of a local time "YYYY-MM-DD hh:mm:ss.mmm", read as if it were UTC.
long long Milliseconds(const std::string& time)
{
    int year, month, day, hour, minute, second, millisecond;
    EXPECT_EQ(std::sscanf(time.c_str(), "%d-%d-%d %d:%d:%d.%d", &year, &month, &day, &hour, &minute, &second,
                          &millisecond),
              7)
        << time;
    // Days from the civil date (proleptic Gregorian), with the year starting in March.
    year -= month <= 2;
    const long long era = year / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long days =
        era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
    return ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL + millisecond;
}

TEST(TraceBuild, ALinesLocalTimeAndItsMicrosecondsSinceTheLoadComeFromOneClock)
{
    // Over a few seconds, "local time minus microseconds since the load" is the load's local time in
    // every line, to the millisecond the time is cut to; a time from another clock drifts from it
    // or, with milliseconds from the tick count, jumps by up to a second in some part of each second,
    // which calls 37 ms apart reach.
    constexpr int pauses = 100;
    std::wstring arguments = L"calls";
    for (int i = 0; i < pauses; ++i)
        arguments += L" BT_Init wait=37";
    HostFolder folder(hostProgram);
    folder.Install(traceDll);
    const RunResult run = folder.Run(arguments);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const std::vector<Line> lines = ParseLog(folder.Log());
    ASSERT_EQ(lines.size(), pauses + 3u);
    ASSERT_GE(lines.back().microseconds - lines.front().microseconds, pauses * 37000u);
    long long lowest = LLONG_MAX, highest = LLONG_MIN;
    for (const Line& line : lines) {
        const long long loadedAt = Milliseconds(line.time) * 1000 - static_cast<long long>(line.microseconds);
        lowest = std::min(lowest, loadedAt);
        highest = std::max(highest, loadedAt);
    }
    EXPECT_LE(highest - lowest, 20000) << "microseconds of spread";
}

struct Session {
    const wchar_t* arguments;
    End end;             // what the detach line says of how the library was left
    ExitState exitState; // and of BT_Exit
};

TEST(TraceBuild, DetachLineSaysHowTheLibraryWasLeftAndWhetherBtExitCameLast)
{
    const Session sessions[] = {
        {L"session I free", End::freeLibrary, ExitState::neverCalled},
        {L"session IE free", End::freeLibrary, ExitState::calledLast},
        {L"session IEI free", End::freeLibrary, ExitState::initAfterExit},
        {L"session IEIE free", End::freeLibrary, ExitState::calledLast},
        {L"session I exit", End::processExit, ExitState::neverCalled},
        {L"session IE exit", End::processExit, ExitState::calledLast},
    };
    for (const Session& session : sessions) {
        SCOPED_TRACE(Narrow(session.arguments));
        HostFolder folder(hostProgram);
        folder.Install(traceDll);
        const RunResult run = folder.Run(session.arguments);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        const std::vector<Line> lines = ParseLog(folder.Log());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().text, attachText);
        EXPECT_EQ(lines.back().tag, "DllMain");
        EXPECT_EQ(lines.back().text, expectedlines::Detach(session.end, session.exitState));
    }
}

TEST(TraceBuild, AHostEndingWhileSixteenThreadsCallNeverHangs)
{
    // At the exit the other threads are gone, and any lock one held stays held: the detach line must
    // need none. Each run ends the process at another point of the threads' calls.
    constexpr int runs = 25;
    HostFolder folder(hostProgram);
    folder.Install(traceDll);
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        DeleteFileW(hostfolder::LongPath(folder.LogPath()).c_str());
        const RunResult run = folder.Run(L"exit-while-calling 16", 60000);
        ASSERT_TRUE(run.finished) << "the host hung at its exit";
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        const std::vector<Line> lines = ParseLog(folder.Log());
        ASSERT_GT(lines.size(), 2u);
        EXPECT_EQ(lines.back().text, expectedlines::Detach(End::processExit, ExitState::neverCalled));
    }
}

TEST(TraceBuild, ACallWhileAnotherThreadHoldsTheLoaderLockReturnsWithoutWaiting)
{
    HostFolder folder(hostProgram);
    folder.Install(traceDll);
    folder.Add(helperModule, L"helper.dll");
    const RunResult run = folder.Run(L"loader-lock");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Printed(run.output, "loader lock held after the call:"), std::vector<std::string>{"yes"})
        << run.output;
    const std::string log = folder.Log();
    EXPECT_NE(log.find("BT_QueryRadio-"), std::string::npos) << log;
}

struct ModuleName {
    const wchar_t* file;
    const char* written; // in the log, in code page 1252
};

std::string Repeated(const std::string& piece, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += piece;
    return repeated;
}

TEST(TraceBuild, ACallFromAnotherModuleNamesThatModuleExactlyOrUnmistakably)
{
    // Loaded one after another, the helpers take the same address, so each must be named afresh;
    // each calls twice, the second time named from what the first kept.
    ASSERT_TRUE(RunsUnderCodePage1252());
    const std::wstring longName = std::wstring(50, L'\x52a9') + L".dll";
    const std::string longWritten = Repeated("\\u52a9", 50) + ".dll";
    const ModuleName modules[] = {
        {L"helper.dll", "helper.dll"},
        // Best fit would write this as "helper.dll", the first module's name.
        {L"\xff48\xff45\xff4c\xff50\xff45\xff52.dll", "\\uff48\\uff45\\uff4c\\uff50\\uff45\\uff52.dll"},
        {L"\x52a9\x624b.dll", "\\u52a9\\u624b.dll"}, // which the code page would write as "??.dll"
        {L"caf\xe9.dll", "caf\xe9.dll"},             // which it writes exactly
        // Longer escaped than the 255 bytes a name once had room for: whole on the second call too.
        {longName.c_str(), longWritten.c_str()},
    };
    HostFolder folder(hostProgram);
    folder.Install(traceDll);
    std::wstring arguments = L"modules";
    for (const ModuleName& module : modules) {
        folder.Add(helperModule, module.file);
        arguments += std::wstring(L" ") + module.file;
    }
    const RunResult run = folder.Run(arguments);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const std::vector<std::string> printed = Printed(run.output, "module");
    ASSERT_EQ(printed.size(), std::size(modules)) << run.output;
    std::vector<Line> calls;
    for (const Line& line : ParseLog(folder.Log()))
        if (line.tag == "BT_QueryRadio")
            calls.push_back(line);
    ASSERT_EQ(calls.size(), 2 * std::size(modules));
    std::set<std::string> bases;
    for (std::size_t i = 0; i < std::size(modules); ++i) {
        char base[32];
        unsigned long site = 0;
        ASSERT_EQ(std::sscanf(printed[i].c_str(), "%*d base %31s site 0x%lx", base, &site), 2) << printed[i];
        bases.insert(base);
        char offset[32];
        std::snprintf(offset, sizeof offset, "+0x%lx", site);
        const std::string expected =
            tracelines::callWords.site + std::string(modules[i].written) + offset + productAnswer;
        EXPECT_EQ(calls[2 * i].text, expected) << "first call";
        EXPECT_EQ(calls[2 * i + 1].text, expected) << "second call";
    }
    EXPECT_EQ(bases.size(), 1u) << "the helpers were loaded at different addresses: " << run.output;
}

struct Unloggable {
    const char* name;
    std::size_t length;  // of the host executable's path; 0 for a short one
    wchar_t filler;      // the characters of the folder names
    const wchar_t* host; // the host executable's name
    bool folderAsLog;    // a folder stands where the log file would be
    const char* reason;  // what OutputDebugString says after "no log file"
};

TEST(TraceBuild, WithoutALogFileTheTraceBuildAnswersLikeTheProductCreatesNothingAndSaysWhyOnce)
{
    ASSERT_TRUE(RunsUnderCodePage1252());
    const Unloggable cases[] = {
        {"a folder in place of the log file", 0, L'd', L"host.exe", true,
         " <log>: it cannot be opened (error 5)"},
        {"host path of 247 characters: log path too long", 247, L'd', L"host.exe", false,
         ": the log file's path is too long"},
        {"characters outside the ANSI code page", 0, L'\x4e2d', L"host.exe", false,
         ": the ANSI code page cannot write the log file's path exactly"},
        // Best fit would turn these into "x\..\..\escaped.exe", a log file above the host's folder.
        {"look-alike characters", 0, L'd',
         L"x\xff3c..\xff3c..\xff3c"
         L"escaped.exe",
         false, ": the ANSI code page cannot write the log file's path exactly"},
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
            const RunResult run = folder.Run(arguments, INFINITE, true);
            EXPECT_EQ(run.exitCode, 0u) << run.output;
            EXPECT_TRUE(Printed(run.output, "visible").empty()) << run.output;
            std::string reason = unloggable.reason;
            if (reason.compare(0, 6, " <log>") == 0)
                reason = " " + expectedlines::Escaped(Narrow(folder.LogPath())) + reason.substr(6);
            EXPECT_EQ(run.debugOutput,
                      std::vector<std::string>{"VORN.dll trace build: no log file" + reason});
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
