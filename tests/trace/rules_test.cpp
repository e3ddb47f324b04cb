// The rules file of the trace build, through a real host under Wine: each case writes a rules file
// beside the test host, runs the host's calls and compares the answers it got and the log's lines.
#include <gtest/gtest.h>

#include <windows.h>

#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ExpectedLines.h"
#include "HostFolder.h"
#include "HostOutput.h"

namespace {

using hostfolder::FromBuild;
using hostfolder::HostFolder;
using hostfolder::RunResult;
using hostoutput::Lines;
using hostoutput::Narrow;
using hostoutput::Printed;

const std::wstring hostProgram = FromBuild(VORN_TEST_HOST);
const std::wstring traceDll = FromBuild(VORN_TEST_TRACE_DLL);
const std::wstring rulesName = L"host.exe-VORN.rules";

// Every function a host expects, by the names the rules use.
const char* const functionNames[] = {
#define VORN_EXPECTED_EXPORT(ordinal, name, function, answers, arguments) #function,
#include "ExpectedExports.inc"
#undef VORN_EXPECTED_EXPORT
};

struct Answer {
    std::string function;
    std::string value;
    long long microseconds;
};

std::vector<Answer> Answers(const std::string& output)
{
    std::vector<Answer> answers;
    for (const std::string& printed : Printed(output, "answer")) {
        std::istringstream words(printed);
        Answer answer;
        if (words >> answer.function >> answer.value >> answer.microseconds)
            answers.push_back(answer);
    }
    return answers;
}

// The answers of one function, in order, separated by spaces.
std::string Sequence(const std::vector<Answer>& answers, const std::string& function)
{
    std::string sequence;
    for (const Answer& answer : answers)
        if (answer.function == function)
            sequence += (sequence.empty() ? "" : " ") + answer.value;
    return sequence;
}

using expectedlines::Texts;
using tracelines::RulesState;

struct RulesRun {
    RunResult run;
    std::vector<Answer> answers;
    std::string log;
};

RulesRun RunWithRules(HostFolder& folder, const std::string& rules, const std::wstring& steps)
{
    folder.Install(traceDll);
    folder.Write(rulesName, rules);
    RulesRun result{folder.Run(L"calls " + steps, INFINITE, true), {}, {}};
    EXPECT_EQ(result.run.exitCode, 0u) << result.run.output;
    result.answers = Answers(result.run.output);
    result.log = folder.Log();
    return result;
}

struct OptionCase {
    const char* rules;
    const char* answers; // of 20 calls of BT_SPP_Connect
};

// Which calls each option affects is the rules tests' to hold (tests/rules); here, that the decisions
// and the answers reach the host: every option together, each form of an answer, the file's format.
TEST(TraceRules, TheRulesDecisionsAndAnswersReachTheHost)
{
    const OptionCase cases[] = {
        {"BT_SPP_Connect -7 every=2 times=3 probability=1 delay=1 after=1",
         "1 1 -7 1 -7 1 -7 1 1 1 1 1 1 1 1 1 1 1 1 1"},
        {"BT_SPP_Connect - every=2", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1"},
        {"BT_SPP_Connect 0x7FFFFFFF after=18", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 2147483647 2147483647"},
        {"BT_SPP_Connect 0xFFFFFFFF after=18", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 -1 -1"},
        {"BT_SPP_Connect -2147483648 after=19", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 -2147483648"},
        // The format: a byte order mark, CRLF, tabs, comments and blank lines.
        {"\xEF\xBB\xBF# a comment\r\n\r\n\tBT_SPP_Connect\t3\tevery=10\t# the tenth\r\n",
         "1 1 1 1 1 1 1 1 1 3 1 1 1 1 1 1 1 1 1 3"},
        // Expectations are read with the rules and change no answer; numbers may have leading zeros.
        {"BT_SPP_Connect 0 after=00000000000000000018\nexpect rule 1 then BT_SPP_Connect within 10\n"
         "expect BT_SPP_Connect none\n",
         "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 0 0"},
    };
    for (const OptionCase& option : cases) {
        SCOPED_TRACE(option.rules);
        HostFolder folder(hostProgram);
        const RulesRun run = RunWithRules(folder, option.rules, L"BT_SPP_Connect*20");
        EXPECT_EQ(Sequence(run.answers, "BT_SPP_Connect"), option.answers);
        EXPECT_EQ(
            Texts(run.log, "rules"),
            std::vector<std::string>{expectedlines::Rules(
                RulesState::inForce, Narrow(folder.Folder()) + "\\host.exe-VORN.rules", option.rules, 1)});
        EXPECT_TRUE(run.run.debugOutput.empty());
    }
}

TEST(TraceRules, PatternsFirstMatchAndCountsPerRuleAndFunction)
{
    // Rule 1 counts only BT_SPP_Connect; rule 2 counts each SPP function on its own; a call reaches
    // rule 3 only when no rule above affected it, and only such calls count there.
    const char rules[] = "# first match wins\n"
                         "BT_SPP_Connect 7 after=1 times=1\n"
                         "BT_SPP_* 0 times=1\n"
                         "* -1 every=4\n";
    HostFolder folder(hostProgram);
    const RulesRun run = RunWithRules(
        folder, rules, L"BT_SPP_Connect*4 BT_SPP_SendData*4 BT_Init*4 BT_Exit*4 BT_ListDevices*4");
    EXPECT_EQ(Sequence(run.answers, "BT_SPP_Connect"), "0 7 1 1");
    EXPECT_EQ(Sequence(run.answers, "BT_SPP_SendData"), "0 1 1 1");
    EXPECT_EQ(Sequence(run.answers, "BT_Init"), "1 1 1 -1");
    EXPECT_EQ(Sequence(run.answers, "BT_Exit"), "- - - -"); // a pattern's answer gives it nothing
    EXPECT_EQ(Sequence(run.answers, "BT_ListDevices"), "1 1 1 -1");

    EXPECT_EQ(Texts(run.log, "BT_SPP_Connect").size(), 4u);
    const std::vector<std::string> connects = Texts(run.log, "BT_SPP_Connect");
    const std::vector<std::string> exits = Texts(run.log, "BT_Exit");
    ASSERT_EQ(connects.size(), 4u);
    ASSERT_EQ(exits.size(), 4u);
    using expectedlines::Answered;
    EXPECT_NE(connects[0].find(Answered(false, 0, 2, 3)), std::string::npos) << connects[0];
    EXPECT_NE(connects[1].find(Answered(false, 7, 1, 2)), std::string::npos) << connects[1];
    EXPECT_NE(connects[2].find(Answered(false, 1)), std::string::npos) << connects[2];
    EXPECT_NE(exits[3].find(Answered(true, 0, 3, 4)), std::string::npos) << exits[3];
}

TEST(TraceRules, ASeedRepeatsTheRandomChoiceAndAnotherSeedChangesIt)
{
    auto choices = [](const char* rules) {
        HostFolder folder(hostProgram);
        return Sequence(RunWithRules(folder, rules, L"BT_SPP_SendData*40").answers, "BT_SPP_SendData");
    };
    const std::string first = choices("BT_SPP_SendData 0 probability=0.5\nseed 42\n");
    EXPECT_EQ(choices("seed 42\nBT_SPP_SendData 0 probability=0.5\n"), first);
    EXPECT_NE(choices("seed 43\nBT_SPP_SendData 0 probability=0.5\n"), first);
    EXPECT_NE(first.find('0'), std::string::npos) << first;
    EXPECT_NE(first.find('1'), std::string::npos) << first;
    // Without a seed line the seed is 1.
    EXPECT_EQ(choices("BT_SPP_SendData 0 probability=0.5\n"),
              choices("BT_SPP_SendData 0 probability=0.5\nseed 1\n"));
}

TEST(TraceRules, ADelayHoldsTheCallAtLeastThatLong)
{
    HostFolder folder(hostProgram);
    const RulesRun run = RunWithRules(folder, "BT_ListDevices 1 delay=300 times=1\nBT_Exit - delay=200\n",
                                      L"BT_ListDevices*2 BT_Exit");
    ASSERT_EQ(run.answers.size(), 3u);
    EXPECT_GE(run.answers[0].microseconds, 300000);
    EXPECT_GE(run.answers[2].microseconds, 200000);
    const std::vector<std::string> lines = Texts(run.log, "BT_ListDevices");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(expectedlines::Answered(false, 1, 1, 1, 300)), std::string::npos) << lines[0];
}

// What a rules line says of one version of the file.
struct Said {
    RulesState state; // inForce or notUsed
    std::uint32_t ruleCount;
    const char* why; // notUsed
};

struct Change {
    const char* name;
    const char* first;
    const char* next;
    const char* answers; // of BT_Init, two calls before the change and two after
    Said firstSaid;
    Said nextSaid; // in the line "rules read again: ..."
};

TEST(TraceRules, AChangedFileTakesEffectWithinASecondWithCountsAfresh)
{
    const Change changes[] = {
        {"a good file for another",
         "BT_Init 0 times=1\n",
         "# now the radio fails\nBT_Init 5 times=1\n",
         "0 1 5 1",
         {RulesState::inForce, 1, ""},
         {RulesState::inForce, 1, ""}},
        {"a bad file, then a good one",
         "BT_Init 0 times=x\n",
         "BT_Init 5 times=1\n",
         "1 1 5 1",
         {RulesState::notUsed, 0, "line 1, column 17: times= takes a whole number from 1 to 4294967295"},
         {RulesState::inForce, 1, ""}},
        {"a good file, then a bad one",
         "BT_Init 0\n",
         "BT_Init 0 times=1 times=1\n",
         "0 0 1 1",
         {RulesState::inForce, 1, ""},
         {RulesState::notUsed, 0, "line 1, column 19: times= given twice"}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        HostFolder folder(hostProgram);
        folder.Write(L"next.rules", change.next);
        const RulesRun run =
            RunWithRules(folder, change.first, L"BT_Init*2 copy=next.rules wait=1100 BT_Init*2");
        EXPECT_EQ(Sequence(run.answers, "BT_Init"), change.answers);
        const std::string file = Narrow(folder.Folder()) + "\\host.exe-VORN.rules";
        auto said = [&file](const Said& said, const char* content, bool again) {
            return expectedlines::Rules(said.state, file,
                                        said.state == RulesState::inForce ? content : said.why,
                                        said.ruleCount, again);
        };
        EXPECT_EQ(Texts(run.log, "rules"),
                  (std::vector<std::string>{said(change.firstSaid, change.first, false),
                                            said(change.nextSaid, change.next, true)}));
    }
}

TEST(TraceRules, VornRulesNamesTheFileInPlaceOfTheOneBesideTheHost)
{
    HostFolder folder(hostProgram);
    const std::wstring elsewhere = folder.Write(L"elsewhere.rules", "BT_Init 3\n");
    struct Setting {
        const wchar_t* value; // null: not set
        const char* answer;
    };
    // A relative name is taken from the host's folder at the load (the host runs there).
    for (const Setting& setting : {Setting{elsewhere.c_str(), "3"}, Setting{L"elsewhere.rules", "3"},
                                   Setting{L"", "2"}, Setting{nullptr, "2"}}) {
        SCOPED_TRACE(setting.value ? Narrow(setting.value) : "unset");
        SetEnvironmentVariableW(L"VORN_RULES", setting.value);
        const RulesRun run = RunWithRules(folder, "BT_Init 2\n", L"BT_Init");
        SetEnvironmentVariableW(L"VORN_RULES", nullptr);
        EXPECT_EQ(Sequence(run.answers, "BT_Init"), setting.answer);
    }
}

// The log copies VORN_RULES into its rules line, escaped: a value that holds a line end and a whole
// forged detach line stays one line, and the log reads back with one detach, the trace build's own.
TEST(TraceRules, AVornRulesValueCanNeitherEndNorFakeALine)
{
    HostFolder folder(hostProgram);
    folder.Install(traceDll);
    const std::wstring forged =
        L"x\r\n2026-12-15 02:33:48.123-INFO -0001-             DllMain-         5 us-pid 1 "
        L"#3-process detach: FreeLibrary, BT_Exit was called\r\n\"y\"";
    SetEnvironmentVariableW(L"VORN_RULES", forged.c_str());
    const RunResult run = folder.Run(L"calls BT_Init BT_Exit", INFINITE, true);
    SetEnvironmentVariableW(L"VORN_RULES", nullptr);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    const std::string log = folder.Log();
    std::vector<tracelines::Kind> kinds;
    for (const std::string& line : Lines(log)) {
        if (line.empty())
            continue;
        tracelines::LineFacts facts;
        kinds.push_back(tracelines::ReadLine(line.data(), line.size(), facts));
        if (facts.kind == tracelines::Kind::rules) {
            struct Collected final : tracelines::Unescaped {
                std::string bytes;
                void Bytes(const char* data, std::size_t length) override { bytes.append(data, length); }
                void Unit(std::uint16_t) override { bytes += '?'; }
            } path;
            ASSERT_TRUE(tracelines::Unescape(facts.rules.path, path)) << line;
            EXPECT_NE(path.bytes.find(Narrow(forged)), std::string::npos) << line;
        }
    }
    EXPECT_EQ(kinds, (std::vector<tracelines::Kind>{tracelines::Kind::attach, tracelines::Kind::rules,
                                                    tracelines::Kind::call, tracelines::Kind::call,
                                                    tracelines::Kind::detach}))
        << log;
}

struct BadFile {
    const char* name;
    std::string content;
    const char* error; // what the log and the debug output say after the file's name
};

TEST(TraceRules, ABadFileIsNotUsedAtAllAndSaysWhereAndWhatOnce)
{
    // What each mistake says is the rules tests' to hold (tests/rules); here, how the trace build
    // refuses a file: one mistake, a good line before a bad one, and more than one mistake.
    const BadFile cases[] = {
        {"unknown function", "BT_Foo 0\n", "line 1, column 1: unknown function \"BT_Foo\""},
        {"a good line, then a bad one", "BT_Init 0\nBT_QueryRadio 0 after=-1\n",
         "line 2, column 23: after= takes a whole number from 0 to 4294967295"},
        {"two errors", "BT_Foo 0\nBT_Bar 0\n",
         "line 1, column 1: unknown function \"BT_Foo\" (and 1 more error)"},
        {"three errors", "BT_Foo 0\nBT_Bar 0\nseed x\n",
         "line 1, column 1: unknown function \"BT_Foo\" (and 2 more errors)"},
    };
    std::wstring everyFunction;
    for (const std::string function : functionNames)
        everyFunction +=
            (everyFunction.empty() ? L"" : L" ") + std::wstring(function.begin(), function.end());
    for (const BadFile& bad : cases) {
        SCOPED_TRACE(bad.name);
        HostFolder folder(hostProgram);
        const RulesRun run = RunWithRules(folder, bad.content, everyFunction);
        ASSERT_EQ(run.answers.size(), std::size(functionNames)) << run.run.output;
        for (const Answer& answer : run.answers)
            EXPECT_EQ(answer.value, answer.function == "BT_Exit" ? "-" : "1") << answer.function;
        const std::string said = expectedlines::Rules(
            RulesState::notUsed, Narrow(folder.Folder()) + "\\host.exe-VORN.rules", bad.error);
        EXPECT_EQ(Texts(run.log, "rules"), std::vector<std::string>{said});
        EXPECT_EQ(run.run.debugOutput, std::vector<std::string>{"VORN.dll trace build: " + said});
    }
}

TEST(TraceRules, WhereNoLogCanBeWrittenRulesStillApplyAndTheDebugOutputSaysWhyOnce)
{
    // A folder stands where the log file would be.
    HostFolder folder(hostProgram);
    ASSERT_TRUE(CreateDirectoryW(hostfolder::LongPath(folder.LogPath()).c_str(), nullptr));
    folder.Install(traceDll);
    folder.Write(rulesName, "BT_SPP_Connect 0 after=1 times=1\n");
    const RunResult run = folder.Run(L"calls BT_SPP_Connect*3", INFINITE, true);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Sequence(Answers(run.output), "BT_SPP_Connect"), "1 0 1");
    EXPECT_EQ(run.debugOutput, std::vector<std::string>{"VORN.dll trace build: no log file " +
                                                        expectedlines::Escaped(Narrow(folder.LogPath())) +
                                                        ": it cannot be opened (error 5)"});
}

TEST(TraceRules, EightThreadsOfTenThousandCallsAreAffectedExactlyAsCounted)
{
    // Each thread calls five functions in turn: 16,000 calls of each.
    const char rules[] = "BT_Init 0 every=3\n"
                         "BT_QueryRadio 0 times=777\n"
                         "BT_SPP_* 2 every=7 times=1000\n";
    const std::map<std::string, long> expected = {{"BT_Init", 5333},
                                                  {"BT_QueryRadio", 777},
                                                  {"BT_SPP_Connect", 1000},
                                                  {"BT_SPP_SendData", 1000},
                                                  {"BT_SPP_Disconnect", 1000}};
    HostFolder folder(hostProgram);
    folder.Install(traceDll);
    folder.Write(rulesName, rules);
    const RunResult run = folder.Run(L"threads 8 10000");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    std::map<std::string, long> affected;
    std::istringstream printed(run.output);
    for (std::string key, function; printed >> key;)
        if (key == "affected" && printed >> function)
            printed >> affected[function];
    EXPECT_EQ(affected, expected);

    // The log agrees: one line per affected call names its rule.
    const std::string log = folder.Log();
    std::map<std::string, long> logged;
    for (const auto& [function, count] : expected)
        for (const std::string& text : Texts(log, function))
            logged[function] += text.find(" by rule ") != std::string::npos;
    EXPECT_EQ(logged, expected);
}

} // namespace
