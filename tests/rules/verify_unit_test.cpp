// vorn-probe --verify's judging, natively: a table of trace logs and rules files, each with the
// verdicts and the exit code it must give. The logs are built with the library's own line layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "LineFormat.h"
#include "Verify.h"

namespace {

// Runs verify::Verify on trace logs built in memory and checks the exit code and verdict lines
// each log and rules file must give. Log writes its lines through the library's FormatLineText, so
// they have the layout the verifier reads. Files serves file contents from a map rather than the
// disk. Verdicts cuts each report down to its loads' verdicts and evidence. Rows() pairs rules
// text with logs, mostly Handled's host run, and further tests cover which rules file is read,
// unreadable files and the JUnit report.
const rules::Function functions[] = {
    {"BT_Init", false},         {"BT_SPP_Connect", false}, {"BT_SPP_Disconnect", false},
    {"BT_SPP_SendData", false}, {"BT_Exit", true},         {"BT_QueryRadio", false}};
constexpr std::size_t functionCount = sizeof functions / sizeof functions[0];

// A trace log as the trace build writes it: "timestamp-LEVEL-thread-tag-   NNN us-text".
class Log {
public:
    // The date, level and thread layout are fixed, and only the microsecond field varies: 2 ms
    // gives "      2000 us-", ten characters right-aligned. As the JUnit test's quoted line shows,
    // level 2 appears as INFO and thread 7 as 0007.
    Log& Line(std::uint32_t thread, const char* tag, std::uint64_t milliseconds, const std::string& text)
    {
        char time[32];
        // The cast makes the value match %llu whatever std::uint64_t is defined as.
        std::snprintf(time, sizeof time, "%10llu us-", static_cast<unsigned long long>(milliseconds * 1000));
        char line[1024];
        FormatLineText(line, sizeof line, "2026-12-15 02:33:48.123", 2, thread, tag, (time + text).c_str());
        // Every line ends in CRLF, and Verify is fed the text exactly as built here.
        text_ += std::string(line) + "\r\n";
        // Returning the log lets the calls chain, as Handled does.
        return *this;
    }
    // The rules line names the file Verify reads when no rules file is named. Its default is the
    // path the table test stores each row's rules under.
    Log& Attach(const std::string& rules = "C:\\host\\host.exe-VORN.rules")
    {
        Line(7, "DllMain", 0, "process attach: VORN.dll 1.0.0.1, trace build");
        return Line(7, "rules", 0, "rules: 2 rules from " + rules + ", seed 1");
    }
    // A call of function at milliseconds since the load, on thread, and the rule that affected it.
    Log& Call(const char* function, std::uint64_t milliseconds, std::uint32_t thread = 7,
              std::uint32_t rule = 0)
    {
        const std::string answer = rule ? "-answered -5 by rule " + std::to_string(rule) + " (line 1)"
                                        : "-answered 1, the product's answer";
        return Line(thread, function, milliseconds, "called from host-1.exe+0x1234" + answer);
    }
    // processExit chooses which detach reason is written; both end a load at the library's unload,
    // as the two-loads row shows.
    Log& Detach(std::uint64_t milliseconds, bool processExit = false)
    {
        return Line(7, "DllMain", milliseconds,
                    processExit ? "process detach: process exit, BT_Exit was called"
                                : "process detach: FreeLibrary, BT_Exit was called");
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// A host that handles a failed connect: rule 1 fails it, the host disconnects, connects again.
Log Handled()
{
    return Log()
        .Attach()
        .Call("BT_Init", 1)
        .Call("BT_SPP_Connect", 2, 7, 1)
        .Call("BT_SPP_Disconnect", 40)
        .Call("BT_SPP_Connect", 50)
        .Call("BT_SPP_SendData", 60)
        .Call("BT_Exit", 70)
        .Detach(80);
}

const char* const scripted = "BT_SPP_Connect -5 times=1\n";

struct Row {
    const char* name;
    std::string rules;
    std::string log;
    // What Verify must return for the row; the rows use 0, 1 and 3.
    int exitCode;
    std::vector<std::string> verdicts; // each load's lines of the report that start with a verdict
};

std::vector<Row> Rows()
{
    // Built once and reused by several rows; its rules line names the path where each row's rules
    // are stored.
    const Log handled = Handled();
    // The evidence for anything left unjudged because the log ends while the library is still
    // loaded.
    const std::string ended =
        "the log ends without the library's unload (the host crashed, was ended, or still runs)";
    return {
        {"met, every kind",
         std::string(scripted) +
             "expect BT_SPP_Connect exactly 2\nexpect BT_SPP_* at-least 3\n"
             "expect BT_Init at-most 1\nexpect BT_QueryRadio none\nexpect BT_* after-init\n"
             "expect BT_* before-exit\nexpect BT_Exit before-unload\n"
             "expect rule 1 then BT_SPP_Disconnect|BT_SPP_Connect within 2000\n"
             "expect rule 1 then BT_SPP_Disconnect within 2000 same-thread\n",
         handled.Text(),
         0,
         {"met         line 2: BT_SPP_Connect: exactly 2 calls",
          "met         line 3: BT_SPP_Connect BT_SPP_Disconnect BT_SPP_SendData: at least 3 calls in all",
          "met         line 4: BT_Init: at most 1 call", "met         line 5: BT_QueryRadio: no call",
          "met         line 6: every function: no call before the first BT_Init",
          "met         line 7: every function: no call after the last BT_Exit",
          "met         line 8: BT_Exit: a call after the last BT_Init, and then the library unloaded",
          "met         line 9: after each call rule 1 affected, a call of BT_SPP_Connect or "
          "BT_SPP_Disconnect "
          "within 2000 ms, on any thread",
          "met         line 10: after each call rule 1 affected, a call of BT_SPP_Disconnect within 2000 ms, "
          "on "
          "the same thread"}},
        {"unmet counts",
         "expect BT_SPP_Connect exactly 1\nexpect BT_SPP_Connect exactly 3\nexpect BT_SPP_SendData at-least "
         "2\n"
         "expect BT_SPP_Connect at-most 1\nexpect BT_SPP_SendData none\n",
         handled.Text(),
         1,
         {"UNMET       line 1: BT_SPP_Connect: exactly 1 call", "found 2 calls; log line 6 is one too many",
          "UNMET       line 2: BT_SPP_Connect: exactly 3 calls", "found 2 calls",
          "UNMET       line 3: BT_SPP_SendData: at least 2 calls", "found 1 call",
          "UNMET       line 4: BT_SPP_Connect: at most 1 call", "found 2 calls; log line 6 is one too many",
          "UNMET       line 5: BT_SPP_SendData: no call", "found 1 call; log line 7 is one too many"}},
        {"unmet order",
         "expect BT_SPP_Connect after-init\nexpect BT_SPP_* before-exit\nexpect BT_Exit before-unload\n",
         Log()
             .Attach()
             .Call("BT_SPP_Connect", 1)
             .Call("BT_Init", 2)
             .Call("BT_Exit", 3)
             .Call("BT_SPP_Disconnect", 4)
             .Call("BT_Init", 5)
             .Detach(6)
             .Text(),
         1,
         {"UNMET       line 1: BT_SPP_Connect: no call before the first BT_Init",
          "log line 3 comes before any BT_Init",
          "UNMET       line 2: BT_SPP_Connect BT_SPP_Disconnect "
          "BT_SPP_SendData: no call after the last BT_Exit",
          "log line 6 comes after the last BT_Exit, on log line 5",
          "UNMET       line 3: BT_Exit: a call after the last BT_Init, and then the library unloaded",
          "no such call after the last BT_Init, on log line 7, before the unload on log line 8"}},
        {"a reaction missing, too late, or on another thread",
         std::string(scripted) +
             "expect rule 1 then BT_SPP_Disconnect within 100\nexpect rule 1 then BT_SPP_SendData within 10\n"
             "expect rule 1 then BT_SPP_Connect within 1000 same-thread\n",
         Log()
             .Attach()
             .Call("BT_SPP_Connect", 1, 7, 1)
             .Call("BT_SPP_SendData", 30)
             .Call("BT_SPP_Connect", 40, 8)
             .Detach(2000)
             .Text(),
         1,
         {"UNMET       line 2: after each call rule 1 affected, a call of BT_SPP_Disconnect within 100 ms, "
          "on any "
          "thread",
          "log line 3 is a call rule 1 affected, and no such call followed within 100 ms; its thread called "
          "BT_SPP_SendData (log line 4) in that time",
          "UNMET       line 3: after each call rule 1 affected, a call of BT_SPP_SendData within 10 ms, on "
          "any thread",
          "log line 3 is a call rule 1 affected, and no such call followed within 10 ms; its thread called "
          "nothing in that time",
          "UNMET       line 4: after each call rule 1 affected, a call of BT_SPP_Connect within 1000 ms, on "
          "the "
          "same thread",
          "log line 3 is a call rule 1 affected (thread 7), and no such call followed within 1000 ms; its "
          "thread called BT_SPP_SendData (log line 4) in that time"}},
        {"a crashed host: what the rest could change is not judged",
         std::string(scripted) + "expect BT_SPP_Connect at-least 1\nexpect BT_SPP_Connect at-most 0\nexpect "
                                 "BT_SPP_Connect at-most 5\n"
                                 "expect BT_SPP_* after-init\nexpect BT_Exit before-unload\n"
                                 "expect rule 1 then BT_SPP_Disconnect within 100\nexpect rule 1 then "
                                 "BT_SPP_Disconnect within 5000\n",
         Log()
             .Attach()
             .Call("BT_Init", 1)
             .Call("BT_SPP_Connect", 2, 7, 1)
             .Call("BT_SPP_SendData", 500)
             .Text(),
         1,
         {"met         line 2: BT_SPP_Connect: at least 1 call",
          "UNMET       line 3: BT_SPP_Connect: at most 0 calls", "found 1 call; log line 4 is one too many",
          "not judged  line 4: BT_SPP_Connect: at most 5 calls", "found 1 call so far; " + ended,
          "met         line 5: BT_SPP_Connect BT_SPP_Disconnect BT_SPP_SendData: no call before the first "
          "BT_Init",
          "not judged  line 6: BT_Exit: a call after the last BT_Init, and then the library unloaded", ended,
          "UNMET       line 7: after each call rule 1 affected, a call of BT_SPP_Disconnect within 100 ms, "
          "on any "
          "thread",
          "log line 4 is a call rule 1 affected, and no such call followed within 100 ms; its thread called "
          "nothing in that time",
          "not judged  line 8: after each call rule 1 affected, a call of BT_SPP_Disconnect within 5000 ms, "
          "on any "
          "thread",
          "log line 4 is a call rule 1 affected, and its time had not run out at the log's last line; " +
              ended}},
        {"two loads in one file, judged each on its own",
         "expect BT_Init exactly 1\nexpect BT_Exit before-unload\nexpect BT_Init before-exit\n",
         handled.Text() + Log().Attach().Call("BT_Init", 1).Call("BT_Init", 2).Detach(3, true).Text(),
         1,
         {"met         line 1: BT_Init: exactly 1 call",
          "met         line 2: BT_Exit: a call after the last BT_Init, and then the library unloaded",
          "met         line 3: BT_Init: no call after the last BT_Exit",
          "UNMET       line 1: BT_Init: exactly 1 call", "found 2 calls; log line 13 is one too many",
          "UNMET       line 2: BT_Exit: a call after the last BT_Init, and then the library unloaded",
          "no such call after the last BT_Init, on log line 13, before the unload on log line 14",
          "met         line 3: BT_Init: no call after the last BT_Exit (BT_Exit was not called)"}},
        {"many threads: each affected call followed on its own thread",
         "BT_SPP_Connect -5\nexpect rule 1 then BT_SPP_Disconnect within 50 same-thread\n"
         "expect BT_SPP_Connect exactly 4\n",
         Log()
             .Attach()
             .Call("BT_SPP_Connect", 1, 11, 1)
             .Call("BT_SPP_Connect", 2, 12, 1)
             .Call("BT_SPP_Connect", 3, 13, 1)
             .Call("BT_SPP_Disconnect", 10, 12)
             .Call("BT_SPP_Disconnect", 11, 11)
             .Call("BT_SPP_Connect", 12, 14, 1)
             .Call("BT_SPP_Disconnect", 20, 14)
             .Call("BT_SPP_Disconnect", 60, 13)
             .Detach(100)
             .Text(),
         1,
         {"UNMET       line 2: after each call rule 1 affected, a call of BT_SPP_Disconnect within 50 ms, on "
          "the "
          "same thread",
          "log line 5 is a call rule 1 affected (thread 13), and no such call followed within 50 ms; its "
          "thread called nothing in that time",
          "met         line 3: BT_SPP_Connect: exactly 4 calls"}},
        {"a rule that affected nothing",
         std::string(scripted) + "BT_Init -5 after=5\nexpect rule 2 then BT_Exit within 10\n",
         handled.Text(),
         0,
         {"met         line 3: after each call rule 2 affected, a call of BT_Exit within 10 ms, on any "
          "thread "
          "(rule 2 affected no call)"}},
        {"a rule numbered past 9",
         [] {
             std::string rules;
             for (int i = 0; i < 11; ++i)
                 rules += "BT_Init -5 after=9\n";
             return rules + "BT_SPP_Connect -5\nexpect rule 12 then BT_SPP_Disconnect within 50\n"
                            "expect rule 3 then BT_Exit within 10\n";
         }(),
         Log().Attach().Call("BT_SPP_Connect", 1, 7, 12).Call("BT_SPP_Disconnect", 10).Detach(20).Text(),
         0,
         {"met         line 13: after each call rule 12 affected, a call of BT_SPP_Disconnect within 50 ms, "
          "on any "
          "thread",
          "met         line 14: after each call rule 3 affected, a call of BT_Exit within 10 ms, on any "
          "thread (rule 3 "
          "affected no call)"}},
        {"a log without a load", "expect BT_Init exactly 1\n", "some other program's line\r\n", 1, {}},
        {"a rules file in error", "expect BT_Init twice\n", handled.Text(), 3, {}},
        {"a rules file that expects nothing", scripted, handled.Text(), 3, {}},
    };
}

// The report's verdict lines and the evidence under them, without the log's own header.
std::vector<std::string> Verdicts(const std::string& report)
{
    // Walks the report a line at a time and keeps lines only between a "Load " line and the next
    // "Result:" line. Quoted log lines are recognised by the fixed date Log writes and dropped. A
    // kept line loses its first 14 characters when its third is a space, and otherwise its first
    // 2, so verdict lines start with their verdict and evidence lines with their text.
    std::vector<std::string> lines;
    bool inLoad = false;
    for (std::size_t at = 0; at < report.size();) {
        const std::size_t end = report.find('\n', at);
        const std::string line = report.substr(at, end - at);
        at = end + 1;
        // rfind from position 0 can match only at the start, so these are prefix tests.
        if (line.rfind("Load ", 0) == 0)
            inLoad = true;
        else if (line.rfind("Result:", 0) == 0)
            inLoad = false;
        else if (inLoad && line.find(": 2026-12-15 ") != std::string::npos)
            continue; // a log line quoted as evidence: checked once, in the JUnit test
        else if (inLoad && line.size() > 2)
            lines.push_back(line.substr(line[2] == ' ' ? 14 : 2));
    }
    return lines;
}

// The map is copied into the reader, so the reader may outlive its argument. A path not in the map
// fails with "no such file", the reason the reports quote.
verify::FileReader Files(const std::map<std::string, std::string>& files)
{
    return [files](const std::string& path, std::string& text, std::string& why) {
        const auto found = files.find(path);
        if (found == files.end()) {
            why = "no such file";
            return false;
        }
        text = found->second;
        return true;
    };
}

// With an empty rules path, Verify reads the rules file each load's log names. Here that is the
// path Attach writes, so each row's rules are stored under it.
TEST(Verify, TableOfLogsAndExpectations)
{
    for (const Row& row : Rows()) {
        const verify::Outcome outcome = verify::Verify(
            "host.exe-VORN.log", "",
            Files({{"host.exe-VORN.log", row.log}, {"C:\\host\\host.exe-VORN.rules", row.rules}}), functions,
            functionCount);
        EXPECT_EQ(outcome.exitCode, row.exitCode) << row.name << "\n" << outcome.report;
        EXPECT_EQ(Verdicts(outcome.report), row.verdicts) << row.name << "\n" << outcome.report;
    }
}

TEST(Verify, TheRulesFileNamedOrTheLoads)
{
    const std::string log = Handled().Text();
    // Named, it serves every load, whatever the log names.
    verify::Outcome outcome = verify::Verify(
        "log", "mine.rules", Files({{"log", log}, {"mine.rules", "expect BT_Init exactly 1\n"}}), functions,
        functionCount);
    EXPECT_EQ(outcome.exitCode, verify::allMet) << outcome.report;
    // The report names the rules file it read on a line of its own.
    EXPECT_NE(outcome.report.find("  rules    mine.rules\n"), std::string::npos);

    // The file a load names, which is gone.
    outcome = verify::Verify("log", "", Files({{"log", log}}), functions, functionCount);
    // No rules file is named, so the one the log names is read; its absence ends verification,
    // with the reader's reason in the Result line.
    EXPECT_EQ(outcome.exitCode, verify::cannotVerify);
    EXPECT_NE(
        outcome.report.find("\nResult: the rules file C:\\host\\host.exe-VORN.rules cannot be read (no such "
                            "file)\n"),
        std::string::npos)
        << outcome.report;

    outcome = verify::Verify("gone.log", "", Files({}), functions, functionCount);
    // With no log at all there is nothing to judge, and the reason is reported the same way.
    EXPECT_EQ(outcome.exitCode, verify::cannotVerify);
    EXPECT_NE(outcome.report.find("Result: the log cannot be read (no such file)"), std::string::npos);

    // A rules file's errors, each with its line and column.
    outcome =
        verify::Verify("log", "bad.rules", Files({{"log", log}, {"bad.rules", "expect BT_Init twice\n"}}),
                       functions, functionCount);
    // Column 16 is where "twice" starts, after the 15 characters of "expect BT_Init ".
    EXPECT_NE(outcome.report.find("  line 1, column 16: unknown expectation \"twice\""), std::string::npos)
        << outcome.report;
}

TEST(Verify, JUnitHasACasePerExpectationAndLoad)
{
    const std::string log = Handled().Text() + Handled().Text();
    const verify::Outcome outcome = verify::Verify(
        "log", "r", Files({{"log", log}, {"r", "expect BT_Init exactly 1\nexpect BT_Init none\n"}}),
        functions, functionCount);
    EXPECT_EQ(outcome.exitCode, verify::notAllMet);
    const std::string& xml = outcome.junit;
    // rfind from 0 checks that the XML starts with the declaration and the suite's totals.
    EXPECT_EQ(
        xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"vorn-probe --verify\" "
                  "tests=\"4\" failures=\"2\" errors=\"0\">\n",
                  0),
        0u)
        << xml;
    std::size_t cases = 0, failures = 0;
    // Each search starts one past the last match, so every occurrence is counted once.
    for (std::size_t at = xml.find("<testcase "); at != std::string::npos;
         at = xml.find("<testcase ", at + 1))
        ++cases;
    for (std::size_t at = xml.find("<failure "); at != std::string::npos; at = xml.find("<failure ", at + 1))
        ++failures;
    EXPECT_EQ(cases, 4u);
    EXPECT_EQ(failures, 2u);
    EXPECT_NE(xml.find("<testsuite name=\"load 2 (log line 10)\" tests=\"2\" failures=\"1\" errors=\"0\">"),
              std::string::npos)
        << xml;
    // The evidence quotes the log, escaped for XML.
    EXPECT_NE(
        xml.find("found 1 call; log line 3 is one too many\nlog line 3: 2026-12-15 02:33:48.123-INFO -0007-"
                 "             BT_Init-      1000 us-called from host-1.exe+0x1234-answered 1, the "
                 "product's answer\n</failure>"),
        std::string::npos)
        << xml;
}

} // namespace
