// An outsider's attacks on vorn-probe --verify, natively: logs written through the trace log's own
// library as a real host's load would be, then damaged, cut, mixed or forged, and rules files and
// expectations made to pass what cannot be proved. Each row states the exit code it must get and
// what the report must say; none may say "met".
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FilesInMemory.h"
#include "TraceLines.h"
#include "Verify.h"

namespace {

const rules::Function functions[] = {{"BT_Init", false},
                                     {"BT_SPP_Connect", false},
                                     {"BT_SPP_Disconnect", false},
                                     {"BT_SPP_SendData", false},
                                     {"BT_Exit", true}};
constexpr std::size_t functionCount = sizeof functions / sizeof functions[0];

const char* const rulesPath = "C:\\host\\host.exe-VORN.rules";
const char* const logPath = "C:\\host\\host.exe-VORN.log";
// Paths that reach past the machine's own disks: a log's word never opens them.
const char* const shareRules = "\\\\server\\share\\host.exe-VORN.rules";
const char* const deviceRules = "//?/UNC/server/share/host.exe-VORN.rules";

// The trace build's lines for one log: each process's lines numbered in file order, as it numbers
// them, for the rules text the loads read.
class Log {
public:
    // The rules text is kept whole so that Rules() can write its size, its content hash and its
    // parsed rule count; named is the path written into the rules line, and the verifier opens
    // that path unless --rules is given.
    explicit Log(std::string rules, std::string named = rulesPath)
        : rules(std::move(rules)), named(std::move(named))
    {
    }

    // Each process keeps its own counter, raised before formatting, so the line written right
    // after Attach() (which sets the counter to 0) is numbered #1; the fixed timestamp and the 7
    // are the same in every line, so only tag, microseconds, process and text vary.
    Log& Line(std::uint32_t process, const char* tag, std::uint64_t microseconds, const std::string& text)
    {
        char line[tracelines::lineCapacity];
        // FormatTraceLine returns the length of the line it wrote, so only the formatted bytes are
        // appended.
        bytes.append(line,
                     tracelines::FormatTraceLine(line, sizeof line, "2026-12-15 08:30:00.000", 7, tag,
                                                 microseconds, process, ++numbers[process], text.c_str()));
        return *this;
    }
    // Sets the last number used, so the next line gets last + 1; for example, Number(7,
    // 4294967295) makes process 7's next line #4294967296, which forges a wrap past 32 bits.
    Log& Number(std::uint32_t process, std::uint64_t last)
    {
        numbers[process] = last;
        return *this;
    }
    // Starting the counter at 0 again means each load numbers its lines from 1, even when a
    // process id is used again later in the same log.
    Log& Attach(std::uint32_t process = 7)
    {
        numbers[process] = 0;
        char text[tracelines::textCapacity];
        tracelines::FormatAttach(text, sizeof text, "VORN.dll 1.0.0.1, trace build", 1252);
        return Line(process, tracelines::entryTag, 0, text);
    }
    // Escapes the named path, then writes a rules line whose size and content hash come from the
    // exact rules bytes, so a file that differs only in line ends or a BOM no longer matches;
    // `again` marks the rules as read again.
    Log& Rules(std::uint32_t process = 7, bool again = false)
    {
        char path[tracelines::textCapacity];
        const std::size_t pathLength =
            tracelines::FormatEscaped(path, sizeof path, named.data(), named.size());
        char text[tracelines::textCapacity];
        tracelines::FormatRules(text, sizeof text,
                                tracelines::RulesFacts{again,
                                                       tracelines::RulesState::inForce,
                                                       {path, pathLength},
                                                       RuleCount(),
                                                       1,
                                                       rules.size(),
                                                       tracelines::ContentHash(rules.data(), rules.size()),
                                                       {nullptr, 0}});
        return Line(process, tracelines::rulesTag, 0, text);
    }
    // A call with a nonzero rule is answered -5, and the rule number and rule + 1 are passed
    // along; without a rule it returns 1, which is how Good() and Bad() make BT_SPP_Connect
    // trigger the "-5 times=1" rule.
    Log& Call(const char* function, std::uint64_t microseconds, std::uint32_t rule = 0,
              std::uint32_t process = 7)
    {
        char text[tracelines::textCapacity];
        tracelines::FormatCall(text, sizeof text,
                               tracelines::CallFacts{{"host.exe+0x1234", 15},
                                                     std::strcmp(function, "BT_Exit") == 0,
                                                     rule ? -5 : 1,
                                                     rule,
                                                     rule + 1,
                                                     0});
        return Line(process, function, microseconds, text);
    }
    Log& Detach(std::uint64_t microseconds, std::uint32_t process = 7)
    {
        char text[tracelines::textCapacity];
        tracelines::FormatDetach(text, sizeof text, tracelines::End::freeLibrary,
                                 tracelines::ExitState::calledLast);
        return Line(process, tracelines::entryTag, microseconds, text);
    }
    // Sets the counter to linesBefore first, so the restart line itself is numbered linesBefore +
    // 1; Restart(4294967295) therefore writes line #4294967296.
    Log& Restart(std::uint64_t linesBefore, std::uint32_t process = 7)
    {
        char text[tracelines::textCapacity];
        tracelines::FormatRestart(text, sizeof text, "VORN.dll 1.0.0.1, trace build", 1252, linesBefore, "");
        return Number(process, linesBefore).Line(process, tracelines::restartTag, 0, text);
    }
    // A whole load that keeps every expectation of the rules below.
    Log& Good(std::uint32_t process = 7)
    {
        // The connect at 2000 us fails under rule 1, and the disconnect at 3000 us follows it by 1
        // ms, well inside the 100 ms window; BT_Exit at 4000 us comes before the detach at 5000
        // us.
        return Attach(process)
            .Rules(process)
            .Call("BT_Init", 1000, 0, process)
            .Call("BT_SPP_Connect", 2000, 1, process)
            .Call("BT_SPP_Disconnect", 3000, 0, process)
            .Call("BT_Exit", 4000, 0, process)
            .Detach(5000, process);
    }
    // A whole load that breaks "rule 1 then BT_SPP_Disconnect": the failed connect is never handled.
    Log& Bad(std::uint32_t process = 7)
    {
        // There is no disconnect after the failed connect, and the detach at 5000000 us (5 s)
        // falls long after the 100 ms window has closed.
        return Attach(process)
            .Rules(process)
            .Call("BT_Init", 1000, 0, process)
            .Call("BT_SPP_Connect", 2000, 1, process)
            .Call("BT_Exit", 4000, 0, process)
            .Detach(5000000, process);
    }
    // Appends bytes with no formatting and no line number, used for lines no reader can parse.
    Log& Raw(const std::string& more)
    {
        bytes += more;
        return *this;
    }
    const std::string& Text() const { return bytes; }

private:
    // No rules file holds more rules than lines, so buffers of line count + 1 are large enough;
    // parse errors go to a callback that discards them, and only the parsed rule count is kept.
    std::uint32_t RuleCount() const
    {
        std::vector<rules::Rule> read(rules::LineCount(rules.data(), rules.size()) + 1);
        std::vector<rules::Expectation> expectations(read.size());
        return static_cast<std::uint32_t>(rules::Parse(
                                              rules.data(), rules.size(), functions, functionCount,
                                              read.data(), read.size(), expectations.data(),
                                              expectations.size(), [](void*, const rules::Error&) {}, nullptr)
                                              .ruleCount);
    }

    std::string rules;
    std::string named; // the rules file's path the load says it read
    std::string bytes;
    // The last line number written for each process, keyed by process id.
    std::map<std::uint32_t, std::uint64_t> numbers;
};

// One rule (a BT_SPP_Connect answered -5, once) and two expectations, so each load is judged on
// two expectations.
const std::string handled = "BT_SPP_Connect -5 times=1\n"
                            "expect rule 1 then BT_SPP_Disconnect within 100\n"
                            "expect BT_Exit before-unload\n";

// The text converter given to Verify accepts only bytes below 0x80 and copies them unchanged; it
// ignores the code page and refuses any higher byte.
bool Ascii(const std::string& bytes, std::uint32_t, std::string& utf8)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    utf8 = bytes;
    return true;
}

verify::FileReader Files(const std::map<std::string, std::string>& files)
{
    return FilesInMemory(files, 4096);
}

// Writes the FF FE byte order mark, then each ASCII byte followed by a zero byte, which is UTF-16
// little-endian for ASCII text.
std::string Utf16(const std::string& ascii)
{
    std::string wide = "\xFF\xFE";
    for (const char c : ascii)
        wide += std::string{c, '\0'};
    return wide;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that contains `from` (as the
    // padded site does) is not matched again and the loop ends.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The nth line (from 1) of text, with its line end.
std::string LineOf(const std::string& text, std::size_t n)
{
    // For n = 1 the start stays 0; each further step moves past one '\n'.
    std::size_t begin = 0;
    for (std::size_t i = 1; i < n; ++i)
        begin = text.find('\n', begin) + 1;
    // The length runs to one past the next '\n', so the line end is included.
    return text.substr(begin, text.find('\n', begin) + 1 - begin);
}

struct Attack {
    const char* name;
    std::string log;
    std::string rules;      // the file the loads name, at rulesPath
    // The path passed as --rules; "lf.rules" is given the plain handled text instead of this row's
    // rules.
    std::string givenRules; // with --rules, when not empty
    int exitCode;
    // Any substring that must appear somewhere in the report.
    std::string said; // in the report
};

std::vector<Attack> Attacks()
{
    // good has seven lines: attach, rules, the calls BT_Init, BT_SPP_Connect, BT_SPP_Disconnect
    // and BT_Exit, then detach; LineOf(good, 3) is the BT_Init call and LineOf(good, 5) is the
    // disconnect.
    const std::string good = Log(handled).Good().Text();
    const std::string crlfRules = Replaced(handled, "\n", "\r\n");
    const std::string bom = "\xEF\xBB\xBF" + handled;
    // A call line of the longest site the writer keeps, then padded to the longest line the reader
    // takes, and one byte more.
    const std::string call = LineOf(good, 3);
    // The x padding makes the padded line exactly `longest` bytes: call.size() + (longest -
    // call.size()); the next row adds one more x just before "-answered" to go one byte past it.
    const std::size_t longest = tracelines::lineCapacity - 1; // with "\r\n"
    const std::string padded =
        Replaced(call, "host.exe+0x1234", "host.exe+0x1234" + std::string(longest - call.size(), 'x'));
    return {
        {"met: a whole load", good, handled, "", verify::allMet, "Result: OK: every expectation met"},
        {"unmet: the failed connect never handled", Log(handled).Bad().Text(), handled, "", verify::notAllMet,
         "UNMET"},
        {"the log in UTF-16", Utf16(good), handled, "", verify::cannotJudge,
         "Result: the log holds no load of the trace build"},
        {"every line end LF only", Replaced(good, "\r\n", "\n"), handled, "", verify::cannotJudge,
         "a line that does not end in CR LF"},
        {"one line end CR CR LF", Replaced(good, "answer\r\n", "answer\r\r\n"), handled, "",
         verify::cannotJudge, "a control character inside the line"},
        {"a load cut exactly at a line end", good.substr(0, good.find(LineOf(good, 5))), handled, "",
         verify::cannotJudge, "not judged"},
        {"a line of the longest length the reader takes, in no spelling of the writer",
         Replaced(good, call, padded), handled, "", verify::cannotJudge,
         "log line 3: not in the trace build's own spelling"},
        {"a line one byte longer", Replaced(good, call, Replaced(padded, "x-answered", "xx-answered")),
         handled, "", verify::cannotJudge, "log line 3: longer than any line the trace build writes"},
        {"#n past 2^32 after a restart: the lines before are gone",
         Log(handled).Restart(4294967295).Call("BT_Exit", 1).Detach(2).Text(), handled, "",
         verify::cannotJudge, "the log was restarted after 4294967295 lines of this load"},
        {"#n wrapping at 2^32 mid-load",
         Log(handled)
             .Attach()
             .Rules()
             .Call("BT_Init", 1)
             .Number(7, 4294967295)
             .Call("BT_Exit", 2)
             .Number(7, 0)
             .Detach(3)
             .Text(),
         handled, "", verify::cannotJudge, "line #4294967296 follows #3 of the load"},
        {"microseconds near 2^64: a late reaction is still late",
         Log(handled)
             .Attach()
             .Rules()
             .Call("BT_Init", 9999999999990000000u)
             .Call("BT_SPP_Connect", 9999999999990000001u, 1)
             .Call("BT_SPP_Disconnect", 9999999999999999998u)
             .Call("BT_Exit", 9999999999999999999u)
             .Detach(9999999999999999999u)
             .Text(),
         handled, "", verify::notAllMet, "no such call followed within 100 ms"},
        {"microseconds at 2^64-1", Replaced(good, "      1000 us", "18446744073709551615 us"), handled, "",
         verify::cannotJudge, "log line 3: no microseconds, or more than 19 digits of them"},
        {"an attach line without a rules line",
         Log(handled).Attach().Call("BT_Init", 1).Call("BT_Exit", 2).Detach(3).Text(), handled, "",
         verify::cannotJudge, "a call before the load's rules line"},
        {"an attach line without a rules line, no call, --rules given",
         Log(handled).Attach().Detach(3).Text(), handled, rulesPath, verify::cannotJudge,
         "the load has no rules line"},
        {"the rules line repeated", Log(handled).Attach().Rules().Rules().Call("BT_Exit", 1).Detach(2).Text(),
         handled, "", verify::cannotJudge, "log line 3: a second rules line in one load"},
        {"a rules line read again before any",
         Log(handled).Attach().Rules(7, true).Call("BT_Exit", 1).Detach(2).Text(), handled, "",
         verify::cannotJudge, "log line 2: rules read again before the load's first rules line"},
        {"--rules differing only in line ends", Log(crlfRules).Good().Text(), crlfRules, "lf.rules",
         verify::cannotJudge, "the load's rules were another version"},
        {"rules with a BOM, as the load read them", Log(bom).Good().Text(), bom, "", verify::allMet,
         "Result: OK"},
        {"rules with a BOM, given without", Log(bom).Good().Text(), bom, "lf.rules", verify::cannotJudge,
         "the load's rules were another version"},
        {"an expectation naming a rule past the file's", good,
         handled + "expect rule 2 then BT_Exit within 5\n", "", verify::cannotVerify, "has 1 error"},
        {"expect ... within 0", good, handled + "expect rule 1 then BT_Exit within 0\n", "",
         verify::cannotVerify, "has 1 error"},
        {"at-least past 32 bits", good, handled + "expect BT_Init at-least 4294967296\n", "",
         verify::cannotVerify, "has 1 error"},
        {"at-least at 32 bits", Log(handled + "expect BT_Init at-least 4294967295\n").Good().Text(),
         handled + "expect BT_Init at-least 4294967295\n", "", verify::notAllMet, "found 1 call"},
        {"gap-at-least past 32 bits", good, handled + "expect BT_Init gap-at-least 99999999999\n", "",
         verify::cannotVerify, "has 1 error"},
        {"the restart head forged mid-load",
         Log(handled)
             .Attach()
             .Rules()
             .Call("BT_Init", 1)
             .Restart(3)
             .Call("BT_SPP_Disconnect", 4)
             .Call("BT_Exit", 5)
             .Detach(6)
             .Text(),
         handled, "", verify::cannotJudge, "log line 4: the log was restarted after 3 lines"},
        {"FreeLibrary and LoadLibrary in one process, another process between, the pid used again later",
         Log(handled).Good().Good(9).Good().Bad().Good(9).Text(), handled, "", verify::notAllMet,
         "Load 4 (log line 22, process 7): 3 calls, unloaded by FreeLibrary"},
        {"the rules file on another machine, named by the log", Log(handled, shareRules).Good().Text(),
         handled, "", verify::cannotJudge, "a path beyond this machine's own disks"},
        {"the rules file in the device namespace, named by the log", Log(handled, deviceRules).Good().Text(),
         handled, "", verify::cannotJudge, "a path beyond this machine's own disks"},
        {"the rules file on another machine, given with --rules", Log(handled, shareRules).Good().Text(),
         handled, shareRules, verify::allMet, "Result: OK"},
        {"the second load of a process without its attach line", good + good.substr(LineOf(good, 1).size()),
         handled, "", verify::cannotJudge, "a line of process 7 after its load's detach line"},
    };
}

// Every row runs through the same in-memory files, and a failure message carries the row's name
// and the whole report.
TEST(Hostile, NoAttackIsMet)
{
    for (const Attack& attack : Attacks()) {
        verify::Options options;
        options.logPath = logPath;
        // The rules text also sits at the share and device paths, so reading those paths would
        // succeed; the rows that name them still expect cannotJudge because the verifier must
        // refuse such paths.
        std::map<std::string, std::string> files{{logPath, attack.log},
                                                 {rulesPath, attack.rules},
                                                 {shareRules, attack.rules},
                                                 {deviceRules, attack.rules}};
        if (!attack.givenRules.empty()) {
            options.rulesPath = attack.givenRules;
            // "lf.rules" always holds the LF-only, BOM-free text, so in the CRLF and BOM rows its
            // hash differs from the one in the load's rules line.
            files[attack.givenRules] = attack.givenRules == "lf.rules" ? handled : attack.rules;
        }
        const verify::Outcome outcome =
            verify::Verify(options, Files(files), Ascii, functions, functionCount);
        EXPECT_EQ(outcome.exitCode, attack.exitCode) << attack.name << "\n" << outcome.report;
        EXPECT_NE(outcome.report.find(attack.said), std::string::npos) << attack.name << "\n"
                                                                       << outcome.report;
        // For exit codes at or above cannotJudge, no report line may begin with "  met ".
        if (attack.exitCode >= verify::cannotJudge) {
            EXPECT_EQ(outcome.report.find("\n  met "), std::string::npos) << attack.name << "\n"
                                                                          << outcome.report;
        }
    }
}

// Logs of many processes: every line of the reader finds its process's load at once, and lines after
// the loads' ends say so once per load, so that a log the guide allows is judged in time and memory
// linear in its size. Each of these took minutes or more while processes were looked up one by one.
constexpr std::size_t manyLoads = 60000;

// One many-process log: how to write it, the exit code and report text it must get, and a
// report-size bound per load.
struct ManyProcesses {
    const char* name;
    std::function<void(Log&)> write;
    int exitCode;
    std::string said;
    std::size_t reportPerLoad; // bytes of the report, at most
};

// The shapes of such logs, each a test of its own so that the build runs them side by side.
ManyProcesses ManyProcessesShape(int which)
{
    // Copied into a local so the lambdas capture it by value.
    const std::size_t loads = manyLoads;
    const ManyProcesses shapes[] = {
        {"as many processes, each ended, one after another",
         [=](Log& log) {
             // Each process writes one whole Good() load, so the report must count 2 * 60000
             // expectations, all met.
             for (std::uint32_t p = 1; p <= loads; ++p)
                 log.Good(p);
         },
         verify::allMet, "Result: OK: every expectation met (" + std::to_string(2 * loads) + " expectations",
         400},
        {"as many processes still running, then as many calls of the last",
         [=](Log& log) {
             // All loads stay attached with their rules lines in force, and none of them is ever
             // detached.
             for (std::uint32_t p = 1; p <= loads; ++p)
                 log.Attach(p).Rules(p);
             // Every call belongs to the process numbered `loads`, the last one attached, so each
             // lookup must find that load at once; with no load ended, all 2 * loads expectations
             // stay not judged.
             for (std::uint32_t c = 1; c <= loads; ++c)
                 log.Call("BT_SPP_SendData", c, 0, loads);
         },
         verify::cannotJudge, "Result: 0 unmet, " + std::to_string(2 * loads) + " not judged", 800},
        {"as many processes still running, then as many lines no one can read",
         [=](Log& log) {
             for (std::uint32_t p = 1; p <= loads; ++p)
                 log.Attach(p).Rules(p);
             // "torn" lines carry no process, so each open load is reported as not judgeable, and
             // the report must still stay within 1500 bytes per load.
             for (std::uint32_t c = 1; c <= loads; ++c)
                 log.Raw("torn\r\n");
         },
         verify::cannotJudge, "; " + std::to_string(loads) + " loads cannot be judged", 1500},
        {"as many processes ended, then lines of the first two after their ends, in turn",
         [=](Log& log) {
             for (std::uint32_t p = 1; p <= loads; ++p)
                 log.Good(p);
             // 1 + c % 2 alternates between processes 2 and 1, both already detached, so only
             // those two loads become not judgeable, even though 60000 lines come after their
             // ends.
             for (std::uint32_t c = 1; c <= loads; ++c)
                 log.Call("BT_SPP_SendData", 6000 + c, 0, 1 + c % 2);
         },
         verify::cannotJudge, "; 2 loads cannot be judged", 400},
    };
    return shapes[which];
}

// Only the log and the handled rules file exist; the rules lines name rulesPath, so the verifier
// reads the rules from there.
void JudgeManyProcesses(const ManyProcesses& shape)
{
    Log log(handled);
    shape.write(log);
    verify::Options options;
    options.logPath = logPath;
    const verify::Outcome outcome = verify::Verify(
        options, Files({{logPath, log.Text()}, {rulesPath, handled}}), Ascii, functions, functionCount);
    EXPECT_EQ(outcome.exitCode, shape.exitCode) << shape.name;
    EXPECT_NE(outcome.report.find(shape.said), std::string::npos)
        << shape.name << "\n"
        << outcome.report.substr(outcome.report.size() - std::min<std::size_t>(outcome.report.size(), 600));
    // A load's problems are a few lines, however many lines say the same.
    EXPECT_LT(outcome.report.size(), shape.reportPerLoad * manyLoads) << shape.name;
}

// Each shape is its own test so the runner can run them in parallel.
TEST(Hostile, ManyEndedProcessesOneAfterAnother) { JudgeManyProcesses(ManyProcessesShape(0)); }
TEST(Hostile, ManyRunningProcessesThenCallsOfTheLast) { JudgeManyProcesses(ManyProcessesShape(1)); }
TEST(Hostile, ManyRunningProcessesThenUnreadableLines) { JudgeManyProcesses(ManyProcessesShape(2)); }
TEST(Hostile, ManyEndedProcessesThenLinesAfterTheEndsOfTwo) { JudgeManyProcesses(ManyProcessesShape(3)); }

} // namespace
